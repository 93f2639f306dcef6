// Input scripts ("--script <path>"): timed presses for players 1 and 2, waits, state loads,
// resets, work-RAM pokes (once, for several frames, or for the rest of the run), conditions
// on work RAM with time-outs, state dumps, turbo and quit. Loaded once; the entries live
// until the process ends. Pokes never reach past the 0x20000 bytes of work RAM, and dump
// names never leave the dump directory. Main thread only.
#pragma once
#include <stdint.h>

enum : uint32_t {
  SCRIPT_LOADSTATE = 0x80000000u,
  SCRIPT_POKE = 0x40000000u,
  SCRIPT_FORCEPOKE = 0x20000000u,
  SCRIPT_RESET = 0x10000000u,
  SCRIPT_UNTIL = 0x08000000u,
  SCRIPT_DUMP = 0x04000000u,
  SCRIPT_QUIT = 0x02000000u,
  SCRIPT_TURBO = 0x01000000u,
  SCRIPT_WRAM_SIZE = 0x20000u,
  SCRIPT_DEFAULT_LIMIT = 36000,
};

struct ScriptEntry {
  uint32_t kind;   // pad mask below 2^24 for a press, else one kind bit (and its argument bits)
  int32_t frames;  // press length, poke count; 1 for loadstate, reset and forcepoke
  int32_t delay;   // frames to wait before the entry
  uint32_t address;
  uint8_t *data;
  int32_t length;
  uint8_t width, negate;
  uint16_t value;
  int32_t limit, tries;
  char name[64];
};

// Reads the script; false when the file cannot be opened.
bool script_load(const char *path);
// Drops every entry and forced poke (tests and a second load).
void script_unload(void);
uint32_t script_step(void);
void script_apply_pokes(void);
uint32_t script_buttons(const char *text);
uint8_t *hex_decode(uint32_t address, const char *text, int *out_length);
int script_entry_count(void);
const ScriptEntry *script_entry(int index);
bool script_ended(void);
bool script_failed(void);
// Why the script failed ("script until 00010 timed out (limit 20 frames)", ...); "" before.
// It ends the exit line, "exit: <why> after <frames run> frames", so it names no frames run.
const char *script_failure(void);
// Bit 0: a press names player 1 buttons, bit 1: player 2.
uint32_t script_player_flags(void);
int script_drives_player(int player);
