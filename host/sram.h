// Battery RAM on disk: saves/save.srm holds exactly g_sram_size bytes. A write goes to a
// flushed temporary file and replaces the file atomically, the previous generation kept
// as save.srm.bak; a load falls back to the backup when the file is missing or short.
// With VANTORIX_NO_SAVES set (saves_off) nothing is read or written.
#pragma once
#include <stdbool.h>

void sram_load(void);
bool sram_write(void);
bool sram_save(void); // the shutdown write
void sram_migrate_legacy(const char *title_name);
// Registers the exit hook that writes battery RAM when the program ends without its
// shutdown (a fatal error): it writes only after a load and when no save followed it.
void sram_install_exit_hook(void);
