#include "ppu_fixture.h"

using Regs = PpuFixture;

TEST_F(Regs, Builds) { EXPECT_EQ(ppu_read(ppu, 0x3E), 1); }
