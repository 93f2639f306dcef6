// The small platform layer: the services SDL 2 does not give and the host needs from the
// operating system (clocks, the question whether a modal box could be answered, ...).
// This is the POSIX implementation's surface; nothing here blocks. The signal and time-stamp
// helpers are async-signal-safe: the crash handlers use them.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Milliseconds of a monotonic clock.
uint64_t platform_monotonic_ms(void);
// Whether a modal message box would have someone to answer it: false in CI (CI set), when
// VANTORIX_NO_DIALOGS is set to anything but "0", and when there is no display to show it on.
bool platform_dialog_can_be_answered(void);
// The executable's full path; 1 when stored whole, 0 on failure or truncation.
int platform_exe_path(char *out, size_t size);
// The system's open-file dialog for SNES ROMs (a helper program: zenity, else kdialog).
// 1 with the chosen path in out; 0 when cancelled, when nobody could answer a dialog, or
// when stop said so; PLATFORM_DIALOG_MISSING when no helper program is installed. Blocks
// until the dialog closes; stop (null: never) is asked ten times a second meanwhile, and
// once it returns true the dialog is closed: its helper is ended and waited for.
enum { PLATFORM_DIALOG_MISSING = -1 };
int platform_open_file_dialog(const char *title, char *out, size_t size, bool (*stop)(void));

// Fault and signal handling for the crash handlers.
typedef void (*PlatformSignalHandler)(int sig, void *info, void *ucontext);
// Gives the calling thread an alternate signal stack of its own (static storage, main thread).
bool platform_signal_alt_stack(void);
// Installs handler for sig on the alternate stack; once: the default action comes back when
// it runs. false when the system refused.
bool platform_on_signal(int sig, PlatformSignalHandler handler, bool once);
// Puts sig back to its default action and unblocks it.
void platform_signal_default(int sig);
// UTC time stamp: "%Y%m%d_%H%M%S" when compact (else "unknown"), or "%Y-%m-%dT%H:%M:%SZ"
// (else "?"), computed without the C library's time conversion or formatting, so a signal
// handler may call it; a buffer under 21 bytes gets the fallback text.
void platform_utc_stamp(char *out, size_t size, bool compact);
// The calling thread's system id.
int platform_thread_id(void);

// Starts the program at path as a new process with the argument vector argv (null-terminated,
// no shell), the working directory cwd (null: the current one) and the current environment;
// it is not waited for. 1 when the process started.
int platform_spawn_detached(const char *path, char *const argv[], const char *cwd);

// Starts the program at path as a child process with argv (null-terminated, no shell), the
// environment envp (null: the current one) and the working directory cwd (null: the current
// one), its standard streams on /dev/null. The child's pid, or -1 when it did not start.
int platform_spawn_child(const char *path, char *const argv[], char *const envp[], const char *cwd);
// Without blocking: 1 while the child pid runs; 0 once it has ended (it is reaped then) or
// when it cannot be waited for.
int platform_child_running(int pid);
// Kills the child pid (by that pid alone) and waits until it has ended.
void platform_child_kill(int pid);
// Runs body(arg) in a forked child, in a process group of its own (a box that waits for its
// answer, with whatever it starts), and waits until the child has ended, asking stop ten
// times a second meanwhile; once stop returns true the group is killed and waited for. 1
// when the body ended by itself, 0 when it was stopped or could not start (then it did not run).
int platform_run_until(void (*body)(const void *arg), const void *arg, bool (*stop)(void));
