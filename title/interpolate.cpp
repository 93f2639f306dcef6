// Frame interpolation: line capture, key-frame detection and the composed pictures.
#include "title/interpolate.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "title/diagnostics.h"
#include "title/display.h"
#include "title/race_view.h"

// Records the PPU registers of each line and the sprite tables while a frame is drawn, then
// compares the finished record with the newest key frame. A changed record becomes the new key,
// and the two latest keys with a copy of the PPU form the material for in-between pictures.
// Presentation works out a phase between these keys and redraws the lines on a scratch PPU, or
// copies the finished picture when blending is ruled out. Capture must therefore precede the frame
// step, and the frame step the presentation.
static_assert(sizeof(PpuRegs) == KVLO_PPU_REGS, "a line record holds the PPU's registers");

// s_current selects the record being filled and s_newest the latest key; the other key slot holds
// the one before it.
static KvloLerpFrame s_capture[2], s_key[2];
static int s_current, s_newest;
static uint32_t s_key_number;
static uint32_t s_last_captured;
static uint32_t s_period = 1;
// A ring of recent key distances; zero entries are empty and have no vote in the period.
static uint8_t s_gaps[8];
static int s_gap_pos;
// The first is the PPU as it stood at the newest key, the second is drawn on, so neither the live
// PPU nor the key copy is altered. Both are allocated at the first interpolated frame and then
// kept.
static PpuState *s_key_ppu, *s_work;
static int s_key_ppu_valid;

enum { PAIR_REACH = 24, SCROLL_REACH = 48, OFFSCREEN_Y = 223 };

uint16_t kvlo_line_word(const KvloLerpFrame *frame, int line, int offset) {
  return (uint16_t)(frame->lines[line][offset] | frame->lines[line][offset + 1] << 8);
}

const KvloLerpFrame *kvlo_lerp_capture(void) { return &s_capture[s_current]; }
uint32_t kvlo_lerp_period(void) { return s_period; }

static uint32_t s_seen_oam_gen; // the PPU's OAM generation when its table was last compared

static void start_snapshots(KvloLerpFrame *f, const PpuState *ppu) {
  s_seen_oam_gen = ppu->oam_gen;
  f->snapshot_count = 1;
  f->snapshots[0].first_line = 1;
  memcpy(f->snapshots[0].oam, ppu->oam, 512);
  memcpy(f->snapshots[0].high, ppu->oam_hi, 32);
}

void kvlo_capture_line(PpuState *ppu, int line, void *) {
  if (line < 1 || line > KVLO_LERP_LINES) return;
  KvloLerpFrame *f = &s_capture[s_current];
  memcpy(f->lines[line], &ppu->regs, KVLO_PPU_REGS);
  if (line == 1) {
    start_snapshots(f, ppu);
    return;
  }
  // With the record full, further table changes in this frame are dropped and the last stored
  // table holds for the remaining lines.
  if (f->snapshot_count >= KVLO_LERP_SNAPSHOTS) return;
  if (f->snapshot_count == 0) { // the frame's first lines were not seen: its table holds from line 1
    start_snapshots(f, ppu);
    return;
  }
  if (ppu->oam_gen == s_seen_oam_gen) return; // every OAM change steps the generation
  s_seen_oam_gen = ppu->oam_gen;
  KvloOamSnapshot *last = &f->snapshots[f->snapshot_count - 1];
  // A new generation may still carry identical bytes; comparing them saves a snapshot slot.
  if (memcmp(last->oam, ppu->oam, 512) == 0 && memcmp(last->high, ppu->oam_hi, 32) == 0) return;
  KvloOamSnapshot *next = &f->snapshots[f->snapshot_count++];
  next->first_line = (uint32_t)line;
  memcpy(next->oam, ppu->oam, 512);
  memcpy(next->high, ppu->oam_hi, 32);
}

// Only the valid flags fall, which is enough to stop blending until two new keys exist; record
// contents and slot indices stay.
static void clear_records(void) {
  s_capture[0].valid = s_capture[1].valid = 0;
  s_key[0].valid = s_key[1].valid = 0;
  s_key_ppu_valid = 0;
  s_period = 1;
  memset(s_gaps, 0, sizeof s_gaps);
  s_gap_pos = 0;
}

void kvlo_reset_lerp(void) {
  clear_records();
  kvlo_race_view_reset();
}

// Beyond the reset, this also returns slots, frame numbers and the seen generation to their
// starting values, for a run whose frame count begins anew.
void kvlo_lerp_restart(void) {
  kvlo_reset_lerp();
  s_capture[0].snapshot_count = s_capture[1].snapshot_count = 0;
  s_current = s_newest = 0;
  s_key_number = s_last_captured = 0;
  s_seen_oam_gen = 0;
}

// The starting line counts too: the same table installed on another line is a different picture.
static bool same_snapshots(const KvloLerpFrame *a, const KvloLerpFrame *b) {
  if (a->snapshot_count != b->snapshot_count) return false;
  for (uint32_t j = 0; j < a->snapshot_count; j++) {
    const KvloOamSnapshot &x = a->snapshots[j], &y = b->snapshots[j];
    if (x.first_line != y.first_line || memcmp(x.oam, y.oam, 512) || memcmp(x.high, y.high, 32)) return false;
  }
  return true;
}

static void update_period(uint32_t gap) {
  // Longer gaps, such as a standstill, stay out of the ring and so do not disturb the measured
  // rhythm.
  if (gap < 4) {
    s_gaps[s_gap_pos % 8] = (uint8_t)gap;
    s_gap_pos = (s_gap_pos + 1) % 8;
  }
  int count[4] = {0, 0, 0, 0};
  for (uint8_t g : s_gaps) count[g & 3]++;
  // Ties fall to the shorter period: four gaps of 3 and four of 2 give 2, while an empty ring
  // gives 1.
  if (count[3] > count[1] && count[3] > count[2]) s_period = 3;
  else if (count[2] > count[1]) s_period = 2;
  else s_period = 1;
}

static void take_key(uint32_t frame) {
  // Flipping first makes the old newest key the previous one and overwrites the older slot.
  s_newest ^= 1;
  s_key[s_newest] = s_capture[s_current];
  s_key_number = frame;
  // Line records hold registers only, so redrawing needs the rest of the PPU state from the same
  // moment.
  memcpy(s_key_ppu, g_ppu, sizeof(PpuState));
  s_key_ppu_valid = 1;
}

void kvlo_lerp_frame(uint32_t frame) {
  if (!g_kvlo_lerp_enabled) {
    // Repeated on each frame while interpolation is off, so switching it on never blends with keys
    // from before.
    clear_records();
    return;
  }
  if (!s_key_ppu) s_key_ppu = (PpuState *)calloc(1, sizeof(PpuState));
  if (!s_work) s_work = (PpuState *)calloc(1, sizeof(PpuState));
  if (!s_key_ppu || !s_work || !g_ppu) return;
  KvloLerpFrame *cur = &s_capture[s_current];
  // No line was captured in this frame, so the sprite table is taken from the PPU as it stands
  // now.
  if (cur->snapshot_count == 0) start_snapshots(cur, g_ppu);
  cur->frame = frame;
  cur->extra = kvlo_widescreen_extra();
  cur->valid = 1;
  s_last_captured = frame;
  const KvloLerpFrame *key = &s_key[s_newest];
  if (key->valid) {
    bool lines_equal = memcmp(cur->lines[1], key->lines[1], (size_t)KVLO_LERP_LINES * KVLO_PPU_REGS) == 0;
    bool sprites_equal = same_snapshots(cur, key);
    uint32_t gap = frame - s_key_number;
    // A frame equal in everything is a repeat. A change in sprites alone waits until a full period
    // has passed: with period 2 and a key at 100, it is held back at 101 and becomes a key at 102.
    if ((lines_equal && sprites_equal) || (lines_equal && gap < s_period)) {
      kvlo_diag_count_frame(0);
      s_current ^= 1;
      s_capture[s_current].snapshot_count = 0;
      return;
    }
    update_period(gap);
    kvlo_lerp_log_key(frame, cur, key);
  }
  kvlo_diag_count_frame(1);
  take_key(frame);
  s_current ^= 1;
  s_capture[s_current].snapshot_count = 0;
}

struct Sprite {
  int x, y;
  uint16_t word;
  int size;
};

// Each entry has four bytes, plus two bits in the high table for x bit 8 and size. A low byte of
// 0xF8 with the high bit set is 504, read as -8, so that sprites crossing the left edge move
// evenly.
static Sprite sprite_at(const KvloOamSnapshot &s, int i) {
  const uint8_t *e = &s.oam[i * 4];
  int bits = s.high[i >> 2] >> ((i & 3) * 2);
  int x = e[0] | (bits & 1) << 8;
  return {x >= 256 ? x - 512 : x, e[1], (uint16_t)(e[2] | e[3] << 8), (bits >> 1) & 1};
}

// The same tile word, size and a move of at most 24 pixels per axis mark two entries as one
// object; a larger jump is not smoothed.
static bool near(const Sprite &a, const Sprite &b) {
  return a.word == b.word && a.size == b.size && abs(a.x - b.x) <= PAIR_REACH && abs(a.y - b.y) <= PAIR_REACH;
}

static double round_half_away(double v) { return v < 0 ? -floor(-v + 0.5) : floor(v + 0.5); }

// Starts from the next table, so an entry without a partner appears at its new place. out must not
// be prev, which would be overwritten before it is read.
void kvlo_blend_sprites(const KvloOamSnapshot &prev, const KvloOamSnapshot &next, double a, KvloOamSnapshot *out) {
  *out = next;
  Sprite p[128], n[128];
  int partner[128];
  bool taken[128] = {};
  for (int i = 0; i < 128; i++) {
    p[i] = sprite_at(prev, i);
    n[i] = sprite_at(next, i);
    partner[i] = -1;
  }
  // Entries that kept their index claim their partners first, before the wider search can take
  // them.
  for (int i = 0; i < 128; i++) {
    if (n[i].y <= OFFSCREEN_Y && p[i].y <= OFFSCREEN_Y && near(n[i], p[i])) {
      partner[i] = i;
      taken[i] = true;
    }
  }
  for (int i = 0; i < 128; i++) {
    if (partner[i] >= 0 || n[i].y > OFFSCREEN_Y) continue;
    int found = -1, candidates = 0;
    for (int j = 0; j < 128; j++) {
      if (taken[j] || !near(n[i], p[j])) continue;
      found = j;
      candidates++;
    }
    // Several equal candidates leave the match ambiguous, and moving towards the wrong one would
    // show as a jump.
    if (candidates != 1) continue;
    partner[i] = found;
    taken[found] = true;
  }
  for (int i = 0; i < 128; i++) {
    if (partner[i] < 0) continue;
    const Sprite &from = p[partner[i]], &to = n[i];
    if (from.x == to.x && from.y == to.y) continue;
    // From -4 to 3 at phase 0.5 gives -0.5, rounded to -1: low byte 0xFF with the high bit set.
    int x = (int)round_half_away(from.x + a * (to.x - from.x));
    int y = (int)floor(from.y + a * (to.y - from.y) + 0.5);
    y = y < 0 ? 0 : y > 255 ? 255 : y;
    out->oam[i * 4] = (uint8_t)x;
    out->oam[i * 4 + 1] = (uint8_t)y;
    int shift = (i & 3) * 2;
    // Replaces only x bit 8; the size bit and the three other sprites sharing this byte keep their
    // values.
    out->high[i >> 2] = (uint8_t)((out->high[i >> 2] & ~(1 << shift)) | ((x >> 8) & 1) << shift);
  }
}

// Takes a difference the short way round the 1024-step scroll range: from 1020 to 4 is -1016,
// which becomes 8.
static int signed10(int v) { return ((v & 0x3FF) ^ 0x200) - 0x200; }

// Brightness, mode, main-screen layers and tile map settings must agree on every line, so a fade
// or a cut is shown as it is instead of blended.
static bool same_scene(const KvloLerpFrame *a, const KvloLerpFrame *b) {
  static const int k_regs[] = {KVLO_REG_INIDISP, KVLO_REG_BGMODE, KVLO_REG_TM, KVLO_REG_BG1SC,
                               KVLO_REG_BG1SC + 1, KVLO_REG_BG1SC + 2, KVLO_REG_BG1SC + 3};
  for (int n = 1; n <= KVLO_LERP_LINES; n++) {
    for (int r : k_regs) {
      if (a->lines[n][r] != b->lines[n][r]) return false;
    }
  }
  return true;
}

static void draw_between(uint8_t *dst, int pitch, double a) {
  const KvloLerpFrame *next = &s_key[s_newest], *prev = &s_key[s_newest ^ 1];
  // Copied afresh for each picture, since the previous drawing left its own registers and sprite
  // tables behind.
  memcpy(s_work, s_key_ppu, sizeof(PpuState));
  ppu_set_output(s_work, (uint32_t *)dst, (uint32_t)pitch, s_key_ppu->render_flags);
  static KvloOamSnapshot tables[KVLO_LERP_SNAPSHOTS];
  for (uint32_t j = 0; j < next->snapshot_count; j++) {
    // Tables are blended only when both keys changed them equally often and this one began on the
    // same line; otherwise the next key's table is used unchanged.
    bool pairs = prev->snapshot_count == next->snapshot_count && prev->snapshots[j].first_line == next->snapshots[j].first_line;
    if (pairs) kvlo_blend_sprites(prev->snapshots[j], next->snapshots[j], a, &tables[j]);
    else tables[j] = next->snapshots[j];
  }
  uint32_t installed = 0;
  for (int n = 1; n <= KVLO_LERP_LINES; n++) {
    while (installed < next->snapshot_count && tables[installed].first_line <= (uint32_t)n) {
      memcpy(s_work->oam, tables[installed].oam, 512);
      memcpy(s_work->oam_hi, tables[installed].high, 32);
      // The tables are written directly, so the generation must be stepped by hand for the PPU to
      // notice the change.
      s_work->oam_gen++;
      installed++;
    }
    memcpy(&s_work->regs, next->lines[n], KVLO_PPU_REGS);
    for (int bg = 0; bg < 4; bg++) {
      int h1 = kvlo_line_word(next, n, KVLO_REG_HOFS + 2 * bg), h0 = kvlo_line_word(prev, n, KVLO_REG_HOFS + 2 * bg);
      int v1 = kvlo_line_word(next, n, KVLO_REG_VOFS + 2 * bg), v0 = kvlo_line_word(prev, n, KVLO_REG_VOFS + 2 * bg);
      int dh = signed10(h1 - h0), dv = signed10(v1 - v0);
      // A jump of more than 48 on either axis keeps both of the next key's scroll values for this
      // background and line.
      if (abs(dh) > SCROLL_REACH || abs(dv) > SCROLL_REACH) continue;
      // The mask wraps the result: 1020 plus half of 8 is 1024, stored as 0.
      s_work->regs.hofs[bg] = (uint16_t)((int)round_half_away(h0 + a * dh) & 0x3FF);
      s_work->regs.vofs[bg] = (uint16_t)((int)round_half_away(v0 + a * dv) & 0x3FF);
    }
    ppu_run_line(s_work, n);
  }
}

int kvlo_present(void *dst, int dst_pitch, const uint32_t *src, int width, int height, double alpha) {
  uint8_t *out = (uint8_t *)dst;
  // Frames captured since the newest key; the test keeps the unsigned subtraction from wrapping.
  uint32_t k = s_last_captured >= s_key_number ? s_last_captured - s_key_number : 0;
  double t = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
  // With period 2, one frame after the key and alpha 0.5, the phase is 0.75. The blend runs from
  // the previous key to the newest, so motion is shown up to one period late.
  double a = (k + t) / s_period;
  const KvloLerpFrame *next = &s_key[s_newest], *prev = &s_key[s_newest ^ 1];
  bool keys = next->valid && prev->valid;
  bool pillarboxed = width > 256 && !g_kvlo_race;
  // Keys more than 4 frames apart or of different widths are not blended, and the target must
  // match the size the lines are redrawn at.
  bool may_interpolate = !pillarboxed && g_kvlo_lerp_enabled && s_key_ppu_valid && a > 0 && a < 1 && keys &&
                         next->frame - prev->frame >= 1 && next->frame - prev->frame <= 4 &&
                         next->extra == prev->extra && height == KVLO_LERP_LINES && width == 256 + 2 * next->extra;
  // The scene comparison is made only where its answer is used: the interpolation or the log.
  bool scene = keys && (may_interpolate || kvlo_lerp_log_on()) && same_scene(next, prev);
  kvlo_lerp_log_present(s_last_captured, s_key_number, k, s_period, a, scene);
  if (pillarboxed) {
    // A width of 400 gives 72 blank columns, 256 of picture and 72 blank; with an odd width the
    // right side takes the extra column.
    int e = (width - 256) / 2;
    for (int y = 0; y < height; y++) {
      uint32_t *row = (uint32_t *)(out + (size_t)y * dst_pitch);
      memset(row, 0, (size_t)e * 4);
      memcpy(row + e, src + (size_t)y * width + e, 256 * 4);
      memset(row + e + 256, 0, (size_t)(width - e - 256) * 4);
    }
    kvlo_capture_bmp(out, dst_pitch, width, height);
    kvlo_osd_stats(out, dst_pitch, width, height, 0);
    return 1;
  }
  if (!(may_interpolate && scene)) {
    // Copied row by row, because dst_pitch counts bytes and may exceed the source row of width
    // pixels.
    for (int y = 0; y < height; y++) memcpy(out + (size_t)y * dst_pitch, src + (size_t)y * width, (size_t)width * 4);
    kvlo_capture_bmp(out, dst_pitch, width, height);
    kvlo_osd_stats(out, dst_pitch, width, height, 0);
    return 1;
  }
  // src is not used here: the whole picture is redrawn from the key records.
  draw_between(out, dst_pitch, a);
  kvlo_capture_bmp(out, dst_pitch, width, height);
  kvlo_osd_stats(out, dst_pitch, width, height, 1);
  return 1;
}
