// The S-DD1 of board type 8: its registers $4800-$4807, the ROM mapper that banks the
// upper ROM area ($C0-$FF) in 1 MiB blocks and can fold the LoROM area's upper banks, and
// the decompression that the game reaches through ordinary DMA or CPU reads of a source
// address. A DMA transfer is decompressed whole at its first byte into a buffer of the
// transfer's size and then served byte by byte. A CPU-read stream is decoded a chunk at a
// time as the reads reach it, from the input map it started with, so it gives the same
// bytes as a whole decompression while a stream dropped after a few reads costs a few
// reads' work. The record points at the cartridge's ROM and never owns it; it owns every
// output buffer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprocessors/coproc.h"
#include "coprocessors/sdd1_decompress.h"

// Output of one decompression, served from pos.
struct Sdd1Buffer {
  uint8_t *data;
  uint32_t length;
  uint32_t pos;
};

// A general-DMA channel armed for decompression.
struct Sdd1Channel {
  uint8_t armed;
  uint32_t source;
  uint32_t current;
  uint32_t remaining;
  uint8_t decompressed;
  Sdd1Buffer out;
};

enum { SDD1_CHUNK = 4 }; // bytes a CPU-read stream decodes at once (even: whole plane pairs)

// A CPU-read stream: its decoder, the bank registers when it started (its input map), and
// the chunk holding the bytes up to the next one served.
struct Sdd1Stream {
  Sdd1Decoder decoder;
  const uint8_t *rom;
  uint32_t rom_size;
  uint8_t banks[4];
  uint8_t live;
  uint32_t length;  // bytes in the stream (1 to 65536)
  uint32_t pos;     // bytes served
  uint32_t decoded; // bytes decoded; the chunk holds those from decoded - chunk_length
  uint32_t chunk_length;
  uint8_t chunk[SDD1_CHUNK];
};

// The chip's copy of a DMA channel's registers, the source of CPU-path reads.
struct Sdd1Mirror {
  uint32_t address;  // bank << 16 | A-bus address
  uint16_t count;    // 0 means 65536
  uint8_t active;
  Sdd1Stream stream;
};

struct Sdd1State {
  uint8_t r4800;
  uint8_t r4801;
  uint8_t bank[4]; // $4804-$4807, stored as value & $8F
  const uint8_t *rom;
  uint32_t rom_size;
  Sdd1Channel channel[8];
  Sdd1Mirror mirror[8];
};

static bool debug_on(void) {
  static int on = -1;
  if (on < 0) on = getenv("VANTORIX_SDD1_DEBUG") != nullptr;
  return on != 0;
}

static bool mmc_map_trace_on(void) {
  static int on = -1;
  if (on < 0) {
    const char *v = getenv("VANTORIX_MMC_MAP");
    on = v && v[0] && v[0] != '0';
  }
  return on != 0;
}

// Prints one diagnostic line while the counter stays below limit.
#define SDD1_TRACE(counter, limit, ...)                                                                          \
  do {                                                                                                           \
    static int counter;                                                                                          \
    if (debug_on() && counter < (limit)) {                                                                       \
      counter++;                                                                                                 \
      fprintf(stderr, __VA_ARGS__);                                                                              \
    }                                                                                                            \
  } while (0)

static void buffer_release(Sdd1Buffer *b) {
  free(b->data);
  *b = Sdd1Buffer{};
}

Sdd1State *sdd1_new(uint8_t *rom, uint32_t rom_size, uint8_t *, uint32_t) {
  Sdd1State *chip = (Sdd1State *)calloc(1, sizeof(Sdd1State));
  if (!chip) return nullptr;
  chip->rom = rom;
  chip->rom_size = rom ? rom_size : 0;
  return chip;
}

static void release_all(Sdd1State *chip) {
  for (Sdd1Channel &c : chip->channel) buffer_release(&c.out);
  for (Sdd1Mirror &m : chip->mirror) m.stream.live = 0;
}

void sdd1_reset(Sdd1State *chip) {
  if (!chip) return;
  release_all(chip);
  chip->r4800 = 0;
  chip->r4801 = 0;
  for (int i = 0; i < 4; i++) chip->bank[i] = (uint8_t)i;
  for (Sdd1Channel &c : chip->channel) c = Sdd1Channel{};
  for (Sdd1Mirror &m : chip->mirror) m = Sdd1Mirror{};
}

void sdd1_free(Sdd1State *chip) {
  if (!chip) return;
  release_all(chip);
  free(chip);
}

void sdd1_run_until(Sdd1State *, uint64_t) {}

uint8_t sdd1_read(Sdd1State *chip, uint16_t addr) {
  if (!chip || (addr & 8)) return 0;
  switch (addr & 7) {
  case 0: return chip->r4800;
  case 1: return chip->r4801;
  case 4: case 5: case 6: case 7: return chip->bank[addr & 3];
  default: return 0;
  }
}

void sdd1_write(Sdd1State *chip, uint16_t addr, uint8_t value) {
  if (!chip || (addr & 8)) return;
  unsigned reg = addr & 7;
  if (reg <= 1) SDD1_TRACE(lines, 30, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", reg, value, addr);
  switch (reg) {
  case 0: chip->r4800 = value; break;
  case 1:
    chip->r4801 = value;
    for (int i = 0; i < 8; i++) {
      Sdd1Mirror &m = chip->mirror[i];
      if (chip->r4800 & chip->r4801 & (1u << i)) {
        m.active = 1;
      } else if (m.active) {
        m.stream.live = 0;
        m.active = 0;
      }
    }
    break;
  case 4: case 5: case 6: case 7: chip->bank[reg & 3] = value & 0x8F; break;
  default: break;
  }
}

int32_t sdd1_lorom_map(Sdd1State *chip, uint8_t bank, uint16_t addr) {
  if (!chip || !(addr & 0x8000) || (bank & 0x40)) return -1;
  uint32_t b = bank & 0x7F;
  if (b > 0x1F) {
    uint8_t reg = (bank & 0x80) ? chip->bank[3] : chip->bank[1];
    if (reg & 0x80) b &= 0x1F;
  }
  uint32_t offset = (b << 15) | (addr & 0x7FFF);
  return offset < chip->rom_size ? (int32_t)offset : -1;
}

// The ROM offset of an upper-area address under the bank registers banks ($4804-$4807).
static inline uint32_t mmc_offset(const uint8_t banks[4], uint32_t addr24) {
  return ((uint32_t)(banks[(addr24 >> 20) & 3] & 0x0F) << 20) | (addr24 & 0xFFFFF);
}

int32_t sdd1_mmc_map(Sdd1State *chip, uint32_t addr24) {
  if (!chip) return -1;
  uint32_t offset = mmc_offset(chip->bank, addr24);
  if (mmc_map_trace_on()) {
    uint32_t a = addr24 & 0xFFFFFF;
    if ((a >= 0xC20000 && a <= 0xC20FFF) || (a >= 0xC2D000 && a <= 0xC2DFFF) || (a >= 0xCA6000 && a <= 0xCA6FFF))
      fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", a, offset, chip->bank[0],
              chip->bank[1], chip->bank[2], chip->bank[3]);
  }
  return offset < chip->rom_size ? (int32_t)offset : -1;
}

uint8_t sdd1_mmc_read(Sdd1State *chip, uint32_t addr24) {
  int32_t offset = sdd1_mmc_map(chip, addr24);
  uint8_t byte = offset < 0 ? 0 : chip->rom[offset];
  SDD1_TRACE(lines, 50,
             "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X "
             "r4806=%02X r4807=%02X)\n",
             addr24 & 0xFFFFFF,
             ((uint32_t)(chip->bank[(addr24 >> 20) & 3] & 0x0F) << 20) | (addr24 & 0xFFFFF), chip->rom_size,
             offset < 0 ? 0xFF : byte, chip->bank[0], chip->bank[1], chip->bank[2], chip->bank[3]);
  return byte;
}

uint8_t sdd1_mmc_read_checked(Sdd1State *chip, uint32_t addr24) { return chip ? sdd1_mmc_read(chip, addr24) : 0; }

static uint8_t rom_byte_cb(void *context, uint32_t addr24) {
  Sdd1State *chip = (Sdd1State *)context;
  int32_t offset = sdd1_mmc_map(chip, addr24);
  return offset < 0 ? 0 : chip->rom[offset];
}

// Decompresses n bytes (1 to 65536) from source into a new zeroed buffer; false when the
// allocation fails. *end, when given, receives where the input ended.
static bool decompress_into(Sdd1State *chip, uint32_t source, uint32_t n, Sdd1Buffer *out, uint32_t *end) {
  uint8_t *data = (uint8_t *)calloc(n, 1);
  if (!data) return false;
  Sdd1Decoder d;
  sdd1_decoder_start(&d, rom_byte_cb, chip, source, n);
  sdd1_decompress(&d, data);
  if (end) *end = d.byte_ptr;
  buffer_release(out);
  *out = Sdd1Buffer{data, n, 0};
  return true;
}

static void trace_bytes(const char *head, int channel, uint32_t address, uint32_t size, const Sdd1Buffer &b,
                        int *lines, bool with_length) {
  if (!debug_on() || *lines >= 10) return;
  (*lines)++;
  if (with_length) fprintf(stderr, "[%s] ch%d src=%06X size=%u decomp=%u first16: ", head, channel, address, size, b.length);
  else fprintf(stderr, "[%s] ch%d addr=%06X size=%u first16: ", head, channel, address, size);
  uint32_t shown = (with_length ? size : b.length) < 16 ? (with_length ? size : b.length) : 16;
  if (shown > b.length) shown = b.length;
  for (uint32_t i = 0; i < shown; i++) fprintf(stderr, "%02X ", b.data[i]);
  fputc('\n', stderr);
}

void sdd1_dma_reg_snoop(Sdd1State *chip, uint16_t addr, uint8_t value) {
  if (!chip || (addr & 0xFF80) != 0x4300) return;
  Sdd1Mirror &m = chip->mirror[(addr >> 4) & 7];
  unsigned reg = addr & 0xF;
  switch (reg) {
  case 2: m.address = (m.address & 0xFFFF00) | value; break;
  case 3: m.address = (m.address & 0xFF00FF) | (uint32_t)value << 8; break;
  case 4: m.address = (m.address & 0x00FFFF) | (uint32_t)value << 16; break;
  case 5: m.count = (uint16_t)((m.count & 0xFF00) | value); break;
  case 6: m.count = (uint16_t)((m.count & 0x00FF) | value << 8); break;
  default: return;
  }
  SDD1_TRACE(lines, 30, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", (addr >> 4) & 7, addr, value);
}

void sdd1_arm_channel(Sdd1State *chip, int channel, uint32_t source24, uint32_t count) {
  if (!chip || channel < 0 || channel > 7 || !chip->rom_size) return;
  if (!(chip->r4800 & chip->r4801 & (1u << channel))) return;
  Sdd1Channel &c = chip->channel[channel];
  buffer_release(&c.out);
  c.armed = 1;
  c.source = c.current = source24 & 0xFFFFFF;
  c.remaining = count ? count : 65536;
  c.decompressed = 0;
}

int sdd1_channel_active(Sdd1State *chip, int channel) {
  if (!chip || channel < 0 || channel > 7) return 0;
  const Sdd1Channel &c = chip->channel[channel];
  return c.armed && c.remaining;
}

static void disarm(Sdd1State *chip, int channel) {
  chip->channel[channel].armed = 0;
  chip->r4801 &= (uint8_t)~(1u << channel);
}

uint8_t sdd1_dma_decompress(Sdd1State *chip, int channel) {
  if (!sdd1_channel_active(chip, channel)) return 0;
  Sdd1Channel &c = chip->channel[channel];
  if (!c.decompressed) {
    uint32_t n = c.remaining < 65536 ? c.remaining : 65536;
    uint32_t end;
    if (!decompress_into(chip, c.current, n, &c.out, &end)) {
      disarm(chip, channel);
      return 0;
    }
    static int lines;
    trace_bytes("SDD1_DECOMP", channel, c.current, c.remaining, c.out, &lines, true);
    c.decompressed = 1;
    c.current = end;
  }
  uint8_t byte = c.out.pos < c.out.length ? c.out.data[c.out.pos++] : 0;
  if (--c.remaining == 0) disarm(chip, channel);
  return byte;
}

static uint8_t stream_byte_cb(void *context, uint32_t addr24) {
  const Sdd1Stream *st = (const Sdd1Stream *)context;
  uint32_t offset = mmc_offset(st->banks, addr24);
  return offset < st->rom_size ? st->rom[offset] : 0;
}

// Starts m's stream of n bytes at its address, read through the present bank registers.
static void stream_start(Sdd1State *chip, Sdd1Mirror &m, uint32_t n) {
  Sdd1Stream &st = m.stream;
  st.rom = chip->rom;
  st.rom_size = chip->rom_size;
  memcpy(st.banks, chip->bank, sizeof st.banks);
  st.length = n;
  st.pos = st.decoded = st.chunk_length = 0;
  st.live = 1;
  sdd1_decoder_start(&st.decoder, stream_byte_cb, &st, m.address, n);
}

// The stream's next byte, decoding the next chunk when the reads have reached it.
static uint8_t stream_next(Sdd1Stream &st) {
  if (st.pos == st.decoded) {
    uint32_t n = st.length - st.decoded < (uint32_t)SDD1_CHUNK ? st.length - st.decoded : (uint32_t)SDD1_CHUNK;
    st.decoder.length = (uint16_t)n;
    sdd1_decompress(&st.decoder, st.chunk);
    st.chunk_length = n;
    st.decoded += n;
  }
  return st.chunk[st.pos++ - (st.decoded - st.chunk_length)];
}

bool sdd1_cpu_read_decompress(Sdd1State *chip, uint32_t addr24, uint8_t *out) {
  if (!chip || !out) return false;
  uint8_t enabled = chip->r4800 & chip->r4801;
  SDD1_TRACE(lines, 20, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", addr24, enabled,
             chip->r4800, chip->r4801);
  if (!enabled || !chip->rom_size) return false;
  for (int i = 0; i < 8; i++) {
    Sdd1Mirror &m = chip->mirror[i];
    if (!(enabled & (1u << i)) || m.address != (addr24 & 0xFFFFFF)) continue;
    Sdd1Stream &st = m.stream;
    bool starting = !st.live;
    if (starting) stream_start(chip, m, m.count ? m.count : 65536);
    *out = stream_next(st);
    if (starting) {
      static int decomp_lines;
      Sdd1Buffer first{st.chunk, st.chunk_length, 0};
      trace_bytes("SDD1_CPU_DECOMP", i, m.address, st.length, first, &decomp_lines, false);
    }
    if (st.pos >= st.length) {
      st.live = 0;
      m.active = 0;
      chip->r4801 &= (uint8_t)~(1u << i);
    }
    return true;
  }
  return false;
}

void sdd1_serialize(Sdd1State *chip, StateSerializer *s) {
  if (!chip || !s) return;
  s->transfer(s, &chip->r4800, 1);
  s->transfer(s, &chip->r4801, 1);
  s->transfer(s, chip->bank, 4);
  for (Sdd1Channel &c : chip->channel) {
    uint8_t b[14];
    b[0] = c.armed;
    le_put32(b + 1, c.source);
    le_put32(b + 5, c.current);
    le_put32(b + 9, c.remaining);
    b[13] = c.decompressed;
    s->transfer(s, b, sizeof b);
    c.armed = b[0] != 0;
    c.source = le_get32(b + 1) & 0xFFFFFF;
    c.current = le_get32(b + 5) & 0xFFFFFF;
    c.remaining = le_get32(b + 9);
    if (c.remaining > 65536) c.remaining = 65536;
    c.decompressed = b[13] != 0;
  }
  for (uint8_t &b : chip->bank) b &= 0x8F;
}

// Per mirror: address (4), count (2), active (1), a stream under way (1), its read position (4).
enum { SDD1_MIRROR_BYTES = 12 };

void sdd1_serialize_cpu_path(Sdd1State *chip, StateSerializer *s) {
  if (!chip || !s || !coproc_tagged_block(s, "VXD1")) return;
  uint8_t block[8 * SDD1_MIRROR_BYTES];
  for (int i = 0; i < 8; i++) {
    const Sdd1Mirror &m = chip->mirror[i];
    uint8_t *b = block + i * SDD1_MIRROR_BYTES;
    le_put32(b, m.address);
    le_put16(b + 4, m.count);
    b[6] = m.active;
    b[7] = m.stream.live;
    le_put32(b + 8, m.stream.live ? m.stream.pos : 0);
  }
  s->transfer(s, block, sizeof block);
  for (int i = 0; i < 8; i++) {
    Sdd1Mirror &m = chip->mirror[i];
    const uint8_t *b = block + i * SDD1_MIRROR_BYTES;
    uint32_t address = le_get32(b) & 0xFFFFFF;
    uint16_t count = le_get16(b + 4);
    bool has_buffer = b[7] != 0;
    uint32_t pos = le_get32(b + 8);
    uint32_t n = count ? count : 65536;
    const Sdd1Stream &st = m.stream;
    bool same = m.address == address && m.count == count && st.live == has_buffer &&
                (!has_buffer || (st.length == n && st.pos == pos));
    m.active = b[6] != 0;
    if (same) continue;
    m.address = address;
    m.count = count;
    m.stream.live = 0;
    if (has_buffer && pos < n && chip->rom_size) {
      stream_start(chip, m, n);
      while (m.stream.pos < pos) stream_next(m.stream);
    }
  }
}
