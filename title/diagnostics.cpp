// The title's diagnostics: dumps, logs, screenshots and the statistics line.
#include "title/diagnostics.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/dma.h"
#include "console/snes.h"
#include "host/draw.h"
#include "host/osd.h"
#include "host/temp_file.h"
#include "ppu/ppu.h"
#include "ppu/reglog.h"
#include "runtime/audio_trace.h"
#include "runtime/bridge.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"
#include "title/display.h"
#include "title/interpolate.h"
#include "title/race_view.h"

// Turns environment switches into audio and memory dumps, a per-frame log, screenshots and rate
// figures. The hooks get their settings from sw(), which reads the environment once into a static
// record. File names pass through kvlo_diag_path; whole buffers then go out through write_parts,
// while the WAV dump and the log keep their own stream and rename it themselves. kvlo_diag_reset
// drops the record and the counters, so the next sw() call reads the environment afresh. The state
// is plain static storage without locks.
struct Switches {
  // Null means the switch is off. The pointers lead into the environment's own storage, so they
  // are not freed here.
  const char *wav_dir, *wav_frames, *wram_dir, *diag_dir, *capture_dir;
  unsigned wram_step, capture_step, capture_start;
  int debug, lerp_log;
};

static Switches s_sw;
static int s_sw_read;
static unsigned s_frame_end_calls;
static FILE *s_diag_log;
// An empty s_diag_log_temp means that the log already has its final name and only needs flushing.
static char s_diag_log_path[1024], s_diag_log_temp[1040];
// Master clock at the previous log line; the log prints the difference as mc.
static uint64_t s_last_master;
static unsigned s_split, s_missed;
// The first g_frame_counter value at which the next screenshot may be taken.
static unsigned s_next_capture;
static unsigned s_checked, s_keys, s_composed, s_interpolated;
// The figures of the last finished measuring window. They stay on screen while the running
// counters above collect the next window.
static unsigned s_rate_keys, s_rate_composed, s_rate_interpolated, s_rate_checked;
static uint64_t s_rate_since;

// A variable that is set but empty counts as unset.
static const char *set_value(const char *name) {
  const char *v = getenv(name);
  return v && *v ? v : nullptr;
}

// Text such as "0", "-5" or "abc" gives the fallback, since a step of 0 would divide by zero in
// the modulo of kvlo_diag_frame.
static unsigned step_value(const char *name, unsigned fallback) {
  const char *v = set_value(name);
  if (!v) return fallback;
  long n = strtol(v, nullptr, 10);
  return n < 1 ? fallback : (unsigned)n;
}

static const Switches &sw(void) {
  if (s_sw_read) return s_sw;
  s_sw_read = 1;
  s_sw.wav_dir = set_value("KVLO_TEST_WAV");
  s_sw.wav_frames = set_value("KVLO_TEST_WAV_FRAMES");
  s_sw.wram_dir = set_value("KVLO_WRAM_DUMP_DIR");
  s_sw.wram_step = step_value("KVLO_WRAM_DUMP_STEP", 60);
  s_sw.diag_dir = set_value("KVLO_DIAG_DIR");
  s_sw.capture_dir = set_value("KVLO_CAPTURE_DIR");
  s_sw.capture_step = step_value("KVLO_CAPTURE_STEP", 200);
  const char *start = set_value("KVLO_CAPTURE_START");
  s_sw.capture_start = start ? (unsigned)strtoul(start, nullptr, 10) : 0;
  // The screenshot schedule starts here as a side effect of the first read, so sw() has to run
  // before s_next_capture is compared.
  s_next_capture = s_sw.capture_start;
  // For these two switches mere presence is enough: unlike the folders, an empty value turns them
  // on.
  s_sw.debug = getenv("KVLO_DEBUG") != nullptr;
  s_sw.lerp_log = getenv("KVLO_LERP_LOG") != nullptr;
  return s_sw;
}

// The name must be a single path component. Refusing both kinds of slash as well as "." and ".."
// keeps the result directly inside folder on Windows too.
bool kvlo_diag_path(char *out, unsigned size, const char *folder, const char *name) {
  if (!name || !*name || strchr(name, '/') || strchr(name, '\\') || !strcmp(name, ".") || !strcmp(name, ".."))
    return false;
  int n = snprintf(out, size, "%s/%s", folder, name);
  // snprintf returns the length it wanted to write, so n equal to size already means a cut text: a
  // buffer of 1024 holds at most 1023 characters.
  return n > 0 && (unsigned)n < size;
}

// The temporary name beside path.
static bool temp_name(char *out, unsigned size, const char *path) {
  int n = snprintf(out, size, "%s.tmp", path);
  return n > 0 && (unsigned)n < size;
}

// Writes the parts back to back into the temporary file and renames it only when every byte went
// out, so a failed write never leaves a half-written file under the final name.
static bool write_parts(const char *path, const void *const *parts, const size_t *sizes, int count) {
  char temp[1100];
  if (!temp_name(temp, sizeof temp, path)) return false;
  FILE *f = temp_file_open(temp);
  if (!f) return false;
  bool ok = true;
  for (int i = 0; i < count && ok; i++) ok = fwrite(parts[i], 1, sizes[i], f) == sizes[i];
  // fclose stands first so that the stream is closed even after a failed write. Its result counts
  // too, because buffered data may fail to reach the disk only here.
  ok = fclose(f) == 0 && ok;
  if (ok && rename(temp, path) == 0) return true;
  remove(temp);
  return false;
}

// Stores v in little-endian order, as BMP requires, whatever the host's byte order: 0x12345678
// becomes 78 56 34 12.
static void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// pitch is the distance between source rows in bytes and may exceed width * 4; the copy in rows is
// packed without that padding.
bool kvlo_write_bmp(const char *path, const void *pixels, int pitch, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  uint8_t header[54] = {'B', 'M'};
  // A picture of 256 by 224 takes 229376 bytes, which makes a file of 229430 with the header. Rows
  // of 4-byte pixels need no BMP row padding.
  uint32_t image = (uint32_t)width * (uint32_t)height * 4;
  put32(header + 2, image + 54);
  put32(header + 10, 54);
  put32(header + 14, 40);
  put32(header + 18, (uint32_t)width);
  // A negative height marks the rows as stored top to bottom, which lets the loop below keep the
  // source order.
  put32(header + 22, (uint32_t)-height);
  header[26] = 1;
  header[28] = 32;
  put32(header + 34, image);
  uint8_t *rows = (uint8_t *)malloc(image);
  if (!rows) return false;
  for (int y = 0; y < height; y++) {
    const uint32_t *src = (const uint32_t *)((const uint8_t *)pixels + (size_t)y * pitch);
    uint8_t *dst = rows + (size_t)y * width * 4;
    for (int x = 0; x < width; x++) {
      // The lowest byte of a source pixel is blue, then green, then red; the top byte is dropped
      // and written as 0.
      dst[4 * x] = (uint8_t)src[x];
      dst[4 * x + 1] = (uint8_t)(src[x] >> 8);
      dst[4 * x + 2] = (uint8_t)(src[x] >> 16);
      dst[4 * x + 3] = 0;
    }
  }
  const void *parts[] = {header, rows};
  const size_t sizes[] = {sizeof header, image};
  bool ok = write_parts(path, parts, sizes, 2);
  free(rows);
  return ok;
}

void kvlo_diag_audio_frame(void) {
  const Switches &s = sw();
  // Counted even while no dump is asked for. The numbers in KVLO_TEST_WAV_FRAMES refer to this
  // count since the last reset, starting at 1, and not to the frame number.
  s_frame_end_calls++;
  if (!s.wav_dir || !s.wav_frames) return;
  const char *p = s.wav_frames;
  // Walks a list such as "30,60": the 30th call writes a30.wav and the 60th a60.wav. Anything but
  // a comma after a number, a space included, ends the list.
  while (*p >= '0' && *p <= '9') {
    char *end;
    unsigned long n = strtoul(p, &end, 10);
    if (n == s_frame_end_calls) {
      char name[32], path[1024], temp[1100];
      snprintf(name, sizeof name, "a%u.wav", s_frame_end_calls);
      // The dump writes through the fresh temporary file's own stream, never a name that
      // could be swapped in between.
      FILE *f = kvlo_diag_path(path, sizeof path, s.wav_dir, name) && temp_name(temp, sizeof temp, path)
                    ? temp_file_open(temp)
                    : nullptr;
      bool ok = f && audio_trace_write_wav(f, -1, 65536, nullptr, nullptr) == 0;
      // Closed before the rename, so that a late write error still prevents publishing.
      if (f && fclose(f) != 0) ok = false;
      ok = ok && rename(temp, path) == 0;
      if (!ok && f) remove(temp);
      fprintf(stderr, "[kvlo] wav %s: %s\n", path, ok ? "ok" : "failed");
    }
    if (*end != ',') break;
    p = end + 1;
  }
}

// format must take one unsigned value, the frame number. A failed dump is skipped silently and the
// run goes on.
static void dump_named(const char *folder, const char *format, unsigned frame, const void *const *parts,
                       const size_t *sizes, int count) {
  char name[64], path[1024];
  snprintf(name, sizeof name, format, frame);
  if (kvlo_diag_path(path, sizeof path, folder, name)) write_parts(path, parts, sizes, count);
}

// The log under its temporary name becomes diag.log (it stays open).
static void publish_diag_log(void) {
  // Pushes the buffered lines out first, so the file under its final name holds everything logged
  // so far. If the rename fails, the temporary name stays set and the next call tries again.
  fflush(s_diag_log);
  if (s_diag_log_temp[0] && rename(s_diag_log_temp, s_diag_log_path) == 0) s_diag_log_temp[0] = 0;
}

// At the end of the run (or the process): the log is written whole under its own name.
static void finish_diag_log(void) {
  // Runs from both kvlo_diag_reset and the exit handler, so it must accept a log that is already
  // closed.
  if (!s_diag_log) return;
  publish_diag_log();
  fclose(s_diag_log);
  s_diag_log = nullptr;
  s_diag_log_temp[0] = 0;
}

// Appends one line for this frame, opening the log on first use. If opening fails, the next frame
// tries again.
static void diag_line(uint32_t frame) {
  const Switches &s = sw();
  if (!s_diag_log) {
    static bool s_exit_handler;
    if (!kvlo_diag_path(s_diag_log_path, sizeof s_diag_log_path, s.diag_dir, "diag.log") ||
        !temp_name(s_diag_log_temp, sizeof s_diag_log_temp, s_diag_log_path))
      return;
    s_diag_log = temp_file_open(s_diag_log_temp);
    if (!s_diag_log) return;
    // Registered once per process, since the log may be closed and reopened by resets; a failed
    // registration is tried again at the next opening.
    if (!s_exit_handler) s_exit_handler = atexit(finish_diag_log) == 0;
  }
  FILE *f = s_diag_log;
  const KvloRaceCounters *c = kvlo_race_counters();
  SnesState *snes = g_snes;
  uint64_t master = g_cpu_state.master_clock;
  fprintf(f, "f=%u race=%d extra=%d groups=%d served=%llu camfb=%llu be1=%02x 0355=%02x mc=%llu nmi=%d hirq=%d virq=%d vt=%u ht=%u I=%d pc=%06x",
          frame, g_kvlo_race, kvlo_widescreen_extra(), kvlo_race_groups(nullptr), c->served, c->camera_fallbacks,
          g_ram[0x0BE1], g_ram[0x0355], (unsigned long long)(master - s_last_master), snes ? snes->nmi_enable : 0,
          snes ? snes->hirq_enable : 0, snes ? snes->virq_enable : 0, snes ? snes->vtime : 0, snes ? snes->htime : 0,
          g_cpu_state.i, ibr_resume_pc());
  s_last_master = master;
  const KvloLerpFrame *cap = kvlo_lerp_capture();
  for (int line = 1; line <= KVLO_LERP_LINES;) {
    int end = line;
    while (end < KVLO_LERP_LINES && !memcmp(cap->lines[end + 1], cap->lines[line], KVLO_PPU_REGS)) end++;
    PpuRegs r;
    // Copied into a real PpuRegs rather than cast, because the captured line is accessed as raw
    // bytes.
    memcpy(&r, cap->lines[line], sizeof r);
    fprintf(f, " | L%u-%u mode=%02x ini=%02x tm=%02x ts=%02x sc=%02x,%02x,%02x tile=%04x h=%u,%u,%u v=%u,%u,%u "
               "w1=%u-%u w2=%u-%u wsel=%08x wlog=%04x cgw=%02x cga=%02x",
            line, end, r.bgmode, r.inidisp, r.tm, r.ts, r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bg12nba | r.bg34nba << 8,
            r.hofs[0], r.hofs[1], r.hofs[2], r.vofs[0], r.vofs[1], r.vofs[2], r.wh[0], r.wh[1], r.wh[2], r.wh[3],
            (unsigned)(r.w12sel | r.w34sel << 8 | r.wobjsel << 16), r.wbglog | r.wobjlog << 8, r.cgwsel, r.cgadsub);
    line = end + 1;
  }
  if (snes && snes->dma) {
    for (int ch = 0; ch < 8; ch++) {
      const DmaChannel &d = snes->dma->channels[ch];
      // Keeps the channels aimed at $2104 (sprite data) and $2118/$2119 (video RAM data).
      if (d.b_addr == 0x04 || d.b_addr == 0x18 || d.b_addr == 0x19)
        fprintf(f, " dma%d[%02x:%04x->21%02x sz=%u m=%u]", ch, d.a_bank, d.a_addr, d.b_addr, d.size, d.mode);
    }
  }
  static RegLogEntry entries[256];
  int lost = 0;
  // Fetches at most 256 register writes of the current frame; a non-zero lost ends the line with
  // "wlost", a sign that the list is incomplete.
  int n = reglog_query_frame((int32_t)g_frame_counter, entries, 256, &lost);
  for (int i = 0; i < n; i++) {
    uint16_t a = entries[i].address;
    // Only writes to screen brightness, background mode, Mode 7 settings, main-screen layers and
    // the HDMA enable register are listed.
    if (a == 0x2100 || a == 0x2105 || a == 0x211A || a == 0x212C || a == 0x420C)
      fprintf(f, " w[%04x=%02x@%d s%d]", a, entries[i].value, entries[i].line, entries[i].source);
  }
  fprintf(f, "%s\n", lost ? " wlost" : "");
}

void kvlo_diag_frame(const uint32_t *framebuffer, uint32_t frame) {
  const Switches &s = sw();
  if (s.wram_dir && frame % s.wram_step == 0) {
    const void *parts[] = {g_ram};
    const size_t sizes[] = {SNES_WRAM_SIZE};
    dump_named(s.wram_dir, "wram_%06u.bin", frame, parts, sizes, 1);
  }
  if (s.diag_dir) {
    diag_line(frame);
    // s_diag_log is null when the log could not be opened; the picture and video dumps are then
    // skipped as well.
    if (frame % 20 == 0 && s_diag_log) {
      publish_diag_log();
      if (PpuState *ppu = g_ppu) {
        // Parts lie back to back: video RAM at 0, sprite table at 65536, its high table at 66048,
        // palette at 66080 and the first 8 KB of work RAM at 66592, 74784 bytes in all. Changing
        // the order or a size breaks readers of these offsets.
        const void *parts[] = {ppu->vram, ppu->oam, ppu->oam_hi, ppu->cgram, g_ram};
        const size_t sizes[] = {65536, 512, 32, 512, 8192};
        dump_named(s.diag_dir, "vram_%06u.bin", frame, parts, sizes, 5);
      }
      char name[64], path[1024];
      snprintf(name, sizeof name, "frame_%06u.bmp", frame);
      int width = kvlo_guest_width();
      if (framebuffer && kvlo_diag_path(path, sizeof path, s.diag_dir, name))
        kvlo_write_bmp(path, framebuffer, width * 4, width, KVLO_LERP_LINES);
    }
  }
  if (s.debug && g_kvlo_race && g_ram[0x0356] == 2) {
    const KvloLerpFrame *cap = kvlo_lerp_capture();
    s_split++;
    if (kvlo_line_word(cap, 50, KVLO_REG_HOFS) == kvlo_line_word(cap, 170, KVLO_REG_HOFS) &&
        kvlo_line_word(cap, 50, KVLO_REG_VOFS) == kvlo_line_word(cap, 170, KVLO_REG_VOFS))
      s_missed++;
  }
  if (s.debug && frame % 600 == 0) {
    const KvloRaceCounters *c = kvlo_race_counters();
    fprintf(stderr, "[kvlo] f=%u ws=%d extra=%d groups=%d learned=%llu served=%llu blanked=%llu split=%u missed=%u\n",
            frame, (int)kvlo_widescreen_mode(), kvlo_widescreen_extra(), kvlo_race_groups(nullptr), c->learned, c->served,
            c->blanked, s_split, s_missed);
  }
}

void kvlo_diag_reset(void) {
  // The log goes on across a reset while it is still asked for in the same folder.
  const char *dir = set_value("KVLO_DIAG_DIR");
  char path[sizeof s_diag_log_path];
  // With no log opened yet, s_diag_log_path is empty and differs from any built path;
  // finish_diag_log then does nothing.
  if (!dir || !kvlo_diag_path(path, sizeof path, dir, "diag.log") || strcmp(path, s_diag_log_path) != 0) {
    finish_diag_log();
    s_last_master = 0;
  }
  s_sw = Switches{};
  s_sw_read = 0;
  s_frame_end_calls = 0;
  s_split = s_missed = 0;
  s_next_capture = 0;
  s_checked = s_keys = s_composed = s_interpolated = 0;
  s_rate_keys = s_rate_composed = s_rate_interpolated = s_rate_checked = 0;
  s_rate_since = 0;
}

void kvlo_diag_count_frame(int key) {
  s_checked++;
  if (key) s_keys++;
}

// Returns how many lines differ and sets first to the lowest of them, or to 0 when the captures
// agree.
static int differing_lines(const KvloLerpFrame *a, const KvloLerpFrame *b, unsigned *first) {
  int count = 0;
  *first = 0;
  for (int n = 1; n <= KVLO_LERP_LINES; n++) {
    if (!memcmp(a->lines[n], b->lines[n], KVLO_PPU_REGS)) continue;
    if (!count) *first = (unsigned)n;
    count++;
  }
  return count;
}

void kvlo_lerp_log_key(uint32_t frame, const KvloLerpFrame *now, const KvloLerpFrame *key) {
  if (!sw().lerp_log) return;
  unsigned first;
  int lines = differing_lines(now, key, &first);
  const KvloOamSnapshot &x = now->snapshots[0], &y = key->snapshots[0];
  unsigned words = 0, bits = 0;
  // The 512-byte sprite table holds two words for each of 128 sprites, hence 256 comparisons.
  for (int i = 0; i < 256; i++) {
    bool differs = memcmp(&x.oam[2 * i], &y.oam[2 * i], 2) != 0;
    if (!differs) continue;
    words++;
    // Used only when no scanline differs, so a value from 1000 up cannot be mistaken for a line
    // number: a change in the tile word of sprite 5 alone gives 1011.
    if (!lines && !first) first = 1000 + (unsigned)i; // 1000 + 2n (X/Y word) or 1001 + 2n (tile word)
  }
  // Counts single changed bits in the 32-byte high table, not changed bytes.
  for (int i = 0; i < 32; i++) bits += (unsigned)__builtin_popcount((unsigned)(x.high[i] ^ y.high[i]));
  fprintf(stderr, "[kvlo-upd] field=%u race=%d oc=%u regs_lines=%u first=%u oam_words=%u hoam=%u h1=%u->%u v1=%u->%u\n",
          frame, g_kvlo_race, g_kvlo_overclock_percent, (unsigned)lines, first, words, bits,
          kvlo_line_word(key, 100, KVLO_REG_HOFS), kvlo_line_word(now, 100, KVLO_REG_HOFS),
          kvlo_line_word(key, 100, KVLO_REG_VOFS), kvlo_line_word(now, 100, KVLO_REG_VOFS));
}

int kvlo_lerp_log_on(void) { return sw().lerp_log; }

void kvlo_lerp_log_present(uint32_t field, uint32_t key, uint32_t k, uint32_t period, double phase, int scene) {
  if (!sw().lerp_log) return;
  fprintf(stderr, "[kvlo-lerp] field=%u key=%u k=%u period=%u alpha=%.3f scene=%d\n", field, key, k, period, phase, scene);
}

void kvlo_capture_bmp(void *pixels, int pitch, int width, int height) {
  const Switches &s = sw();
  if (!s.capture_dir || g_frame_counter < s_next_capture) return;
  // Counts from the frame actually captured: with start 0 and step 200, a first picture at frame 3
  // puts the next at 203. It moves on before the write, so a failed file is not retried, and
  // further pictures of the same frame are passed over.
  s_next_capture = g_frame_counter + s.capture_step;
  char name[64], path[1024];
  snprintf(name, sizeof name, "kvlo_%06d.bmp", (int)g_frame_counter);
  if (kvlo_diag_path(path, sizeof path, s.capture_dir, name)) kvlo_write_bmp(path, pixels, pitch, width, height);
}

void kvlo_osd_stats(void *pixels, int pitch, int width, int height, int interpolated) {
  s_composed++;
  if (interpolated) s_interpolated++;
  uint64_t now = SDL_GetPerformanceCounter(), frequency = SDL_GetPerformanceFrequency();
  // Zero means that no measuring window is open; the first call after a reset starts one.
  if (!s_rate_since) s_rate_since = now;
  double seconds = (double)(now - s_rate_since) / (double)frequency;
  if (seconds >= 1.0) {
    // Dividing by the real length of the window corrects for late calls, and 0.5 rounds: 61 key
    // frames in 1.02 seconds give 59.8, shown as 60.
    s_rate_keys = (unsigned)(s_keys / seconds + 0.5);
    s_rate_composed = (unsigned)(s_composed / seconds + 0.5);
    s_rate_interpolated = (unsigned)(s_interpolated / seconds + 0.5);
    s_rate_checked = (unsigned)(s_checked / seconds + 0.5);
    s_keys = s_composed = s_interpolated = s_checked = 0;
    s_rate_since = now;
  }
  // Tested only after the counting, so the figures are already current when the display is
  // switched on.
  if (!osd_fps_visible()) return;
  char text[96];
  int n = snprintf(text, sizeof text, "GAME %u  OUT %u  LERP %u  SIM %u  OC %u", s_rate_keys, s_rate_composed,
                   s_rate_interpolated, s_rate_checked, g_cpu_speed_percent);
  // Eight pixels for each character plus a margin of 4: 40 characters give 324, cut to the picture
  // width below.
  int box = n * 8 + 4;
  int stride = pitch / 4;
  draw_fill_rect((uint32_t *)pixels, stride, height, 2, 16, box < width ? box : width, 12, 0xC0202020);
  draw_text((uint32_t *)pixels, stride, height, 4, 18, text, 0xFFFFFFFF, 1);
}
