// The widescreen race view: groups, cameras, tile caches and the extended tilemap.
#include "title/race_view.h"

#include <stdlib.h>
#include <string.h>

#include "ppu/ppu.h"
#include "ppu/ppu_widescreen.h"
#include "runtime/runtime.h"
#include "title/display.h"
#include "title/interpolate.h"

// Fills the margins of a widened race picture with track tiles that the console's own tilemap does
// not hold. Before drawing, the frame step reads the cameras and builds a video RAM copy for the
// PPU, using the screen groups found after the previous picture. After drawing, the output step
// first credits changed tilemap words to those older groups, then detects the new groups from the
// captured registers and caches what they show. The two steps must therefore alternate, frame
// first, and they share the groups, cameras, caches and shadow copy. A change of the race flag
// throws the learned state away.
enum {
  CACHE_SIDE = 1024,
  CACHE_WORDS = CACHE_SIDE * CACHE_SIDE,
  ORIGIN_SIDE = 64,
  VRAM_BYTES = 65536,
  TRACK_BG1 = 0x03500,   // $7E:3500
  TRACK_BG2 = 0x10000,   // $7F:0000
  TRACK_PAIRS = 0x15DC0, // $7F:5DC0
  TRACK_BORDER = 0x15DC4,
  TRACK_WORDS = 0x189C0, // $7F:89C0
  TRACK_COLUMNS = 96,
  TRACK_ROWS = 114,
  MIN_GROUP_LINES = 16,
  TRACK_REACH_SQUARED = 64 * 64,
};

// World tiles seen by one camera on one layer, with one known bit per tile. Coordinates wrap at
// 1024, so two tiles 1024 apart share a slot and the later one wins.
struct TileCache {
  uint16_t *map;
  uint8_t *known;
  int sc; // the BGnSC value it was learned with, -1 none
};

// The world tile a tilemap cell was last written for. Coordinates are cut to 16 bits, so column -1
// is held as 65535 and must be compared after the same cast.
struct Origin {
  uint16_t column, row;
  uint8_t camera, valid;
};

// A camera's last matched scrolls and its full position, from which detect_groups carries on when
// no camera in work RAM fits the scrolls.
struct Tracker {
  int active;
  uint16_t last_h, last_v;
  int32_t x, y;
};

static uint32_t s_cameras[4];
static KvloSplitGroup s_groups[KVLO_GROUPS_MAX];
static int s_group_count;
static Tracker s_tracker[2];
static TileCache s_cache[2][2] = {{{nullptr, nullptr, -1}, {nullptr, nullptr, -1}}, {{nullptr, nullptr, -1}, {nullptr, nullptr, -1}}};
static Origin s_origin[2][ORIGIN_SIDE * ORIGIN_SIDE];
static int s_origin_sc[2] = {-1, -1};
static uint16_t *s_shadow;
// Zero until the shadow holds an earlier picture's video RAM; without that, every word could look
// freshly written.
static int s_shadow_valid;
// Two buffers used in turn, so the copy handed out last time keeps its contents while the next is
// filled.
static uint16_t *s_extended[2];
static int s_extended_index;
// 0xFFFF cannot equal a real character base, which is a multiple of 4096, so the first lookup is
// forced to search.
static uint16_t s_blank_base[2] = {0xFFFF, 0xFFFF};
static int32_t s_blank_tile[2] = {-1, -1};
static KvloRaceCounters s_counters;
static int s_last_race = -1;

// C++ division rounds towards zero, which would merge tiles -1 and 0. Here -1 / 8 gives -1, and
// the matching modulo gives 7. b must not be zero.
int kvlo_floor_div(int a, int b) {
  int q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
int kvlo_floor_mod(int a, int b) { return a - kvlo_floor_div(a, b) * b; }
// Reads the low 10 bits as -512 to 511, so a scroll that wraps from 1020 to 4 counts as +8 rather
// than -1016.
static int signed10(int v) { return ((v & 0x3FF) ^ 0x200) - 0x200; }

static int map_columns(uint8_t sc) { return sc & 1 ? 64 : 32; }
static int map_rows(uint8_t sc) { return sc & 2 ? 64 : 32; }

// Bits 0 and 1 of sc select 64 columns and 64 rows, built from 32 by 32 screens of 1024 words.
// With sc 0x53, row 33 and column 40 give 0x5000 + 32 + 8 + 1024 + 2048 = 0x5C28. A 32-wide or
// 32-high map repeats instead.
uint32_t kvlo_tilemap_index(uint8_t sc, int row, int column) {
  uint32_t base = ((uint32_t)sc * 256) & 0xFC00;
  int r = kvlo_floor_mod(row, 64), c = kvlo_floor_mod(column, 64);
  uint32_t index = base + (uint32_t)(r % 32) * 32 + (uint32_t)(c % 32);
  if ((sc & 1) && c >= 32) index += 1024;
  if ((sc & 2) && r >= 32) index += (sc & 1) ? 2048 : 1024;
  return index & 0x7FFF;
}

static uint32_t cache_index(int row, int column) {
  return (uint32_t)kvlo_floor_mod(row, CACHE_SIDE) * CACHE_SIDE + (uint32_t)kvlo_floor_mod(column, CACHE_SIDE);
}

// Clearing the known bits is enough to forget the tiles; the large buffers stay allocated for the
// next race. The counters and cameras are kept.
void kvlo_race_view_reset(void) {
  for (auto &camera : s_cache) {
    for (TileCache &c : camera) {
      if (c.known) memset(c.known, 0, CACHE_WORDS / 8);
    }
  }
  memset(s_origin, 0, sizeof s_origin);
  s_origin_sc[0] = s_origin_sc[1] = -1;
  memset(s_tracker, 0, sizeof s_tracker);
  s_group_count = 0;
  s_shadow_valid = 0;
  s_blank_base[0] = s_blank_base[1] = 0xFFFF;
  s_blank_tile[0] = s_blank_tile[1] = -1;
}

void kvlo_race_view_restart(void) {
  kvlo_race_view_reset();
  s_counters = KvloRaceCounters{};
  memset(s_cameras, 0, sizeof s_cameras);
  s_last_race = -1;
}

int kvlo_race_groups(const KvloSplitGroup **out) {
  if (out) *out = s_groups;
  return s_group_count;
}
const uint32_t *kvlo_race_cameras(void) { return s_cameras; }
const KvloRaceCounters *kvlo_race_counters(void) { return &s_counters; }

static TileCache *cache_for(int camera, int layer, bool create) {
  TileCache *c = &s_cache[camera][layer];
  if (!c->map && create) {
    c->map = (uint16_t *)calloc(CACHE_WORDS, sizeof(uint16_t));
    c->known = (uint8_t *)calloc(CACHE_WORDS / 8, 1);
    // Both buffers or neither: after a partial failure the map is null again, which the other
    // methods read as no cache, and a later call with create set tries once more.
    if (!c->map || !c->known) {
      free(c->map);
      free(c->known);
      c->map = nullptr;
      c->known = nullptr;
    }
  }
  return c->map ? c : nullptr;
}

int kvlo_race_cached_tile(int camera, int layer, int row, int column, uint16_t *word) {
  const TileCache *c = &s_cache[camera & 1][layer & 1];
  if (!c->map) return 0;
  uint32_t i = cache_index(row, column);
  if (!(c->known[i >> 3] >> (i & 7) & 1)) return 0;
  if (word) *word = c->map[i];
  return 1;
}

static void cache_store(TileCache *c, int row, int column, uint16_t word) {
  uint32_t i = cache_index(row, column);
  c->map[i] = word;
  c->known[i >> 3] |= (uint8_t)(1 << (i & 7));
}

// --- PPU set-up and the extended tilemap (before the frame is drawn) ---

static void set_bands(PpuState *ppu, int extra) {
  const int16_t e = (int16_t)extra;
  // The left 84 columns move out by extra, the right 70 likewise, and the middle stays. With extra
  // 48, column 0 goes to -48 and column 186 to 234.
  const PpuRemapSegment three[3] = {{0, 84, (int16_t)-e, (int16_t)(84 - e)}, {84, 186, 84, 186},
                                    {186, 256, (int16_t)(186 + e), (int16_t)(256 + e)}};
  const PpuRemapSegment two[2] = {{0, 84, (int16_t)-e, (int16_t)(84 - e)}, {84, 256, 84, 256}};
  const PpuRemapSegment one[1] = {{0, 256, 0, 256}};
  auto bands = [&](int first_band, int y0, int y1) {
    int a = y0 + 30 < y1 ? y0 + 30 : y1, b = y0 + 76 < y1 ? y0 + 76 : y1;
    if (a > y0) ppu_set_layer_remap_band(ppu, first_band, 2, (uint8_t)y0, (uint8_t)a, three, 3);
    if (b > a) ppu_set_layer_remap_band(ppu, first_band + 1, 2, (uint8_t)a, (uint8_t)b, two, 2);
    if (y1 > b) ppu_set_layer_remap_band(ppu, first_band + 2, 2, (uint8_t)b, (uint8_t)y1, one, 1);
  };
  if (s_group_count == 0) {
    ppu_set_layer_remap_band(ppu, 0, 2, 1, 31, three, 3);
    ppu_set_layer_remap_band(ppu, 1, 2, 31, 77, two, 2);
    ppu_set_layer_remap_band(ppu, 2, 2, 77, 225, one, 1);
    return;
  }
  bands(0, (int)s_groups[0].y0, (int)s_groups[0].y1);
  // Bands 0 to 2 belong to the first group and 3 to 5 to the second; further groups get none.
  if (s_group_count >= 2) bands(3, (int)s_groups[1].y0, (int)s_groups[1].y1);
}

static uint16_t ram_word(uint32_t offset) { return offset + 1 < SNES_WRAM_SIZE ? (uint16_t)(g_ram[offset] | g_ram[offset + 1] << 8) : 0; }

// The first all-zero tile of the layer's character base, remembered per layer and base.
static int32_t blank_tile(const PpuState *ppu, int layer) {
  uint16_t base = (uint16_t)(((ppu->regs.bg12nba >> (4 * layer)) & 0x0F) * 4096);
  // The answer is kept until the base changes or the view is reset, and a failed search is
  // remembered as -1 too. A tile here is 16 words.
  if (s_blank_base[layer] == base) return s_blank_tile[layer];
  s_blank_base[layer] = base;
  s_blank_tile[layer] = -1;
  for (int t = 0; t < 1024; t++) {
    bool zero = true;
    for (int w = 0; w < 16 && zero; w++) zero = ppu->vram[(base + t * 16 + w) & 0x7FFF] == 0;
    if (zero) {
      s_blank_tile[layer] = t;
      break;
    }
  }
  return s_blank_tile[layer];
}

// The track map's word for world column v and map row g, or -1.
static int32_t track_word(uint32_t map_start, int v, int g) {
  // One map cell covers four tile columns of a single row. Column 5 in row 2 is quad 1, so its
  // cell lies (1 + 2 * 96) * 2 = 386 bytes into the map, and the word is the second of four.
  int quad = kvlo_floor_div(v, 4);
  uint32_t pair;
  if (quad >= 0 && quad < TRACK_COLUMNS && g >= 0 && g < TRACK_ROWS) {
    uint16_t cell = ram_word(map_start + (uint32_t)(quad + g * TRACK_COLUMNS) * 2);
    // This limit keeps the pair inside work RAM: the largest offset is 0x15DC0 + 0x9FFF + 1 =
    // 0x1FDC0. The limit of 111 below does the same for the word table.
    if ((cell >> 8) > 159) return -1;
    pair = TRACK_PAIRS + cell;
  } else {
    // Outside the map a border pattern that repeats after four rows stands in, so negative columns
    // and rows also find a tile.
    pair = TRACK_BORDER + 2 * (uint32_t)kvlo_floor_mod(g, 4);
  }
  uint8_t lo = g_ram[pair], hi = g_ram[pair + 1];
  if (hi > 111) return -1;
  return ram_word(TRACK_WORDS + hi * 256u + lo + 2u * (uint32_t)kvlo_floor_mod(v, 4));
}

static void build_extended(PpuState *ppu, int extra) {
  for (uint16_t *&b : s_extended) {
    if (!b) b = (uint16_t *)calloc(VRAM_BYTES / 2, sizeof(uint16_t));
  }
  if (!s_extended[0] || !s_extended[1]) return;
  s_extended_index ^= 1;
  uint16_t *out = s_extended[s_extended_index];
  // Starting from a full copy leaves the visible columns, the characters and unclaimed cells
  // exactly as the game wrote them.
  memcpy(out, ppu->vram, VRAM_BYTES);
  static const uint32_t k_maps[2] = {TRACK_BG1, TRACK_BG2};
  for (int gi = 0; gi < s_group_count; gi++) {
    const KvloSplitGroup &g = s_groups[gi];
    for (int layer = 0; layer < 2; layer++) {
      TileCache *cache = cache_for((int)g.camera, layer, false);
      // A cache learned under another tilemap setting, or not yet made, leaves this layer's
      // margins as they were copied.
      if (!cache || cache->sc != g.sc[layer]) continue;
      int cx = kvlo_floor_div((int)s_cameras[g.camera * 2], 8);
      // The unsigned sum is turned back to int before dividing, so a tracked camera above or left
      // of zero still gives its negative tile row.
      int world_top = kvlo_floor_div((int)(s_cameras[g.camera * 2 + 1] + g.y0), 8);
      int o = kvlo_floor_div(g.offset[layer], 8);
      int top_row = kvlo_floor_div((int)g.vofs[layer] + (int)g.y0, 8);
      int rows = kvlo_floor_div((int)g.vofs[layer] + (int)g.y1 - 1, 8) - top_row + 1;
      int left_column = kvlo_floor_div((int)g.hofs[layer], 8);
      for (int i = 0; i < rows; i++) {
        int r = world_top + i, map_row = r + o;
        // Columns 0 to 32 are the normal view and are skipped below. With extra 48, m runs from -8
        // to 40, two columns beyond the margin on the left.
        for (int m = -(extra / 8) - 2; m <= extra / 8 + 34; m++) {
          if (m >= 0 && m <= 32) continue;
          int v = cx + m;
          uint32_t at = kvlo_tilemap_index(g.sc[layer], top_row + i, left_column + m);
          // The track map is asked first, with the layer's own row offset. The cache is keyed by
          // the camera's row without that offset, so r and map_row must not be swapped.
          int32_t word = track_word(k_maps[layer], v, map_row);
          uint16_t cached;
          if (word >= 0) {
            out[at] = (uint16_t)word;
            s_counters.served++;
          } else if (kvlo_race_cached_tile((int)g.camera, layer, r, v, &cached)) {
            out[at] = cached;
            s_counters.served++;
          } else {
            const Origin &origin = s_origin[layer][kvlo_floor_mod(top_row + i, 64) * 64 + kvlo_floor_mod(left_column + m, 64)];
            // A cell of unknown origin, or one written for this very world tile, keeps its copied
            // word. Only a cell known to show another place is blanked.
            if (!origin.valid || (origin.column == (uint16_t)v && origin.row == (uint16_t)r)) continue;
            int32_t blank = blank_tile(ppu, layer);
            if (blank < 0) continue;
            out[at] = (uint16_t)blank;
            s_counters.blanked++;
          }
        }
      }
    }
  }
  ppu->vram_override = out;
}

void kvlo_race_view_frame(void) {
  PpuState *ppu = g_ppu;
  if (g_kvlo_race != s_last_race) {
    // The first value seen after a restart resets nothing, as s_last_race is still -1; later
    // changes in either direction do.
    if (s_last_race >= 0) kvlo_race_view_reset();
    s_last_race = g_kvlo_race;
  }
  // Four words from work RAM 0x18 to 0x1F: x and y of camera 0, then of camera 1. They also
  // replace any positions that detect_groups tracked for the previous picture.
  for (int i = 0; i < 4; i++) s_cameras[i] = ram_word(0x18 + 2 * (uint32_t)i);
  if (!ppu) return;
  int extra = kvlo_widescreen_extra();
  // Cleared before the early returns, so an old copy is not drawn once the view is off or when no
  // new copy is built.
  ppu->vram_override = nullptr;
  if (extra == 0) return;
  if (!g_kvlo_race) {
    ppu_set_ws_extra_alt(ppu, (uint16_t)extra);
    return;
  }
  ppu_set_bg3_ws_line(ppu, 1);
  set_bands(ppu, extra);
  // 84 and 186 are the same cuts that set_bands uses, so they need to change together.
  ppu_set_obj_anchor_x(ppu, 225, 84, 186);
  ppu_set_obj_anchor_range(ppu, 0, 4);
  if (kvlo_tile_cache_enabled() && s_group_count > 0) build_extended(ppu, extra);
}

// --- Learning and group detection (after the frame is drawn) ---

static void learn_changes(const PpuState *ppu) {
  for (int layer = 0; layer < 2; layer++) {
    uint8_t sc = s_groups[0].sc[layer];
    // Origins describe one tilemap layout, taken from the first group. When that changes they are
    // void, and groups on a different layout are skipped below.
    if (s_origin_sc[layer] != sc) {
      memset(s_origin[layer], 0, sizeof s_origin[layer]);
      s_origin_sc[layer] = sc;
    }
    int width = map_columns(sc), height = map_rows(sc);
    for (int row = 0; row < height; row++) {
      for (int column = 0; column < width; column++) {
        uint32_t at = kvlo_tilemap_index(sc, row, column);
        uint16_t word = ppu->vram[at];
        if (word == s_shadow[at]) continue;
        Origin &origin = s_origin[layer][row * 64 + column];
        // Cleared first, so a changed word that no group claims is left with an unknown origin.
        origin.valid = 0;
        for (int gi = 0; gi < s_group_count; gi++) {
          const KvloSplitGroup &g = s_groups[gi];
          if (g.sc[layer] != sc) continue;
          int cam_x = (int)s_cameras[g.camera * 2], cam_y = (int)s_cameras[g.camera * 2 + 1];
          int cx = kvlo_floor_div(cam_x, 8);
          // Wraps the distance from the view's left column into half a map either way. In a
          // 64-wide map with left column 60, column 2 comes out as +6, not -58.
          int dc = kvlo_floor_mod(column - kvlo_floor_div((int)g.hofs[layer], 8) + width / 2, width) - width / 2;
          int top = kvlo_floor_div(cam_y + g.offset[layer] + (int)g.y0, 8);
          int dr = kvlo_floor_mod(row - top + height / 2, height) - height / 2;
          // Words too far from the view are not credited to it. The first group that accepts a
          // word takes it, and the loop then stops.
          if (dc < -16 || dr < -8 || dr > (int)(g.y1 - g.y0 + 7) / 8 + 9) continue;
          int world_column = cx + dc, world_row = kvlo_floor_div(cam_y + (int)g.y0, 8) + dr;
          origin = {(uint16_t)world_column, (uint16_t)world_row, (uint8_t)g.camera, 1};
          TileCache *cache = cache_for((int)g.camera, layer, true);
          // A cache made just now still has sc -1, so it stores nothing here until learn_windows
          // has given it a layout.
          if (cache && cache->sc == sc) cache_store(cache, world_row, world_column, word);
          break;
        }
      }
    }
  }
}

// Tells whether two lines share brightness, both layers' scrolls and both tilemap settings; a
// difference in any of these ends a run.
static bool same_run(const KvloLerpFrame *f, int a, int b) {
  static const int k_regs[] = {KVLO_REG_INIDISP, KVLO_REG_HOFS, KVLO_REG_HOFS + 1, KVLO_REG_HOFS + 2, KVLO_REG_HOFS + 3,
                               KVLO_REG_VOFS, KVLO_REG_VOFS + 1, KVLO_REG_VOFS + 2, KVLO_REG_VOFS + 3,
                               KVLO_REG_BG1SC, KVLO_REG_BG1SC + 1};
  for (int r : k_regs) {
    if (f->lines[a][r] != f->lines[b][r]) return false;
  }
  return true;
}

static int square_distance(int dx, int dy) { return dx * dx + dy * dy; }

// The camera of a run with scrolls (l, m), or -1.
static int camera_of(uint16_t l, uint16_t m, const bool used[2]) {
  for (int c = 0; c < 2; c++) {
    if ((s_cameras[2 * c] & 0x3FF) == (l & 0x3FFu) && (s_cameras[2 * c + 1] & 0x3FF) == (m & 0x3FFu)) return c;
  }
  for (int c = 0; c < 2; c++) {
    if ((s_cameras[2 * c] & 0x3FF) == (l & 0x3FFu) && !used[c]) return c;
  }
  return -1;
}

static void detect_groups(const KvloLerpFrame *f) {
  s_group_count = 0;
  bool used[2] = {false, false};
  int line = 1;
  while (line <= KVLO_LERP_LINES && s_group_count < KVLO_GROUPS_MAX) {
    int end = line + 1;
    while (end <= KVLO_LERP_LINES && same_run(f, line, end)) end++;
    int first = line;
    line = end;
    // Runs in forced blank, shorter than 16 lines or outside background mode 1 are passed over;
    // line has already moved on, so the scan continues behind them.
    if ((f->lines[first][KVLO_REG_INIDISP] & 0x80) || end - first < MIN_GROUP_LINES ||
        (f->lines[first][KVLO_REG_BGMODE] & 7) != 1)
      continue;
    uint16_t l = kvlo_line_word(f, first, KVLO_REG_HOFS), m = kvlo_line_word(f, first, KVLO_REG_VOFS);
    int camera = camera_of(l, m, used);
    if (camera >= 0) {
      s_tracker[camera] = {1, l, m, (int32_t)s_cameras[2 * camera], (int32_t)s_cameras[2 * camera + 1]};
    } else {
      int best = -1, best_distance = 0;
      for (int c = 0; c < 2; c++) {
        if (used[c] || !s_tracker[c].active) continue;
        int d = square_distance(signed10(l - s_tracker[c].last_h), signed10(m - s_tracker[c].last_v));
        if (best < 0 || d < best_distance) best = c, best_distance = d;
      }
      // Beyond 64 pixels the run is dropped rather than tied to a wrong camera: a move of 40 and
      // 49 gives 4001 and passes, 40 and 50 gives 4100 and does not.
      if (best < 0 || best_distance > TRACK_REACH_SQUARED) continue;
      Tracker &t = s_tracker[best];
      t.x += signed10(l - t.last_h);
      t.y += signed10(m - t.last_v);
      t.last_h = l;
      t.last_v = m;
      // The tracked position stands in for the game's camera while learn_windows runs, until the
      // next frame step reads work RAM again.
      s_cameras[2 * best] = (uint32_t)t.x;
      s_cameras[2 * best + 1] = (uint32_t)t.y;
      s_counters.camera_fallbacks++;
      camera = best;
    }
    KvloSplitGroup &g = s_groups[s_group_count++];
    g.y0 = (uint32_t)first;
    g.y1 = (uint32_t)end;
    g.camera = (uint32_t)camera;
    for (int layer = 0; layer < 2; layer++) {
      g.hofs[layer] = kvlo_line_word(f, first, KVLO_REG_HOFS + 2 * layer);
      g.vofs[layer] = kvlo_line_word(f, first, KVLO_REG_VOFS + 2 * layer);
      g.sc[layer] = f->lines[first][KVLO_REG_BG1SC + layer];
      // Clearing the low three bits rounds down to whole tiles: scroll 100 with camera y 90 gives
      // 8, and a difference of -3 gives -8.
      g.offset[layer] = signed10(g.vofs[layer] - (int)s_cameras[2 * camera + 1]) & ~7;
    }
    used[camera] = true;
  }
}

static void learn_windows(const PpuState *ppu) {
  for (int gi = 0; gi < s_group_count; gi++) {
    const KvloSplitGroup &g = s_groups[gi];
    for (int layer = 0; layer < 2; layer++) {
      TileCache *cache = cache_for((int)g.camera, layer, true);
      if (!cache) return;
      // Tiles learned under another tilemap setting are forgotten before the new one is recorded,
      // so the two cannot mix.
      if (cache->sc != g.sc[layer]) {
        memset(cache->known, 0, CACHE_WORDS / 8);
        cache->sc = g.sc[layer];
      }
      int cx = kvlo_floor_div((int)s_cameras[g.camera * 2], 8);
      int world_top = kvlo_floor_div((int)(s_cameras[g.camera * 2 + 1] + g.y0), 8);
      int top_row = kvlo_floor_div((int)g.vofs[layer] + (int)g.y0, 8);
      int rows = kvlo_floor_div((int)g.vofs[layer] + (int)g.y1 - 1, 8) - top_row + 1;
      int left_column = kvlo_floor_div((int)g.hofs[layer], 8);
      for (int i = 0; i < rows; i++) {
        // 256 pixels touch 33 tile columns when the scroll is not a multiple of 8, so the partly
        // shown last column is stored too.
        for (int m = 0; m < 33; m++)
          cache_store(cache, world_top + i, cx + m, ppu->vram[kvlo_tilemap_index(g.sc[layer], top_row + i, left_column + m)]);
      }
      // Counts stores, not different tiles: a still view adds the same number again with each
      // picture.
      s_counters.learned += (unsigned long long)rows * 33;
    }
  }
}

void kvlo_race_view_output(const KvloLerpFrame *capture) {
  PpuState *ppu = g_ppu;
  if (!ppu || !g_kvlo_race || kvlo_widescreen_extra() == 0) return;
  if (!s_shadow) s_shadow = (uint16_t *)calloc(VRAM_BYTES / 2, sizeof(uint16_t));
  if (s_shadow) {
    // This must come before both the copy below, which would erase the differences, and
    // detect_groups, which replaces the groups that the changes are credited to.
    if (s_shadow_valid && s_group_count > 0) learn_changes(ppu);
    memcpy(s_shadow, ppu->vram, VRAM_BYTES);
    s_shadow_valid = 1;
  }
  // Runs even when the shadow could not be allocated, so visible tiles are still learned. capture
  // is read without a check and must not be null during a widened race.
  detect_groups(capture);
  learn_windows(ppu);
}
