// The OPTIONS screen patch, its mailbox watch and the box stretching.
#include "title/options_patch.h"

#include <stdio.h>
#include <string.h>

#include "host/config.h"
#include "host/desktop.h"
#include "host/loop.h"
#include "host/output.h"
#include "ppu/ppu.h"
#include "runtime/runtime.h"
#include "title/display.h"
#include "title/interpolate.h"

// Adds PC settings to the game's OPTIONS menu by patching the ROM image, then trades four values
// with that menu through a mailbox in work RAM. The patch step sets s_installed, without which the
// watch does nothing. After an emulated frame the watch applies a committed choice, or else
// compares the mailbox with s_copy, and then rewrites it from the host's settings. Those settings
// therefore stay the source of truth, and the menu's bytes take effect when the commit byte is
// set.
extern const uint8_t kvlo_asm_options_block[KVLO_OPTIONS_BLOCK_SIZE];

// BLOCK_END is the block's last byte, not one past it: 0xFA10 + 549 - 1 = 0xFC34. The commit and
// visible bytes follow directly after the mailbox's four values at 0x1FFF0 to 0x1FFF3.
enum { BLOCK_OFFSET = 0xFA10, BLOCK_END = 0xFC34, VALUES = 4, COMMIT_AT = 0x1FFF4, VISIBLE_AT = 0x1FFF5 };

struct PatchSite {
  uint16_t address; // in bank $01, equal to the file offset
  uint8_t size;
  const char *checked;
  const char *written; // the first bytes of the site; null: check only
};

// written may be shorter than checked, as at 0xBC77, where 12 bytes are compared and 2 replaced;
// the rest keep their contents. An entry must not decode to more than 32 bytes, the size of the
// buffer in kvlo_patch_options_screen.
static const PatchSite k_sites[] = {
    {0xBC1F, 2, "A903", "A907"},
    {0xBC4A, 12, "A97200A20B00A0030020FAE0", "A946FBA20600A003002010FA"},
    {0xBC77, 12, "A92000A20300A00000207C90", "802E"},
    {0xBCA7, 2, "E230", nullptr},
    {0xA98F, 24, "054870003804092070054A2872BE0A8035BD46883702A802",
     "054870003880092070804A2872800A80358046883702FC03"},
    {0xBD7F, 20, "ADE80249018DE802F02C22ADF980225BF9808022", "2269FA018030"},
    {0xBD6E, 7, "226EFB80AD9413", "2222FA014C29FA"},
    {0xBDBF, 4, "22ADF980", "2283FA01"},
    {0xBDCD, 3, "ADE802", "4CA8FA"},
    {0xBE18, 30, "A97800A20C00A0130020FAE0A90000A20400A0150020FAE0A93100A20B00",
     "A995FBA20D00A01300201CFAA99BFBA20400A01500201CFAA93100A20C00"},
    {0xBE65, 18, "A90000A20400A0170020FAE0A93200A20B00", "A99BFBA20400A01700201CFAA93200A20C00"},
    {0xBE9C, 26, "0D000E000F00100012001300140015001700180019001A001B00",
     "0E000F00100011001300140015001600180019001A001B001C00"},
    {0xBEB6, 7, "A20420C4A5A203", "A20820C4A5A207"},
    {0xBECB, 10, "AE9413BDF0BE8DD51360", "4C91FA"},
};

static int s_installed;
// Set once a watch has filled the mailbox, so that s_copy is known to describe it; until then a
// difference proves nothing.
static int s_armed;
static int s_foreign_seen;
static uint8_t s_copy[VALUES];
// Borrowed, not copied: the caller's string must stay alive as long as choices can be committed.
static const char *s_state_path;

// Number of choices per value in mailbox order: format, screen, filter, motion. apply_commit turns
// a value at or above its count into 0.
static const uint8_t k_counts[VALUES] = {4, 2, 4, 2};
static const unsigned k_format_mode[4] = {KVLO_WS_4_3, KVLO_WS_16_9, KVLO_WS_21_9, KVLO_WS_FIT};

// Hex text (spaces ignored) into bytes; returns the count.
static int hex_bytes(const char *text, uint8_t *out) {
  // half holds the first digit of a pair, or -1 between pairs: A then 9 gives 10 << 4 | 9 = 0xA9.
  // An odd last digit is dropped, and lower-case letters are skipped just as spaces are.
  int n = 0, half = -1;
  for (const char *p = text; *p; p++) {
    int v = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : -1;
    if (v < 0) continue;
    if (half < 0) half = v;
    else {
      out[n++] = (uint8_t)(half << 4 | v);
      half = -1;
    }
  }
  return n;
}

int kvlo_patch_options_screen(uint8_t *image, uint32_t length) {
  s_installed = 0;
  if (!image) return 0;
  uint8_t bytes[32];
  // All sites are compared before the first byte is written, so a refusal leaves the image as it
  // was. An image that already carries the patch is refused too, since its first site then reads
  // A907 instead of A903.
  for (const PatchSite &site : k_sites) {
    int n = hex_bytes(site.checked, bytes);
    if (site.address + (uint32_t)n > length || memcmp(image + site.address, bytes, (size_t)n) != 0) {
      fprintf(stderr, "[kvlo] OPTIONS screen differs at $%06X; PC settings not added to it\n", 0x010000u | site.address);
      return 0;
    }
  }
  // The block's last byte must lie inside the image, so the shortest accepted length is 0xFC35.
  if (length <= BLOCK_END) return 0;
  // Space counts as free when it holds just 0x00 or 0xFF bytes, in any mixture.
  for (uint32_t i = 0; i < KVLO_OPTIONS_BLOCK_SIZE; i++) {
    if (image[BLOCK_OFFSET + i] != 0x00 && image[BLOCK_OFFSET + i] != 0xFF) {
      fprintf(stderr, "[kvlo] no free ROM at $%06X; PC settings not added to OPTIONS\n", (unsigned)KVLO_OPTIONS_BLOCK_ADDRESS);
      return 0;
    }
  }
  memcpy(image + BLOCK_OFFSET, kvlo_asm_options_block, KVLO_OPTIONS_BLOCK_SIZE);
  for (const PatchSite &site : k_sites) {
    if (!site.written) continue;
    int n = hex_bytes(site.written, bytes);
    memcpy(image + site.address, bytes, (size_t)n);
  }
  s_installed = 1;
  s_armed = 0;
  fprintf(stderr, "[kvlo] OPTIONS screen: PC settings added (%u bytes at $%06X)\n", (unsigned)KVLO_OPTIONS_BLOCK_SIZE,
          (unsigned)KVLO_OPTIONS_BLOCK_ADDRESS);
  return 1;
}

int kvlo_options_installed(void) { return s_installed; }

void kvlo_options_reset(void) {
  s_armed = 0;
  s_foreign_seen = 0;
  memset(s_copy, 0, sizeof s_copy);
}

void kvlo_options_set_state_path(const char *path) { s_state_path = path; }

static uint8_t format_of_mode(unsigned mode) {
  switch (mode) {
  case KVLO_WS_4_3: return 0;
  case KVLO_WS_16_9: return 1;
  // The menu has no 32:9 entry, so that mode shows as 21:9. Committing with the format untouched
  // then compares 2 with 2 and leaves 32:9 in force.
  case KVLO_WS_21_9:
  case KVLO_WS_32_9: return 2;
  case KVLO_WS_FIT: return 3;
  default: return 1;
  }
}

static void values_from_settings(uint8_t out[VALUES]) {
  out[0] = format_of_mode(kvlo_widescreen_mode());
  // Screen and motion count from the enabled state: 0 is full screen or smooth motion, 1 is window
  // or original motion. apply_commit tests for 0 accordingly.
  out[1] = g_config.Fullscreen == 0 ? 1 : 0;
  out[2] = (uint8_t)kvlo_filter_index(g_config.Shader);
  out[3] = kvlo_presentation_fps_enabled() ? 0 : 1;
}

static void write_mailbox(void) {
  values_from_settings(s_copy);
  memcpy(g_ram + KVLO_OPTIONS_MAILBOX, s_copy, VALUES);
}

void kvlo_options_sync(void) {
  s_armed = 0;
  if (s_installed) write_mailbox();
}

static void apply_commit(void) {
  uint8_t v[VALUES];
  for (int i = 0; i < VALUES; i++) {
    v[i] = g_ram[KVLO_OPTIONS_MAILBOX + i];
    if (v[i] >= k_counts[i]) v[i] = 0;
  }
  // Cleared before anything is applied, so the next watch does not take the same commit again.
  g_ram[COMMIT_AT] = 0;
  uint8_t now[VALUES];
  // Settings are compared in menu form, so a choice equal to the present one has no side effects
  // and writes no file.
  values_from_settings(now);
  bool format_changed = v[0] != now[0], screen_changed = v[1] != now[1];
  bool filter_changed = v[2] != now[2], motion_changed = v[3] != now[3];
  if (format_changed) {
    static const char *const k_names[4] = {"4:3", "16:9", "21:9", "ajustar"};
    kvlo_set_widescreen_mode(k_format_mode[v[0]]);
    // Records and tile caches made under the old picture format are dropped here.
    kvlo_reset_lerp();
    host_window_scale_step(0);
    fprintf(stderr, "[kvlo] opciones: formato %s\n", k_names[v[0]]);
  }
  if (screen_changed) {
    host_set_fullscreen(v[1] == 0);
    fprintf(stderr, "[kvlo] opciones: pantalla %s\n", v[1] == 0 ? "completa" : "ventana");
  }
  if (filter_changed) {
    static const char *const k_names[4] = {"suavizada", "nitida", "crt", "tv"};
    g_config.Shader = kvlo_filter_preset(v[2]);
    host_apply_vsync();
    fprintf(stderr, "[kvlo] opciones: filtro %s\n", k_names[v[2]]);
  }
  if (motion_changed) {
    kvlo_set_presentation_fps(v[3] == 0, kvlo_presentation_fps_rate());
    kvlo_reset_lerp();
    host_request_resync();
    host_apply_vsync();
    fprintf(stderr, "[kvlo] opciones: movimiento %s\n", v[3] == 0 ? "suave" : "original");
  }
  // Format and motion share one state file, so a change to either writes both. Screen and filter
  // are saved through host_save_config below instead.
  if (format_changed || motion_changed) {
    bool ok = s_state_path ? kvlo_write_display_state_to(s_state_path, v[0], v[3] == 0)
                           : kvlo_write_display_state(v[0], v[3] == 0);
    if (!ok) fprintf(stderr, "[kvlo] opciones: cannot write mods/preloaded/state.toml\n");
  }
  if (screen_changed || filter_changed) host_save_config();
}

// Rows 1 to 17 of the BG1 tilemap take these rows, so the game's box, drawn for four items,
// stands behind the whole taller menu.
static void stretch_box(void) {
  static const uint8_t k_word[8] = {47, 48, 35, 41, 47, 46, 37, 51}; // "OPCIONES", tile = code - 32
  static const uint8_t k_sources[17] = {18, 19, 20, 21, 22, 23, 24, 19, 20, 21, 22, 23, 24, 19, 20, 25, 26};
  PpuState *ppu = g_ppu;
  // The visible byte alone is not trusted: the title must also stand in the BG3 tilemap at row 3,
  // columns 12 to 19, before any row is copied.
  if (!ppu || g_ram[VISIBLE_AT] != 1) return;
  uint32_t bg3 = (uint32_t)(ppu->regs.bgsc[2] & 0x7C) << 8;
  for (int i = 0; i < 8; i++) {
    // The mask keeps the 10-bit tile number and ignores palette, priority and flip bits.
    if ((ppu->vram[(bg3 + 3 * 32 + 12 + i) & 0x7FFF] & 0x3FF) != k_word[i]) return;
  }
  uint32_t bg1 = (uint32_t)(ppu->regs.bgsc[0] & 0x7C) << 8;
  // Sources are rows 18 to 26 and targets rows 1 to 17, so no copy reads a row that an earlier one
  // has overwritten. Row 1 takes row 18, and row 17 takes row 26.
  for (int row = 1; row <= 17; row++) {
    uint16_t *to = &ppu->vram[(bg1 + row * 32) & 0x7FFF];
    const uint16_t *from = &ppu->vram[(bg1 + k_sources[row - 1] * 32) & 0x7FFF];
    // Once the box is stretched the rows already match, so vram_gen moves only when video RAM
    // really changes.
    if (memcmp(to, from, 64) == 0) continue;
    memcpy(to, from, 64);
    ppu->vram_gen++;
  }
}

void kvlo_options_watch(void) {
  if (!s_installed) return;
  uint8_t *mailbox = g_ram + KVLO_OPTIONS_MAILBOX;
  if (g_ram[COMMIT_AT] == KVLO_OPTIONS_COMMIT) {
    // A commit frame skips the comparison below, because there the player's own choices are what
    // differ from s_copy.
    apply_commit();
  } else if (s_armed && !s_foreign_seen) {
    for (int i = 0; i < VALUES; i++) {
      // Zero bytes are not reported, so work RAM that was merely cleared raises no message.
      if (mailbox[i] == 0 || mailbox[i] == s_copy[i]) continue;
      fprintf(stderr, "[kvlo] opciones: WRAM $7F:%04X changed outside the menu (%02X -> %02X)\n", 0xFFF0 + i, s_copy[i],
              mailbox[i]);
      s_foreign_seen = 1;
      break;
    }
  }
  // Runs on both paths: it replaces out-of-range or foreign bytes with the settings now in force
  // and refreshes s_copy for the next comparison.
  write_mailbox();
  s_armed = 1;
  stretch_box();
}
