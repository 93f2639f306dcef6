// The command line and the ROM choice: CliOptions and its parser with the usage text, the
// executable's directory, the anchoring of the working directory (beside the executable,
// else the nearest config.ini above), and the choice of the ROM file from the command line,
// the title's file, rom.cfg or the open-file dialog, checked against the expected SHA-256.
// Start-up on the main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

enum { CLI_PATH_MAX = 1024, ROM_FILE_MAX = (8 << 20) + 512 };

struct CliOptions {
  const char *rom, *config, *script, *framedump, *resume_state;
  int32_t paused, launcher, no_launcher, expose_coverage_mod;
  int32_t coverage_capture; // -1 not given, 0 off, 1 on
  int32_t help, version;
  char rom_buf[CLI_PATH_MAX], config_buf[CLI_PATH_MAX], script_buf[CLI_PATH_MAX];
  char framedump_buf[CLI_PATH_MAX], resume_state_buf[CLI_PATH_MAX];
};

struct RomImage {
  uint8_t *buffer;     // the whole file; the caller frees it
  const uint8_t *data; // the ROM inside it (past a dropped copier header)
  size_t size;
};

// The accepting results of a ROM check: 1 the digest matched (or none is expected) and the
// path may be remembered; 2 accepted without a match, never remembered.
enum { ROM_CHECK_REFUSED = 0, ROM_CHECK_VERIFIED = 1, ROM_CHECK_UNVERIFIED = 2 };
typedef int (*RomCheckFn)(const char *path, int given, void *context);

// The descriptor's keep-copier-header flag, as the desktop entry keeps it for the whole run
// (set before the mod catalog opens): non-zero loads and checks ROM files whole, a 512-byte
// copier header included; 0 drops one from a file whose size modulo 1024 is 512.
extern int32_t g_keep_rom_header;

int path_make_absolute(const char *path, char *out, size_t size);
int exe_module_path(char *out, size_t size);
int exe_dir_join(const char *name, char *out, size_t size);
// Makes dir (with its trailing separator) stand for the executable's directory; null goes
// back to the real one. For tools and tests that must not touch the program's own folder.
void exe_dir_override(const char *dir);

int launcher_anchor_to_exe_dir(void);
void config_search_up(void);

// Whether the program has a launcher: only then are "--launcher" and "--no-launcher" offered
// and accepted (they are unknown options otherwise). On by default.
void cli_offer_launcher(int offered);
// The usage text on out (the help's, on stdout); cli_print_usage puts it on stderr, after an
// error.
void cli_write_usage(FILE *out, const char *program, const char *extra);
void cli_print_usage(const char *program, const char *extra);
int cli_parse_options(int *argc, char ***argv, CliOptions *options);
int cli_reject_unknown_options(int argc, char **argv, const char *program, const char *extra);
// Whether files can be written into the folder dir names, or into the folder the run would
// make there (its parent exists and takes it); 0 with the reason in words. Makes nothing.
int cli_output_folder_usable(const char *dir, char *reason, size_t size);

void default_rom_path(char out[CLI_PATH_MAX]);
int launcher_pick_rom(int count, const char *const *values, char *out, size_t size, RomCheckFn check, void *context);
int launcher_pick_rom_checked(int count, const char *const *values, char *out, size_t size, const uint8_t *expected);
int launcher_rom_check_cb(const char *path, int given, void *expected);
int romcfg_read(char *out, size_t size);
// 1 once rom.cfg holds path; 0 when it could not be written, or for a path with a line break
// in it, which a file of one line per path cannot keep (said on stderr).
int romcfg_write(const char *path);
int launcher_open_rom_dialog(char *out, size_t size);
// How to give the ROM without a chooser, for program (one sentence, static storage).
const char *cli_rom_hint(const char *program);
// Refuses (0) a missing file, one that is not a regular file, or one above ROM_FILE_MAX.
int rom_file_read(const char *path, RomImage *image);
// The SHA-256 of the ROM file as rom_file_read takes it; 0 when it cannot be read.
int rom_file_sha256(const char *path, uint8_t out[32]);
int rom_check_sha256(const char *path, const uint8_t *expected);
// Says "[Launcher] ROM: <path>" for the ROM the last choice accepted and writes it to rom.cfg
// when its digest was verified; the desktop calls it once the ROM has loaded, so a file that
// fails is never named as the ROM played nor remembered.
int launcher_remember_rom(void);
// Reads a ROM file to play: 1 with the bytes (the caller frees them); 0 with the reason in
// words (no such file, not a regular file, too small, too large, unreadable, not a ROM
// image).
int rom_read_for_play(const char *path, uint8_t **out, size_t *size, char *reason, size_t reason_size);
