// The per-frame memory traces of snes_run_frame: work RAM (first 8 KB), audio RAM and the
// S-DSP registers as JSON lines of changed bytes, and the S-DSP output as raw samples.
// Each switch is read once; a file that cannot be opened turns its trace off.
#include "runtime/frame_trace.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/apu.h"
#include "console/dsp.h"
#include "console/dsp_ring.h"
#include "console/snes.h"
#include "runtime/runtime.h"

struct MemTrace {
  const char *var;
  int state; // -1 unread, 0 off, 1 on
  FILE *file;
  uint32_t frames;
  bool first_done;
  uint8_t copy[65536];
};

static MemTrace s_traces[3] = {{"VANTORIX_WRAM_TRACE_FILE", -1, nullptr, 0, false, {}},
                               {"VANTORIX_APURAM_TRACE_FILE", -1, nullptr, 0, false, {}},
                               {"VANTORIX_DSPREG_TRACE_FILE", -1, nullptr, 0, false, {}}};
static int s_dspout_state = -1;
static FILE *s_dspout;
static bool s_dspout_started;
static uint32_t s_dspout_count;

static bool open_trace(int *state, FILE **file, const char *var, const char *mode) {
  if (*state < 0) {
    const char *path = getenv(var);
    *state = path && path[0] ? 1 : 0;
    if (*state) {
      *file = fopen(path, mode);
      if (!*file) *state = 0;
    }
  }
  return *state == 1;
}

static void trace_memory(MemTrace *t, const uint8_t *mem, uint32_t size) {
  if (!open_trace(&t->state, &t->file, t->var, "a")) return;
  t->frames++;
  for (uint32_t i = 0; i < size; i++) {
    uint8_t old = t->first_done ? t->copy[i] : 0;
    if (t->first_done && old == mem[i]) continue;
    fprintf(t->file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", t->frames, i, old, mem[i]);
    t->copy[i] = mem[i];
  }
  t->first_done = true;
  if (t->frames % 30 == 0) fflush(t->file);
}

static void trace_dsp_output(DspState *dsp) {
  if (!open_trace(&s_dspout_state, &s_dspout, "VANTORIX_DSPOUT", "wb")) return;
  uint32_t written = dsp_ring_written(dsp);
  if (s_dspout_started) {
    for (uint32_t k = s_dspout_count; k != written; k++) {
      int16_t lr[2] = {dsp->ring[k & 8191][0], dsp->ring[k & 8191][1]};
      fwrite(lr, sizeof lr, 1, s_dspout);
    }
  }
  s_dspout_started = true;
  s_dspout_count = written;
}

void frame_traces_run(void) {
  trace_memory(&s_traces[0], g_ram, 8192);
  if (!g_snes || !g_snes->apu) return;
  trace_memory(&s_traces[1], g_snes->apu->ram, APU_RAM_SIZE);
  if (!g_snes->apu->dsp) return;
  // The registers as a read finds them once the step's own writes are in.
  if (s_traces[2].state != 0) {
    uint8_t regs[128];
    for (int a = 0; a < 128; a++) regs[a] = dsp_read(g_snes->apu->dsp, (uint8_t)a);
    trace_memory(&s_traces[2], regs, 128);
  }
  trace_dsp_output(g_snes->apu->dsp);
}

void frame_traces_reset(void) {
  for (MemTrace &t : s_traces) {
    if (t.file) fclose(t.file);
    t.file = nullptr;
    t.state = -1;
    t.frames = 0;
    t.first_done = false;
  }
  if (s_dspout) fclose(s_dspout);
  s_dspout = nullptr;
  s_dspout_state = -1;
  s_dspout_started = false;
}
