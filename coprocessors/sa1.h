// The SA-1 record shared by its memory map and registers (sa1.cpp) and its execution
// (sa1_exec.cpp): the second 65816 on the engine's own core, 2 KiB of I-RAM, the
// cartridge's ROM and battery RAM (BW-RAM, not owned), and every register image in one
// 128-byte block whose layout is the save layout. Offsets into ROM and BW-RAM are taken
// modulo their sizes, and only when the memory is there.
#pragma once
#include <stdint.h>

#include "console/cpu65816.h"
#include "coprocessors/coproc.h"

// Offsets of the register block.
enum {
  SA1_CCNT_IRQ = 0, SA1_CCNT_WAIT = 1, SA1_CCNT_RESET = 2, SA1_CCNT_NMI = 3, SA1_CCNT_MSG = 4,
  SA1_SIE_IRQ = 5, SA1_SIE_CHR = 6,
  SA1_CRV = 8, SA1_CNV = 10, SA1_CIV = 12,
  SA1_SCNT_IRQ = 14, SA1_SCNT_IVSW = 15, SA1_SCNT_NVSW = 16, SA1_SCNT_MSG = 17,
  SA1_CIE_IRQ = 18, SA1_CIE_TIMER = 19, SA1_CIE_DMA = 20, SA1_CIE_NMI = 21,
  SA1_SNV = 22, SA1_SIV = 24,
  SA1_TMC_LINEAR = 26, SA1_TMC_V = 27, SA1_TMC_H = 28, SA1_HCNT = 30, SA1_VCNT = 32,
  SA1_MMC_REMAP = 34, SA1_MMC_BLOCK = 38,
  SA1_BMAPS = 42, SA1_BMAP_BITMAP = 43, SA1_BMAP = 44, SA1_SBWE = 45, SA1_CBWE = 46, SA1_BWPA = 47,
  SA1_SIWP = 48, SA1_CIWP = 49,
  SA1_DMA_ENABLE = 50, SA1_DMA_PRIORITY = 51, SA1_DMA_CHAR = 52, SA1_DMA_TYPE1 = 53, SA1_DMA_DEST = 54,
  SA1_DMA_SOURCE = 55,
  SA1_CDMA_END = 56, SA1_CDMA_SIZE = 57, SA1_CDMA_COLOUR = 58,
  SA1_SDA = 60, SA1_DDA = 64, SA1_DTC = 68,
  SA1_BBF = 70, SA1_BRF = 71,
  SA1_MCNT_SUM = 87, SA1_MCNT_DIV = 88, SA1_MA = 90, SA1_MB = 92, SA1_MR = 96, SA1_OF = 104,
  SA1_VBD_AUTO = 105, SA1_VBD_LEN = 106, SA1_VBIT = 107, SA1_VDA = 108,
  SA1_SFR_IRQ = 112, SA1_SFR_CHR = 113,
  SA1_CFR_IRQ = 114, SA1_CFR_TIMER = 115, SA1_CFR_DMA = 116, SA1_CFR_NMI = 117,
  SA1_HCR = 118, SA1_VCR = 120,
  SA1_REG_BLOCK = 128,
  SA1_IRAM_SIZE = 2048,
};

// What a per-PC hook is given.
struct Sa1HookInfo {
  uint32_t pc, zero;
  uint64_t time;
  uint8_t *iram, *bwram;
  uint32_t iram_size, bwram_size;
  uint16_t x;
};
typedef void (*Sa1PcHook)(void *context, const Sa1HookInfo *info);

struct Sa1State {
  uint8_t *rom;
  uint32_t rom_size;
  uint8_t *bwram;
  uint32_t bwram_size;
  uint8_t iram[SA1_IRAM_SIZE];
  Cpu65816 *cpu;
  uint8_t reg[SA1_REG_BLOCK];
  uint64_t time;
  uint64_t instructions;
  uint32_t timer_h;
  uint16_t timer_v;
  uint8_t type2_row;
  uint8_t type1_active;
  uint8_t bus;
  uint8_t pending;
  uint32_t wait;
  uint32_t snes_access;
  Sa1PcHook hook;
  void *hook_context;
  uint32_t hook_pc[4];
  uint32_t hook_count;
  uint8_t nmi_level; // the NMI request as last seen: an NMI is taken on each rise
};

static inline uint32_t sa1_get16(const Sa1State *sa1, int at) { return le_get16(sa1->reg + at); }
static inline void sa1_put16(Sa1State *sa1, int at, uint32_t v) { le_put16(sa1->reg + at, (uint16_t)v); }
static inline uint32_t sa1_get24(const Sa1State *sa1, int at) { return le_get32(sa1->reg + at) & 0xFFFFFF; }
static inline void sa1_put24(Sa1State *sa1, int at, uint32_t v) { le_put32(sa1->reg + at, v & 0xFFFFFF); }

uint8_t sa1_cpu_read(void *sa1, uint32_t addr24);
void sa1_cpu_write(void *sa1, uint32_t addr24, uint8_t value);
uint8_t sa1_rom_read(Sa1State *sa1, uint8_t bank, uint16_t addr, uint8_t open_bus);
uint8_t sa1_cpu_read_mapped(Sa1State *sa1, uint32_t addr24);
bool sa1_bwram_writable(const Sa1State *sa1, uint32_t offset);
void sa1_dma_reg_write(Sa1State *sa1, uint16_t addr, uint8_t value);
void sa1_dma_run(Sa1State *sa1);
void sa1_char_conv2_step(Sa1State *sa1);
uint8_t sa1_char_conv1_read(Sa1State *sa1, uint32_t offset);
void sa1_advance_timers(Sa1State *sa1, uint32_t ticks);
void sa1_release(Sa1State *sa1); // starts the CPU at CRV
// Follows the NMI request (CIE bit 4 and the CFR NMI flag): its rise makes one NMI pending.
void sa1_nmi_update(Sa1State *sa1);
