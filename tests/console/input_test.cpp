/*
 * Drives the controller ports through bus reads and writes: the serial ports $4016 and $4017, the
 * auto-read registers from $4218, the multitap adapters and the saved input block. Buttons go in
 * either through the machine's two port words or, with adapters, through input_set_pad for each
 * seat. Serial reads need a strobe first, and the auto-read results land in g_input, which is
 * global like the multitap switches, so state can pass from one test to the next unless it is
 * reset.
 */
#include <gtest/gtest.h>

#include "machine.h"
#include "support/mem_serializer.h"

namespace {

// Bit i is the button that serial read i returns. The auto-read registers hold the mirror image,
// bit i at 15 - i: PAD_R, bit 11, shows up as bit 4, 0x10.
enum : uint16_t {
  PAD_B = 1 << 0, PAD_Y = 1 << 1, PAD_SELECT = 1 << 2, PAD_START = 1 << 3,
  PAD_UP = 1 << 4, PAD_DOWN = 1 << 5, PAD_LEFT = 1 << 6, PAD_RIGHT = 1 << 7,
  PAD_A = 1 << 8, PAD_X = 1 << 9, PAD_L = 1 << 10, PAD_R = 1 << 11,
};

struct Input : ::testing::Test {
  TestMachine m;
  SnesState *s = m.snes;
  // input_reset keeps the multitap switches, so without this a later test that builds no
  // TestMachine would inherit them.
  void TearDown() override {
    input_set_multitap(0, false);
    input_set_multitap(1, false);
  }
  // Rewinds both ports to their first button; the loop below needs this after each run of 20
  // reads.
  void strobe() {
    m.write(0x4016, 1);
    m.write(0x4016, 0);
  }
};

TEST_F(Input, SixteenSerialReadsThenOnes) {
  const uint16_t buttons[12] = {PAD_B, PAD_Y, PAD_SELECT, PAD_START, PAD_UP, PAD_DOWN,
                                PAD_LEFT, PAD_RIGHT, PAD_A, PAD_X, PAD_L, PAD_R};
  for (int pressed = 0; pressed < 12; pressed++) {
    s->pad_port1 = buttons[pressed];
    // The complement within 12 bits makes the ports differ at every button, so swapped ports would
    // fail.
    s->pad_port2 = (uint16_t)(0xFFF & ~buttons[pressed]);
    strobe();
    for (int i = 0; i < 20; i++) {
      uint8_t bit1 = i < 12 ? (i == pressed) : (i < 16 ? 0 : 1);
      uint8_t bit2 = i < 12 ? (i != pressed) : (i < 16 ? 0 : 1);
      EXPECT_EQ(m.read(0x4016), bit1) << "button " << pressed << " read " << i;
      EXPECT_EQ(m.read(0x4017), bit2) << "button " << pressed << " read " << i;
    }
    // 20 reads were made, but the count stops at 16.
    EXPECT_EQ(s->serial_count1, 16);
    EXPECT_EQ(s->serial_count2, 16);
  }
}

// While the strobe is high, reads do not advance: the second still gives B, and pressing only Y
// gives 0.
TEST_F(Input, StrobeHighReadsLiveB) {
  m.write(0x4016, 1);
  s->pad_port1 = PAD_B;
  EXPECT_EQ(m.read(0x4016), 1);
  EXPECT_EQ(m.read(0x4016), 1);
  s->pad_port1 = PAD_Y;
  EXPECT_EQ(m.read(0x4016), 0);
}

TEST_F(Input, AutoJoypadRegistersWithoutAdapters) {
  s->pad_port1 = PAD_B | PAD_R;
  s->pad_port2 = PAD_A;
  // Live values before any auto-read: B in bit 15, R in bit 4, A in bit 7.
  EXPECT_EQ(m.read(0x4218), 0x10);
  EXPECT_EQ(m.read(0x4219), 0x80);
  EXPECT_EQ(m.read(0x421A), 0x80);
  EXPECT_EQ(m.read(0x421B), 0x00);
  EXPECT_EQ(m.read(0x421C), 0x00);
  m.write(0x4200, 0x01);
  // 225 lines of 1364 master cycles and 10 more, far enough for the auto-read enabled by bit 0 of
  // $4200.
  snes_timing_step(s, 225 * 1364 + 10, 1);
  EXPECT_EQ(g_input.autoread_valid, 1);
  EXPECT_EQ(g_input.joy[0], 0x8010);
  EXPECT_EQ(g_input.joy[1], 0x0080);
  EXPECT_EQ(s->latched_pad1, PAD_B | PAD_R);
  EXPECT_EQ(s->serial_count1, 16);
  EXPECT_EQ(m.read(0x4016), 1);  // the auto-read used up the serial bits
}

TEST_F(Input, MultitapOnPort2SeatsByWrioBit7) {
  input_set_multitap(1, true);
  EXPECT_EQ(input_active_seats(), 5);
  // A different button for each seat, so the read at which the one arrives names the seat: seat 3
  // holds 8 and answers at i = 3.
  for (int seat = 1; seat <= 4; seat++) input_set_pad(seat, (uint16_t)(1 << seat));
  m.write(0x4016, 1);
  EXPECT_EQ(m.read(0x4017), 2);  // the adapter's presence signal
  m.write(0x4016, 0);
  struct Case {
    uint8_t wrio;
    int seat_a, seat_b;
  };
  const Case cases[] = {{0x80, 1, 2}, {0x00, 3, 4}};
  // No strobe comes between the cases, yet the second pair starts at its first button: each pair
  // counts its own reads.
  for (const auto &c : cases) {
    m.write(0x4201, c.wrio);
    for (int i = 0; i < 16; i++) {
      uint8_t v = m.read(0x4017);
      EXPECT_EQ(v & 1, (1 << c.seat_a) >> i & 1) << "wrio " << int(c.wrio) << " read " << i;
      EXPECT_EQ(v >> 1 & 1, (1 << c.seat_b) >> i & 1) << "wrio " << int(c.wrio) << " read " << i;
    }
    EXPECT_EQ(m.read(0x4017), 3);  // 17th read: both seats connected
    EXPECT_EQ(m.read(0x4017), 3);  // then ones
  }
  // Port 1 without an adapter serves seat 0 only.
  input_set_pad(0, PAD_B);
  strobe();
  EXPECT_EQ(m.read(0x4016), 1);
}

TEST_F(Input, MultitapsOnBothPorts) {
  input_set_multitap(0, true);
  input_set_multitap(1, true);
  EXPECT_EQ(input_active_seats(), 8);
  for (int seat = 0; seat < 8; seat++) {
    input_set_pad(seat, (uint16_t)(1 << seat));
    EXPECT_EQ(g_input.connected[seat], 1);
  }
  EXPECT_EQ(m.read(0x4218), 0);  // nothing until the first auto-read
  m.write(0x4201, 0xC0);
  input_autojoy_read(s);
  // Seat n holds bit n, which lands at 15 - n: seat 4 gives bit 11, 0x0800. Even entries belong to
  // port 1, odd ones to port 2.
  const uint16_t expect[4] = {0x8000, 0x0800, 0x4000, 0x0400};  // seats 0, 4, 1, 5
  for (int i = 0; i < 4; i++) EXPECT_EQ(g_input.joy[i], expect[i]) << "JOY" << i + 1;
  EXPECT_EQ(m.read(0x4219), 0x80);
  EXPECT_EQ(m.read(0x421B), 0x08);
  m.write(0x4201, 0x00);
  input_autojoy_read(s);
  EXPECT_EQ(g_input.joy[0], 0x2000);  // seat 2
  EXPECT_EQ(g_input.joy[1], 0x0200);  // seat 6
  EXPECT_EQ(g_input.joy[3], 0x0100);  // seat 7
}

TEST_F(Input, SeatsAndSettings) {
  // Seats outside 0 to 7 are ignored, and a valid seat keeps only the low 12 bits.
  input_set_pad(8, 0xFFF);
  input_set_pad(-1, 0xFFF);
  for (int seat = 0; seat < 8; seat++) EXPECT_EQ(g_input.seat_pads[seat], 0);
  input_set_pad(3, 0xF123);
  EXPECT_EQ(g_input.seat_pads[3], 0x123);
  EXPECT_FALSE(input_get_multitap(2));
  input_set_multitap(0, true);
  EXPECT_TRUE(input_get_multitap(0));
  input_reset();
  EXPECT_TRUE(input_get_multitap(0));  // the setting survives a reset
  EXPECT_EQ(g_input.seat_pads[3], 0);
  EXPECT_EQ(input_active_seats(), 5);
  EXPECT_EQ(g_input.connected[4], 1);
  EXPECT_EQ(g_input.connected[5], 0);
}

TEST_F(Input, SerializeIs58Bytes) {
  input_set_pad(2, 0x0ABC);
  g_input.joy[3] = 0x1234;
  TestMemSerializer mem;
  input_serialize(mem.ser());
  ASSERT_EQ(mem.bytes.size(), 58u);
  EXPECT_EQ(mem.bytes[4], 0xBC);
  EXPECT_EQ(mem.bytes[54], 0x34);
  // Zeroes the seat pads, so the value checked below must come from the image.
  input_reset();
  mem.rewind_for_load();
  input_serialize(mem.ser());
  EXPECT_EQ(g_input.seat_pads[2], 0x0ABC);
  EXPECT_EQ(g_input.joy[3], 0x1234);
}

}  // namespace
