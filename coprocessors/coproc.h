// The operation set of the cartridge coprocessors: per chip a record and the plain
// functions the cartridge and the DMA unit call directly, by board type. Every _new
// returns null when the chip cannot be made; the cartridge then simply has no chip. Every
// operation accepts a null record. Addresses are 16-bit, banks 8-bit, times master cycles.
// A chip reduces ROM and RAM offsets by the memory's size only once it has checked that the
// size is not 0 (a board may have no SRAM).
// Time marks: a chip's mark is the master time it has run to. _new and _reset leave it at
// COPROC_MARK_UNSET and the cartridge's reset then catches the chip up to the present clock,
// which only sets the mark; a target before the mark re-bases it without running the chip.
// The mark is live state like the machine's clock, which save states do not carry: a load
// keeps the running mark, even where a chip's layout holds a copy of it.
#pragma once
#include <stdint.h>
#include <string.h>

#include "console/serialize.h"

struct CartState;

#define COPROC_MARK_UNSET UINT64_MAX

// Moves *mark to target and returns the master cycles to run: target - mark when the
// target lies after a set mark, else 0 (an unset mark or an earlier target re-bases).
static inline uint64_t coproc_mark_advance(uint64_t *mark, uint64_t target) {
  uint64_t from = *mark;
  *mark = target;
  return from != COPROC_MARK_UNSET && target > from ? target - from : 0;
}
// Passes a copy of the mark through the stream (saved, and skipped over on load) and
// leaves the running mark as it is.
static inline void coproc_transfer_mark(StateSerializer *s, const uint64_t *mark) {
  uint8_t copy[8];
  le_put64(copy, *mark);
  s->transfer(s, copy, sizeof copy);
}
// A cycle budget back from a save block, kept to the range a catch-up leaves at rest
// (low to high): a damaged block's budget would otherwise make every catch-up run for ever.
static inline int64_t coproc_loaded_budget(int64_t budget, int64_t low, int64_t high) {
  return budget < low ? low : budget > high ? high : budget;
}
// An optional tagged block after the machine's own: written by every save; on load it is
// read only when its 4-byte tag comes next, so states from before the block still load.
// True when the block is to be transferred (its tag has then been passed).
static inline bool coproc_tagged_block(StateSerializer *s, const char tag[4]) {
  char here[4];
  if (s->peek && (!s->peek(s, 0, here, 4) || memcmp(here, tag, 4) != 0)) return false;
  memcpy(here, tag, 4);
  s->transfer(s, here, 4);
  return true;
}
// The blocks of the extension that older states lack: the MSU-1 and, on S-DD1 boards, the
// S-DD1's CPU-read streams. The machine serializer calls it last.
void coproc_serialize_extension(CartState *cart, StateSerializer *s);

struct SuperFxState;
SuperFxState *superfx_new(uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size);
void superfx_reset(SuperFxState *chip);
void superfx_free(SuperFxState *chip);
void superfx_run_until(SuperFxState *chip, uint64_t time);
uint8_t superfx_read(SuperFxState *chip, uint16_t addr);
void superfx_write(SuperFxState *chip, uint16_t addr, uint8_t value);
uint8_t superfx_ram_read(SuperFxState *chip, uint32_t offset, uint8_t fallback);
void superfx_ram_write(SuperFxState *chip, uint32_t offset, uint8_t value);
uint8_t superfx_rom_read(SuperFxState *chip, uint32_t offset);
// The bytes superfx_ram_read (fallback 0) and superfx_rom_read give from offset to the end of
// its 256-byte page, as one pointer; null where the buffer does not hold the page in one piece.
const uint8_t *superfx_ram_page(SuperFxState *chip, uint32_t offset);
const uint8_t *superfx_rom_page(SuperFxState *chip, uint32_t offset);
void superfx_serialize(SuperFxState *chip, StateSerializer *s);
bool superfx_irq_pending(const SuperFxState *chip); // set at STOP, cleared by reading SFR high
// One GSU run of the chip's run log: master clock at its start and at its stop (0 while it
// runs) and the program counter it started at.
struct SuperFxRunEntry {
  uint64_t start_master, stop_master;
  uint32_t pc24, spare;
};
enum { SUPERFX_RUN_LOG = 4096 };
uint32_t superfx_copy_run_log(SuperFxRunEntry *dst, uint32_t max); // newest entries, oldest first

struct Cx4State;
Cx4State *cx4_new(uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size);
void cx4_load_firmware(Cx4State *chip, const char *path);
void cx4_reset(Cx4State *chip);
void cx4_free(Cx4State *chip);
void cx4_run_until(Cx4State *chip, uint64_t time);
uint8_t cx4_read(Cx4State *chip, uint16_t addr);
void cx4_write(Cx4State *chip, uint16_t addr, uint8_t value);
bool cx4_busy(const Cx4State *chip);
uint8_t cx4_read_vector(Cx4State *chip, uint16_t addr);
void cx4_serialize(Cx4State *chip, StateSerializer *s);
bool cx4_irq_pending(const Cx4State *chip);
uint8_t *cx4_ram_ptr(Cx4State *chip, uint32_t address); // $6000-$6BFF/$7000-$7BFF, else null

struct Dsp1State;
Dsp1State *dsp1_new(void);
void dsp1_find_firmware(Dsp1State *chip, const char *path);
void dsp1_reset(Dsp1State *chip);
void dsp1_free(Dsp1State *chip);
void dsp1_run_until(Dsp1State *chip, uint64_t time);
uint8_t dsp1_read(Dsp1State *chip, int is_status);
void dsp1_write(Dsp1State *chip, int is_status, uint8_t value);
void dsp1_serialize(Dsp1State *chip, StateSerializer *s);

struct Sa1State;
Sa1State *sa1_new(uint8_t *rom, uint32_t rom_size, uint8_t *bwram, uint32_t bwram_size);
void sa1_reset(Sa1State *chip);
void sa1_free(Sa1State *chip);
void sa1_note_snes_access(Sa1State *chip, uint32_t address);
void sa1_run_until(Sa1State *chip, uint64_t time);
uint8_t sa1_read(Sa1State *chip, uint8_t bank, uint16_t addr, uint8_t open_bus);
void sa1_write(Sa1State *chip, uint8_t bank, uint16_t addr, uint8_t value);
uint8_t *sa1_map_ptr(Sa1State *chip, uint8_t bank, uint16_t addr);
void sa1_serialize(Sa1State *chip, StateSerializer *s);
bool sa1_irq_to_snes(const Sa1State *chip);

struct Sdd1State;
Sdd1State *sdd1_new(uint8_t *rom, uint32_t rom_size, uint8_t *sram, uint32_t sram_size);
void sdd1_reset(Sdd1State *chip);
void sdd1_free(Sdd1State *chip);
void sdd1_run_until(Sdd1State *chip, uint64_t time);
uint8_t sdd1_read(Sdd1State *chip, uint16_t addr);
void sdd1_write(Sdd1State *chip, uint16_t addr, uint8_t value);
void sdd1_dma_reg_snoop(Sdd1State *chip, uint16_t addr, uint8_t value);
void sdd1_arm_channel(Sdd1State *chip, int channel, uint32_t source24, uint32_t count);
int sdd1_channel_active(Sdd1State *chip, int channel);
uint8_t sdd1_dma_decompress(Sdd1State *chip, int channel);
bool sdd1_cpu_read_decompress(Sdd1State *chip, uint32_t addr24, uint8_t *out);
int32_t sdd1_lorom_map(Sdd1State *chip, uint8_t bank, uint16_t addr);
int32_t sdd1_mmc_map(Sdd1State *chip, uint32_t addr24);
uint8_t sdd1_mmc_read_checked(Sdd1State *chip, uint32_t addr24);
void sdd1_serialize(Sdd1State *chip, StateSerializer *s);
// The CPU-read streams (register mirrors and their read positions) in a tagged block of
// their own; a loaded stream is decompressed again from its source.
void sdd1_serialize_cpu_path(Sdd1State *chip, StateSerializer *s);
uint8_t sdd1_mmc_read(Sdd1State *chip, uint32_t addr24);
