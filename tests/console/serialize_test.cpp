/*
 * Checks the state version setting and the in-memory serializer that other tests save and load
 * through.
 */
#include <gtest/gtest.h>

#include "console/serialize.h"
#include "support/mem_serializer.h"

TEST(StateVersion, ZeroMeansCurrent) {
  snes_set_state_version(7);
  EXPECT_EQ(snes_state_version(), 7u);
  snes_set_state_version(0);
  EXPECT_EQ(snes_state_version(), 11u);
}

TEST(TestMemSerializer, RoundTripsAndPeeks) {
  TestMemSerializer m;
  uint32_t out = 0xDEADBEEF;
  m.ops.transfer(m.ser(), &out, sizeof out);
  m.rewind_for_load();
  unsigned char peeked[4] = {};
  // Peeking must not move the position, or the transfer after it would come up short.
  ASSERT_TRUE(m.ops.peek(m.ser(), 0, peeked, 4));
  EXPECT_EQ(peeked[0], 0xEF);
  uint32_t in = 0;
  m.ops.transfer(m.ser(), &in, sizeof in);
  EXPECT_EQ(in, out);
  // All four bytes are used up.
  m.ops.transfer(m.ser(), &in, 1);
  EXPECT_TRUE(m.error);
}
