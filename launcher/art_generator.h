// The launcher's artwork generator: the first time a ROM is seen it runs the program itself
// as child processes, one at a time (a scripted capture run, a scripted race run with frame
// dumps, three shader upscales), composes the launcher's pictures from their dumps and
// records the ROM's SHA-256 in source.txt (a picture was made) or failed.txt, so each ROM
// is processed once. A small state machine polled once per frame on the main thread: it
// never waits for a running child, except to reap one it has just killed.
//
// Children run in the work folder with VANTORIX_NO_SAVES set, so they neither read nor
// write the player's battery RAM, autosave or state files, and unseen: their window is never
// mapped (VANTORIX_HIDDEN_WINDOW), so it takes neither the screen nor the keyboard from the
// launcher, no message box opens (VANTORIX_NO_DIALOGS) and the game runs without sound
// (child.ini). Each has a deadline after which it is killed and counts as finished.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// How children are started, polled and stopped; the platform's by default, a fake in tests.
struct ArtChildOps {
  // Starts path with argv (null-terminated, path first), the environment envp and the
  // working folder cwd; the child's pid, or -1 when it did not start.
  int (*spawn)(const char *path, char *const argv[], char *const envp[], const char *cwd);
  // 1 while pid runs; 0 once it has ended and been reaped (or cannot be waited for).
  int (*running)(int pid);
  // Kills pid and waits until it has ended.
  void (*kill)(int pid);
};

enum : uint32_t {
  ART_IDLE = 0,
  ART_CAPTURE_RUN = 1,
  ART_RACE_RUN = 2,
  ART_UPSCALE_LOGO = 3,
  ART_UPSCALE_POSTER = 4,
  ART_UPSCALE_RACE = 5,
  ART_COMPOSE = 6,
  ART_DONE = 7,
};

struct ArtGenerator {
  std::string base_dir;   // the program folder, with its trailing separator
  std::string rom_path;   // the ROM the game runs load
  std::string rom_sha256; // 64 lower-case hex digits: the key of the markers
  std::string work_dir;   // art_dir + "work/", the scratch folder of one run
  std::string art_dir;    // where the pictures go: base_dir + "assets/launcher/" by default
  int child = 0;          // pid of the running child, 0 for none
  uint32_t state = ART_IDLE; // 1-6 while a run is under way
  bool succeeded = false;    // at least one picture was written
  // Injected by tests; null means the platform's processes and the running executable.
  const ArtChildOps *ops = nullptr;
  uint64_t child_deadline_ms = 180000ull * VX_TIME_SCALE; // a child still running after this long is killed
  uint64_t child_started_ms = 0;
};

// Starts a run for this ROM unless one is running or a marker already holds its SHA-256;
// true while a child runs afterwards. The pictures and markers go to art_dir, by default
// base_dir + "assets/launcher/" (a read-only program folder has the launcher name another).
bool art_start(ArtGenerator &generator, const std::string &base_dir, const std::string &rom_path,
               const std::string &rom_sha256, const std::string &art_dir = "");
// Advances the state machine; true while a child is running, false when nothing runs.
bool art_step(ArtGenerator &generator);
// Kills a running child (waiting until it has ended) and returns to idle; writes nothing.
void art_cancel(ArtGenerator &generator);
// The progress bar's value for the generator's state, 0 to 1.
float art_progress(const ArtGenerator &generator);
// Releases the record's texts; neither stops a child nor touches a file.
void art_state_destroy(ArtGenerator &generator);

// The marker's text without trailing line feeds, carriage returns and spaces; empty when
// the file cannot be read.
std::string art_read_marker(const std::string &path);
// The program the children run: the running executable's full path (or the override);
// empty when it cannot be read.
std::string art_exe_path();
// Starts one child with arguments (the executable first) and environment pairs added to the
// launcher's own environment; true when it started.
bool art_spawn_child(ArtGenerator &generator, const std::vector<std::string> &arguments,
                     const std::vector<std::pair<std::string, std::string>> &environment);
// Removes path and everything below it without following symbolic links: a link is removed
// itself, never what it points at. Failures are ignored.
void art_remove_tree(const std::string &path);
// Sets the executable that launcher runs give their children; empty goes back to the
// running executable. For tests that run the launcher inside a test program.
void art_exe_override(const std::string &path);
