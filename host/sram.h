// Battery RAM on disk: saves/save.srm holds exactly g_sram_size bytes. A write goes to a
// flushed temporary file and replaces the file atomically, the previous generation kept
// as save.srm.bak; a load falls back to the backup when the file is missing or short.
#pragma once
#include <stdbool.h>
#include <stdint.h>

enum {
  SRAM_LOOK_MS = 250,       // the running game's battery RAM is compared this often
  SRAM_SETTLE_MS = 1000,    // a change unchanged this long is written
  SRAM_LONGEST_MS = 30000,  // and one that keeps changing at least this often
};

void sram_load(void);
bool sram_write(void);
bool sram_save(void); // the shutdown write
void sram_migrate_legacy(const char *title_name);
// Registers the exit hook that writes battery RAM when the program ends without its
// shutdown (a fatal error): it writes only after a load and when no save followed it.
void sram_install_exit_hook(void);
// Once per frame on the main thread (now in milliseconds): writes the battery RAM, from a
// copy on a worker thread, when it changed and then held still, or kept changing too long.
void sram_autosave_tick(uint32_t now_ms);
// Waits for a running autosave write.
void sram_autosave_finish(void);
// After a state load at start-up: when the battery RAM read from the disk differs from the
// state's copy, puts the disk's bytes back (the player's save wins) and says so; true then.
bool sram_keep_disk_copy(const char *over);
