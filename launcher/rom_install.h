// The ROM the launcher hands to the game: found from an earlier install, picked with the
// open-file dialog or dropped on the window, judged with the title's identity table, and
// installed as rom/juego.sfc (no copier header) with rom.cfg naming it. A refused or failed
// pick leaves the installed copy, rom.cfg and the current ROM exactly as they were.
#pragma once
#include <stdint.h>

#include <mutex>
#include <string>

struct LauncherRomInfo {
  int32_t status = 0; // 0 no file, 1 a supported edition, 2 a readable file that is neither
  int32_t row = 0;    // the identity row: 1 Europe, 2 USA, 0 none
  std::string sha256_hex; // 64 lower-case hex digits without copier header; empty when unknown
  // Why the file could not be judged by its digest, naming it (missing, a folder, empty or
  // too small, too large, unreadable); empty when it was read whole and identified.
  std::string refusal;
};

// The current ROM of a launcher run and the outcome of the last pick.
struct LauncherRom {
  std::string path;
  LauncherRomInfo info;
  bool pick_error = false;
  std::string pick_error_text; // a reason beyond "not the game" (a folder that cannot be written)
  std::string pick_refusal;    // the refused pick's LauncherRomInfo::refusal
  bool dialog_missing = false; // the last "Elegir archivo..." found no dialog program to run
};

// Hand-over from the dialog's thread and from drops to the frame, guarded by the mutex.
extern std::mutex g_launcher_mutex;
extern std::string g_launcher_picked_path;
extern bool g_launcher_pick_pending;
extern bool g_launcher_dialog_missing; // set with an empty pick when no dialog program could run

LauncherRomInfo launcher_identify_rom_file(const std::string &path);
// rom/juego.sfc when it exists, else the first line of rom.cfg, else empty.
std::string launcher_find_rom();
// Installs the picked file when it is a supported edition; true when a new ROM is in place.
// Called with g_launcher_mutex held. An empty path (a cancelled dialog) changes nothing.
bool launcher_process_pick(LauncherRom &rom, const std::string &picked);
// Stores a pick for the next frame (the dialog's thread, drops, KVLO_LAUNCHER_PICK).
void launcher_file_dialog_done(const char *path);
// Opens the system's open-file dialog on a thread of its own; its answer arrives as a pick,
// or as an empty pick with g_launcher_dialog_missing set when no dialog program could run.
void launcher_open_file_dialog();
// The red message under the ROM request, empty when there is none: no dialog program, the
// folder that cannot be written, or the refusal followed by the refused file's own reason.
std::string launcher_rom_message(const LauncherRom &rom);
