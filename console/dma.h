// The DMA unit: the eight channels of $4300-$437F. A general DMA ($420B) runs to
// completion inside its register write, and no general DMA starts while one runs; HDMA
// moves a table-driven burst per channel once per visible line; a channel with HDMA enabled
// takes no part in a general DMA. The A-bus side of a transfer cannot reach the B-bus
// window $2100-$21FF, the joypad and CPU registers $4000-$421F nor the DMA registers
// $4300-$437F: such bytes are not written, and reads of them give open bus, the last byte
// on the data bus (the $420B value at the start of a transfer). Work RAM and its own port
// $2180 never move a byte between them. Channel fields mirror their registers and stay
// within them: every table index derived from them (mode, unit index) is masked to the
// table. The PPU is told the beam position of each byte a general DMA writes: the unit
// takes 12 master cycles to start and 8 at each channel's start, and each byte takes 8 and is
// written as they end, so the last one as the transfer ends.
#pragma once
#include <stdint.h>

#include "console/serialize.h"

struct SnesState;

struct DmaChannel {
  uint8_t b_addr;          // $43x1
  uint16_t a_addr;         // $43x2/$43x3
  uint8_t a_bank;          // $43x4
  uint16_t size;           // $43x5/$43x6: DMA byte count (0 = 65536), HDMA indirect address
  uint8_t indirect_bank;   // $43x7
  uint16_t table_addr;     // $43x8/$43x9
  uint8_t line_counter;    // $43xA
  uint8_t spare;           // $43xB and $43xF
  uint8_t dma_active;
  uint8_t hdma_active;
  uint8_t mode;            // $43x0 bits 0-2
  uint8_t fixed;           // bit 3
  uint8_t decrement;       // bit 4
  uint8_t indirect;        // bit 6
  uint8_t direction;       // bit 7: 1 = B-bus to A-bus
  uint8_t bit5;
  uint8_t do_transfer;
  uint8_t terminated;
  uint8_t unit_index;
};

struct DmaState {
  SnesState *system;
  uint8_t hdma_pending_init;
  DmaChannel channels[8];
  uint32_t pace;
  uint8_t busy;
  uint8_t running;  // inside dma_run_general
  uint8_t open_bus; // the last byte on the data bus during a transfer
  // Of a general DMA: the beam position at which its next byte is written (master cycles
  // from the start of line 0) and the channel that wrote last (-1 none yet).
  uint32_t beam;
  int8_t beam_channel;
};

enum { DMA_BLOCK_SIZE = 222, DMA_LEGACY_BLOCK_SIZE = 216 };

DmaState *dma_create(SnesState *snes);
void dma_reset(DmaState *dma);
uint8_t dma_read_reg(DmaState *dma, uint16_t address);
void dma_write_reg(DmaState *dma, uint16_t address, uint8_t value);
// The channels of a $420B value that a general DMA runs: one with HDMA enabled does not,
// and its bytes and registers stay as they are.
uint8_t dma_general_mask(const DmaState *dma, uint8_t value);
// A general DMA (is_hdma 0) starts where the beam stands.
void dma_enable(DmaState *dma, uint8_t value, int is_hdma);
// The beam at the start of the general DMA armed last: the $420B write gives it as the
// write ends, before charging the transfer's time moves the beam on.
void dma_set_start(DmaState *dma, uint16_t v, uint16_t h);
uint32_t dma_step(DmaState *dma);
bool dma_step_if_busy(DmaState *dma);
void dma_run_general(DmaState *dma); // the whole armed transfer, as stepping until idle
void dma_transfer_byte(DmaState *dma, uint16_t a_addr, uint8_t a_bank, uint8_t b_addr,
                       uint8_t direction, int channel);
void hdma_init_frame(DmaState *dma);
void hdma_load_entry(DmaState *dma, int channel);
void hdma_run_line(DmaState *dma);
uint8_t hdma_get_mask(const DmaState *dma);
void hdma_set_mask(DmaState *dma, uint8_t mask);
// The channels running HDMA, as HDMAEN bits (0 without a unit).
uint8_t hdma_enabled(const DmaState *dma);
void dma_serialize(DmaState *dma, StateSerializer *s);
// Whether the next bytes are a legacy 216-byte DMA block (the picture block's head follows it).
bool dma_legacy_block_follows(StateSerializer *s);
