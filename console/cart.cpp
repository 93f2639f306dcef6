// Cartridge loading and life cycle: snes_load scores the header candidates, picks the
// board, strips a copier header, mirrors the image to a power of two and sizes the
// battery RAM; cart_load swaps in the new ROM, SRAM and chip only once every allocation
// has succeeded, so a failed load leaves the previous cartridge as it was.
#include "console/cart.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/cart_header.h"
#include "console/outcalls.h"
#include "console/snes.h"
#include "coprocessors/coproc.h"

static const uint32_t KIB = 1024;

CartState *cart_create(SnesState *snes) {
  CartState *cart = (CartState *)calloc(1, sizeof(CartState));
  if (!cart) return nullptr;
  cart->system = snes;
  cart->clock = snes ? &snes->master_cycles : nullptr;
  return cart;
}

static void free_chips(CartState *cart) {
  superfx_free(cart->superfx);
  cx4_free(cart->cx4);
  dsp1_free(cart->dsp1);
  sa1_free(cart->sa1);
  sdd1_free(cart->sdd1);
  cart->superfx = nullptr;
  cart->cx4 = nullptr;
  cart->dsp1 = nullptr;
  cart->sa1 = nullptr;
  cart->sdd1 = nullptr;
}

// A reset leaves each chip's time mark unset; the catch-up to the present clock then sets
// it there, so the next catch-up runs only what follows the reset.
void cart_reset(CartState *cart) {
  if (!cart) return;
  if (cart->superfx) superfx_reset(cart->superfx);
  if (cart->cx4) cx4_reset(cart->cx4);
  if (cart->dsp1) dsp1_reset(cart->dsp1);
  if (cart->sa1) sa1_reset(cart->sa1);
  if (cart->sdd1) sdd1_reset(cart->sdd1);
  cart_catch_up(cart, cart->clock ? *cart->clock : 0);
}

// The most battery RAM each board's windows can reach.
static uint32_t cart_sram_limit(CartType type) {
  switch (type) {
  case CART_SUPERFX: return 256 * KIB;
  case CART_SA1: return 256 * KIB;
  case CART_DSP1_HIROM: return 8 * KIB;
  default: return 512 * KIB;
  }
}

bool cart_load(CartState *cart, CartType type, const uint8_t *rom, uint32_t size,
               uint32_t sram_size) {
  uint8_t *new_rom = nullptr;
  uint8_t *new_sram = nullptr;
  if (size) {
    new_rom = (uint8_t *)malloc(size);
    if (!new_rom) return false;
    memcpy(new_rom, rom, size);
  }
  if (sram_size) {
    new_sram = (uint8_t *)calloc(1, sram_size);
    if (!new_sram) {
      free(new_rom);
      return false;
    }
  }
  free_chips(cart);
  free(cart->rom);
  free(cart->sram);
  cart->type = type;
  cart->rom = new_rom;
  cart->rom_size = size;
  cart->loaded_length = size;
  cart->sram = new_sram;
  cart->sram_size = sram_size;
  switch (type) {
  case CART_CX4:
    cart->cx4 = cx4_new(cart->rom, size, cart->sram, sram_size);
    if (cart->cx4) cx4_load_firmware(cart->cx4, nullptr);
    break;
  case CART_SUPERFX: cart->superfx = superfx_new(cart->rom, size, cart->sram, sram_size); break;
  case CART_DSP1_LOROM:
  case CART_DSP1_HIROM:
    cart->dsp1 = dsp1_new();
    if (cart->dsp1) dsp1_find_firmware(cart->dsp1, nullptr);
    break;
  case CART_SA1: cart->sa1 = sa1_new(cart->rom, size, cart->sram, sram_size); break;
  case CART_SDD1: cart->sdd1 = sdd1_new(cart->rom, size, cart->sram, sram_size); break;
  default: break;
  }
  return true;
}

void cart_set_clock_ptr(CartState *cart, uint64_t *clock) { cart->clock = clock; }

__attribute__((noinline)) static void sa1_catch_up(CartState *cart, uint64_t time) {
  sa1_note_snes_access(cart->sa1, cart->last_access);
  sa1_run_until(cart->sa1, time);
}

// Each board has at most the one chip of its type (cart_load makes it), so the type picks
// the chip to run; each case ends in one call (the SA-1 out of line).
void cart_catch_up(CartState *cart, uint64_t time) {
  if (!cart) return;
  switch (cart->type) {
  case CART_SUPERFX:
    if (cart->superfx) superfx_run_until(cart->superfx, time);
    break;
  case CART_CX4:
    if (cart->cx4) cx4_run_until(cart->cx4, time);
    break;
  case CART_DSP1_LOROM:
  case CART_DSP1_HIROM:
    if (cart->dsp1) dsp1_run_until(cart->dsp1, time);
    break;
  case CART_SDD1:
    if (cart->sdd1) sdd1_run_until(cart->sdd1, time);
    break;
  case CART_SA1:
    if (cart->sa1) sa1_catch_up(cart, time);
    break;
  default: break;
  }
}

void cart_serialize(CartState *cart, StateSerializer *s) {
  if (cart->sram && cart->sram_size) s->transfer(s, cart->sram, cart->sram_size);
  if (cart->superfx && snes_state_version() > 8) superfx_serialize(cart->superfx, s);
  if (cart->cx4) cx4_serialize(cart->cx4, s);
  if (cart->dsp1) dsp1_serialize(cart->dsp1, s);
  if (cart->sdd1) sdd1_serialize(cart->sdd1, s);
  if (cart->sa1) {
    s->transfer(s, &cart->last_access, 4);
    sa1_serialize(cart->sa1, s);
  }
}

static bool is_sdd1_title(const RomHeaderInfo *h) {
  return strncmp(h->title, "STAR OCEAN", 10) == 0 ||
         strncmp(h->title, "STREET FIGHTER ALPHA2", 21) == 0 ||
         strncmp(h->title, "STREET FIGHTER ZERO2", 20) == 0 ||
         (h->chip_high == 4 && (h->chip_low == 3 || h->chip_low == 5) && h->maker == 0x33);
}

static char s_load_failure[96];

const char *snes_load_failure(void) { return s_load_failure; }

// The reason of a refused image: kept for snes_load_failure and printed after "Failed to load
// rom: ".
static bool refuse(const char *format, ...) __attribute__((format(printf, 1, 2)));
static bool refuse(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(s_load_failure, sizeof s_load_failure, format, args);
  va_end(args);
  printf("Failed to load rom: %s\n", s_load_failure);
  return false;
}

// Decides the board from the winning header; false (with the message printed) for a DSP
// layout no board supports.
static bool board_type(const RomHeaderInfo *h, CartType *out) {
  uint8_t map = (uint8_t)(h->map_high << 4 | h->map_low);
  CartType type = (CartType)h->board;
  switch (h->chip_high) {
  case 0:
    if (h->chip_low == 3 || h->chip_low == 5) {
      if (map == 0x20 && h->chip_low == 3) {
        type = CART_DSP1_LOROM;
      } else if (map == 0x31 && h->chip_low == 5) {
        type = CART_DSP1_HIROM;
      } else {
        return refuse("unsupported NEC DSP board (map=%x, cartridge type=%02x)", map, h->chip_low);
      }
    }
    break;
  case 1: type = CART_SUPERFX; break;
  case 3: type = CART_SA1; break;
  case 15:
    if (h->sub_type == 0x10) {
      type = CART_CX4;
    } else {
      printf("Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) — its register "
             "window is unbacked; expect off-rails reads.\n",
             h->sub_type);
    }
    break;
  default: break;
  }
  if (is_sdd1_title(h)) type = CART_SDD1;
  *out = type;
  return true;
}

static uint32_t sram_size_for(CartType type, const RomHeaderInfo *h) {
  uint32_t header = h->sram_size;
  switch (type) {
  case CART_SUPERFX:
    if (h->kind == 3 && h->expansion_ram_size >= 1025 && h->expansion_ram_size <= 262144)
      return h->expansion_ram_size;
    return header > 1024 ? header : 65536;
  case CART_CX4: return mods_cart_ram_size();
  case CART_DSP1_LOROM:
  case CART_DSP1_HIROM:
  case CART_SA1:
  case CART_SDD1: return header > 1024 ? header : mods_cart_ram_size();
  default:
    if (h->chip_low == 0) return mods_cart_ram_size();
    return header ? header : mods_cart_ram_size();
  }
}

// Fills [length, size) by repeating the image's trailing power-of-two pieces, smallest
// first, so that a 1.5 MB image becomes 2 MB with its last 512 KB repeated.
static void mirror_rom(uint8_t *buf, uint32_t length, uint32_t size) {
  uint64_t l = length;
  for (uint64_t p = 1; l < size; p <<= 1) {
    if (l & p) {
      memcpy(buf + l, buf + l - p, p);
      l += p;
    }
  }
}

bool snes_load(SnesState *snes, const uint8_t *image, uint32_t length) {
  s_load_failure[0] = '\0';
  if (length < CART_ROM_MIN) return refuse("rom too small (%u bytes, at least %u)", length, (unsigned)CART_ROM_MIN);
  static const uint32_t where[4] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};
  static const uint32_t needs[4] = {0, 0x8200, 0x10000, 0x10200};
  RomHeaderInfo cand[4];
  for (int i = 0; i < 4; i++) {
    if (length >= needs[i]) {
      cart_header_parse(image, length, where[i], &cand[i]);
    } else {
      memset(&cand[i], 0, sizeof cand[i]);
      cand[i].score = -50;
    }
  }
  int best = 0;
  int best_score = cand[0].score < 0 ? 0 : cand[0].score;
  for (int i = 1; i < 4; i++) {
    if (cand[i].score > best_score) {
      best = i;
      best_score = cand[i].score;
    }
  }
  uint32_t n = length;
  if (best == 1 || best == 3) {
    image += 512;
    n -= 512;
  }
  const RomHeaderInfo *h = &cand[best];
  CartType type;
  if (!board_type(h, &type)) return false;
  printf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", h->title,
         h->chip_high, h->chip_low, h->maker, type);
  if (n > CART_ROM_MAX) return refuse("rom too large (%u bytes)", n);
  uint64_t size = CART_ROM_MIN;
  while (size < n) size <<= 1;
  uint32_t sram = sram_size_for(type, h);
  uint32_t limit = cart_sram_limit(type);
  if (sram > limit) sram = limit;

  uint8_t *buf = (uint8_t *)malloc(size);
  if (!buf) return refuse("out of memory (%u bytes)", (uint32_t)size);
  memcpy(buf, image, n);
  mirror_rom(buf, n, (uint32_t)size);
  bool ok = cart_load(snes->cart, type, buf, (uint32_t)size, sram);
  free(buf);
  if (!ok) return refuse("out of memory (%u bytes)", (uint32_t)size);
  snes->cart->loaded_length = n;
  return true;
}
