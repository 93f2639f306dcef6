// The SuperFX test program on the whole machine: the GSU plots a picture into its RAM
// while the SNES waits in work RAM, and the SNES shows it as BG1. The picture on screen is
// compared with the one the program's formula gives, and the GSU's whole state after some
// frames of that ROM and of the busy one with fixed hashes.
#include <gtest/gtest.h>

#include <map>

#include "console/cart.h"
#include "coprocessors/superfx.h"
#include "runtime/runtime_fixture.h"
#include "support/mem_serializer.h"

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

// The drawing program: every frame the GSU paints a character row of its 256 x 192 screen
// and the SNES moves the whole screen to VRAM by general DMA.
TEST_F(SuperFxRom, EveryFramesDrawingReachesVram) {
  ASSERT_TRUE(start("gsu_draw.sfc"));
  run_frames(30);
  auto word = [](uint32_t at) { return (uint16_t)(g_ram[at] | g_ram[at + 1] << 8); };
  uint16_t pictures = word(0x102);
  EXPECT_GE(pictures, 28) << "one picture each frame";
  EXPECT_EQ(word(0x100), pictures);
  const SuperFxState *gsu = g_snes->cart->superfx;
  const uint16_t *chars = g_snes->ppu->vram + 0x4000;
  int differ = 0;
  for (int i = 0; i < 256 * 192 / 4; i++)
    differ += chars[i] != (uint16_t)(gsu->ram[2 * i] | gsu->ram[2 * i + 1] << 8);
  EXPECT_EQ(differ, 0) << "VRAM words that differ from the GSU's screen";
  // The row painted last holds that frame's word in column 31, where the diagonal never goes.
  int row = (word(0x104) + 23) % 24;
  for (int w = 0; w < 16; w++)
    EXPECT_EQ(chars[(31 * 24 + row) * 16 + w], (uint16_t)(pictures - 1)) << "word " << w;
  EXPECT_EQ(chars[0] & 0x8080, 0x8080) << "the diagonal's first pixel is colour 15";
}

// The whole GSU after some frames: its save block (registers, flags, buffers, caches,
// budget), its RAM, the machine's clock and the newest run of the log, in one hash. The
// values pin the timing: any change to what the GSU does, or when, moves them. They are
// the engine's own, taken when its timing was last checked, and no console figure stands
// behind them: a moved hash asks for the cause to be found, not for a new value pasted in.
uint64_t gsu_state_hash(void) {
  SuperFxState *gsu = g_snes->cart->superfx;
  TestMemSerializer block;
  superfx_serialize(gsu, block.ser());
  uint64_t h = fnv64(block.bytes.data(), block.bytes.size());
  h ^= fnv64(gsu->ram, gsu->ram_size) * 31;
  h ^= fnv64(&g_snes->master_cycles, sizeof g_snes->master_cycles) * 37;
  SuperFxRunEntry newest = {};
  superfx_copy_run_log(&newest, 1);
  return h ^ fnv64(&newest, sizeof newest) * 41;
}

TEST_F(SuperFxRom, TheGsuStateAfterSomeFramesIsPinned) {
  struct Case {
    const char *rom;
    int frames;
    uint64_t hash;
  };
  const Case cases[] = {
      {"gsu_plot.sfc", 1, 0x85051c6c50d0b663ull},
      {"gsu_plot.sfc", 4, 0x5992b4e600fc10d5ull},
      {"gsu_busy.sfc", 7, 0xc5537073d4974235ull},
      {"gsu_busy.sfc", 120, 0x3c8b46e7fb5618b3ull},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(start(c.rom)) << c.rom;
    run_frames(c.frames);
    uint64_t got = gsu_state_hash();
    EXPECT_EQ(got, c.hash) << c.rom << " after " << c.frames << " frames";
  }
}

}  // namespace
