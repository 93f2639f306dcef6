// The runtime's front door: the registered title hooks, SnesInit (machine, cartridge,
// coverage session, title init, reset), console and timing resets, DRAM-refresh
// accounting, the frame timing block and access counters, and the controller seats.
// The machine lives on the one 128 KB work RAM g_ram; SnesInit replaces any earlier one.
#include "runtime/runtime.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/apu.h"
#include "console/cart.h"
#include "console/cpu65816.h"
#include "console/dma.h"
#include "console/input.h"
#include "console/outcalls.h"
#include "console/snes.h"
#include "coprocessors/coproc.h"
#include "ppu/ppu.h"
#include "runtime/aot.h"
#include "runtime/bridge.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/apu_sync.h"
#include "runtime/audio_trace.h"
#include "runtime/coverage.h"
#include "runtime/coverage_files.h"
#include "runtime/writelog.h"

// Globals here are a second view of the machine that g_snes owns: SnesInit builds the machine,
// points g_ppu, g_dma, g_cpu_regs, g_rom and g_sram into it, and must set them again whenever the
// machine is replaced. Time is kept twice, as g_cpu_state.master_clock for the CPU and as
// master_cycles for the machine, and resets bring the two together. The DRAM refresh code charges
// its halts to the first by working out where the beam stands from both.
const TitleRuntimeHooks *g_title_hooks;
uint8_t g_ram[SNES_WRAM_SIZE];
CpuRegs *g_cpu_regs;
DmaState *g_dma;
uint8_t *g_rom;
uint8_t *g_sram;
uint32_t g_sram_size;
uint32_t g_frame_counter;
uint8_t g_in_frame;
FrameTiming g_frame_timing;
uint64_t g_io_access_count;
uint64_t g_apu_port_access_count;
uint64_t g_apu_touch_access_mark;
uint64_t g_apu_touch_master_mark;
uint64_t g_state_generation;
uint8_t g_apu_master_sync;

// A reference of 0 means no measurement has been taken; dram_refresh_apply then starts afresh and
// dram_refresh_wait answers 0.
static uint64_t s_refresh_carry, s_refresh_ref;

// Only the pointer is kept, so the hooks must outlive their use. Register them before SnesInit,
// which calls their init. Null is accepted and turns the coverage default off.
void snes_set_title_hooks(const TitleRuntimeHooks *hooks) {
  g_title_hooks = hooks;
  coverage_set_descriptor_default(hooks && hooks->coverage_default != 0);
  msu1_init();
}

const char *snes_title_name(void) {
  return g_title_hooks && g_title_hooks->name ? g_title_hooks->name : "unknown";
}

// Also takes a half-built machine, hence the check on cart. The chips, ROM and save RAM are
// reached through cart, so they go before it, and snes goes last. Work RAM is the static g_ram and
// is not freed.
static void release_machine(SnesState *snes) {
  if (!snes) return;
  if (snes->cart) {
    superfx_free(snes->cart->superfx);
    cx4_free(snes->cart->cx4);
    dsp1_free(snes->cart->dsp1);
    sa1_free(snes->cart->sa1);
    sdd1_free(snes->cart->sdd1);
    free(snes->cart->rom);
    free(snes->cart->sram);
    free(snes->cart);
  }
  free(snes->dma);
  apu_free(snes->apu);
  free(snes->ppu);
  free(snes->cpu_regs);
  free(snes);
}

static const char *cart_type_name(uint32_t type) {
  static const char *const names[9] = {"unknown", "lorom", "hirom", "superfx", "cx4",
                                       "dsp1", "dsp1_hirom", "sa1", "sdd1"};
  return type <= 8 ? names[type] : "unknown";
}

static void at_exit_flush(void) { coverage_flush_at_exit_cb(); }

// The main program's registers back to power-on, keeping the clocks: the next frame
// starts it at the reset vector.
static void restart_main_program(void) {
  // The clocks are put back because master_cycles, the frame timing and the refresh reference are
  // measured against them; a clock that jumped back would fall behind all three.
  uint64_t master = g_cpu_state.master_clock, coproc = g_cpu_state.coproc_clock;
  int64_t cycles = g_cpu_state.cpu_cycles;
  cpu_state_init(&g_cpu_state, g_ram);
  g_cpu_state.master_clock = master;
  g_cpu_state.coproc_clock = coproc;
  g_cpu_state.cpu_cycles = cycles;
  frame_driver_reset();
  g_ibr_resume_pc = 0;
  g_ibr_external_resume = 0;
  g_ibr_apu_pending = 0;
  g_memsel_latch = 0;
}

// Null can mean two things. If the machine cannot be built, the earlier one stays in place; if the
// ROM fails to load, the earlier one is already freed and g_snes holds the new machine with g_rom
// and g_sram null.
SnesState *SnesInit(const uint8_t *rom, uint32_t length) {
  static bool s_exit_handler;
  // The audio callback reads the machine's output ring: the swap happens under the host lock.
  host_audio_lock();
  SnesState *old = g_snes;
  g_snes = snes_new(g_ram);
  if (!g_snes || !g_snes->cart || !g_snes->ppu || !g_snes->dma || !g_snes->apu) {
    release_machine(g_snes);
    g_snes = old;
    host_audio_unlock();
    return nullptr;
  }
  release_machine(old);
  host_audio_unlock();
  g_ppu = g_snes->ppu;
  snes_set_dma_cost_hook(snes_add_master_cycles_cb);
  snes_set_wram_write_hook(wlog_addr_emulator_write);
  cpu_state_init(&g_cpu_state, g_ram);
  cart_set_clock_ptr(g_snes->cart, &g_cpu_state.coproc_clock);
  g_cpu_regs = g_snes->cpu_regs;
  g_dma = g_snes->dma;
  audio_trace_set_context_cb(snes_beam_position_cb);
  ibr_reset();
  restart_main_program();
  // These still point into the cartridge just released, so they are cleared before anything can
  // return early.
  g_sram = nullptr;
  g_sram_size = 0;
  g_rom = nullptr;
  cpu_bus_map_rom();
  if (length > 0) {
    if (!snes_load(g_snes, rom, length)) return nullptr;
    g_rom = g_snes->cart->rom;
    cpu_bus_map_rom();
    coverage_set_reason_provider(aot_policy_verdict);
    coverage_set_flush_hook(coverage_flush_at_exit_cb);
    // SnesInit may run many times in a process, but the exit handler must be registered once.
    if (!s_exit_handler) {
      s_exit_handler = true;
      atexit(at_exit_flush);
    }
    coverage_end_session();
    uint8_t digest[32];
    sha256(g_snes->cart->rom, g_snes->cart->loaded_length, digest);
    char hex[65];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands in hex[64], which is why the buffer holds 65.
    for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    coverage_begin_session(hex, "main", "", cart_type_name(g_snes->cart->type));
    coverage_set_generation_digest("");
    if (g_title_hooks && g_title_hooks->init) g_title_hooks->init();
    snes_machine_reset(g_snes, true);
    snes_timing_reset();
    // The machine's clock must start level with the CPU's, since beam_phase and the DMA callback
    // compare the two.
    g_snes->master_cycles = g_cpu_state.master_clock;
    cpu_reset_registers();
  } else {
    // Without a ROM the machine gets 2 KB of zeroed save RAM; if the allocation fails, the
    // cartridge keeps what it had.
    uint8_t *sram = (uint8_t *)calloc(1, 2048);
    if (sram) {
      free(g_snes->cart->sram);
      g_snes->cart->sram = sram;
      g_snes->cart->sram_size = 2048;
    }
    if (g_title_hooks && g_title_hooks->init) g_title_hooks->init();
    ppu_reset(g_ppu);
    dma_reset(g_dma);
  }
  g_sram = g_snes->cart->sram;
  g_sram_size = g_snes->cart->sram ? g_snes->cart->sram_size : 0;
  return g_snes;
}

void snes_timing_reset(void) {
  g_frame_counter = 0;
  g_in_frame = 0;
  g_frame_timing = FrameTiming{};
  // The master clock itself is not reset, so the marks start from its present value rather than
  // from 0.
  g_frame_timing.frame_start_master = g_cpu_state.master_clock;
  g_io_access_count = 0;
  g_apu_port_access_count = 0;
  g_apu_touch_access_mark = 0;
  g_apu_touch_master_mark = g_cpu_state.master_clock;
  sfx_stop_all();
  dram_refresh_set(0, 0); // the first accounting takes the beam's place
}

void snes_reset(uint32_t flags) {
  if (!g_snes) return;
  g_state_generation++;
  snes_timing_reset();
  snes_machine_reset(g_snes, true);
  g_snes->master_cycles = g_cpu_state.master_clock;
  cpu_reset_registers();
  ppu_reset(g_ppu);
  restart_main_program();
  // Bit 0 of flags keeps the save RAM; with it clear, the contents are zeroed.
  if (!(flags & 1) && g_sram) memset(g_sram, 0, g_sram_size);
  host_audio_lock();
  audio_pull_restart();
  host_audio_unlock();
  if (g_title_hooks && g_title_hooks->on_reset) g_title_hooks->on_reset();
}

uint64_t snes_state_generation(void) { return g_state_generation; }
void snes_frame_begin(void) { recomp_stack_clear(); }
int snes_in_frame(void) { return g_in_frame; }

// The refresh of work RAM halts the CPU for 40 master cycles once a line, at H = 538. The
// carry is how far the beam stood past the last such point at the reference clock, the
// halts included, so the next one falls at reference - carry + one line.
static const uint64_t REFRESH_H = 538, REFRESH_RUN = SNES_MASTER_PER_LINE - SNES_REFRESH_CYCLES;

// Counts halts in a distance that does not yet include them. With a 1364-cycle line and 40-cycle
// halts, 1363 gives 0, 1364 gives 1 and 2688 gives 2. The early return also keeps the subtraction
// from wrapping.
uint64_t dram_refresh_count(uint64_t beam) {
  if (beam < SNES_MASTER_PER_LINE) return 0;
  return (beam - SNES_REFRESH_CYCLES) / REFRESH_RUN;
}

// The beam's distance past the last refresh point at `clock`, from where the machine stands.
static uint64_t beam_phase(uint64_t clock) {
  if (!g_snes) return 0;
  // Signed, because the beam may stand before H = 538 or the clock behind the machine. At h = 100
  // with equal clocks, -438 becomes 926 on a 1364-cycle line.
  int64_t h = ((int64_t)g_snes->h + (int64_t)(clock - g_snes->master_cycles) - (int64_t)REFRESH_H) %
              SNES_MASTER_PER_LINE;
  return (uint64_t)(h < 0 ? h + SNES_MASTER_PER_LINE : h);
}

void dram_refresh_mark(void) {
  s_refresh_ref = g_cpu_state.master_clock;
  s_refresh_carry = beam_phase(s_refresh_ref);
}

void dram_refresh_apply(void) {
  uint64_t c = g_cpu_state.master_clock, r = s_refresh_ref;
  uint64_t e = c + s_refresh_carry - r;
  // With no reference, a clock that went backwards or too long a gap, the position is measured
  // again from the beam and no halt is charged.
  if (r == 0 || r > c || e > 5588307) {
    dram_refresh_mark();
    return;
  }
  // With a 1364-cycle line, carry 1300, reference 10000 and clock 10100 give e = 1400 and one
  // halt: the carry becomes 76 and the clock 10140.
  uint64_t n = dram_refresh_count(e);
  s_refresh_carry = e - n * REFRESH_RUN;
  c += n * SNES_REFRESH_CYCLES;
  g_cpu_state.master_clock = c;
  s_refresh_ref = c;
}

// Asks whether a halt is due by `at` without charging it, so the accounting stays as it was. With
// carry 1300 and reference 10000, the answer turns from 0 to 40 at 10064.
uint64_t dram_refresh_wait(uint64_t at) {
  uint64_t r = s_refresh_ref;
  if (r == 0 || r > at || s_refresh_carry >= SNES_MASTER_PER_LINE) return 0;
  return at + s_refresh_carry - r >= SNES_MASTER_PER_LINE ? SNES_REFRESH_CYCLES : 0;
}

void dram_refresh_get(uint64_t *carry, uint64_t *reference) {
  if (carry) *carry = s_refresh_carry;
  if (reference) *reference = s_refresh_ref;
}

void dram_refresh_set(uint64_t carry, uint64_t reference) {
  s_refresh_carry = carry;
  s_refresh_ref = reference;
}

// The transfer runs from the end of the $420B write that started it.
void snes_add_master_cycles_cb(SnesState *snes, uint32_t n) {
  uint64_t at, cycles;
  ibr_access_clocks(&at, &cycles);
  ibr_note_dma(n);
  g_cpu_state.master_clock += n;
  // A machine already past the end of the transfer is left alone, as it cannot run backwards.
  if (at + n >= snes->master_cycles) snes_catch_up(snes, at + n);
}

void snes_beam_position_cb(uint16_t *line, uint16_t *dot) {
  *line = g_snes ? g_snes->v : 0;
  *dot = g_snes ? g_snes->h : 0;
}

void coverage_flush_at_exit_cb(void) { coverage_checkpoint(snes_title_name()); }

uint8_t apu_port_read_hooks(uint32_t, uint8_t value) { return value; }

// Stays at 1.0 while sync is off or no frame has been measured; 8544 cycles give 0.5.
double apu_frame_ratio(void) {
  if (!g_apu_master_sync || g_frame_timing.last_frame_audio_cycles == 0) return 1.0;
  return (double)g_frame_timing.last_frame_audio_cycles / 17088.0;
}

void apu_enable_master_clock_sync(void) { g_apu_master_sync = 1; }
int apu_master_clock_sync_enabled(void) { return g_apu_master_sync; }

void input_set_seat(int seat, uint16_t pad) {
  if (seat < 0 || seat > 7) return;
  // Two bits of a pair set together cancel each other, and bits above 11 are dropped: 0xF0F1
  // becomes 0x0001.
  if ((pad & 0x30) == 0x30) pad &= (uint16_t)~0x30;
  if ((pad & 0xC0) == 0xC0) pad &= (uint16_t)~0xC0;
  pad &= 0x0FFF;
  input_set_pad(seat, pad);
  if (g_snes && seat == 0) g_snes->pad_port1 = pad;
  if (g_snes && seat == 1) g_snes->pad_port2 = pad;
}

int input_seat_count(void) { return input_active_seats(); }

// Writes the machine's register file, a separate record from g_cpu_state, which
// restart_main_program resets. Fields not named here keep their values.
void cpu_reset_registers(void) {
  if (!g_snes || !g_snes->cpu_regs) return;
  CpuRegs *r = g_snes->cpu_regs;
  r->s = 0x01FF;
  r->d = 0;
  r->i_flag = 1;
  r->d_flag = 0;
  r->x_flag = 0;
  r->m_flag = 0;
  r->e = 0;
}
