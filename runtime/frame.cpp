// One guest frame: snes_run_frame delivers the pads, runs the title's frame slot and
// settles the audio unit at the frame boundary; the interpreter-floor driver runs the
// main program from one start of line 225 to the next through the bridge, entering the
// NMI and IRQ handlers itself; the render pass replays the recorded PPU writes with HDMA
// for lines 1-224. An interrupt entry that the handler does not finish with RTI leaves
// the main program's registers as they were before the entry.
#include "runtime/frame.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "console/apu.h"
#include "console/bus.h"
#include "console/cart.h"
#include "console/cpu65816.h"
#include "console/dma.h"
#include "console/input.h"
#include "console/outcalls.h"
#include "console/serialize.h"
#include "console/snes.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/replay.h"
#include "runtime/bridge.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame_trace.h"
#include "runtime/irq_line.h"
#include "runtime/outcalls.h"
#include "runtime/apu_sync.h"
#include "runtime/audio_trace.h"
#include "runtime/coverage.h"
#include "runtime/coverage_files.h"
#include "runtime/writelog.h"
#include "runtime/runtime.h"

CpuState g_cpu_state;
uint32_t g_frame_resume_pc;
uint8_t g_frame_wai;
uint8_t g_frame_stopped;
FrameCallback g_frame_callback;

void cpu_state_init(CpuState *st, uint8_t *wram) {
  memset(st, 0, sizeof *st);
  st->s = 0x01FF;
  st->p = 0x34;
  st->m = st->x_flag = st->e = st->i = 1;
  st->wram = wram;
}

uint8_t cpu_state_pack_p(CpuState *st) {
  st->p = (uint8_t)((st->c & 1) | (st->z & 1) << 1 | (st->i & 1) << 2 | (st->d_flag & 1) << 3 |
                    (st->x_flag & 1) << 4 | (st->m & 1) << 5 | (st->v & 1) << 6 | (st->n & 1) << 7);
  return st->p;
}

void frame_driver_reset(void) {
  g_frame_resume_pc = 0;
  g_frame_wai = 0;
  g_frame_stopped = 0;
  g_ibr_late_interrupt = g_ibr_irq_sampled = 0;
  g_ibr_dma_window = 0;
}

void frame_state_store(CpuRegs *r) {
  const CpuState *st = &g_cpu_state;
  r->a = st->a, r->x = st->x, r->y = st->y, r->s = st->s, r->d = st->d, r->db = st->db;
  r->pc = (uint16_t)g_frame_resume_pc;
  r->pb = (uint8_t)(g_frame_resume_pc >> 16);
  r->c_flag = st->c, r->z_flag = st->z, r->v_flag = st->v, r->n_flag = st->n;
  r->i_flag = st->i, r->d_flag = st->d_flag, r->x_flag = st->x_flag, r->m_flag = st->m;
  r->e = st->e;
}

void frame_state_restore(const CpuRegs *r) {
  CpuState *st = &g_cpu_state;
  st->a = r->a, st->x = r->x, st->y = r->y, st->s = r->s, st->d = r->d, st->db = r->db;
  st->pb = r->pb;
  st->c = r->c_flag & 1, st->z = r->z_flag & 1, st->v = r->v_flag & 1, st->n = r->n_flag & 1;
  st->i = r->i_flag & 1, st->d_flag = r->d_flag & 1, st->x_flag = r->x_flag & 1, st->m = r->m_flag & 1;
  st->e = r->e & 1;
  if (st->e) st->m = st->x_flag = 1;
  if (st->x_flag) st->x &= 0xFF, st->y &= 0xFF;
  cpu_state_pack_p(st);
  g_frame_resume_pc = (uint32_t)r->pb << 16 | r->pc;
  g_frame_wai = 0;
  g_frame_stopped = 0;
  g_ibr_late_interrupt = g_ibr_irq_sampled = 0;
  g_ibr_dma_window = 0;
}

// "VXFD", the WAI latch, the STP latch, the sample byte (bit 0 the late-interrupt latch,
// bit 1 an IRQ sampled before its line dropped), the DMA's sample window, the refresh
// carry, and the clock's distance from the refresh reference (the live clock is not saved,
// so the reference moves with it). Blocks written before the STP latch, the sample byte or
// the window hold 0 there: a running CPU, an interrupt sampled in time, no DMA just before.
void frame_driver_save(StateSerializer *s) {
  uint8_t sample = (uint8_t)(g_ibr_late_interrupt | g_ibr_irq_sampled << 1);
  uint8_t block[FRAME_DRIVER_BLOCK_SIZE] = {'V', 'X', 'F', 'D', g_frame_wai, g_frame_stopped, sample, g_ibr_dma_window};
  uint64_t carry, reference;
  dram_refresh_get(&carry, &reference);
  uint64_t clock = g_cpu_state.master_clock;
  le_put64(block + 8, carry);
  le_put64(block + 16, reference && reference <= clock ? clock - reference : 0);
  s->transfer(s, block, sizeof block);
}

bool frame_driver_load(StateSerializer *s) {
  uint8_t block[FRAME_DRIVER_BLOCK_SIZE];
  if (!s->peek || !s->peek(s, 0, block, sizeof block) || memcmp(block, "VXFD", 4) != 0) return false;
  s->transfer(s, block, sizeof block);
  g_frame_wai = block[4] & 1;
  g_frame_stopped = block[5] & 1;
  g_ibr_late_interrupt = block[6] & 1;
  g_ibr_irq_sampled = block[6] >> 1 & 1;
  g_ibr_dma_window = block[7] & 1;
  if (g_ibr_dma_window) ibr_look_after_step();
  uint64_t carry = le_get64(block + 8), behind = le_get64(block + 16), clock = g_cpu_state.master_clock;
  if (carry >= SNES_MASTER_PER_LINE) carry = 0;
  dram_refresh_set(carry, behind && behind < clock ? clock - behind : clock);
  return true;
}

static void apply_multitap(void) {
  const char *v = getenv("SNES_MULTITAP");
  if (!v || !v[0]) return;
  int p1, p2;
  if (!strcmp(v, "off") || !strcmp(v, "none") || !strcmp(v, "0")) p1 = p2 = 0;
  else if (!strcmp(v, "port1") || !strcmp(v, "1")) p1 = 1, p2 = 0;
  else if (!strcmp(v, "port2") || !strcmp(v, "2")) p1 = 0, p2 = 1;
  else if (!strcmp(v, "both") || !strcmp(v, "8")) p1 = p2 = 1;
  else {
    fprintf(stderr, "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) — ignoring\n", v);
    return;
  }
  input_set_multitap(0, p1);
  input_set_multitap(1, p2);
  fprintf(stderr, "vantorix: multitap port1=%d port2=%d (%d seats)\n", input_get_multitap(0),
          input_get_multitap(1), input_active_seats());
}

static uint16_t clear_opposites(uint16_t pad) {
  if ((pad & 0x30) == 0x30) pad &= (uint16_t)~0x30;
  if ((pad & 0xC0) == 0xC0) pad &= (uint16_t)~0xC0;
  return pad;
}

static void fps_count(void) {
  static int s_on = -1, s_count;
  static time_t s_second;
  static bool s_started;
  if (s_on < 0) s_on = getenv("VANTORIX_FPS") != nullptr;
  if (!s_on) return;
  time_t now = time(nullptr);
  s_count++;
  if (!s_started) {
    s_started = true;
    s_second = now;
    return;
  }
  if (now != s_second) {
    fprintf(stderr, "[fps] %d fps (frame=%d)\n", s_count, (int)g_frame_counter);
    s_count = 0;
    s_second = now;
  }
}

// The master clock of the last start of line 225 the machine's beam passed: where a frame
// begins and ends, whatever the last instruction before it ran on for. The frames follow the
// machine's time, which a CPU overrunning a boundary by more than a frame (a long DMA with an
// IRQ point on the way) can leave behind the CPU's clock. A state loaded before the clock has
// run that far puts it before the clock's start: the clocks' arithmetic here is modulo 2^64,
// and their distances are read as signed.
static uint64_t last_frame_boundary(void) {
  uint64_t since = (uint64_t)((g_snes->v + SNES_LINES_PER_FRAME - SNES_NMI_LINE) % SNES_LINES_PER_FRAME) *
                       SNES_MASTER_PER_LINE + g_snes->h;
  return g_snes->master_cycles - since;
}

// Where the audio unit's time of this frame starts: the frame's boundary, or, for the first
// frame after a timing reset whose beam has not come to line 225 (it stands where the reset
// put it), the CPU's clock.
static uint64_t frame_audio_start(void) {
  if (g_snes && (g_in_frame || g_snes->v >= SNES_NMI_LINE)) return last_frame_boundary();
  return g_cpu_state.master_clock;
}

// The audio tick the frame ends at. With master-clock sync every frame period the frame
// spanned is 17088 ticks (one, unless an overshoot ran past the next boundary too); the first
// frame after a reset, which starts at line 0, is one. In frame mode a frame is 17088 ticks.
static uint64_t frame_audio_end(void) {
  if (!g_apu_master_sync) return (uint64_t)(int64_t)(int32_t)g_frame_counter * APU_TICKS_PER_FRAME;
  uint64_t start = g_frame_timing.audio_window_start, end = g_snes ? last_frame_boundary() : start;
  int64_t span = (int64_t)(end - start);
  uint64_t periods = span > 0 ? ((uint64_t)span + SNES_MASTER_PER_FRAME - 1) / SNES_MASTER_PER_FRAME : 1;
  g_frame_timing.last_frame_audio_cycles = periods * APU_TICKS_PER_FRAME;
  g_frame_timing.audio_target = g_frame_timing.audio_frame_base + g_frame_timing.last_frame_audio_cycles;
  return g_frame_timing.audio_target;
}

static void frame_audio_sync(uint64_t target) {
  ApuState *apu = g_snes ? g_snes->apu : nullptr;
  if (!apu) return;
  host_audio_lock();
  audio_trace_set_mode(1);
  uint64_t before = apu->apu_clock;
  bool ok = apu_sync_run_until(target, 0x100000);
  audio_stats_apu_sync(1, apu->apu_clock - before);
  audio_trace_set_mode(0);
  host_audio_unlock();
  if (!ok) fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
}

void snes_run_frame(uint32_t word) {
  static bool s_multitap_read;
  if (g_title_hooks && g_title_hooks->input_filter && !g_title_hooks->input_filter(&word)) return;
  uint16_t pad1 = clear_opposites((uint16_t)(word & 0xFFF));
  uint16_t pad2 = clear_opposites((uint16_t)(word >> 12 & 0xFFF));
  if (!s_multitap_read) {
    s_multitap_read = true;
    apply_multitap();
  }
  if (g_snes) {
    g_snes->pad_port1 = pad1;
    g_snes->pad_port2 = pad2;
  }
  input_set_pad(0, pad1);
  input_set_pad(1, pad2);
  uint64_t audio_start = frame_audio_start();
  g_frame_timing.frame_start_master = audio_start;
  g_in_frame = 1;
  g_frame_timing.audio_window_start = audio_start;
  g_frame_timing.audio_frame_base = g_frame_timing.audio_target;
  snes_frame_begin();
  g_title_hooks->run_frame();
  if (g_frame_callback) g_frame_callback(g_frame_counter, g_ram);
  frame_traces_run();
  g_frame_counter++;
  coverage_tick();
  // The next frame's time follows this one's also when run-ahead leaves the unit behind.
  uint64_t audio_end = frame_audio_end();
  if (!g_apu_frame_sync_off) {
    frame_audio_sync(audio_end);
    mods_run_frame_hooks();
  }
  msu1_prefetch();
  fps_count();
  if (g_title_hooks && g_title_hooks->end_frame) g_title_hooks->end_frame();
}

static inline void machine_catch_up(void) {
  snes_catch_up(g_snes, g_cpu_state.master_clock);
  if (g_snes->cart) cart_catch_up(g_snes->cart, g_cpu_state.master_clock);
}

// Idle time of the main program is owed to the audio unit like executed time.
static void owe_audio(uint64_t cycles) {
  g_ibr_apu_pending += cycles;
  if (g_ibr_apu_pending >= 1024) ibr_apu_catch_up(&g_cpu_state);
}

static uint16_t read_vector(uint16_t address) {
  return (uint16_t)(snes_read(g_snes, address) | snes_read(g_snes, (uint16_t)(address + 1)) << 8);
}

// The handler of an NMI or IRQ: the native vector, or the 6502 one in emulation mode.
static uint16_t interrupt_vector(bool irq) {
  if (g_cpu_state.e) return read_vector(irq ? 0xFFFE : 0xFFFA);
  return read_vector(irq ? 0xFFEE : 0xFFEA);
}

// The main program stands still (stopped, or the driver gave up on it) up to the target:
// the time passes for the machine, the coprocessors and the audio unit.
static void idle_to(uint64_t target) {
  CpuState *st = &g_cpu_state;
  owe_audio(target - st->master_clock);
  st->master_clock = target;
  dram_refresh_mark();
  machine_catch_up();
}

// A run that ended at WAI or STP leaves the CPU waiting for an interrupt or stopped; a
// waiting CPU takes an interrupt as soon as it comes.
static void take_halt(void) {
  uint32_t halt = ibr_take_external_resume();
  if (halt == IBR_HALT_STP) g_frame_stopped = 1;
  else if (halt) g_frame_wai = 1;
  if (halt) g_ibr_late_interrupt = g_ibr_dma_window = 0;
}

// The interrupt the CPU takes at this boundary: one due (or an IRQ its last sample saw
// before the line dropped), unless it rose after that sample.
static bool interrupt_now(void) {
  return (runtime_interrupt_due(g_cpu_state.i) || g_ibr_irq_sampled) && !g_ibr_late_interrupt;
}

static void take_nmi(uint64_t target) {
  g_snes->nmi_latch = 0;
  g_snes->in_nmi = 1;
  g_frame_wai = 0;
  cpu_enter_interrupt(interrupt_vector(false), target);
  take_halt();
  g_snes->in_nmi = 0;
}

// The interrupt due: the NMI before the IRQ.
static void take_interrupt(uint64_t target) {
  if (g_snes->nmi_latch) {
    take_nmi(target);
    return;
  }
  g_frame_wai = 0;
  cpu_enter_interrupt(interrupt_vector(true), target);
  take_halt();
}

// One push of the interrupt entry, returning its bus cost in master cycles. In emulation
// mode the stack stays in page 1.
static uint32_t entry_push(CpuState *st, uint8_t value) {
  uint32_t cost = cpu_access_cycles(st->s);
  cpu_write8(st, 0, st->s, value);
  st->s = st->e ? (uint16_t)(0x0100 | ((st->s - 1) & 0xFF)) : (uint16_t)(st->s - 1);
  return cost;
}

uint32_t cpu_enter_interrupt(uint32_t handler, uint64_t deadline) {
  CpuState *st = &g_cpu_state;
  CpuState before = *st;
  g_ibr_late_interrupt = g_ibr_irq_sampled = g_ibr_dma_window = 0;
  cpu_state_pack_p(st);
  uint32_t pc = g_frame_resume_pc;
  int pushes = st->e ? 3 : 4;
  uint64_t cost = 0;
  if (!st->e) cost += entry_push(st, (uint8_t)(pc >> 16));
  cost += entry_push(st, (uint8_t)(pc >> 8));
  cost += entry_push(st, (uint8_t)pc);
  // In emulation mode bit 4 of the pushed P is the break flag, clear for an interrupt.
  cost += entry_push(st, st->e ? (uint8_t)(st->p & ~0x10) : st->p);
  // The entry takes the 65816's two internal cycles (6 master cycles each), the pushes and
  // the two vector reads at their regions' speeds: eight cycles in native mode, seven in
  // emulation mode, which pushes no program bank.
  cost += 2 * cpu_access_cycles(0xFFEE) + 6ull * 2;
  cost = ibr_at_speed(cost, g_cpu_speed_percent);
  st->cpu_cycles += 2 + pushes + 2;
  st->master_clock += cost;
  owe_audio(cost);
  st->i = 1;
  st->d_flag = 0;
  st->pb = 0;
  cpu_state_pack_p(st);
  ibr_set_deadline(deadline);
  uint32_t result = interp_bridge_run_irq(st, handler & 0xFFFF);
  ibr_set_deadline(0);
  if (result == 1 && g_ibr_irq_at_deadline) {
    // Stopped at the deadline inside the handler: the main program's run goes on from
    // there with the handler's registers and stack.
    g_frame_resume_pc = ibr_resume_pc();
  } else if (result == 1) {
    g_frame_resume_pc = g_ibr_rti_pc;
  } else {
    // Abandoned handler: the main program continues with the registers it had.
    st->a = before.a;
    st->x = before.x;
    st->y = before.y;
    st->s = before.s;
    st->d = before.d;
    st->db = before.db;
    st->pb = before.pb;
    st->m = before.m;
    st->x_flag = before.x_flag;
    st->e = before.e;
    st->n = before.n;
    st->v = before.v;
    st->z = before.z;
    st->c = before.c;
    st->i = before.i;
    st->d_flag = before.d_flag;
    cpu_state_pack_p(st);
  }
  return g_frame_resume_pc;
}

void frame_run_interpreter(void) {
  if (!g_snes) return;
  CpuState *st = &g_cpu_state;
  uint32_t pc = g_frame_resume_pc;
  uint32_t until = snes_cycles_until_line(g_snes, SNES_NMI_LINE);
  uint64_t target = g_snes->master_cycles + (until ? until : (uint32_t)SNES_MASTER_PER_FRAME);
  if (pc == 0) {
    g_frame_resume_pc = read_vector(0xFFFC);
    g_snes->nmi_latch = 0; // the program starts afresh, with no NMI under way
  } else {
    ppu_latch_overscan(g_snes->ppu);
    ppu_frame_start_latch(g_snes->ppu);
  }
  snes_set_hdma_in_cpu_pass(g_snes, false);
  snes_set_irq_timing(true);
  replay_capture_begin(g_snes->ppu);
  int passes = 0;
  while (st->master_clock < target && passes < 1024) {
    if (g_frame_stopped) { // STP: no instruction and no interrupt until reset
      idle_to(target);
      break;
    }
    bool run = true;
    if (g_frame_wai) {
      if (runtime_irq_line()) g_frame_wai = 0;
      else run = false;
    }
    // An interrupt that rose after the last instruction's sample lets one more run first.
    bool take_now = interrupt_now();
    if (run && !take_now && st->master_clock > g_snes->master_cycles) {
      machine_catch_up();
      passes++;
      continue;
    }
    if (run && !take_now) {
      uint64_t deadline = target;
      if (!st->i) {
        uint32_t m = snes_cycles_until_irq(g_snes);
        if (m) deadline = st->master_clock + m + 1 < target ? st->master_clock + m + 1 : target;
      }
      ibr_set_deadline(deadline);
      interp_bridge_run_main(st, g_frame_resume_pc);
      ibr_set_deadline(0);
      if (ibr_resume_pc()) g_frame_resume_pc = ibr_resume_pc();
      take_halt();
    }
    if (st->master_clock >= target) break;
    if (interrupt_now()) {
      take_interrupt(target);
    } else if (st->master_clock > g_snes->master_cycles) {
      machine_catch_up();
    } else if (run && g_ibr_late_interrupt) {
      // The interrupt that rose after the last instruction's sample waits for the next
      // instruction, which the loop runs before it takes it.
    } else {
      uint32_t m = snes_cycles_until_irq(g_snes), nmi = snes_cycles_until_nmi(g_snes);
      uint64_t step = m >= 1 && m <= 1363 ? m + 1 : 1364;
      if (nmi && nmi < step) step = nmi;
      step = st->master_clock + step < target ? step : target - st->master_clock;
      st->master_clock += step;
      g_ibr_late_interrupt = g_ibr_dma_window = 0;
      dram_refresh_mark();
      machine_catch_up();
      owe_audio(step);
    }
    if (st->master_clock >= target) break;
    passes++;
  }
  if (st->master_clock < target && passes >= 1024) idle_to(target);
  for (int calls = 0; g_snes->master_cycles < target && calls < 1200; calls++) {
    uint64_t left = target - g_snes->master_cycles;
    uint64_t count = g_snes->master_cycles;
    snes_run_cycles(g_snes, left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left);
    if (g_snes->master_cycles == count) break;
  }
  if (g_snes->cart) cart_catch_up(g_snes->cart, st->master_clock);
}

// The recorded writes up to drawn line i + 1's HDMA point (or through the whole line), an
// HDMAEN among them handed to the DMA unit.
static void replay_through(PpuState *ppu, DmaState *dma, int i, bool whole) {
  if (whole) replay_to_line(ppu, i);
  else replay_to_hdma(ppu, i);
  uint8_t hdmaen;
  if (replay_take_hdmaen(&hdmaen)) dma_enable(dma, hdmaen, 1);
}

// One line's HDMA between the writes made before its point and the ones made after; from
// the point on, the horizontal blank in which the next line's sprites are fetched.
static void hdma_line(PpuState *ppu, DmaState *dma, int i) {
  replay_through(ppu, dma, i, false);
  ppu_hblank_begin(ppu);
  hdma_run_line(dma);
  replay_through(ppu, dma, i, true);
}

void frame_render_ppu_only(FrameLineCallback callback, void *user) {
  if (!g_snes) return;
  PpuState *ppu = g_snes->ppu;
  DmaState *dma = g_snes->dma;
  snes_set_hdma_in_cpu_pass(g_snes, false);
  replay_begin(ppu);
  // HDMA runs the frame with the channels enabled when it began; afterwards the unit's
  // enables are the CPU pass's again.
  uint8_t live = hdma_enabled(dma), live_pending = hdma_get_mask(dma);
  dma_enable(dma, 0, 1);
  dma_enable(dma, replay_hdmaen_at_start(), 1);
  // HDMA starts the frame after the writes of vertical blanking, and the horizontal blank
  // of line 0 runs a whole HDMA step: an entry with count N covers lines 1 to N.
  replay_through(ppu, dma, 0, false);
  hdma_init_frame(dma);
  ppu_hblank_begin(ppu);
  hdma_run_line(dma);
  replay_through(ppu, dma, 0, true);
  ppu_run_line(ppu, 0);
  for (int line = 1; line <= 224; line++) {
    ppu_run_line(ppu, line);
    if (callback) callback(ppu, line, user);
    hdma_line(ppu, dma, line);
  }
  ppu_hblank_end(ppu); // no line follows line 224's blank
  replay_end(ppu);
  dma_enable(dma, live, 1);
  hdma_set_mask(dma, live_pending);
}
