// The widescreen sprite patch and its run-time rewrite of bounds and park positions.
#include "title/sprite_patch.h"

#include <stdio.h>
#include <string.h>

#include "console/cart.h"
#include "console/snes.h"
#include "title/display.h"

// Finds the sprite emitters by byte pattern in the first 32 KiB of the image, copies the
// replacement routines to offset 0xFF10 and overwrites the start of the emitters with jumps to
// them. The patch step also fills s_sites with the places that hold a park X and sets s_applied.
// The per-frame step relies on both: it does nothing until a patch has succeeded, then writes a
// changed widescreen extra into those sites and the routines' bounds through the cartridge.
extern const uint8_t kvlo_asm_sprite_clip[KVLO_SPRITE_CLIP_SIZE];

static KvloParkSite s_sites[KVLO_PARK_SITES_MAX];
static int s_site_count;
static int s_applied;
// Extra of the last rewrite; -1 means none yet, so even an extra of 0 triggers the first one.
static int s_last_extra = -1;

enum {
  BANK0_END = 0x8000,
  CLIP_OFFSET = 0xFF10,
  CLIP_CHECKED = 124,
  ROUTINE_A = 0xFF10,
  ROUTINE_B = 0xFF30,
  ROUTINE_C = 0xFF60,
  PARK_WIDE = 0x01FF27,   // park X of routine A (16-bit)
  PARK_NARROW = 0x01FF5B, // park X low byte of routine B
};

// Operand offsets of the car tables inside the routines for B and C (see asm/sprite_clip.s).
static const struct {
  // Image offset and bank $01 address at once, since LoROM maps offsets 0x8000 to 0xFFFF to the
  // same 16-bit addresses there.
  uint16_t at;
  char table; // 'P', 'Q' for B; 'S', 'T', 'R' for C
} k_operands[] = {
    {ROUTINE_B + 18, 'P'}, {ROUTINE_B + 23, 'Q'}, {ROUTINE_B + 29, 'P'}, {ROUTINE_B + 32, 'Q'},
    {ROUTINE_B + 40, 'Q'}, {ROUTINE_B + 45, 'P'}, {ROUTINE_C + 18, 'S'}, {ROUTINE_C + 23, 'T'},
    {ROUTINE_C + 29, 'S'}, {ROUTINE_C + 32, 'T'}, {ROUTINE_C + 40, 'R'},
};

static const uint8_t k_emitter_a[] = {0xC9, 0xC0, 0xFF, 0xB0, 0x09, 0xC9, 0x00, 0x01, 0xB0, 0xCC};
static const uint8_t k_emitter_b[] = {0xC9, 0xC0, 0xFF, 0xB0, 0x16, 0xC9, 0x00, 0x01, 0x90, 0x07};
static const uint8_t k_emitter_c[] = {0xC9, 0xC0, 0xFF, 0xB0, 0x16, 0xC9, 0x00, 0x01, 0x90, 0x08};

static uint16_t word_at(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static void put_word(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
// Each 32 KiB of image fills the upper half of one bank: offset 0xFF10 gives bank 1 and 0x7F10 |
// 0x8000, so 0x01FF10.
static uint32_t lorom_address(uint32_t offset) { return (offset >> 15) << 16 | (offset & 0x7FFF) | 0x8000; }

// Counts the pattern's places in bank $00, keeping the first `keep` offsets.
static int find_all(const uint8_t *image, const uint8_t *pattern, uint32_t size, uint32_t *found, int keep) {
  int count = 0;
  for (uint32_t o = 0; o + size <= BANK0_END; o++) {
    if (memcmp(image + o, pattern, size) != 0) continue;
    // Counting continues past keep so that callers notice surplus matches; the result can exceed
    // the number of offsets stored.
    if (count < keep) found[count] = o;
    count++;
  }
  return count;
}

static void add_site(uint32_t address, uint8_t wide) {
  // The patch adds at most 4 wide, 6 narrow and 2 routine sites, 12 in all, so the limit of 16
  // drops none.
  if (s_site_count < KVLO_PARK_SITES_MAX) s_sites[s_site_count++] = {address, wide};
}

static void collect_park_sites(const uint8_t *image, uint16_t p, uint16_t q) {
  static const uint8_t k_wide[] = {0xE6, 0x9E, 0xA9, 0x80, 0x00, 0x85, 0xA0};
  uint32_t found[6];
  int n = find_all(image, k_wide, sizeof k_wide, found, 4);
  // Offset 3 of the pattern is the pair 0x80, 0x00: a 16-bit park X of 128.
  for (int i = 0; i < n && i < 4; i++) add_site(lorom_address(found[i] + 3), 1);
  // Not static like k_wide, because p and q are read from the image and may differ between calls.
  const uint8_t k_car[] = {0xA9, 0x01, 0x9D, (uint8_t)q, (uint8_t)(q >> 8), 0xA9, 0x80, 0x9D, (uint8_t)p, (uint8_t)(p >> 8)};
  n = find_all(image, k_car, sizeof k_car, found, 6);
  for (int i = 0; i < n && i < 6; i++) add_site(lorom_address(found[i] + 6), 0);
}

int kvlo_patch_widescreen_sprites(uint8_t *image, uint32_t length) {
  s_site_count = 0;
  s_applied = 0;
  if (!image || length <= 65535) return 0;
  uint32_t a[2] = {0, 0}, b = 0, c = 0;
  int na = find_all(image, k_emitter_a, sizeof k_emitter_a, a, 2);
  int nb = find_all(image, k_emitter_b, sizeof k_emitter_b, &b, 1);
  int nc = find_all(image, k_emitter_c, sizeof k_emitter_c, &c, 1);
  // Every check comes before the first write, so a refused image stays unchanged. An image already
  // patched is refused here too, as the jumps have replaced the patterns.
  if (na != 2 || nb != 1 || nc != 1) {
    fprintf(stderr, "[kvlo] sprite emitter not found (%d/%d/%d); widescreen sprite patch not applied\n", na, nb, nc);
    return 0;
  }
  // The emitters lie in bank $00 below 32758, so every byte read here is inside the image.
  if (image[b + 19] != 0x9D || image[b + 22] != 0x9E || image[c + 14] != 0x9D || image[c + 20] != 0x9D ||
      image[c + 23] != 0x9E) {
    fprintf(stderr, "[kvlo] sprite emitter layout differs; widescreen sprite patch not applied\n");
    return 0;
  }
  for (uint32_t i = 0; i < CLIP_CHECKED; i++) {
    if (image[CLIP_OFFSET + i] != 0x00 && image[CLIP_OFFSET + i] != 0xFF) {
      fprintf(stderr, "[kvlo] no free ROM at $01:FF10; widescreen sprite patch not applied\n");
      return 0;
    }
  }
  // Indexed by the letter itself, so the entries of k_operands select their table address
  // directly.
  uint16_t tables[128] = {};
  tables['P'] = word_at(image + b + 20);
  tables['Q'] = word_at(image + b + 23);
  tables['R'] = word_at(image + c + 15);
  tables['S'] = word_at(image + c + 21);
  tables['T'] = word_at(image + c + 24);
  collect_park_sites(image, tables['P'], tables['Q']);

  // The copy must precede the operand writes, which fill in this game's table addresses inside the
  // copied routines.
  memcpy(image + CLIP_OFFSET, kvlo_asm_sprite_clip, KVLO_SPRITE_CLIP_SIZE);
  for (const auto &op : k_operands) put_word(image + op.at, tables[(int)op.table]);
  add_site(PARK_WIDE, 1);
  add_site(PARK_NARROW, 0);
  // Bytes 1 to 3 hold the routine's address, low byte first: 0x10, 0xFF, 0x01 is 0x01FF10. Moving
  // a routine means changing these, the enum and k_routines together.
  static const uint8_t k_jump_a[] = {0x22, 0x10, 0xFF, 0x01, 0x80, 0x0C};
  static const uint8_t k_jump_b[] = {0x22, 0x30, 0xFF, 0x01, 0x80, 0x1F};
  static const uint8_t k_jump_c[] = {0x22, 0x60, 0xFF, 0x01, 0x60};
  memcpy(image + a[0], k_jump_a, sizeof k_jump_a);
  memcpy(image + a[1], k_jump_a, sizeof k_jump_a);
  memcpy(image + b, k_jump_b, sizeof k_jump_b);
  memcpy(image + c, k_jump_c, sizeof k_jump_c);
  s_applied = 1;
  s_last_extra = -1;
  fprintf(stderr,
          "[kvlo] widescreen sprite patch applied (emitter $%06X/$%06X/$%06X/$%06X, car X $%04X/$%04X, %d park sites)\n",
          lorom_address(a[0]), lorom_address(a[1]), lorom_address(b), lorom_address(c), tables['P'], tables['Q'],
          s_site_count);
  return 1;
}

int kvlo_sprite_patch_applied(void) { return s_applied; }

int kvlo_park_sites(const KvloParkSite **out) {
  if (out) *out = s_sites;
  return s_site_count;
}

static uint8_t *rom_at(CartState *cart, uint32_t address) {
  return cart_rom_ptr(cart, (uint8_t)(address >> 16), (uint16_t)address);
}

// Writes value at the 16-bit place when the place holds a value from lo to hi (signed).
static void write_bound(CartState *cart, uint32_t address, int value, int lo, int hi) {
  uint8_t *p = rom_at(cart, address);
  uint8_t *q = rom_at(cart, address + 1);
  if (!p || !q) return;
  // The cast restores the sign: bytes 0x98, 0xFF read as -104, not 65432.
  int held = (int16_t)(p[0] | q[0] << 8);
  if (held < lo || held > hi) return;
  p[0] = (uint8_t)value;
  q[0] = (uint8_t)(value >> 8);
}

void kvlo_sprite_bounds_reset(void) { s_last_extra = -1; }

void kvlo_sprite_bounds_frame(void) {
  if (!s_applied) return;
  int extra = kvlo_widescreen_extra();
  if (extra == s_last_extra) return;
  CartState *cart = g_snes ? g_snes->cart : nullptr;
  if (!cart) return;
  // Recorded only once a cartridge exists, so a frame without one is retried later.
  s_last_extra = extra;
  int left = -64 - extra, right = 256 + extra;
  // An extra of 40 gives bounds -104 and 296 and park X 296; with no extra, the original 128
  // returns.
  int park = extra > 0 ? 256 + extra : 128;
  for (int i = 0; i < s_site_count; i++) {
    uint8_t *lo = rom_at(cart, s_sites[i].address);
    if (!lo) continue;
    if (!s_sites[i].wide) {
      // A lone low byte can take any value (296 leaves 0x28), so there is no held value to check
      // as for wide sites.
      lo[0] = (uint8_t)park;
      continue;
    }
    uint8_t *hi = rom_at(cart, s_sites[i].address + 1);
    if (!hi) continue;
    int held = lo[0] | hi[0] << 8;
    // Accepts the original 128 or an earlier rewrite from 256 to 511; anything else is left alone.
    if (held != 0x0080 && (held < 0x0100 || held > 0x01FF)) continue;
    lo[0] = (uint8_t)park;
    hi[0] = (uint8_t)(park >> 8);
  }
  static const uint32_t k_routines[] = {0x01FF10, 0x01FF30, 0x01FF60};
  for (uint32_t routine : k_routines) {
    // The ranges cover what extras from 0 to 272 produce: -64 - 272 is -336 and 256 + 272 is 528.
    write_bound(cart, routine + 1, left, -336, -64);
    write_bound(cart, routine + 6, right, 256, 528);
  }
}
