// Save states: the file and memory streams of the machine serializer, the plain "SLTR"
// state and its guarded "VXGUARD" wrapping (identity text plus a trailing CRC-32), file
// and memory save and load with the file's checksum trailer, and the numbered, quick and
// autosave slot files in the game's own folder inside "saves".
// A load checks everything it can before it touches the machine and puts the machine back
// as it was when the pass fails; only a successful load bumps g_state_generation.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "console/serialize.h"

enum {
  STATE_VERSION = 11,
  STATE_MIN_VERSION = 6,
  STATE_SUM_VERSION = 11,     // a state file of this version or later must end with its checksum
  STATE_PLAIN_HEADER = 8,
  STATE_GUARD_HEADER = 48,
  STATE_GUARD_EXTRA = 52,     // header + trailing CRC-32
  STATE_SUM_TRAILER = 12,     // a state file's CRC-32 of everything before it + "VXSTSUM" 0x01
  STATE_QUICK_SLOT = 12,
  STATE_SLOT_COUNT = 20,
  STATE_PATH_MAX = 128,
  STATE_ERROR_TEXT = 104,     // state_last_error's room, so "Slot 20: load failed (...)" makes one toast
};
// Largest state file a load reads into memory; anything longer is refused.
#define STATE_FILE_MAX ((uint64_t)16 << 20)

struct StateFileStream {
  StateSerializer ops;
  FILE *file;
  uint8_t mode;  // 1 = writing
  uint8_t error;
};

struct StateMemoryStream {
  StateSerializer ops;
  uint8_t *base; // null: count only (saving)
  uint64_t capacity;
  uint64_t position;
  uint8_t mode;  // 1 = saving
  uint8_t error;
};

struct StateGuardHeader {
  char magic[8]; // "VXGUARD" + 0x01
  uint64_t payload_length;
  char identity[32];
};

void state_file_stream_init(StateFileStream *s, FILE *file, bool writing);
void state_memory_stream_init(StateMemoryStream *s, uint8_t *base, uint64_t capacity, bool saving);
void state_transfer_file(StateSerializer *s, void *data, size_t length);
bool state_peek_file(StateSerializer *s, size_t offset, void *buffer, size_t length);
void state_transfer_memory(StateSerializer *s, void *data, size_t length);
bool state_peek_memory(StateSerializer *s, size_t offset, void *buffer, size_t length);

bool state_identity_valid(const char *text);
size_t state_guard_wrap(uint8_t *buffer, size_t capacity, size_t payload_length, const char *identity);
bool state_guard_unwrap(const uint8_t *buffer, size_t size, const char *identity,
                        const uint8_t **payload, size_t *payload_length);

bool state_save_file(const char *path);
bool state_load_file(const char *path);
size_t state_save_memory(uint8_t *buffer, size_t capacity);
bool state_load_memory(const uint8_t *buffer, size_t size);

// Whether a load of the state file at path would get past the checks made before the
// machine is touched (checksum, version, ROM identity, guard and edition, the title's own
// check); prints nothing and leaves state_last_error as it was.
bool state_file_loadable(const char *path);

// Why the last file save or load failed, in a few words ("saved from another ROM", "a folder
// is in the way", "cut short (...)", the system's error text, ...); empty after a success.
const char *state_last_error(void);

// Each game keeps its states in a folder of its own inside "saves": the title's edition
// ("saves/kvlo-stock"), else the running ROM's digest ("saves/rom-<16 hex digits>"), else
// "saves" itself. Saves go there; a load of a slot missing there reads the file of the same
// name in "saves" (where states lay before) when that file is this game's.
void state_saves_dir(char *out, size_t capacity);
bool state_slot_op(int op, int slot); // op 1 saves, any other value loads; logs slot + 1
void state_slot_path(int slot, char *out, size_t capacity);      // where the slot is saved
void state_slot_read_path(int slot, char *out, size_t capacity); // what a load of it reads
// Whether a state file belongs to the running game: its ROM digest, else its edition, says
// so; a file with neither belongs to a title without an edition.
bool state_file_is_ours(const char *path);
void saves_make_dirs(void);
// Removes the temporary files that saves killed half-way left behind; the count removed.
int state_remove_stale_temps(void);
// The autosave slot's own file ("%s/%sautosave.sav"); load non-zero loads it.
void state_autosave_path(char *out, size_t capacity);
void state_autosave_read_path(char *out, size_t capacity); // what a load of it reads
bool state_autosave_op(int load);
// Whether this run keeps off the save files: VANTORIX_NO_SAVES set and not empty (the
// scratch runs that tools start). Battery RAM is then neither read nor written, autosave
// neither loads nor saves, and no state file is written.
bool saves_off(void);
