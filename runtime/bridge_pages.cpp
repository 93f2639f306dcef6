// The page map through which the bridge's 65816 core reaches plain memory itself: the ROM
// pages of static boards and all of work RAM for reads, and while work-RAM writes are
// stored directly, all of work RAM for writes. Reads of the low mirror are watched, for
// the cache of volatile reads; S-DD1 boards, which watch banks $7E/$7F, keep those two
// banks on the callbacks. A map is rebuilt only when the machine behind it changes.
#include <string.h>

#include "console/cart.h"
#include "console/cpu65816.h"
#include "console/outcalls.h"
#include "console/snes.h"
#include "runtime/bridge.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"

namespace {

struct MapKey {
  const CpuState *state;
  const uint8_t *wram;
  const CartState *cart;
  int type;
  uint32_t rom_serial;
  bool operator==(const MapKey &o) const {
    return state == o.state && wram == o.wram && cart == o.cart && type == o.type && rom_serial == o.rom_serial;
  }
};

struct BuiltMap {
  bool built;
  MapKey key;
  CpuPageMap map;
};

BuiltMap s_reads, s_all; // without and with write pages
uint32_t s_no_cart_access; // the last-access record when no cartridge is loaded

void build(BuiltMap *b, CpuState *st, const MapKey &key, bool writes) {
  CpuPageMap *m = &b->map;
  memset(m, 0, sizeof *m);
  CartState *cart = g_snes ? g_snes->cart : nullptr;
  bool sdd1 = cart && cart->type == CART_SDD1;
  for (uint32_t page = 0; page < 4096; page++) {
    uint32_t bank = page >> 4, p = page & 15;
    if (const uint8_t *rom = g_rom_pages[page]) {
      m->read[page] = rom;
      m->cycles[page] = bank & 0x80 ? CPU_PAGE_MEMSEL : 8;
    } else if ((bank & 0xFE) == 0x7E && !sdd1) {
      uint8_t *w = st->wram + ((bank & 1) << 16 | p << 12);
      m->read[page] = w;
      if (writes) m->write[page] = w;
      m->cycles[page] = 8;
    } else if (!(bank & 0x40) && p < 2) {
      m->read[page] = st->wram + (p << 12);
      if (writes) m->write[page] = st->wram + (p << 12);
      m->cycles[page] = 8;
      m->watched[page] = 1;
    }
  }
  m->read_watched = ibr_bus_volatile_read;
  m->memsel = &g_memsel_latch;
  m->transfers = &g_ibr_step_transfers;
  m->bus_cycles = &g_ibr_step_bus_cycles;
  m->writes = &g_ibr_bus_writes;
  m->last_access = cart ? &cart->last_access : &s_no_cart_access;
  m->open_bus = &st->open_bus;
  m->written_base = st->wram;
  m->written = kvlo_hook_wram_write;
  b->key = key;
  b->built = true;
}

} // namespace

const CpuPageMap *ibr_page_map(CpuState *st, bool writes) {
  if (!st->wram) return nullptr;
  CartState *cart = g_snes ? g_snes->cart : nullptr;
  MapKey key = {st, st->wram, cart, cart ? (int)cart->type : -1, g_rom_pages_serial};
  BuiltMap *b = writes ? &s_all : &s_reads;
  if (!b->built || !(b->key == key)) build(b, st, key, writes);
  return &b->map;
}
