// A looping sine-like BRR sample played at a known pitch must come out of the ring at the
// frequency the pitch implies: 32040 Hz x pitch / 4096 / 32 samples per period.
#include <vector>

#include "console/dsp_ring.h"
#include "dsp_fixture.h"

namespace {

// Frequency from rising zero crossings, interpolated between samples.
double measure_frequency(const std::vector<int16_t> &s) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < s.size(); i++) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      double at = (double)(i - 1) + (double)-s[i - 1] / (double)(s[i] - s[i - 1]);
      if (first < 0) first = at;
      else crossings++;
      last = at;
    }
  }
  if (crossings == 0) return 0;
  return 32040.0 * crossings / (last - first);
}

TEST_F(DspFixture, SineLoopPlaysAtItsPitch) {
  const uint16_t k_pitches[] = {0x0400, 0x0800, 0x1000, 0x1800, 0x2000};
  for (uint16_t pitch : k_pitches) {
    SCOPED_TRACE(testing::Message() << "pitch " << pitch);
    dsp_reset(dsp);
    play_sine(0x3000, pitch);
    steps(200);
    dsp_ring_consume(dsp, dsp_ring_count(dsp));
    std::vector<int16_t> left, right;
    for (int i = 0; i < 8000; i++) {
      dsp_step(dsp);
      int16_t l, r;
      dsp_ring_peek(dsp, 0, &l, &r);
      dsp_ring_consume(dsp, 1);
      left.push_back(l);
      right.push_back(r);
    }
    double expected = 32040.0 * pitch / 4096.0 / 32.0;
    EXPECT_NEAR(measure_frequency(left), expected, expected * 0.002);
    EXPECT_EQ(left, right);
    int16_t peak = 0;
    for (int16_t v : left) peak = v > peak ? v : peak;
    EXPECT_GT(peak, 8000); // audible, not a trickle of rounding noise
  }
}

} // namespace
