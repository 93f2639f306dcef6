// The DSP-1's commands as the firmware-free mode computes them: the command table, the
// fixed-point routines (sine, cosine, normalisation, inverse, square root) and each
// command's arithmetic on 16-bit two's complement values.
#include <math.h>

#include "coprocessors/dsp1.h"

// Computes command results on 16-bit values, mostly fractions of 32768, with separate exponents
// where the range is too wide. dsp1_hle_compute checks the argument counts against the table
// before doing any arithmetic. Command $02 fills the projection parameters that $06 and $0A later
// read, so it must succeed before either of them. dsp1_hle_busy_time separately picks a cycle
// count from the command and its inputs.
struct CommandInfo {
  uint8_t command, inputs, outputs;
};

static const CommandInfo k_commands[] = {
    {0x00, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x06, 3, 3}, {0x08, 3, 2}, {0x0A, 1, 4},
    {0x0C, 3, 2}, {0x10, 2, 2}, {0x18, 4, 1}, {0x20, 2, 1}, {0x28, 3, 1}, {0x80, 0, 0},
};

bool dsp1_hle_command_info(uint8_t command, int *inputs, int *outputs) {
  for (const CommandInfo &c : k_commands)
    if (c.command == command) {
      if (inputs) *inputs = c.inputs;
      if (outputs) *outputs = c.outputs;
      return true;
    }
  return false;
}

// Negating -32768 wraps back to -32768, which the sine and cosine code has to handle apart.
static inline int16_t neg16(int16_t v) { return (int16_t)(-(int32_t)v); }
// The product of two fractions of 32768, rounded down: 0x4000 times 0x4000 gives 0x2000. The one
// pair that does not fit, -32768 times -32768, wraps to -32768.
static inline int16_t mulq(int32_t x, int32_t y) { return (int16_t)((x * y) >> 15); }
// Positive 16-bit values lose one, so 100 becomes 99. Zero and negatives are unchanged, apart from
// -32768, which becomes -32767.
static inline int32_t shave(int32_t v) { return (v * 65534) >> 16; }

// The scaled sine of a 16-bit angle, clamped and truncated toward zero.
static int32_t scaled_sine(int16_t angle) {
  double v = sin((double)angle * (3.141592653589793 / 32768.0)) * 32768.0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return (int32_t)v;
}

int16_t dsp1_sin(int16_t angle) {
  uint16_t a = (uint16_t)angle;
  // This angle is its own negation, so without the early return the next line would recurse
  // forever.
  if (a == 0x8000) return 0;
  if (a & 0x8000) return neg16(dsp1_sin(neg16(angle)));
  // The angle is split into a coarse part and its low byte, which 102944 / 32768, about pi, turns
  // into radians. The result is sin(c) + cos(c) * f. For 0x2001, c is 0x2000 and f is 3, so 23170
  // + 2 gives 23172.
  int32_t c = a & 0x7F00, f = ((a & 0xFF) * 102944) >> 15;
  int32_t r = scaled_sine((int16_t)c) + ((scaled_sine((int16_t)(c + 0x4000)) * f) >> 15);
  return (int16_t)(r > 32767 ? 32767 : r);
}

int16_t dsp1_cos(int16_t angle) {
  uint16_t a = (uint16_t)angle;
  if (a == 0x8000) return -32768;
  // Cosine is even, so a negative angle can be flipped; 0x8000 cannot be and was answered above.
  if (a & 0x8000) a = (uint16_t)neg16(angle);
  int32_t c = a & 0xFF00, f = ((a & 0xFF) * 102944) >> 15;
  int32_t r = scaled_sine((int16_t)(c + 0x4000)) - ((scaled_sine((int16_t)c) * f) >> 15);
  return (int16_t)(r < -32768 ? -32767 : r);
}

// The builtin is undefined for zero, so callers test the value first.
static inline int highest_bit(uint32_t v) { return 31 - __builtin_clz(v); }

// Shifts the value left until bit 14 differs from the sign, and lowers the exponent by the same
// count: 3 becomes 0x6000 and the exponent drops by 13. The exponent is both input and output, so
// callers must set it beforehand. Zero and -1 both shift by 15.
void dsp1_normalize16(int16_t value, int16_t *mantissa, int16_t *exponent) {
  uint16_t t = (uint16_t)(value ^ (value >> 15));
  int n = t ? 14 - highest_bit(t) : 15;
  *mantissa = (int16_t)(uint16_t)((uint32_t)(uint16_t)value << n);
  *exponent = (int16_t)(*exponent - n);
}

// Returns a mantissa and exponent for the reciprocal. The input is scaled into 0x4000 to 0x7FFF,
// estimated by division and refined twice. Coefficient 0x6000 with exponent 0, or 0.75, gives
// 21846 and exponent 1, about 1.3334. Zero gives a very large positive result instead of failing.
void dsp1_inverse(int16_t coefficient, int16_t exponent, int16_t *out_coefficient,
                  int16_t *out_exponent) {
  if (coefficient == 0) {
    *out_coefficient = 32767;
    *out_exponent = 47;
    return;
  }
  int32_t v = coefficient == -32768 ? 32767 : (coefficient < 0 ? -coefficient : coefficient);
  int e = exponent;
  while (v < 0x4000) {
    v *= 2;
    e--;
  }
  int32_t result;
  if (v == 0x4000) {
    result = 32767;
    // The reciprocal of minus one half is stored as -16384 with the exponent one higher, not as
    // the negated positive mantissa.
    if (coefficient < 0) {
      result = -16384;
      e--;
    }
  } else {
    uint32_t s = (uint32_t)v & ~0x7Fu;
    uint32_t g = ((s >> 1) + 0x20000000u) / s;
    // Values from 0x4001 to 0x407F round down to 0x4000 in s, which makes the estimate 32768, one
    // too large for 16 bits.
    if (g > 32767) g = 32767;
    uint32_t t = g * (uint32_t)(((int32_t)g * v) >> 15);
    // A Newton step, g * (2 - g * v), in wrapping arithmetic; the two shifts double the result and
    // sign-extend it from 16 bits.
    int32_t g2 = (int32_t)(((0u - t) >> 15) + g) << 17 >> 16;
    int32_t w = (int32_t)((int64_t)v * g2 >> 15);
    uint32_t t2 = (uint32_t)w * (uint32_t)g2;
    int32_t g3 = (int32_t)((((0u - t2) >> 15) + (uint32_t)g2) * 2u);
    result = coefficient < 0 ? -g3 : g3;
  }
  *out_coefficient = (int16_t)result;
  *out_exponent = (int16_t)(1 - e);
}

// Scales a 32-bit value so its top significant bit lands on bit 14 of the mantissa: 0x1234 shifts
// by 17 and gives 0x48D0. The shift is stored afresh, unlike the running exponent of
// dsp1_normalize16.
void dsp1_normalize32(int32_t value, int16_t *mantissa, int16_t *shift) {
  uint32_t t = (uint32_t)(value ^ (value >> 31)) & 0x3FFFFFFF;
  int n = t ? 29 - highest_bit(t) : 30;
  uint16_t m = (uint16_t)(((uint32_t)value << n) >> 15);
  if (n == 4) m &= 0xFFF0;
  *mantissa = (int16_t)m;
  *shift = (int16_t)n;
}

// The 64-bit root matters at the top of the range, where (r + 1) squared can reach 2^32.
uint32_t dsp1_isqrt(uint32_t value) {
  uint64_t r = (uint64_t)sqrt((double)value);
  while (r * r > value) r--;
  while ((r + 1) * (r + 1) <= value) r++;
  return (uint32_t)r;
}

// A positive exponent saturates by sign instead of shifting. Negative exponents shift right and
// round down, so 100 with -3 gives 12 and -100 gives -13; from -16 on the result is zero.
int16_t dsp1_apply_exponent(int16_t mantissa, int exponent) {
  if (exponent > 0) return mantissa > 0 ? 32767 : mantissa < 0 ? -32767 : 0;
  if (exponent == 0) return mantissa;
  return -exponent < 16 ? (int16_t)(mantissa >> -exponent) : 0;
}

// The length of the vector: the square root of the sum of squares, which three 16-bit
// components keep within 32 bits unsigned, saturating at $7FFF; it never fails.
static bool distance(const int16_t *in, int16_t *out) {
  uint32_t s = 0;
  for (int k = 0; k < 3; k++) s += (uint32_t)(in[k] * in[k]);
  uint32_t r = dsp1_isqrt(s);
  out[0] = (int16_t)(r > 0x7FFF ? 0x7FFF : r);
  return true;
}

static bool parameters(Dsp1ProjectionParams *p, const int16_t *in, int16_t *out) {
  int16_t fx = in[0], fy = in[1], fz = in[2], lfe = in[3], les = in[4], aas = in[5], azs = in[6];
  // Cleared first, so a refused $02 also leaves $06 and $0A unavailable.
  p->valid = 0;
  // The unsigned comparison refuses azs from 0x3801 to 0xC7FF, leaving -0x3800 to 0x3800. This
  // keeps the cosine in f6 well away from zero, as it is inverted below.
  if ((uint16_t)(azs - 0x3801) < 0x8FFF) return false;
  p->f0 = dsp1_sin(aas), p->f2 = dsp1_cos(aas), p->f4 = dsp1_sin(azs), p->f6 = dsp1_cos(azs);
  p->f8 = mulq(neg16(p->f0), p->f4), p->f10 = mulq(p->f2, p->f4), p->f12 = mulq(p->f6, 32767);
  // The point is moved by lfe along the direction held in f8, f10 and f12; f14 to f18 then step
  // back from it by les.
  int16_t gx = (int16_t)(fx + mulq(lfe, p->f8)), gy = (int16_t)(fy + mulq(lfe, p->f10)),
          gz = (int16_t)(fz + mulq(lfe, p->f12));
  p->f14 = (int16_t)(gx - mulq(les, p->f8));
  p->f16 = (int16_t)(gy - mulq(les, p->f10));
  p->f18 = (int16_t)(gz - mulq(les, p->f12));
  p->f24 = les;
  // The normalisation below subtracts from these exponents, so they must start at zero.
  p->f22 = 0, p->f28 = 0;
  dsp1_normalize16(les, &p->f20, &p->f22);
  dsp1_normalize16(gz, &p->f26, &p->f28);
  int16_t inv, inv_e, a, e = p->f28;
  dsp1_inverse(p->f6, 0, &inv, &inv_e);
  dsp1_normalize16(mulq(inv, p->f26), &a, &e);
  int16_t v = dsp1_apply_exponent(a, inv_e + e), t = mulq(v, p->f4);
  int16_t cx = (int16_t)(gx + mulq(p->f0, t)), cy = (int16_t)(gy - mulq(p->f2, t));
  p->f30 = mulq(les, p->f6);
  int16_t j, je, b, c;
  // At azs = 0 the sine is zero and its inverse is huge, so a nonzero f30 drives out[1] to a
  // saturated value.
  dsp1_inverse(p->f4, 0, &j, &je);
  dsp1_normalize16(p->f30, &b, &je);
  dsp1_normalize16(mulq(b, j), &c, &je);
  out[0] = 0;
  out[1] = dsp1_apply_exponent(neg16(c), je);
  out[2] = cx;
  out[3] = cy;
  dsp1_inverse(p->f6, 0, &p->f32, &p->f34);
  p->valid = 1;
  return true;
}

// One component of the projected point, scaled to the shift of the smallest.
static int32_t scaled_component(int16_t half, int shift, int r) {
  // r is one less than the smallest shift, so k is how far this component's shift exceeds it.
  // Shifts of 10 and 12 give r = 9 and k = 0 and 2, which puts both on the same scale.
  int k = shift - 1 - r;
  if (k == 0) return shave(half);
  return k < 16 ? half >> k : 0;
}

static inline int32_t high_half(int32_t x, int32_t y) { return (int32_t)(x * (int64_t)y) >> 16; }

static void project(const Dsp1ProjectionParams *p, const int16_t *in, int16_t *out) {
  int16_t xm, xs, ym, ys, zm, zs;
  dsp1_normalize32((int32_t)in[0] - p->f14, &xm, &xs);
  dsp1_normalize32((int32_t)in[1] - p->f16, &ym, &ys);
  dsp1_normalize32((int32_t)in[2] - p->f18, &zm, &zs);
  // Halving the mantissas leaves headroom for the sums of products below.
  xm >>= 1, ym >>= 1, zm >>= 1;
  int r = (xs < ys ? (xs < zs ? xs : zs) : (ys < zs ? ys : zs)) - 1;
  int32_t px = scaled_component(xm, xs, r), py = scaled_component(ym, ys, r),
          pz = scaled_component(zm, zs, r);
  int16_t q = neg16((int16_t)(mulq(p->f8, px) + mulq(p->f10, py) + mulq(p->f12, pz)));
  // Undoes the common scale, with one extra bit that v >> 1 removes. With r = 9 the components are
  // the differences divided by 64; multiplying by 2^7 and halving restores the factor of 64.
  // Adding f24 then gives the divisor for the perspective.
  int c = 16 - r;
  int64_t v = c >= 0 ? (int64_t)q * ((int64_t)1 << c) : (int64_t)q >> -c;
  int32_t d = (int32_t)((uint32_t)(v == -1 ? 0 : v >> 1) + (uint16_t)p->f24);
  int16_t dm, ds, im, ie;
  dsp1_normalize32(d, &dm, &ds);
  dsp1_inverse(dm, 0, &im, &ie);
  int16_t qq = mulq(im, p->f20);
  int base = ds - r + 1;
  int16_t h = (int16_t)(mulq(shave(p->f2), px) + mulq(shave(p->f0), py)), hm, he = 0;
  dsp1_normalize16(mulq(h, qq), &hm, &he);
  out[0] = dsp1_apply_exponent(hm, p->f22 + base + he);
  int32_t w = 2 * p->f6;
  int16_t u = (int16_t)(mulq(high_half(neg16(p->f0), w), px) + mulq(high_half(p->f2, w), py) +
                        mulq(shave(neg16(p->f4)), pz));
  int16_t um, ue = 0;
  dsp1_normalize16(mulq(u, qq), &um, &ue);
  out[1] = dsp1_apply_exponent(um, base + p->f22 + ue);
  int16_t mm, me = ie;
  dsp1_normalize16(qq, &mm, &me);
  out[2] = dsp1_apply_exponent(mm, ds + me + p->f22 - 22);
}

static void raster(const Dsp1ProjectionParams *p, int16_t vs, int16_t *out) {
  int16_t t = (int16_t)(mulq(vs, p->f4) + p->f30), a, e;
  dsp1_inverse(t, 7, &a, &e);
  // e2 is taken from e1 before normalisation lowers e1 in place, so both results start from the
  // same exponent. Only the second also includes f34, the exponent of the inverse cosine.
  int16_t e1 = (int16_t)(e + p->f28), k = mulq(a, p->f26), e2 = (int16_t)(e1 + p->f34);
  int16_t an, cn;
  dsp1_normalize16(k, &an, &e1);
  int16_t b = dsp1_apply_exponent(an, e1);
  out[0] = mulq(p->f2, b);
  out[2] = mulq(p->f0, b);
  dsp1_normalize16(mulq(p->f32, k), &cn, &e2);
  int16_t c = dsp1_apply_exponent(cn, e2);
  out[1] = mulq(neg16(p->f0), c);
  out[3] = mulq(p->f2, c);
}

bool dsp1_hle_compute(Dsp1ProjectionParams *params, uint8_t command, const int16_t *in,
                      int input_count, int16_t *out, int output_capacity, int *output_count) {
  int inputs, outputs;
  // The input count must match exactly, while spare output room is accepted. Null arrays pass for
  // a command without inputs or outputs, such as $80.
  if (!dsp1_hle_command_info(command, &inputs, &outputs) || input_count != inputs ||
      output_capacity < outputs || (inputs && !in) || (outputs && !out) || !output_count)
    return false;
  bool ok = true;
  switch (command) {
  case 0x00: out[0] = mulq(in[0], in[1]); break;
  // Differs from $00 in that the lowest bit is forced on, so a zero product returns 1.
  case 0x20: out[0] = (int16_t)(mulq(in[0], in[1]) | 1); break;
  case 0x04:
    out[0] = mulq(dsp1_sin(in[0]), in[1]);
    out[1] = mulq(dsp1_cos(in[0]), in[1]);
    break;
  case 0x08: {
    uint32_t r = 2u * ((uint32_t)(in[0] * in[0]) + (uint32_t)(in[1] * in[1]) +
                       (uint32_t)(in[2] * in[2]));
    // The doubled sum is returned low word first: 3, 4, 0 gives 50 and 0.
    out[0] = (int16_t)r;
    out[1] = (int16_t)(r >> 16);
    break;
  }
  case 0x0C: {
    int16_t s = dsp1_sin(in[0]), c = dsp1_cos(in[0]);
    out[0] = (int16_t)(mulq(in[2], s) + mulq(in[1], c));
    out[1] = (int16_t)(mulq(in[2], c) - mulq(in[1], s));
    break;
  }
  case 0x10: dsp1_inverse(in[0], in[1], &out[0], &out[1]); break;
  case 0x18: {
    uint32_t r = (uint32_t)(in[0] * in[0]) + (uint32_t)(in[1] * in[1]) +
                 (uint32_t)(in[2] * in[2]) - (uint32_t)(in[3] * in[3]);
    out[0] = (int16_t)((int32_t)r >> 15);
    break;
  }
  case 0x28: ok = distance(in, out); break;
  case 0x02:
    if (!params) return false;
    ok = parameters(params, in, out);
    break;
  case 0x06:
    if (!params || !params->valid) return false;
    project(params, in, out);
    break;
  case 0x0A:
    if (!params || !params->valid) return false;
    raster(params, in[0], out);
    break;
  default: break; // $80: nothing to compute
  }
  // The count is written on success alone, so after a failure the caller's variable keeps its old
  // value.
  if (ok) *output_count = outputs;
  return ok;
}

// Cycle counts are chosen by exact input values, with a fallback for inputs that match none.
// Command $06 also depends on the inputs of the last $02, so saved_params must be current when it
// is timed.
uint32_t dsp1_hle_busy_time(const Dsp1HleState *h) {
  uint16_t fx = (uint16_t)h->in[0];
  switch (h->command) {
  case 0x02: {
    uint16_t aas = (uint16_t)h->in[5];
    if (fx == 0x0EE0) return aas == 0x8000 ? 505 : aas == 0x00C0 ? 517 : 521;
    return fx == 0x0880 ? 529 : fx == 0x0800 ? 483 : 503;
  }
  case 0x06: {
    uint16_t saved_fx = (uint16_t)h->saved_params[0], aas = (uint16_t)h->saved_params[5];
    uint16_t x = (uint16_t)h->in[0], y = (uint16_t)h->in[1];
    if (saved_fx == 0x0800) return y < 0x0B10 ? 336 : 334;
    if (saved_fx != 0x0EE0) return 338;
    if (x <= 0x0430) return aas == 0x00C0 ? 327 : aas == 0x8000 ? 339 : 334;
    if (x == 0x0EE0) {
      if (aas == 0x8000) return 321;
      if (aas == 0x00C0) return y == 0x0A50 ? 342 : (y == 0x0B10 || y == 0x0BD0) ? 346 : 344;
      return y == 0x0BD0 ? 298 : 338;
    }
    if (x == 0x0E60) {
      if (aas == 0x00C0) return (y & 0x80) ? 351 : 353;
      return aas == 0x8000 ? 353 : 356;
    }
    return 338;
  }
  case 0x00:
  case 0x04:
  case 0x0C:
  case 0x20: return 4;
  case 0x08:
  case 0x18: return 6;
  case 0x0A: return 130;
  case 0x10: return 40;
  case 0x28: return 65;
  default: return 2;
  }
}
