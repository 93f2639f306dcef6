// The S-DD1 decompressor. Each decoded bit picks a bitplane and a context from the bits
// decoded before, takes the context's evolution state, and draws the next raw bit from the
// bit generator of that state's code number; a generator refills its run from the input's
// Golomb code when it is empty. With VANTORIX_SDD1_DEBUG set every bit is traced on stderr;
// without it the per-bit work is a few table lookups.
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
static const uint16_t kContextHigh[4] = {0x1C0, 0x180, 0x0C0, 0x180};
static const uint16_t kContextLow[4] = {1, 1, 1, 3};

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
  if (debug_on()) run_traced(&local, out, true);
  else run_traced(&local, out, false);
  *d = local;
}
