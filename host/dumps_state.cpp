// The state dump of an input script's "dump" command: the picture (raw and as a 24-bit BMP),
// the work, video, colour and sprite memories, battery RAM, the registers and DMA channels
// as JSON, and the register-write, DMA, audio-port and (with a SuperFX) GSU-run logs, all named
// "<dir>/<stem><ending>". Binary files decide the result; text files never do.
#include <stdlib.h>
#include <string.h>

#include "console/cart.h"
#include "console/dma.h"
#include "console/snes.h"
#include "coprocessors/coproc.h"
#include "host/dumps.h"
#include "host/temp_file.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/reglog.h"
#include "runtime/audio_trace.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

// Saves a snapshot of the running machine as a set of files sharing one stem. state_dump runs the
// steps in order: picture, memories, registers, logs and a closing info file; a failed step does
// not stop the later ones. Each file is opened by open_dump and finished by close_dump, which
// share s_file, so one must be closed before the next is opened. Memories are written as they
// stand, while registers and logs are formatted as text.
enum { DUMP_WIDTH = 256, APU_EVENTS_MAX = 65536 };

// One file of the dump at a time, written whole through a temporary file and a rename.
static TempFile s_file;
static char s_path[1024];

// An empty dir adds no slash, so the name is relative to the current directory; out, a and
// .wram.bin give out/a.wram.bin. Names past 1023 characters are cut.
static FILE *open_dump(const char *dir, const char *stem, const char *ending) {
  snprintf(s_path, sizeof s_path, "%s%s%s%s", dir, *dir ? "/" : "", stem, ending);
  FILE *f = temp_file_begin_stream(&s_file, s_path);
  if (!f) fprintf(stderr, "state_dump: cannot open '%s'\n", s_path);
  return f;
}

// false when the file could not be written whole (it then keeps what it held before).
static bool close_dump(FILE *f, bool ok = true) {
  if (ok) return temp_file_commit_stream(&s_file, f);
  temp_file_abandon_stream(&s_file, f);
  return false;
}

int state_dump_write_file(const char *dir, const char *stem, const char *ending, const void *data, size_t length) {
  FILE *f = open_dump(dir, stem, ending);
  if (!f) return -1;
  // The write is an argument, so it finishes before close_dump decides: a short count abandons the
  // temporary file and returns -1.
  return close_dump(f, fwrite(data, 1, length, f) == length) ? 0 : -1;
}

// Cuts a 256-pixel-wide strip out of the framebuffer into packed rows, from which both picture
// files are written. pitch counts bytes and x_offset pixels, so an offset of 48 starts 192 bytes
// into each row, which must hold at least x_offset + 256 pixels.
static int dump_picture(const char *dir, const char *stem, const uint32_t *fb, int pitch, int x_offset, int height) {
  uint32_t *copy = (uint32_t *)malloc((size_t)DUMP_WIDTH * 4 * (size_t)height);
  if (!copy) return -1;
  for (int y = 0; y < height; y++)
    memcpy(copy + (size_t)y * DUMP_WIDTH, (const uint8_t *)fb + (size_t)y * (size_t)pitch + (size_t)x_offset * 4,
           DUMP_WIDTH * 4);
  int result = state_dump_write_file(dir, stem, ".fb.bgrx", copy, (size_t)DUMP_WIDTH * 4 * (size_t)height);
  // Tried even if the raw file failed, so one picture may still be saved.
  FILE *f = open_dump(dir, stem, ".fb.bmp");
  if (!f || !close_dump(f, bmp_write24(f, copy, DUMP_WIDTH, height))) result = -1;
  free(copy);
  return result;
}

static void dump_regs(const char *dir, const char *stem, uint32_t frame) {
  FILE *f = open_dump(dir, stem, ".regs.json");
  if (!f) return;
  if (g_ppu) {
    const PpuRegs &r = g_ppu->regs;
    fprintf(f, "{\n  \"frame\": %u,\n", frame);
    fprintf(f, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", r.inidisp, r.obsel, r.bgmode,
            r.mosaic);
    fprintf(f, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3],
            r.bg12nba | r.bg34nba << 8);
    fprintf(f, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", r.hofs[0], r.hofs[1], r.hofs[2],
            r.hofs[3], r.vofs[0], r.vofs[1], r.vofs[2], r.vofs[3]);
    // The Mode 7 values are printed as signed 16-bit numbers, so 0xFFFF appears as -1.
    fprintf(f, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", r.m7sel,
            r.setini, (int16_t)r.m7a, (int16_t)r.m7b, (int16_t)r.m7c, (int16_t)r.m7d, (int16_t)r.m7x, (int16_t)r.m7y,
            (int16_t)r.m7hofs, (int16_t)r.m7vofs);
    // windowsel packs w12sel from bit 0, w34sel from bit 8, wobjsel from bit 16 and reserved from
    // bit 24, the same layout as in framedump_write_video; change both together.
    fprintf(f, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", r.coldata,
            (uint32_t)r.w12sel | r.w34sel << 8 | r.wobjsel << 16 | (uint32_t)r.reserved << 24,
            r.wbglog | r.wobjlog << 8);
    fprintf(f, "  \"window\": [%u, %u, %u, %u],\n", r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
    fprintf(f, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", r.tm, r.ts, r.tmw, r.tsw);
    fprintf(f, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", r.cgwsel, r.cgadsub);
    fprintf(f, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", g_hdmaen_last);
    // Without g_dma the array is left empty; the comma is dropped after channel 7 because JSON
    // allows no trailing one.
    for (int ch = 0; g_dma && ch < 8; ch++) {
      const DmaChannel &c = g_dma->channels[ch];
      fprintf(f,
              "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, "
              "\"aAdr\": %u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
              ch, c.mode, c.indirect, c.direction, c.b_addr, c.a_bank, c.a_addr, c.indirect_bank, c.size,
              c.hdma_active, ch < 7 ? "," : "");
    }
    fprintf(f, "  ]\n}\n");
  }
  close_dump(f);
}

// Unlisted codes print as "?", so the row keeps its seven columns.
static const char *apu_event_name(uint8_t kind) {
  switch (kind) {
  case 4: return "cpu_wr";
  case 5: return "spc_rd";
  case 6: return "spc_wr";
  case 7: return "cpu_rd";
  case 8: return "cpu_ap";
  default: return "?";
  }
}

static void dump_logs(const char *dir, const char *stem, uint32_t frame) {
  FILE *f = open_dump(dir, stem, ".ppuw.tsv");
  if (f) {
    reglog_write_tsv(f, (int32_t)frame);
    close_dump(f);
  }
  f = open_dump(dir, stem, ".dma.tsv");
  if (f) { // the DMA event query keeps no events, so the file holds its header alone
    fprintf(f, "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize%s\n", "");
    close_dump(f);
  }
  // The same constant sizes the buffer and limits the copy below, so the two must stay equal. If
  // the allocation fails, the GSU log is skipped as well.
  ApuPortEvent *events = (ApuPortEvent *)malloc(sizeof(ApuPortEvent) * APU_EVENTS_MAX);
  if (!events) return;
  f = open_dump(dir, stem, ".apu.tsv");
  if (f) {
    uint32_t n = apu_port_events_copy(0, APU_EVENTS_MAX, events, nullptr, nullptr);
    fprintf(f, "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n");
    for (uint32_t i = 0; i < n; i++)
      fprintf(f, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", events[i].frame, events[i].line, events[i].dot,
              apu_event_name(events[i].kind), events[i].port, events[i].value, (unsigned long long)events[i].produced);
    close_dump(f);
  }
  free(events);
  if (!g_snes || !g_snes->cart || !g_snes->cart->superfx) return;
  SuperFxRunEntry *runs = (SuperFxRunEntry *)malloc(sizeof(SuperFxRunEntry) * SUPERFX_RUN_LOG);
  f = runs ? open_dump(dir, stem, ".gsu.tsv") : nullptr;
  if (f) {
    uint32_t n = superfx_copy_run_log(runs, SUPERFX_RUN_LOG);
    fprintf(f, "# start_master\tstop_master\tclocks\tpc24\n");
    for (uint32_t i = 0; i < n; i++) {
      const SuperFxRunEntry &r = runs[i];
      // A stop_master of 0 is treated as a run with no stop recorded and gives -1 clocks; start
      // 1000 and stop 1500 give 500.
      long long clocks = r.stop_master ? (long long)(r.stop_master - r.start_master) : -1;
      fprintf(f, "%llu\t%llu\t%lld\t%06X\n", (unsigned long long)r.start_master,
              (unsigned long long)r.stop_master, clocks, r.pc24 & 0xFFFFFF);
    }
    close_dump(f);
  }
  free(runs);
}

int state_dump(const char *dir, const char *stem, const uint32_t *framebuffer, int pitch, int x_offset, int height,
               uint32_t frame) {
  int result = 0;
  // No framebuffer or no height skips the picture without counting as a failure, and the info file
  // then reports fb_height 0.
  bool picture = framebuffer && height > 0;
  if (picture && dump_picture(dir, stem, framebuffer, pitch, x_offset, height) != 0) result = -1;
  // sizeof needs g_ram to stay an array; a pointer would shrink the dump to the pointer's own
  // size.
  if (state_dump_write_file(dir, stem, ".wram.bin", g_ram, sizeof g_ram) != 0) result = -1;
  if (g_ppu) {
    // Joins the 512-byte table and the 32-byte high table into one 544-byte file, the low part
    // first.
    uint8_t oam[544];
    memcpy(oam, g_ppu->oam, 512);
    memcpy(oam + 512, g_ppu->oam_hi, 32);
    if (state_dump_write_file(dir, stem, ".vram.bin", g_ppu->vram, 65536) != 0) result = -1;
    if (state_dump_write_file(dir, stem, ".cgram.bin", g_ppu->cgram, 512) != 0) result = -1;
    if (state_dump_write_file(dir, stem, ".oam.bin", oam, sizeof oam) != 0) result = -1;
  }
  const CartState *cart = g_snes ? g_snes->cart : nullptr;
  // A missing cartridge or empty battery RAM is no error: no .sram.bin is written and the result
  // is unchanged.
  if (cart && cart->sram && cart->sram_size > 0 &&
      state_dump_write_file(dir, stem, ".sram.bin", cart->sram, cart->sram_size) != 0)
    result = -1;
  dump_regs(dir, stem, frame);
  dump_logs(dir, stem, frame);
  FILE *f = open_dump(dir, stem, ".info.json");
  if (f) {
    fprintf(f,
            "{\"frame\": %u, \"fb_width\": 256, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
            "\"vantorix\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"vpos\": %u, \"hpos\": %u}\n",
            frame, picture ? height : 0, g_layer_mask, cart ? cart->sram_size : 0,
            (unsigned long long)g_cpu_state.master_clock, g_snes ? g_snes->v : 0, g_snes ? g_snes->h : 0);
    close_dump(f);
  }
  return result;
}
