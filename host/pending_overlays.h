// Operations the overlays, the save-state browser and the input script call but the state
// modules own. Each has a do-nothing default beside this header, marked with its
// owner; the defaults go away when their owners land.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Owner: host/state_file. Whole-machine state files and the slot paths in "saves".
bool state_save_file(const char *path);
void state_slot_path(int slot, char *out, size_t capacity);
void saves_make_dirs(void);
// Owner: host/rewind. The browsing cursor of the rewind ring and its filmstrip picture.
void snes_rewind_step(int direction);
void snes_rewind_commit(void);
void snes_rewind_cancel(void);
bool snes_rewind_render(uint32_t **pixels, int *width, int *height);
