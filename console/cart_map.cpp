// The cartridge's side of the system bus: each board's ROM map, its SRAM windows and the
// windows of its coprocessor. Offsets into ROM and SRAM are always masked to the buffer
// (both are powers of two), so no guest address reaches outside them. Coprocessor boards
// catch their chip up before every access; reads nothing answers give 0.
#include "console/cart.h"
#include "coprocessors/coproc.h"

// The upper half of every bank is ROM area, and banks with bit 6 set ($40-$7F, $C0-$FF) are ROM
// area throughout.
static inline bool in_rom_area(uint8_t bank, uint16_t offset) {
  return offset >= 0x8000 || (bank & 0x40);
}

static inline bool bank_low(uint8_t bank) { return !(bank & 0x40); }

// Each bank supplies 32 KB; bank bit 7 and offset bit 15 drop out, so $81:8123 and $01:8123 both
// give 1 * 32768 + $123 = $8123.
static inline uint32_t lorom_offset(uint8_t bank, uint16_t offset) {
  return (uint32_t)(bank & 0x7F) * 32768 + (offset & 0x7FFF);
}

// The mask repeats a smaller image: with 1 MB of ROM, offset $108000 becomes $8000. Callers rule
// out a null ROM first.
static uint8_t *rom_at(CartState *cart, uint32_t offset) {
  return cart->rom + (offset & (cart->rom_size - 1));
}

// Gives a pointer into ROM, or null where RAM, a chip register or nothing answers. It neither
// catches a chip up nor reads one, and a SuperFX board gets null for every address.
uint8_t *cart_rom_ptr(CartState *cart, uint8_t bank, uint16_t offset) {
  if (!cart || !cart->rom || !cart->rom_size) return nullptr;
  if (cart->type == CART_SA1) return cart->sa1 ? sa1_map_ptr(cart->sa1, bank, offset) : nullptr;
  if (bank == 0x7E || bank == 0x7F) return nullptr;
  switch (cart->type) {
  case CART_LOROM:
    // Without battery RAM these lower halves fall through and show ROM instead.
    if (cart->sram && (bank & 0x7F) >= 0x70 && offset < 0x8000) return nullptr;
    [[fallthrough]];
  case CART_DSP1_LOROM:
    // Plain LoROM passes through here too, but unchanged: the only window matched for it,
    // $6000-$7FFF of banks with bits 5 and 6 clear, is no ROM area anyway.
    if (cart_dsp1_port(cart, bank, offset) >= 0) return nullptr;
    [[fallthrough]];
  case CART_CX4:
    return in_rom_area(bank, offset) ? rom_at(cart, lorom_offset(bank, offset)) : nullptr;
  case CART_HIROM:
  case CART_DSP1_HIROM:
    // Banks supply 64 KB each, so $C1:2345 is ROM offset $12345, and $01:8000 shows the same byte
    // as $C1:8000.
    return in_rom_area(bank, offset) ? rom_at(cart, (uint32_t)(bank & 0x3F) * 65536 + offset)
                                     : nullptr;
  case CART_SDD1: {
    if (bank >= 0xC0) {
      int32_t m = sdd1_mmc_map(cart->sdd1, (uint32_t)bank << 16 | offset);
      return m < 0 ? nullptr : rom_at(cart, (uint32_t)m);
    }
    // The chip's registers are excluded before its own map is asked for a ROM offset.
    if (bank_low(bank) && offset >= 0x4800 && offset <= 0x4807) return nullptr;
    int32_t m = sdd1_lorom_map(cart->sdd1, bank, offset);
    // A negative result means the chip does not place this address, and the plain LoROM layout
    // decides.
    if (m >= 0) return rom_at(cart, (uint32_t)m);
    return in_rom_area(bank, offset) ? rom_at(cart, lorom_offset(bank, offset)) : nullptr;
  }
  default: return nullptr;
  }
}

static uint8_t rom_read(CartState *cart, uint8_t bank, uint16_t offset) {
  uint8_t *p = cart_rom_ptr(cart, bank, offset);
  return p ? *p : 0;
}

static uint8_t *lorom_sram(CartState *cart, uint8_t bank, uint16_t offset) {
  if (!cart->sram || offset >= 0x8000) return nullptr;
  // $7E and $7F are left out as work RAM, while $FE and $FF count as SRAM. The low four bank bits
  // pick a 32 KB step: $71:0010 is $8010, which an 8 KB SRAM wraps to $0010.
  if (!((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0)) return nullptr;
  return cart->sram + (((uint32_t)(bank & 0x0F) * 32768 + offset) & (cart->sram_size - 1));
}

// Each bank shows one 8 KB page: $21:6004 is $21 * 8192 + 4 = $42004, which wraps to 4 in an 8 KB
// SRAM.
static uint8_t *hirom_sram(CartState *cart, uint8_t bank, uint16_t offset) {
  if (!cart->sram || !bank_low(bank) || offset < 0x6000 || offset >= 0x8000) return nullptr;
  return cart->sram +
         (((uint32_t)(bank & 0x3F) * 8192 + (offset & 0x1FFF)) & (cart->sram_size - 1));
}

// DSP-1 boards: banks $20-$3F/$A0-$BF, $6000-$7FFF hold 8 KB of SRAM.
static uint8_t *dsp1_sram(CartState *cart, uint8_t bank, uint16_t offset) {
  if (!cart->sram || (bank & 0x60) != 0x20 || offset < 0x6000 || offset >= 0x8000)
    return nullptr;
  // The bank takes no part in the offset, so all these banks show the same bytes.
  return cart->sram + ((offset & 0x1FFF) & (cart->sram_size - 1));
}


static inline bool chip_window(uint8_t bank, uint16_t offset) {
  return bank_low(bank) && offset >= 0x6000 && offset < 0x8000;
}

// SuperFX RAM and ROM go through the chip when it exists, else straight to the buffers.
static uint8_t fx_ram_read(CartState *cart, uint32_t offset) {
  if (cart->superfx) return superfx_ram_read(cart->superfx, offset, 0);
  return cart->sram && cart->sram_size ? cart->sram[offset % cart->sram_size] : 0;
}

static void fx_ram_write(CartState *cart, uint32_t offset, uint8_t value) {
  if (cart->superfx) superfx_ram_write(cart->superfx, offset, value);
  else if (cart->sram && cart->sram_size) cart->sram[offset % cart->sram_size] = value;
}

static uint8_t fx_rom_read(CartState *cart, uint32_t offset) {
  if (cart->superfx) return superfx_rom_read(cart->superfx, offset);
  return cart->rom ? *rom_at(cart, offset) : 0;
}

// Ignoring bits 0 and 7 matches $70, $71, $F0 and $F1.
static inline bool fx_ram_bank(uint8_t bank) { return (bank & 0x7E) == 0x70; }

static inline void catch_up(CartState *cart) {
  cart_catch_up(cart, cart->clock ? *cart->clock : 0);
}

// The order of the tests matters: chip windows come first, then SRAM, then ROM, because the LoROM
// ROM area also covers the lower halves of banks where SRAM or a DSP port answers.
uint8_t cart_read(CartState *cart, uint8_t bank, uint16_t offset) {
  if (!cart) return 0;
  uint8_t *p;
  switch (cart->type) {
  case CART_LOROM:
    if ((p = lorom_sram(cart, bank, offset))) return *p;
    return rom_read(cart, bank, offset);
  case CART_HIROM:
    if ((p = hirom_sram(cart, bank, offset))) return *p;
    return rom_read(cart, bank, offset);
  case CART_SUPERFX:
    if (bank_low(bank) && offset >= 0x3000 && offset < 0x3300)
      return superfx_read(cart->superfx, offset);
    // This must precede the bit 6 test below, which would take the RAM banks for ROM.
    if (fx_ram_bank(bank)) return fx_ram_read(cart, (uint32_t)(bank & 1) * 65536 + offset);
    // The window shows the first 8 KB of the same RAM, whatever the bank.
    if (chip_window(bank, offset)) return fx_ram_read(cart, offset & 0x1FFF);
    if (bank & 0x40) return fx_rom_read(cart, (uint32_t)(bank & 0x3F) * 65536 + offset);
    if (offset >= 0x8000) return fx_rom_read(cart, lorom_offset(bank, offset));
    return 0;
  case CART_CX4:
    catch_up(cart);
    if (chip_window(bank, offset)) return cx4_read(cart->cx4, offset);
    // While the chip is busy, $FFC0-$FFFF of banks $00 and $80 come from it, not from ROM.
    if ((bank & 0x7F) == 0 && offset >= 0xFFC0 && cx4_busy(cart->cx4))
      return cx4_read_vector(cart->cx4, offset);
    if ((p = lorom_sram(cart, bank, offset))) return *p;
    return rom_read(cart, bank, offset);
  case CART_DSP1_LOROM:
  case CART_DSP1_HIROM: {
    catch_up(cart);
    int port;
    if ((port = cart_dsp1_port(cart, bank, offset)) >= 0) return dsp1_read(cart->dsp1, port);
    if ((p = dsp1_sram(cart, bank, offset))) return *p;
    if (cart->type == CART_DSP1_LOROM && (p = lorom_sram(cart, bank, offset))) return *p;
    return rom_read(cart, bank, offset);
  }
  case CART_SA1:
    catch_up(cart);
    return sa1_read(cart->sa1, bank, offset, 0xFF);
  case CART_SDD1: {
    catch_up(cart);
    if (bank_low(bank) && offset >= 0x4800 && offset <= 0x4807)
      return sdd1_read(cart->sdd1, offset);
    if (bank >= 0xC0) {
      uint32_t addr = (uint32_t)bank << 16 | offset;
      uint8_t byte;
      // Only upper halves can return decompressed data; when the chip supplies no byte, the read
      // goes on to the mapped ROM.
      if (offset >= 0x8000 && sdd1_cpu_read_decompress(cart->sdd1, addr, &byte)) return byte;
      return sdd1_mmc_read_checked(cart->sdd1, addr);
    }
    if ((p = lorom_sram(cart, bank, offset))) return *p;
    return rom_read(cart, bank, offset);
  }
  default: return 0;
  }
}

// Cases that store into SRAM leave its address in p for the shared store at the end; those handled
// by a chip return early.
void cart_write(CartState *cart, uint8_t bank, uint16_t offset, uint8_t value) {
  if (!cart) return;
  uint8_t *p = nullptr;
  switch (cart->type) {
  case CART_LOROM: p = lorom_sram(cart, bank, offset); break;
  case CART_HIROM: p = hirom_sram(cart, bank, offset); break;
  case CART_SUPERFX:
    if (bank_low(bank) && offset >= 0x3000 && offset < 0x3300)
      superfx_write(cart->superfx, offset, value);
    else if (fx_ram_bank(bank)) fx_ram_write(cart, (uint32_t)(bank & 1) * 65536 + offset, value);
    else if (chip_window(bank, offset)) fx_ram_write(cart, offset & 0x1FFF, value);
    return;
  case CART_CX4:
    // The chip first runs up to the present, so that it does not see the new value too early.
    catch_up(cart);
    if (chip_window(bank, offset)) {
      cx4_write(cart->cx4, offset, value);
      return;
    }
    p = lorom_sram(cart, bank, offset);
    break;
  case CART_DSP1_LOROM:
  case CART_DSP1_HIROM:
    catch_up(cart);
    if (int port = cart_dsp1_port(cart, bank, offset); port >= 0) {
      dsp1_write(cart->dsp1, port, value);
      return;
    }
    p = dsp1_sram(cart, bank, offset);
    // The 8 KB window has priority; only the LoROM board also has the SRAM banks from $70 up.
    if (!p && cart->type == CART_DSP1_LOROM) p = lorom_sram(cart, bank, offset);
    break;
  case CART_SA1:
    catch_up(cart);
    sa1_write(cart->sa1, bank, offset, value);
    return;
  case CART_SDD1:
    catch_up(cart);
    if (bank_low(bank) && offset >= 0x4800 && offset <= 0x4807) {
      sdd1_write(cart->sdd1, offset, value);
      return;
    }
    p = lorom_sram(cart, bank, offset);
    break;
  default: return;
  }
  // A null p means ROM or an unmapped address, and the write is dropped.
  if (p) *p = value;
}
