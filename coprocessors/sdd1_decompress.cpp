// The S-DD1 decompressor. Each decoded bit picks a bitplane and a context from the bits
// decoded before, takes the context's evolution state, and draws the next raw bit from the
// bit generator of that state's code number; a generator refills its run from the input's
// Golomb code when it is empty. With VANTORIX_SDD1_DEBUG set every bit is traced on stderr
// by the plain per-bit decoder; without it the whole-buffer call runs on an input window
// and table-read codewords, a bit in the middle of a run costs a few table lookups, and
// stretches where every plane repeats its MPS are written a byte at a time.
#include "coprocessors/sdd1_decompress.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The 33-state evolution table: per state its code number and the states that follow a
// run that ends with an MPS and one that ends with an LPS.
static constexpr uint8_t kEvolution[33][3] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

// The tables the decoder runs on. A context's packed value carries its state's code
// number above its state and MPS, so the bit generator is found without a lookup; next[0]
// and next[1] give the packed value after a run that ends in an MPS or in an LPS (which
// flips the MPS in states 0 and 1), indexed by state << 1 | MPS. The run-count table:
// entry i (i >= 1, highest set bit k) is the low k bits of NOT i in reverse order.
static constexpr uint16_t packed(int state, int mps) { return (uint16_t)(kEvolution[state][0] << 8 | state << 1 | mps); }
struct Tables {
  uint16_t next[2][66];
  uint8_t run_count[256];
  constexpr Tables() : next{}, run_count{} {
    for (int v = 0; v < 66; v++) {
      int state = v >> 1, mps = v & 1;
      next[0][v] = packed(kEvolution[state][1], mps);
      next[1][v] = packed(kEvolution[state][2], state < 2 ? mps ^ 1 : mps);
    }
    for (int i = 1; i < 256; i++) {
      int k = 7;
      while (!(i >> k & 1)) k--;
      int r = 0;
      for (int b = 0; b < k; b++) r |= ((~i >> b) & 1) << (k - 1 - b);
      run_count[i] = (uint8_t)r;
    }
  }
};
static constexpr Tables kT;

// Context bits by contextBitsInfo: ((p & high) >> 5) | (p & low).
static constexpr uint16_t kContextHigh[4] = {0x1C0, 0x180, 0x0C0, 0x180};
static constexpr uint16_t kContextLow[4] = {1, 1, 1, 3};

static bool debug_on(void) {
  static int on = -1;
  if (on < 0) on = getenv("VANTORIX_SDD1_DEBUG") != nullptr;
  return on != 0;
}

void sdd1_decoder_start(Sdd1Decoder *d, Sdd1ByteFn read, void *context, uint32_t addr24, uint32_t length) {
  memset(d, 0, sizeof *d);
  d->read = read;
  d->context = context;
  d->byte_ptr = addr24 & 0xFFFFFF;
  d->bit_count = 4;
  uint8_t header = read(context, d->byte_ptr);
  d->bitplane_type = header & 0xC0;
  d->context_bits = header & 0x30;
  static const uint8_t kFirstPlane[4] = {1, 7, 3, 0};
  d->curr_bitplane = kFirstPlane[d->bitplane_type >> 6];
  d->length = (uint16_t)length;
}

static inline uint8_t input(Sdd1Decoder *d, uint32_t addr) { return d->read(d->context, addr & 0xFFFFFF); }

// What changes with every bit, kept by the run in locals so that it stays in registers:
// currBitplane, bit_number and the eight bit generators.
struct Sdd1Hot {
  unsigned plane, bit_number;
  uint64_t counts; // as Sdd1Decoder::mps_counts
  unsigned lps;    // as Sdd1Decoder::lps_ind
};

static inline void hot_load(const Sdd1Decoder *d, Sdd1Hot *h) {
  *h = Sdd1Hot{d->curr_bitplane, d->bit_number, d->mps_counts, d->lps_ind};
}
static inline void hot_store(const Sdd1Hot &h, Sdd1Decoder *d) {
  d->curr_bitplane = (uint8_t)h.plane;
  d->bit_number = (uint16_t)h.bit_number;
  d->mps_counts = h.counts;
  d->lps_ind = (uint8_t)h.lps;
}

// Refills generator k (empty: MPScount and LPSind 0) from the next Golomb codeword.
static inline __attribute__((always_inline)) void golomb(Sdd1Decoder *d, Sdd1Hot &h, unsigned k, bool trace) {
  uint8_t byte0 = input(d, d->byte_ptr);
  uint8_t codeword = (uint8_t)(byte0 << d->bit_count);
  d->bit_count++;
  if (trace)
    fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
            d->byte_ptr, byte0, d->bit_count, k, codeword);
  bool escape = codeword & 0x80;
  if (escape) {
    uint8_t byte1 = input(d, d->byte_ptr + 1);
    codeword |= (uint8_t)(byte1 >> (9 - d->bit_count));
    d->bit_count = (uint8_t)(d->bit_count + k);
    if (trace)
      fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n", byte0,
              byte1, d->bit_count, k, codeword);
  } else if (trace) {
    fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", byte0, d->bit_count, k,
            codeword);
  }
  if (d->bit_count & 8) {
    d->byte_ptr = (d->byte_ptr + 1) & 0xFFFFFF;
    d->bit_count &= 7;
  }
  unsigned count = escape ? kT.run_count[codeword >> (7 - k)] : 1u << k;
  h.counts |= (uint64_t)count << (k * 8);
  h.lps |= (unsigned)escape << k;
  if (escape) {
    unsigned index = codeword >> (7 - k);
    if (trace)
      fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", k, codeword,
              kT.run_count[index], index);
  } else {
    if (trace)
      fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", k, codeword, 1u << k);
  }
}

// One bit. h holds currBitplane, bit_number and the generators in locals of the caller;
// type is the decoder's bitplane_type and high/low its context masks, passed as constants
// or hoisted where the caller can. The common case, a generator in the middle of its run,
// touches no table but the context's.
static inline __attribute__((always_inline)) int next_bit(Sdd1Decoder *d, Sdd1Hot &h, unsigned type, unsigned high,
                                                          unsigned low, bool trace) {
  unsigned &plane = h.plane;
  switch (type) {
  case 0x00: plane ^= 1; break;
  case 0x40:
    plane ^= 1;
    if (!(h.bit_number & 0x7F)) plane = (plane + 2) & 7;
    break;
  case 0x80:
    plane ^= 1;
    if (!(h.bit_number & 0x7F)) plane ^= 2;
    break;
  default: plane = h.bit_number & 7; break;
  }
  unsigned p = d->prev[plane];
  unsigned context = (plane & 1) << 4 | (p & high) >> 5 | (p & low);
  unsigned cs = d->contexts[context];
  unsigned k = cs >> 8;
  unsigned shift = k * 8;
  unsigned count = (unsigned)(h.counts >> shift) & 0xFF;
  if (trace)
    fprintf(stderr, "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n", k,
            count, h.lps >> k & 1, count == 0 && !(h.lps >> k & 1));
  if (count == 0 && !(h.lps >> k & 1)) {
    golomb(d, h, k, trace);
    count = (unsigned)(h.counts >> shift) & 0xFF;
  }
  if (trace) fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", k, count, h.lps >> k & 1);
  unsigned raw, end_of_run;
  if (count) { // an MPS of the run
    raw = 0;
    h.counts -= (uint64_t)1 << shift;
    end_of_run = count == 1 && !(h.lps >> k & 1);
  } else {     // the run's closing LPS
    raw = 1;
    h.lps &= ~(1u << k);
    end_of_run = 1;
  }
  if (end_of_run) d->contexts[context] = kT.next[raw][cs & 0xFF];
  unsigned bit = (cs & 1) ^ raw;
  if (trace) {
    unsigned now = d->contexts[context];
    unsigned left = (unsigned)(h.counts >> shift) & 0xFF, lps_left = h.lps >> k & 1;
    fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", k, left, lps_left, raw);
    fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", k, left, lps_left, raw,
            end_of_run);
    fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n", context,
            (now & 0xFF) >> 1, k, now & 1, raw, end_of_run);
    fprintf(stderr, "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u currContext=%u -> bit=%u\n",
            d->bitplane_type, d->context_bits, h.bit_number, plane, context, bit);
  }
  d->prev[plane] = (uint16_t)(p << 1 | bit);
  if (type != 0x00 || trace) h.bit_number = (h.bit_number + 1) & 0xFFFF; // type $00 counts afterwards
  return (int)bit;
}

int sdd1_bit_generator(Sdd1Decoder *d) {
  Sdd1Hot h;
  hot_load(d, &h);
  unsigned info = d->context_bits >> 4;
  bool trace = debug_on();
  int bit = next_bit(d, h, d->bitplane_type, kContextHigh[info], kContextLow[info], trace);
  if (d->bitplane_type == 0x00 && !trace) h.bit_number = (h.bit_number + 1) & 0xFFFF; // not counted there
  hot_store(h, d);
  return bit;
}

static inline __attribute__((always_inline)) void run(Sdd1Decoder *d, uint8_t *out, unsigned type, bool trace) {
  uint32_t n = d->length ? d->length : 65536;
  Sdd1Hot h;
  hot_load(d, &h);
  unsigned high = kContextHigh[d->context_bits >> 4], low = kContextLow[d->context_bits >> 4];
  if (type == 0xC0) {
    for (uint32_t i = 0; i < n; i++) {
      unsigned byte = 0;
      for (int b = 0; b < 8; b++) byte |= (unsigned)next_bit(d, h, type, high, low, trace) << b;
      out[i] = (uint8_t)byte;
    }
  } else {
    for (uint32_t i = 0; i < n; i += 2) {
      unsigned first = 0, second = 0;
      for (int b = 7; b >= 0; b--) {
        first |= (unsigned)next_bit(d, h, type, high, low, trace) << b;
        second |= (unsigned)next_bit(d, h, type, high, low, trace) << b;
      }
      out[i] = (uint8_t)first;
      if (i + 1 < n) out[i + 1] = (uint8_t)second;
    }
  }
  if (type == 0x00 && !trace) h.bit_number = (h.bit_number + (n + (n & 1)) * 8) & 0xFFFF;
  hot_store(h, d);
}

// The whole-buffer run without diagnostics. The input is a 64-bit window refilled a byte
// at a time, a Golomb codeword is one lookup on the window's top byte, and a generator is
// the number of raw bits left in its run plus whether the run closes with an LPS. Where
// every plane of the next bytes sits in a context whose MPS its last nine bits repeat and
// no generator in use runs out, those bytes are written whole.
struct Sdd1Fast {
  uint64_t window;  // input bits, next one at bit 63
  unsigned avail;   // valid bits in the window
  uint32_t fetch;   // next input address to load, not yet wrapped to 24 bits
  Sdd1ByteFn read;
  void *context;
  int8_t left[8];   // raw bits left in generator k's run, less one (-1: empty)
  uint8_t closes[8]; // the run ends with an LPS
  uint16_t contexts[32];
};

// Golomb codewords by code number and window top byte: run length in raw bits (1-128),
// LPS flag (bit 8) and bits consumed (bits 9-12).
struct GolombTable {
  uint16_t entry[8][256];
  constexpr GolombTable() : entry{} {
    for (int k = 0; k < 8; k++)
      for (int v = 0; v < 256; v++)
        entry[k][v] = v & 0x80 ? (uint16_t)((kT.run_count[v >> (7 - k)] + 1) | 1 << 8 | (k + 1) << 9)
                               : (uint16_t)(1 << k | 1 << 9);
  }
};
static constexpr GolombTable kGolomb;

static inline void fast_refill(Sdd1Fast &f) {
  while (f.avail <= 56) {
    f.window |= (uint64_t)f.read(f.context, f.fetch & 0xFFFFFF) << (56 - f.avail);
    f.fetch++;
    f.avail += 8;
  }
}

static void fast_load(Sdd1Fast &f, const Sdd1Decoder *d) {
  f.window = 0;
  f.avail = 0;
  f.fetch = d->byte_ptr;
  f.read = d->read;
  f.context = d->context;
  fast_refill(f);
  f.window <<= d->bit_count;
  f.avail -= d->bit_count;
  for (int k = 0; k < 8; k++) {
    unsigned lps = d->lps_ind >> k & 1;
    f.left[k] = (int8_t)((d->mps_counts >> (8 * k) & 0xFF) + lps - 1);
    f.closes[k] = (uint8_t)lps;
  }
  memcpy(f.contexts, d->contexts, sizeof f.contexts);
}

static void fast_store(const Sdd1Fast &f, Sdd1Decoder *d) {
  uint32_t pos = f.fetch * 8 - f.avail; // bit address, wraps with the 24-bit byte address
  d->byte_ptr = (pos >> 3) & 0xFFFFFF;
  d->bit_count = (uint8_t)(pos & 7);
  d->mps_counts = 0;
  d->lps_ind = 0;
  for (int k = 0; k < 8; k++) {
    unsigned left = (unsigned)(f.left[k] + 1), lps = left ? f.closes[k] : 0;
    d->mps_counts |= (uint64_t)(left - lps) << (8 * k);
    d->lps_ind |= (uint8_t)(lps << k);
  }
  memcpy(d->contexts, f.contexts, sizeof f.contexts);
}

// The decoded bit of context c.
static inline __attribute__((always_inline)) unsigned fast_bit(Sdd1Fast &f, unsigned c) {
  unsigned cs = f.contexts[c];
  unsigned k = cs >> 8;
  int m = f.left[k];
  if (__builtin_expect(m > 0, 1)) {
    f.left[k] = (int8_t)(m - 1);
    return cs & 1;
  }
  if (m < 0) {
    if (f.avail < 8) fast_refill(f);
    unsigned g = kGolomb.entry[k][f.window >> 56];
    f.window <<= g >> 9;
    f.avail -= g >> 9;
    m = (int)(g & 0xFF) - 1;
    f.closes[k] = (uint8_t)(g >> 8 & 1);
  }
  f.left[k] = (int8_t)(m - 1);
  if (m) return cs & 1;
  unsigned raw = f.closes[k];
  f.contexts[c] = kT.next[raw][cs & 0xFF];
  return (cs & 1) ^ raw;
}

// Context bits by contextBitsInfo and the last nine bits of a plane.
struct ContextTable {
  uint8_t of[4][512];
  constexpr ContextTable() : of{} {
    for (int info = 0; info < 4; info++)
      for (int p = 0; p < 512; p++) of[info][p] = (uint8_t)((p & kContextHigh[info]) >> 5 | (p & kContextLow[info]));
  }
};
static constexpr ContextTable kContext;

template <unsigned Info> static inline unsigned context_of(unsigned p) { return kContext.of[Info][p & 0x1FF]; }

// How many steps of `width` bits per plane can be written whole: every plane's context is
// held by its last nine bits (all equal to the context's MPS), and each generator in use
// has more raw bits left than those steps take. 0 when a plane doesn't qualify; *fill gets
// the planes' MPS bits.
template <unsigned Info>
static inline unsigned steady_steps(const Sdd1Fast &f, const unsigned *prev, unsigned planes, unsigned width,
                                    unsigned *fill) {
  for (unsigned b = 0; b < planes; b++)
    if (((prev[b] + 1) & 0x1FF) > 1) return 0; // nine equal bits: all 0 or all 1
  unsigned uses[8] = {};
  unsigned mps = 0;
  for (unsigned b = 0; b < planes; b++) {
    unsigned p = prev[b];
    unsigned cs = f.contexts[(b & 1) * 16 + context_of<Info>(p)];
    unsigned m = cs & 1;
    if ((p & 0x1FF) != ((0u - m) & 0x1FF)) return 0;
    uses[cs >> 8] += width;
    mps |= m << b;
  }
  unsigned bytes = 65536;
  for (int k = 0; k < 8; k++)
    if (uses[k]) {
      unsigned can = f.left[k] > 0 ? (unsigned)f.left[k] / uses[k] : 0;
      if (can < bytes) bytes = can;
    }
  *fill = mps;
  return bytes;
}

// Takes the steps steady_steps allowed from the generators and the planes' registers.
template <unsigned Info>
static inline void steady_take(Sdd1Fast &f, unsigned *prev, unsigned planes, unsigned width, unsigned steps) {
  for (unsigned b = 0; b < planes; b++) {
    unsigned p = prev[b];
    unsigned cs = f.contexts[(b & 1) * 16 + context_of<Info>(p)];
    unsigned bits = width * steps;
    f.left[cs >> 8] = (int8_t)(f.left[cs >> 8] - (int)bits);
    unsigned ones = (0u - (cs & 1)) & 0xFFFF;
    prev[b] = bits >= 16 ? ones : p << bits | ones >> (16 - bits);
  }
}

// Bitplane pairs (types $00, $40, $80) from a pair's start: bit_number a multiple of 16 and
// the last plane odd, so a pair's first byte comes from an even plane and its second from
// the odd one after it.
template <unsigned Type, unsigned Info> static void fast_planes(Sdd1Decoder *d, Sdd1Fast &f, uint8_t *out, uint32_t n) {
  unsigned prev[8];
  for (int b = 0; b < 8; b++) prev[b] = d->prev[b];
  unsigned plane = d->curr_bitplane, bn = d->bit_number;
  uint32_t i = 0;
  while (i < n) {
    unsigned e = plane ^ 1;
    if (Type == 0x40 && !(bn & 0x7F)) e = (e + 2) & 7;
    if (Type == 0x80 && !(bn & 0x7F)) e ^= 2;
    plane = e + 1;
    unsigned pair[2] = {prev[e], prev[e + 1]};
    unsigned fill, pairs = (n - i) / 2;
    if (Type != 0x00 && pairs > 8 - (bn >> 4 & 7)) pairs = 8 - (bn >> 4 & 7);
    unsigned steady = pairs ? steady_steps<Info>(f, pair, 2, 8, &fill) : 0;
    if (steady) {
      if (steady > pairs) steady = pairs;
      uint8_t first = (uint8_t)(0u - (fill & 1)), second = (uint8_t)(0u - (fill >> 1 & 1));
      for (unsigned j = 0; j < steady; j++, i += 2) {
        out[i] = first;
        out[i + 1] = second;
      }
      steady_take<Info>(f, pair, 2, 8, steady);
      prev[e] = pair[0];
      prev[e + 1] = pair[1];
      bn = (bn + 16 * steady) & 0xFFFF;
      continue;
    }
    unsigned pa = pair[0], pb = pair[1]; // the bytes come out in their low bits
#pragma GCC unroll 8
    for (int b = 0; b < 8; b++) {
      pa = pa << 1 | fast_bit(f, context_of<Info>(pa));
      pb = pb << 1 | fast_bit(f, 16 + context_of<Info>(pb));
    }
    prev[e] = pa;
    prev[e + 1] = pb;
    out[i] = (uint8_t)pa;
    if (i + 1 < n) out[i + 1] = (uint8_t)pb;
    i += 2;
    bn = (bn + 16) & 0xFFFF;
  }
  for (int b = 0; b < 8; b++) d->prev[b] = (uint16_t)prev[b]; // the low 16 bits
  d->curr_bitplane = (uint8_t)plane;
  d->bit_number = (uint16_t)bn;
}

// One byte per pixel (type $C0) from a byte's start: bit b of each byte from plane b.
template <unsigned Info> static void fast_pixels(Sdd1Decoder *d, Sdd1Fast &f, uint8_t *out, uint32_t n) {
  unsigned prev[8];
  for (int b = 0; b < 8; b++) prev[b] = d->prev[b];
  uint32_t i = 0;
  while (i < n) {
    unsigned fill, steady = steady_steps<Info>(f, prev, 8, 1, &fill);
    if (steady) {
      if (steady > n - i) steady = n - i;
      memset(out + i, (int)fill, steady);
      steady_take<Info>(f, prev, 8, 1, steady);
      i += steady;
      continue;
    }
    unsigned byte = 0;
#pragma GCC unroll 8
    for (unsigned b = 0; b < 8; b++) {
      unsigned p = prev[b];
      unsigned bit = fast_bit(f, (b & 1) * 16 + context_of<Info>(p));
      prev[b] = p << 1 | bit; // cut to 16 bits on the way out
      byte |= bit << b;
    }
    out[i++] = (uint8_t)byte;
  }
  for (int b = 0; b < 8; b++) d->prev[b] = (uint16_t)prev[b];
  d->curr_bitplane = 7;
  d->bit_number = (uint16_t)(d->bit_number + 8 * n);
}

template <unsigned Info> static void fast_run(Sdd1Decoder *d, uint8_t *out) {
  uint32_t n = d->length ? d->length : 65536;
  Sdd1Fast f;
  fast_load(f, d);
  switch (d->bitplane_type) {
  case 0x00: fast_planes<0x00, Info>(d, f, out, n); break;
  case 0x40: fast_planes<0x40, Info>(d, f, out, n); break;
  case 0x80: fast_planes<0x80, Info>(d, f, out, n); break;
  default: fast_pixels<Info>(d, f, out, n); break;
  }
  fast_store(f, d);
}

static inline __attribute__((always_inline)) void run_traced(Sdd1Decoder *d, uint8_t *out, bool trace) {
  switch (d->bitplane_type) {
  case 0x00: run(d, out, 0x00, trace); break;
  case 0x40: run(d, out, 0x40, trace); break;
  case 0x80: run(d, out, 0x80, trace); break;
  default: run(d, out, 0xC0, trace); break;
  }
}

// The run works on a copy that no pointer reaches, so its fields can live in registers.
void sdd1_decompress(Sdd1Decoder *d, uint8_t *out) {
  Sdd1Decoder local = *d;
  bool aligned = local.bitplane_type == 0xC0 ? !(local.bit_number & 7)
                                              : !(local.bit_number & 15) && (local.curr_bitplane & 1);
  if (debug_on()) run_traced(&local, out, true);
  else if (!aligned) run_traced(&local, out, false);
  else switch (local.context_bits >> 4) {
    case 0: fast_run<0>(&local, out); break;
    case 1: fast_run<1>(&local, out); break;
    case 2: fast_run<2>(&local, out); break;
    default: fast_run<3>(&local, out); break;
    }
  *d = local;
}
