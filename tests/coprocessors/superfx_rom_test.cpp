// The SuperFX test program on the whole machine: the GSU plots a picture into its RAM
// while the SNES waits in work RAM, and the SNES shows it as BG1. The picture on screen is
// compared with the one the program's formula gives.
#include <gtest/gtest.h>

#include <map>

#include "console/cart.h"
#include "coprocessors/superfx.h"
#include "runtime/runtime_fixture.h"

namespace {

struct SuperFxRom : RuntimeFixture {};

TEST_F(SuperFxRom, ThePlottedPictureIsShown) {
  ASSERT_TRUE(start("gsu_plot.sfc"));
  ASSERT_EQ(g_snes->cart->type, CART_SUPERFX);
  ASSERT_NE(g_snes->cart->superfx, nullptr);
  run_frames(4);
  ASSERT_EQ(g_ram[0], 0xA5) << "the program finished";
  test_render();
  EXPECT_FALSE(superfx_irq_pending(g_snes->cart->superfx)) << "the SNES acknowledged the stop";
  // Colour index (x xor y) and 15 inside 64 x 64, index 0 (the backdrop) elsewhere; the
  // palette is a ramp, so equal indices show equal pixels and different ones differ.
  std::map<int, uint32_t> shade;
  std::map<uint32_t, int> index_of;
  for (int y = 0; y < 224; y++) {
    for (int x = 0; x < 256; x++) {
      int want = x < 64 && y < 64 ? (x ^ y) & 15 : 0;
      uint32_t got = fb[y * 256 + x];
      auto [it, fresh] = shade.emplace(want, got);
      ASSERT_EQ(it->second, got) << "pixel " << x << "," << y << " of index " << want;
      auto [back, new_shade] = index_of.emplace(got, want);
      ASSERT_EQ(back->second, want) << "pixel " << x << "," << y << " shows another index's shade";
    }
  }
  EXPECT_EQ(shade.size(), 16u);
}

}  // namespace
