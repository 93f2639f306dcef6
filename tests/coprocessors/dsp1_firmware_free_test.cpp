// The DSP-1's firmware-free mode: every command through the byte protocol with its
// results and busy time, the raster's run-on lines, the same-time rule, the stop and its
// notice, and the fixed-point routines at their edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coprocessors/dsp1.h"
#include "host/log.h"

namespace {

// Gives the text of the last of the entries copied out of the host log, or an empty string when
// the log holds none.
std::string last_host_line() {
  static HostLogEntry kept[HOST_LOG_RING];
  size_t n = host_log_breadcrumbs(kept, HOST_LOG_RING);
  return n ? kept[n - 1].text : "";
}

// Each test gets its own chip. The mode flag has to be set before the reset that starts the mode,
// and the run to 0 places the time mark where now starts.
struct Dsp1Free : ::testing::Test {
  Dsp1State *dsp = dsp1_new();
  uint64_t now = 0;
  void SetUp() override {
    dsp->firmware_free = 1;
    dsp1_reset(dsp);
    dsp1_run_until(dsp, 0);
  }
  void TearDown() override { dsp1_free(dsp); }
  // dsp1_run_until takes an absolute master time, so now keeps the running total and the step is
  // added to it.
  void advance(uint64_t master) { dsp1_run_until(dsp, now += master); }
  bool ready() { return dsp1_read(dsp, 1) & 0x80; }
  // The bound turns a chip that never gets ready into a failure instead of a hang. ASSERT leaves
  // only this helper, so the calling test still goes on.
  void wait_ready() {
    for (int i = 0; i < 100000 && !ready(); i++) advance(1);
    ASSERT_TRUE(ready());
  }
  // The cycle after the write keeps the next access from falling on the same master time, which
  // would shorten the busy time.
  void put(uint8_t v) {
    dsp1_write(dsp, 0, v);
    advance(1);
  }
  // Sends a command with its inputs; returns the busy countdown the last byte started.
  uint32_t send(uint8_t command, const std::vector<int16_t> &in) {
    wait_ready();
    dsp1_write(dsp, 0, command);
    for (int16_t w : in) {
      advance(1);
      wait_ready();
      put((uint8_t)w);
      // The high byte goes out without a time step after it, so that the last one leaves its
      // countdown untouched for the read below. The step for the other words is at the top of the
      // loop.
      dsp1_write(dsp, 0, (uint8_t)((uint16_t)w >> 8));
    }
    uint32_t busy = dsp->hle.busy;
    advance(1);
    return busy;
  }
  // Reads words of results; the time stands still after the last byte.
  std::vector<int16_t> receive(int words) {
    std::vector<int16_t> out;
    for (int i = 0; i < words; i++) {
      wait_ready();
      uint8_t lo = dsp1_read(dsp, 0);
      advance(1);
      uint8_t hi = dsp1_read(dsp, 0);
      // No step after the last word: callers check the busy countdown that its high byte has just
      // started.
      if (i + 1 < words) advance(1);
      out.push_back((int16_t)(lo | hi << 8));
    }
    return out;
  }
};

// The cases share one chip and run in order. The $06 case works only because the $02 case before
// it has set the projection parameters.
TEST_F(Dsp1Free, EveryCommandThroughTheProtocol) {
  struct Case {
    uint8_t command;
    std::vector<int16_t> in, out;
    uint32_t busy;
  };
  // Results are fixed point. $00 gives 0x4000 * 0x4000 >> 15 = 0x2000, and $20 gives one more. $08
  // gives twice the sum of squares, low word first: 2 * (1 + 4 + 9) = 28. Full scale is 32767 and
  // not 32768, so a rotation by angle 0 turns 0x4000 into 0x3FFF.
  const Case cases[] = {
      {0x00, {0x4000, 0x4000}, {0x2000}, 4},
      {0x20, {0x4000, 0x4000}, {0x2001}, 4},
      {0x04, {0x0000, 0x4000}, {0x0000, 0x3FFF}, 4},
      {0x08, {1, 2, 3}, {28, 0}, 6},
      {0x08, {0x4000, 0x4000, 0}, {0, 0x4000}, 6},
      {0x0C, {0x0000, 0x4000, 0x2000}, {0x3FFF, 0x1FFF}, 4},
      {0x10, {0, 5}, {32767, 47}, 40},
      {0x10, {0x4000, 0}, {32767, 1}, 40},
      {0x10, {-0x4000, 0}, {-16384, 2}, 40},
      {0x18, {0x100, 0, 0, 0}, {2}, 6},
      {0x28, {0, 0, 0}, {0}, 65},
      {0x28, {0x100, 0, 0}, {0x100}, 65},
      {0x28, {3, -4, 0}, {5}, 65},
      {0x28, {181, 181, 0}, {255}, 65},                // 65522: rounded down
      {0x28, {20000, 20000, 0}, {28284}, 65},          // 800,000,000
      {0x28, {0, 23170, 23170}, {32767}, 65},          // 1,073,697,800: 32767.3
      {0x28, {20000, 20000, 20000}, {0x7FFF}, 65},     // bit 30 of the sum: 34641 saturates
      {0x28, {-32768, -32768, -32768}, {0x7FFF}, 65},  // 3 x 2^30, past 2^31: the mode goes on
      {0x02, {0, 0, 0, 0, 0x100, 0, 0}, {0, -32767, 0, 0}, 503},
      {0x06, {0, 0, 0}, {0, 0, 32767}, 338},
      {0x80, {}, {}, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "command " << std::hex << (int)k.command);
    uint32_t busy = send(k.command, k.in);
    EXPECT_EQ(busy, k.busy);
    EXPECT_EQ(receive((int)k.out.size()), k.out);
    EXPECT_EQ(dsp->hle.phase, DSP1_IDLE);
    if (!k.out.empty()) {
      EXPECT_EQ(dsp->hle.busy, 3u) << "back to idle after the last byte";
    }
    wait_ready();
    EXPECT_EQ(dsp1_read(dsp, 1), 0x84) << "idle: 8-bit, ready";
  }
}

// Reading all the results brings the chip back to idle for the next case. Where project is given,
// the busy time of $06 replaces that of $02, which then serves only to set the parameters.
TEST_F(Dsp1Free, BusyTimesOfTheProjectionFollowTheirInputs) {
  struct Case {
    std::vector<int16_t> params;
    std::vector<int16_t> project; // empty: only $02
    uint32_t busy;
  };
  const Case cases[] = {
      {{0x0EE0, 0, 0, 0, 0x100, (int16_t)0x8000, 0}, {}, 505},
      {{0x0EE0, 0, 0, 0, 0x100, 0x00C0, 0}, {}, 517},
      {{0x0EE0, 0, 0, 0, 0x100, 0x0010, 0}, {}, 521},
      {{0x0880, 0, 0, 0, 0x100, 0, 0}, {}, 529},
      {{0x0800, 0, 0, 0, 0x100, 0, 0}, {}, 483},
      {{0x0EE0, 0, 0, 0, 0x100, 0x00C0, 0}, {0x0400, 0, 0}, 327},
      {{0x0EE0, 0, 0, 0, 0x100, 0x0010, 0}, {0x0EE0, 0x0BD0, 0}, 298},
      {{0x0EE0, 0, 0, 0, 0x100, 0x00C0, 0}, {0x0EE0, 0x0B10, 0}, 346},
      {{0x0EE0, 0, 0, 0, 0x100, 0x00C0, 0}, {0x0E60, 0x0080, 0}, 351},
      {{0x0EE0, 0, 0, 0, 0x100, 0x0010, 0}, {0x0E60, 0, 0}, 356},
      {{0x0800, 0, 0, 0, 0x100, 0, 0}, {0, 0x0B0F, 0}, 336},
      {{0x0800, 0, 0, 0, 0x100, 0, 0}, {0, 0x0B10, 0}, 334},
  };
  for (const Case &k : cases) {
    uint32_t busy = send(0x02, k.params);
    receive(4);
    if (!k.project.empty()) {
      busy = send(0x06, k.project);
      receive(3);
    }
    EXPECT_EQ(busy, k.busy) << std::hex << k.params[0] << " " << k.params[5];
  }
}

TEST_F(Dsp1Free, RasterRunsOnToTheNextLineUntilTheHostWrites) {
  send(0x02, {0, 0, 0x100, 0, 0x200, 0, (int16_t)0xE000});
  receive(4);
  EXPECT_EQ(send(0x0A, {0x20}), 130u);
  std::vector<int16_t> first = receive(4);
  EXPECT_EQ(dsp->hle.busy, 121u) << "the next line follows by itself";
  EXPECT_EQ(dsp->hle.phase, DSP1_OUTPUT);
  std::vector<int16_t> second = receive(4);
  int16_t want[4];
  int count = 0;
  // The expected lines are computed from a copy, so these direct calls cannot disturb the
  // parameters the chip itself is using.
  Dsp1ProjectionParams p = dsp->hle.params;
  const int16_t line20[1] = {0x20}, line21[1] = {0x21};
  ASSERT_TRUE(dsp1_hle_compute(&p, 0x0A, line20, 1, want, 4, &count));
  EXPECT_EQ(first, std::vector<int16_t>(want, want + 4));
  // The line that follows by itself is the one for the next input value, 0x21 after 0x20.
  ASSERT_TRUE(dsp1_hle_compute(&p, 0x0A, line21, 1, want, 4, &count));
  EXPECT_EQ(second, std::vector<int16_t>(want, want + 4));
  // A write during the outputs ends the raster after the last word.
  receive(3);
  dsp1_write(dsp, 0, 0x00); // takes the low byte of the last word
  advance(1);
  wait_ready();
  dsp1_read(dsp, 0); // high byte
  EXPECT_EQ(dsp->hle.phase, DSP1_IDLE);
}

// Time stands still during the five reads, so only the accesses can lower the countdown. The first
// read comes one cycle after the write and costs nothing; each later one takes off 6: 20, 14, 8,
// 2, then 0 and not below, which raises the ready flag.
TEST_F(Dsp1Free, AccessesAtTheSameTimeShortenTheBusyTime) {
  wait_ready();
  put(0x10);
  dsp->hle.busy = 20;
  dsp->rqm = 0;
  dsp1_read(dsp, 0);
  dsp1_read(dsp, 0);
  EXPECT_EQ(dsp->hle.busy, 14u);
  dsp1_read(dsp, 0);
  EXPECT_EQ(dsp->hle.busy, 8u);
  dsp1_read(dsp, 0);
  dsp1_read(dsp, 0);
  EXPECT_EQ(dsp->hle.busy, 0u);
  EXPECT_EQ(dsp->rqm, 1);
  // The one write from put and the five reads; the status reads in wait_ready are not counted.
  EXPECT_EQ(dsp->log_count, 6u) << "every data access is logged";
}

// A command outside the table stops the mode on its own byte. The other two are accepted at first
// and stop only after their last input byte, since every earlier byte still waits for the ready
// flag.
TEST_F(Dsp1Free, UnsupportedCommandsStopTheModeAndTellThePlayer) {
  struct Case {
    uint8_t command;
    std::vector<int16_t> in;
  };
  const Case cases[] = {
      {0x1F, {}},                          // not in the table
      {0x06, {0, 0, 0}},                   // before any $02
      {0x02, {0, 0, 0, 0, 0, 0, 0x4000}},  // Azs out of range
  };
  for (const Case &k : cases) {
    dsp1_reset(dsp);
    // Counted after the reset, so the check below proves that the stop itself adds exactly one
    // line.
    uint32_t lines = host_log_count();
    testing::internal::CaptureStderr();
    wait_ready();
    put(k.command);
    for (int16_t w : k.in) {
      wait_ready();
      put((uint8_t)w);
      put((uint8_t)((uint16_t)w >> 8));
    }
    std::string err = testing::internal::GetCapturedStderr();
    char want[96];
    snprintf(want, sizeof want, "HLE stopped on unsupported or invalid command %02x", k.command);
    EXPECT_NE(err.find(want), std::string::npos) << err;
    EXPECT_NE(err.find("[dsp1-host] master="), std::string::npos) << "the accesses before the stop";
    EXPECT_EQ(dsp->hle.phase, DSP1_STOPPED);
    EXPECT_EQ(dsp->hle.stopped_command, k.command);
    EXPECT_EQ(host_log_count(), lines + 1) << "the player is told through the host";
    EXPECT_NE(last_host_line().find("DSP-1 stopped"), std::string::npos);
    advance(10000);
    EXPECT_EQ(dsp1_read(dsp, 1) & 0x80, 0) << "the ready flag never returns";
    // In the idle state this byte would start a multiply; here it must change nothing.
    put(0x00);
    EXPECT_EQ(dsp->hle.phase, DSP1_STOPPED);
  }
  dsp1_reset(dsp);
  EXPECT_EQ(dsp->hle.phase, DSP1_IDLE) << "a reset leaves the stop";
}

// Only one of the two inputs of $00 is sent, so the state is caught in the input phase. in_index
// counts bytes, hence 2 after one word. The offsets poked below follow the block's layout: 61 is
// the command, 62 the input count and 64 the input index.
TEST_F(Dsp1Free, SaveBlockCarriesTheModeMidCommand) {
  send(0x00, {0x4000});
  uint8_t block[DSP1_HLE_BYTES];
  dsp1_hle_serialize(&dsp->hle, block, true);
  Dsp1HleState loaded{};
  dsp1_hle_serialize(&loaded, block, false);
  EXPECT_EQ(loaded.phase, DSP1_INPUT);
  EXPECT_EQ(loaded.command, 0x00);
  EXPECT_EQ(loaded.in_index, 2);
  EXPECT_EQ(loaded.in[0], 0x4000);
  // Damaged counts cannot reach outside the word buffers.
  block[62] = 200;
  // The count is restored to the two words that $00 takes, and the index has to stay below their 4
  // bytes.
  block[64] = 250;
  dsp1_hle_serialize(&loaded, block, false);
  EXPECT_EQ(loaded.in_count, 2);
  EXPECT_LT(loaded.in_index, 4);
  block[61] = 0x1F; // no such command: nothing to take inputs for
  dsp1_hle_serialize(&loaded, block, false);
  EXPECT_EQ(loaded.phase, DSP1_IDLE);
}

// Angles divide a full turn into 65536 steps, so 0x4000 is a quarter turn. The negative peaks
// differ: sine stops at -32767 while cosine reaches -32768.
TEST(Dsp1Math, RoutinesAtTheirEdges) {
  EXPECT_EQ(dsp1_sin(0), 0);
  EXPECT_EQ(dsp1_sin(0x4000), 32767);
  EXPECT_EQ(dsp1_sin((int16_t)0x8000), 0);
  EXPECT_EQ(dsp1_sin((int16_t)0xC000), -32767);
  EXPECT_EQ(dsp1_cos(0), 32767);
  EXPECT_EQ(dsp1_cos((int16_t)0x8000), -32768);
  EXPECT_EQ(dsp1_cos(0x2000), dsp1_cos((int16_t)0xE000)) << "cosine is even";
  EXPECT_NEAR(dsp1_sin(0x2000), 23170, 2);
  int16_t m, e = 3;
  // 0x0100 needs 6 left shifts to become 0x4000, and the shifts are taken off the exponent passed
  // in: 3 - 6 = -3. Zero and -1 have nothing but sign bits and count as 15 shifts.
  dsp1_normalize16(0x0100, &m, &e);
  EXPECT_EQ(m, 0x4000);
  EXPECT_EQ(e, -3);
  e = 0;
  dsp1_normalize16(0, &m, &e);
  EXPECT_EQ(e, -15);
  e = 0;
  dsp1_normalize16(-1, &m, &e);
  EXPECT_EQ(e, -15);
  int16_t s;
  // 1 shifted left by 29 is 0x20000000, and its bits from 15 up give 0x4000.
  dsp1_normalize32(1, &m, &s);
  EXPECT_EQ(s, 29);
  EXPECT_EQ(m, 0x4000);
  dsp1_normalize32(0x02000000 + 0x1F, &m, &s);
  EXPECT_EQ(s, 4);
  EXPECT_EQ(m & 0xF, 0) << "a shift of 4 clears the low bits";
  // The root is rounded down. 65535 squared is 0xFFFE0001, so the result changes exactly there,
  // and the largest input still gives 65535.
  EXPECT_EQ(dsp1_isqrt(0), 0u);
  EXPECT_EQ(dsp1_isqrt(0xFFFE0000u), 65534u) << "one below 65535 squared";
  EXPECT_EQ(dsp1_isqrt(0xFFFE0001u), 65535u);
  EXPECT_EQ(dsp1_isqrt(0xFFFFFFFFu), 65535u);
  // A positive exponent saturates even where the product would fit, as 5 * 2 would; zero stays
  // zero. A negative exponent shifts right: -0x100 by 4 is -0x10.
  EXPECT_EQ(dsp1_apply_exponent(5, 1), 32767);
  EXPECT_EQ(dsp1_apply_exponent(-5, 1), -32767);
  EXPECT_EQ(dsp1_apply_exponent(0, 3), 0);
  EXPECT_EQ(dsp1_apply_exponent(-0x100, -4), -0x10);
  EXPECT_EQ(dsp1_apply_exponent(0x7000, -16), 0);
  // The 7 is a marker: a refused call must leave the count as it was.
  int out_count = 7;
  int16_t out[4];
  const int16_t in[2] = {1, 2};
  EXPECT_FALSE(dsp1_hle_compute(nullptr, 0x00, in, 1, out, 4, &out_count)) << "input count";
  // $04 has two results, one more than the capacity given here.
  EXPECT_FALSE(dsp1_hle_compute(nullptr, 0x04, in, 2, out, 1, &out_count)) << "capacity";
  EXPECT_FALSE(dsp1_hle_compute(nullptr, 0x0A, in, 1, out, 4, &out_count)) << "no parameters";
  EXPECT_FALSE(dsp1_hle_compute(nullptr, 0x01, in, 0, out, 4, &out_count));
  EXPECT_EQ(out_count, 7);
}

}  // namespace
