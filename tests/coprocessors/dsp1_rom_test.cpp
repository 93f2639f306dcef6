// The DSP-1 test program on the whole machine: the hand-assembled echo firmware answers
// every byte the CPU sends through the LoROM board's own window at bank $30.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "console/cart.h"
#include "coprocessors/dsp1.h"
#include "coprocessors/upd77c25_asm.h"
#include "host/temp_tree.h"
#include "runtime/runtime_fixture.h"

namespace {

struct Dsp1Rom : RuntimeFixture {
  TempTree tree;
  void TearDown() override { unsetenv("VANTORIX_DSP1_ROM"); }
};

TEST_F(Dsp1Rom, FirmwareAnswersThroughTheBoardWindow) {
  std::string firmware = tree.write("echo.rom", upd::image(upd::echo_program(), {}, false));
  setenv("VANTORIX_DSP1_ROM", firmware.c_str(), 1);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start("dsp1_echo.sfc"));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_snes->cart->type, CART_DSP1_LOROM);
  ASSERT_NE(g_snes->cart->dsp1, nullptr);
  EXPECT_NE(err.find("(straight firmware byte order)"), std::string::npos) << err;
  run_frames(3);
  ASSERT_EQ(g_ram[0], 0xA5) << "256 answers arrived";
  for (int n = 0; n < 256; n++) ASSERT_EQ(g_ram[0x2000 + n], (uint8_t)(n + 1)) << n;
  EXPECT_GT(g_snes->cart->dsp1->instructions, 3u * 100000) << "the chip ran all along";
}

}  // namespace
