// Battery RAM on disk: saves/save.srm holds exactly g_sram_size bytes, the write counter block
// when an autosave state is known (sram_generation.h) and the ROM identity trailer. A write
// goes to a flushed temporary file and replaces the file atomically, the previous generation
// kept as save.srm.bak; a load falls back to the backup when the file is missing or short.
// Another ROM's battery RAM in that place is set aside as saves/save-<digest>.srm, and a ROM
// whose file is set aside reads and writes it there while the other ROM's stays. Only the copy
// of the program that holds the game's saves (saves_lock.h) writes; with VANTORIX_NO_SAVES set
// (saves_off) nothing is read or written.
#pragma once
#include <stdbool.h>
#include <stdint.h>

enum {
  SRAM_LOOK_MS = 250,       // the running game's battery RAM is compared this often
  SRAM_SETTLE_MS = 1000,    // a change unchanged this long is written
  SRAM_LONGEST_MS = 3000,   // and one that keeps changing at least this often
};

void sram_load(void);
// Writes the battery RAM: true when it reached its file (or there was nothing to write). A
// copy that does not hold the game's saves asks for them first; when it still cannot have
// them it keeps a battery RAM the run changed in a new file of its own and returns false.
bool sram_write(void);
bool sram_save(void); // the shutdown write
// When the last write did not reach its file: what the player should read, naming the file and
// the reason, or where the battery RAM was kept instead; empty after a write that did.
const char *sram_problem(void);
// Whether the last write left the battery RAM in no file at all (a failure; not a copy that
// kept it in a file of its own).
bool sram_unsaved(void);
// Registers the exit hook that writes battery RAM when the program ends without its
// shutdown (a fatal error): it writes only after a load and when no save followed it.
void sram_install_exit_hook(void);
// Once per frame on the main thread (now in milliseconds): writes the battery RAM, from a
// copy on a worker thread, when it changed since the load (or the last look) and then held
// still, or kept changing too long; so the disk copy is never more than a few seconds old.
// It also shows in the window what the writes had to say (a failure, once per cause).
void sram_autosave_tick(uint32_t now_ms);
// Waits for a running autosave write.
void sram_autosave_finish(void);
// After the state file at state_path loaded at start-up: when the battery RAM read from the
// disk differs from the state's copy, the copy of the newer file stays, and a line says which
// was kept; true when the disk's bytes were put back. The file's write counter decides; a
// file without one is judged by the times (the disk's when they tie or its time is unknown).
bool sram_keep_newer_copy(const char *state_path);
// The autosave state was just saved with the battery RAM as it is now: the writes from now on
// carry the counter that says so.
void sram_note_autosave_saved(void);
// For tests: hook(file) runs after the load has chosen this ROM's file and before it reads it.
void sram_set_read_hook(void (*hook)(const char *file));
