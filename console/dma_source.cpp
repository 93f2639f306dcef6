// Direct reads for the A-bus side of DMA and HDMA. Only memory that reads the same as
// snes_read with no side effect is handed out: work RAM, its low mirror, the ROM of plain
// LoROM and HiROM boards, and the SuperFX board's ROM and RAM (what the SNES sees of them,
// the GSU's vectors or zero while the chip owns them). The I/O area of the low banks and
// every other board stay on the bus.
#include "console/dma_source.h"

#include "console/cart.h"
#include "console/snes.h"
#include "coprocessors/coproc.h"

static const uint8_t *superfx_ptr(SuperFxState *fx, uint8_t bank, uint16_t address) {
  if ((bank & 0x7E) == 0x70) return superfx_ram_page(fx, (uint32_t)(bank & 1) * 65536 + address);
  if (!(bank & 0x40) && address >= 0x6000 && address < 0x8000) return superfx_ram_page(fx, address & 0x1FFF);
  if (bank & 0x40) return superfx_rom_page(fx, (uint32_t)(bank & 0x3F) * 65536 + address);
  if (address >= 0x8000) return superfx_rom_page(fx, (uint32_t)(bank & 0x7F) * 32768 + (address & 0x7FFF));
  return nullptr;
}

const uint8_t *dma_source_ptr(SnesState *snes, uint8_t bank, uint16_t address) {
  if ((bank & 0xFE) == 0x7E) return snes->ram + ((uint32_t)(bank & 1) << 16 | address);
  bool low = !(bank & 0x40) && address < 0x8000;
  if (low && address < 0x2000) return snes->ram + address;
  if (low && address < 0x6000) return nullptr;
  CartState *cart = snes->cart;
  if (!cart) return nullptr;
  switch (cart->type) {
  case CART_LOROM:
  case CART_HIROM: return low ? nullptr : cart_rom_ptr(cart, bank, address);
  case CART_SUPERFX: return cart->superfx ? superfx_ptr(cart->superfx, bank, address) : nullptr;
  default: return nullptr;
  }
}
