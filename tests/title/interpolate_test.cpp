// Frame interpolation on synthetic capture sequences: key frames and the picture period,
// sprite pairing and rounding, the composed pictures (plain, interpolated, scene cuts)
// and the pillarbox outside races.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"
#include "standin/standin.h"
#include "title/descriptor.h"
#include "title/display.h"
#include "title/diagnostics.h"
#include "title/interpolate.h"

namespace {

struct Lerp : testing::Test {
  // A member and not a local of SetUp, so that the bytes handed to SnesInit stay alive for the
  // whole test.
  std::vector<uint8_t> rom = standin_rom();
  uint32_t frame = 0;
  void SetUp() override {
    snes_set_title_hooks(&g_kvlo_game_info);
    ASSERT_NE(SnesInit(rom.data(), (uint32_t)rom.size()), nullptr);
    for (int i = 0; i < 4; i++) snes_run_frame(0); // the stand-in's picture is set up
    kvlo_set_presentation_fps(1, 0);
    g_kvlo_race = 1;
    kvlo_reset_lerp();
  }
  void TearDown() override {
    kvlo_set_presentation_fps(0, 0);
    g_kvlo_race = 0;
  }
  // One produced frame whose lines show BG1 at (h, v), with an optional mode change on
  // line 100; returns whether it became the newest key frame.
  void produce(uint16_t h, uint16_t v, uint8_t mode_at_100 = 1) {
    for (int line = 1; line <= 224; line++) {
      // The registers have to be set before the capture call, which records the line as they stand
      // at that moment.
      g_ppu->regs.hofs[0] = h;
      g_ppu->regs.vofs[0] = v;
      g_ppu->regs.bgmode = line == 100 ? mode_at_100 : 1;
      kvlo_capture_line(g_ppu, line, nullptr);
    }
    g_ppu->regs.bgmode = 1;
    kvlo_lerp_frame(++frame);
  }
  // The stand-in's picture drawn with BG1 at (h, v) on every line.
  std::vector<uint32_t> reference(uint16_t h, uint16_t v) {
    std::vector<uint32_t> pixels(256 * 224, 0);
    // Static storage keeps the large state off the stack. It is overwritten in full on the next
    // line, so nothing carries over from an earlier call.
    static PpuState copy;
    // Works on a copy because the scroll changes below must not reach g_ppu, from which produce
    // captures.
    copy = *g_ppu;
    ppu_set_output(&copy, pixels.data(), 256 * 4, g_ppu->render_flags);
    for (int line = 1; line <= 224; line++) {
      copy.regs.hofs[0] = h;
      copy.regs.vofs[0] = v;
      copy.regs.bgmode = 1;
      ppu_run_line(&copy, line);
    }
    return pixels;
  }
  std::vector<uint32_t> present(double alpha, const std::vector<uint32_t> &src, int width = 256) {
    // The filler makes a pixel that kvlo_present left unwritten show up in the comparison.
    std::vector<uint32_t> out((size_t)width * 224, 0x12345678);
    EXPECT_EQ(kvlo_present(out.data(), width * 4, src.data(), width, 224, alpha), 1);
    return out;
  }
};

TEST_F(Lerp, ThePeriodFollowsTheGamesRhythm) {
  struct Case {
    const char *name;
    int every; // a new picture every n frames
    uint32_t period;
  } cases[] = {{"every frame", 1, 1}, {"every second frame", 2, 2}, {"every third frame", 3, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kvlo_reset_lerp();
    EXPECT_EQ(kvlo_lerp_period(), 1u) << "an empty history gives period 1";
    uint16_t h = 0;
    for (int i = 0; i < 30; i++) {
      // With every = 3 the scroll moves at i = 0, 3, 6 and so on, and the two captures after each
      // move repeat it; repeats make no key frame, so keys lie 3 frames apart.
      if (i % c.every == 0) h = (uint16_t)(h + 4);
      produce(h, 0);
    }
    EXPECT_EQ(kvlo_lerp_period(), c.period);
  }
}

TEST_F(Lerp, PicturesBetweenKeyFramesMoveTheScrollPartOfTheWay) {
  std::vector<uint32_t> plain = reference(30, 0);
  ASSERT_NE(reference(15, 0), plain) << "the picture shows a scroll";
  // Both guards keep the checks below meaningful. If scrolls 22 and 23 looked alike, the rounding
  // of 22.5 could not be told from its opposite.
  ASSERT_NE(reference(23, 0), reference(22, 0));
  produce(0, 0);
  // A repeat of the first capture: it puts two frames between the scrolls 0 and 30, which gives
  // the period 2.
  produce(0, 0);
  produce(30, 0);
  ASSERT_EQ(kvlo_lerp_period(), 2u);
  // The last capture is the newest key: a = alpha / 2.
  EXPECT_EQ(present(0.0, plain), plain) << "a = 0 shows the frame itself";
  EXPECT_EQ(present(0.5, plain), reference(8, 0)) << "a = 0.25, 7.5 rounded away from zero";
  // One frame after the newest key: a = (1 + alpha) / 2.
  produce(30, 0);
  EXPECT_EQ(kvlo_lerp_period(), 2u);
  EXPECT_EQ(present(0.0, plain), reference(15, 0)) << "a = 0.5";
  EXPECT_EQ(present(0.5, plain), reference(23, 0)) << "a = 0.75, 22.5 rounded away from zero";
  EXPECT_EQ(present(1.0, plain), plain) << "a = 1: the next key is due";
}

TEST_F(Lerp, LargeJumpsAndSceneCutsAreShownPlainly) {
  std::vector<uint32_t> plain = reference(60, 0);
  ASSERT_NE(reference(30, 0), plain);
  produce(0, 0);
  produce(0, 0);
  produce(60, 0);
  produce(60, 0);
  ASSERT_EQ(kvlo_lerp_period(), 2u);
  // Blending at a = 0.5 would show scroll 30, which the guard above has proved to look different.
  EXPECT_EQ(present(0.0, plain), reference(60, 0)) << "a 60-pixel scroll jumps";
  kvlo_reset_lerp();
  produce(0, 0);
  produce(0, 0);
  produce(20, 0, 3);
  produce(20, 0, 3);
  ASSERT_EQ(kvlo_lerp_period(), 2u);
  EXPECT_EQ(present(0.0, plain), plain) << "a mode change on one line is a scene cut";
  // With interpolation off the frames are shown as they are.
  kvlo_reset_lerp();
  produce(0, 0);
  produce(20, 0);
  // Switched off with two different frames already captured, so the history alone must not cause
  // blending.
  kvlo_set_presentation_fps(0, 0);
  produce(20, 0);
  EXPECT_EQ(present(0.5, plain), plain);
}

// With KVLO_LERP_LOG every composed picture is logged: a race's, a plain one's and a
// pillarboxed one's alike.
TEST_F(Lerp, EveryComposedPictureIsLogged) {
  setenv("KVLO_LERP_LOG", "", 1);
  // The variable is read once and remembered, so it takes effect only after a reset. The same pair
  // at the end keeps later tests from logging.
  kvlo_diag_reset();
  produce(0, 0);
  produce(4, 0);
  struct Case {
    const char *name;
    int race, width;
  } cases[] = {{"race", 1, 256}, {"plain", 0, 256}, {"pillarboxed", 0, 342}};
  for (const Case &c : cases) {
    g_kvlo_race = c.race;
    std::vector<uint32_t> src((size_t)c.width * 224, 0xFF000000u);
    testing::internal::CaptureStderr();
    present(0.5, src, c.width);
    std::string log = testing::internal::GetCapturedStderr();
    // Compares the whole of stderr, so a picture logged twice fails as well as one not logged.
    EXPECT_EQ(log, "[kvlo-lerp] field=2 key=2 k=0 period=1 alpha=0.500 scene=1\n") << c.name;
  }
  unsetenv("KVLO_LERP_LOG");
  kvlo_diag_reset();
}

TEST_F(Lerp, OutsideRacesAWidenedPictureIsPillarboxed) {
  g_kvlo_race = 0;
  const int width = 342;
  std::vector<uint32_t> src((size_t)width * 224);
  // Every pixel carries its own index, so a shifted or stretched picture can't pass. The largest
  // index, 76607, fits below the alpha byte.
  for (size_t i = 0; i < src.size(); i++) src[i] = 0xFF000000u | (uint32_t)i;
  std::vector<uint32_t> out = present(0.5, src, width);
  for (int y = 0; y < 224; y += 37) {
    for (int x = 0; x < width; x++) {
      // (342 - 256) / 2 = 43 columns are blanked on either side, to 0 and not to opaque black; the
      // middle stays where it was.
      uint32_t want = x < 43 || x >= 43 + 256 ? 0 : src[(size_t)y * width + x];
      ASSERT_EQ(out[(size_t)y * width + x], want) << x << "," << y;
    }
  }
}

// Sprite tables of one sprite each (others off-screen at Y 240).
struct Table {
  KvloOamSnapshot s{};
  Table() {
    for (int i = 0; i < 128; i++) s.oam[i * 4 + 1] = 240;
  }
  // X has nine bits: eight in the main table, the ninth beside the size bit in the high table,
  // where four sprites share a byte. Sprite 5 uses bits 2 and 3 of high[1]. Only its own two bits
  // are cleared first, so its neighbours keep theirs. Returning the table lets calls be chained.
  Table &sprite(int i, int x, int y, uint16_t word = 0x3010, int size = 0) {
    s.oam[i * 4] = (uint8_t)x;
    s.oam[i * 4 + 1] = (uint8_t)y;
    s.oam[i * 4 + 2] = (uint8_t)word;
    s.oam[i * 4 + 3] = (uint8_t)(word >> 8);
    int shift = (i & 3) * 2;
    s.high[i >> 2] = (uint8_t)((s.high[i >> 2] & ~(3 << shift)) | (((x >> 8) & 1) | size << 1) << shift);
    return *this;
  }
  // Reads the nine bits back as a signed number: -10 is stored as 246 with bit 8 set, which gives
  // 502, and 502 - 512 = -10.
  int x(int i) const {
    int v = s.oam[i * 4] | ((s.high[i >> 2] >> ((i & 3) * 2)) & 1) << 8;
    return v >= 256 ? v - 512 : v;
  }
  int y(int i) const { return s.oam[i * 4 + 1]; }
};

TEST(LerpSprites, PairingAndRounding) {
  // The result is prev + a * (next - prev) for a pair: X from -3 to -4 at 0.5 is -3.5 and becomes
  // -4, Y from 20 to 19 is 19.5 and becomes 20. A sprite without a partner stands at its place in
  // next, as the one at X 40 does.
  struct Case {
    const char *name;
    Table prev, next;
    double a;
    int sprite, x, y;
  } cases[] = {
      {"same slot moves halfway", Table().sprite(0, 10, 20), Table().sprite(0, 20, 30), 0.5, 0, 15, 25},
      {"X rounds half away from zero", Table().sprite(0, -3, 20), Table().sprite(0, -4, 21), 0.5, 0, -4, 21},
      {"Y rounds half up", Table().sprite(0, 0, 20), Table().sprite(0, 0, 19), 0.5, 0, 0, 20},
      {"crossing X = 0 keeps bit 8", Table().sprite(0, -10, 50), Table().sprite(0, 10, 50), 0.25, 0, -5, 50},
      {"30 pixels is too far", Table().sprite(0, 10, 20), Table().sprite(0, 40, 20), 0.5, 0, 40, 20},
      {"a different tile does not pair", Table().sprite(0, 10, 20, 0x3010), Table().sprite(0, 20, 20, 0x3012), 0.5, 0, 20, 20},
      {"a different size does not pair", Table().sprite(0, 10, 20, 0x3010, 0), Table().sprite(0, 20, 20, 0x3010, 1), 0.5, 0, 20, 20},
      {"a moved slot pairs by its look", Table().sprite(5, 10, 20, 0x2222), Table().sprite(9, 20, 20, 0x2222), 0.5, 9, 15, 20},
      {"two candidates: no pair", Table().sprite(5, 10, 20, 0x2222).sprite(6, 30, 20, 0x2222),
       Table().sprite(9, 20, 20, 0x2222), 0.5, 9, 20, 20},
      {"a newcomer off-screen stays", Table().sprite(0, 10, 200), Table().sprite(0, 10, 224), 0.5, 0, 10, 224},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Table out;
    kvlo_blend_sprites(c.prev.s, c.next.s, c.a, &out.s);
    EXPECT_EQ(out.x(c.sprite), c.x);
    EXPECT_EQ(out.y(c.sprite), c.y);
  }
}

TEST_F(Lerp, OnlyFourSpriteTablesAreKeptPerFrame) {
  for (int line = 1; line <= 224; line++) {
    if (line % 10 == 0) {
      g_ppu->oam[0] = (uint8_t)(line / 10); // a change every 10 lines, as an OAM write makes it
      g_ppu->oam_gen++;
    } else if (line % 5 == 0) {
      g_ppu->oam_gen++; // a write of the value already there
    }
    kvlo_capture_line(g_ppu, line, nullptr);
  }
  // Read before kvlo_lerp_frame closes the frame, while the capture in progress is still this one.
  const KvloLerpFrame *f = kvlo_lerp_capture();
  ASSERT_EQ(f->snapshot_count, 4u);
  const uint32_t first[] = {1, 10, 20, 30};
  for (int j = 0; j < 4; j++) EXPECT_EQ(f->snapshots[j].first_line, first[j]);
  EXPECT_EQ(f->snapshots[3].oam[0], 3);
}

} // namespace
