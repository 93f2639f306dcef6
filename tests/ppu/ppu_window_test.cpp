// Window spans and window logic: the four operators, inverted and empty windows, widescreen
// edges and the BG3 widescreen line.
#include "ppu_fixture.h"
#include "ppu/ppu_window.h"

namespace {

using Windows = PpuFixture;

// The select and logic bytes go to registers 0x23 and 0x2A. With window 1 at 40-99 and window 2 at
// 70-149, the five columns fall outside both, in window 1 only, in both, in window 2 only, and
// outside both again.
struct LogicCase {
  const char *name;
  uint8_t w12sel, wbglog, wh0, wh1;
  bool masked[5]; // columns 20, 50, 80, 120, 200
};

TEST_F(Windows, LogicOperatorsOnTheDrawnLine) {
  // Window 1 = 40-99 (unless the case overrides it), window 2 = 70-149.
  const LogicCase cases[] = {
      {"or", 0x0A, 0, 40, 99, {false, true, true, true, false}},
      {"and", 0x0A, 1, 40, 99, {false, false, true, false, false}},
      {"xor", 0x0A, 2, 40, 99, {false, true, false, true, false}},
      {"xnor", 0x0A, 3, 40, 99, {true, false, true, false, true}},
      {"w1 only", 0x02, 0, 40, 99, {false, true, true, false, false}},
      {"w1 inverted", 0x03, 0, 40, 99, {true, false, false, true, true}},
      {"w2 inverted", 0x0C, 0, 40, 99, {true, true, false, false, true}},
      {"w1 empty", 0x02, 0, 100, 50, {false, false, false, false, false}},
      {"w1 empty inverted", 0x03, 0, 100, 50, {true, true, true, true, true}},
      {"none enabled", 0x00, 0, 40, 99, {false, false, false, false, false}},
  };
  const int cols_at[5] = {20, 50, 80, 120, 200};
  for (const auto &c : cases) {
    // The reset clears VRAM along with the registers, so every case has to build its tile and map
    // again.
    ppu_reset(ppu);
    w(0x00, 0x0F);
    w(0x05, 0x01);
    w(0x07, 0x60);
    w(0x0B, 0x01);
    solid_char(0x1000 + 16, 4, 1);
    for (int i = 0; i < 1024; i++) ppu->vram[0x6000 + i] = 1;
    color(0, 0x0000);
    color(1, 0x7FFF);
    w(0x26, c.wh0);
    w(0x27, c.wh1);
    w(0x28, 70);
    w(0x29, 149);
    w(0x23, c.w12sel);
    w(0x2A, c.wbglog);
    w(0x2C, 0x01);
    // Lets the window cut BG1 out of the main screen. A masked column then shows the black
    // backdrop, an unmasked one the white tile.
    w(0x2E, 0x01);
    frame_start();
    both(10);
    for (int i = 0; i < 5; i++)
      EXPECT_EQ(px(10, cols_at[i]), c.masked[i] ? 0u : 0xFFFFFFu) << c.name << " column " << cols_at[i];
  }
}

TEST_F(Windows, SpanListBoundaries) {
  w(0x26, 40);
  w(0x27, 99);
  w(0x28, 40);
  w(0x29, 149);
  w(0x23, 0x0A);
  PpuSpanList s;
  ppu_window_spans(&s, ppu, 0, 10, 0, 0);
  ASSERT_EQ(s.count, 4); // the shared left edge is one boundary
  EXPECT_EQ(s.bounds[0], 0);
  EXPECT_EQ(s.bounds[1], 40);
  // Right edges are inclusive in the registers and exclusive in the list, so 99 becomes 100 and
  // 149 becomes 150.
  EXPECT_EQ(s.bounds[2], 100);
  EXPECT_EQ(s.bounds[3], 150);
  EXPECT_EQ(s.bounds[4], 256);
  // Bit n stands for the span from bounds[n] to bounds[n + 1]. Spans 1 and 2, columns 40 to 149,
  // are inside a window: 0x02 | 0x04.
  EXPECT_EQ(s.mask, 0x06);
}

TEST_F(Windows, FullWindowReachesTheMarginsOnlyWithExtensions) {
  w(0x26, 0);
  w(0x27, 255);
  w(0x23, 0x02);
  PpuSpanList s;
  ppu_window_spans(&s, ppu, 0, 10, 0, 0);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.bounds[0], 0);
  EXPECT_EQ(s.bounds[1], 256);
  EXPECT_EQ(s.mask, 1);
  // Window edges at 0 and 255 are carried out to the extended edges. Otherwise the margins would
  // be separate, unmasked spans and the count would be 3.
  ppu_window_spans(&s, ppu, 0, 10, 64, 64);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.bounds[0], -64);
  EXPECT_EQ(s.bounds[1], 320);
  EXPECT_EQ(s.mask, 1);
}

TEST_F(Windows, Bg3StaysOnScreenBeforeItsWidescreenLine) {
  ppu->ext_left = ppu->ext_right = 272;
  PpuSpanList s;
  // Layer 2 is BG3. Until its widescreen line is set it keeps to 0-255 even with extensions, while
  // layer 0 gets 256 + 272 = 528.
  ppu_window_full_span(&s, ppu, 2, 100);
  EXPECT_EQ(s.bounds[0], 0);
  EXPECT_EQ(s.bounds[1], 256);
  ppu_window_full_span(&s, ppu, 0, 100);
  EXPECT_EQ(s.bounds[0], -272);
  EXPECT_EQ(s.bounds[1], 528);
  ppu_set_bg3_ws_line(ppu, 50);
  // The line given is the first wide one: 49 still ends at 256, 50 reaches 528.
  ppu_window_full_span(&s, ppu, 2, 49);
  EXPECT_EQ(s.bounds[1], 256);
  ppu_window_full_span(&s, ppu, 2, 50);
  EXPECT_EQ(s.bounds[1], 528);
}

TEST_F(Windows, PerColumnTestIgnoresTheMargins) {
  w(0x26, 0);
  w(0x27, 255);
  w(0x23, 0x02);
  EXPECT_EQ(ppu_window_test(ppu, 0, 0), 1);
  EXPECT_EQ(ppu_window_test(ppu, 0, 255), 1);
  // Unlike the span list, the per-column test never extends a full window past columns 0 to 255.
  EXPECT_EQ(ppu_window_test(ppu, 0, -1), 0);
  EXPECT_EQ(ppu_window_test(ppu, 0, 256), 0);
  // 0x02 in register 0x23 enables a window for BG1 only; BG2 has its own bits in the upper half.
  EXPECT_EQ(ppu_window_test(ppu, 1, 10), 0);
}

} // namespace
