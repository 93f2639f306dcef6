// The "PPU0" save block and the run-ahead side block.
#include "ppu_fixture.h"
#include "support/mem_serializer.h"

namespace {

using SaveBlock = PpuFixture;

// Fills the saved memories and the register block from a linear congruential sequence, so a seed
// always gives the same contents and two seeds give different ones. The values are shifted down
// before they are cut because the low bits of such a sequence repeat quickly. Latches, tracker
// fields and generation counters are left alone.
void fill(PpuState *p, uint32_t seed) {
  uint32_t x = seed;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  for (auto &v : p->vram) v = (uint16_t)(next() >> 8);
  for (auto &c : p->cgram) c = (uint16_t)(next() >> 8);
  for (auto &o : p->oam) o = (uint8_t)(next() >> 16);
  for (auto &o : p->oam_hi) o = (uint8_t)(next() >> 16);
  uint8_t *r = (uint8_t *)&p->regs;
  for (int i = 0; i < 64; i++) r[i] = (uint8_t)(next() >> 16);
}

TEST_F(SaveBlock, LayoutAndRoundTrip) {
  fill(ppu, 7);
  TestMemSerializer m;
  ppu_serialize(ppu, m.ser());
  // Header 8, registers 64, CGRAM 512, OAM 512, high table 32 and VRAM 65536 bytes add up to
  // 66664. The offsets below are the running sums of these sizes: 8, 72, 584, 1096, 1128.
  ASSERT_EQ(m.bytes.size(), 66664u);
  EXPECT_EQ(memcmp(m.bytes.data(), "PPU0", 4), 0);
  // The length is little-endian and leaves out the 8 bytes of tag and length: 66664 - 8 = 66656.
  EXPECT_EQ(m.bytes[4] | m.bytes[5] << 8 | m.bytes[6] << 16 | m.bytes[7] << 24, 66656);
  EXPECT_EQ(memcmp(&m.bytes[8], &ppu->regs, 64), 0);
  EXPECT_EQ(m.bytes[8 + 14], ppu->regs.hofs[0] & 0xFF);
  EXPECT_EQ(memcmp(&m.bytes[72], ppu->cgram, 512), 0);
  EXPECT_EQ(memcmp(&m.bytes[584], ppu->oam, 512), 0);
  EXPECT_EQ(memcmp(&m.bytes[1096], ppu->oam_hi, 32), 0);
  EXPECT_EQ(memcmp(&m.bytes[1128], ppu->vram, 65536), 0);

  PpuState *other = ppu_new();
  uint32_t vgen = other->vram_gen, ogen = other->oam_gen;
  m.rewind_for_load();
  ppu_serialize(other, m.ser());
  EXPECT_FALSE(m.error);
  EXPECT_TRUE(ppu_last_load_ok());
  EXPECT_EQ(memcmp(&other->regs, &ppu->regs, 64), 0);
  // One compare spans four arrays, which holds only while cgram, oam, oam_hi and vram lie back to
  // back in PpuState: 512 + 512 + 32 = 1056 bytes, then VRAM.
  EXPECT_EQ(memcmp(other->cgram, ppu->cgram, 1056 + 65536), 0);
  EXPECT_EQ(other->vram_gen, vgen + 1);
  EXPECT_EQ(other->oam_gen, ogen + 1);
  // Loading the same contents again changes no generation.
  m.rewind_for_load();
  ppu_serialize(other, m.ser());
  EXPECT_EQ(other->vram_gen, vgen + 1);
  EXPECT_EQ(other->oam_gen, ogen + 1);
  free(other);
}

TEST_F(SaveBlock, WrongTagOrLengthFailsTheLoad) {
  fill(ppu, 3);
  TestMemSerializer m;
  ppu_serialize(ppu, m.ser());
  // The first and last byte of the tag, then of the length. Flipping bit 6 of byte 4 turns the
  // length's low byte 0x60 into 0x20.
  for (int byte : {0, 3, 4, 7}) {
    TestMemSerializer bad;
    bad.bytes = m.bytes;
    bad.bytes[byte] ^= 0x40;
    bad.rewind_for_load();
    PpuState *other = ppu_new();
    fill(other, 99);
    PpuState *copy = ppu_new();
    // The whole struct is compared afterwards, so a refused load must not even advance a
    // generation counter.
    memcpy(copy, other, sizeof(PpuState));
    ppu_serialize(other, bad.ser());
    EXPECT_FALSE(ppu_last_load_ok()) << byte;
    EXPECT_EQ(memcmp(copy, other, sizeof(PpuState)), 0) << byte;
    free(other);
    free(copy);
  }
}

TEST_F(SaveBlock, ShortStreamLeavesTheRecord) {
  fill(ppu, 5);
  TestMemSerializer m;
  ppu_serialize(ppu, m.ser());
  // The cut falls inside VRAM, which starts at 1128. The registers are complete in the stream and
  // still must not reach the record.
  m.bytes.resize(40000);
  m.rewind_for_load();
  PpuState *other = ppu_new();
  PpuState *copy = ppu_new();
  memcpy(copy, other, sizeof(PpuState));
  ppu_serialize(other, m.ser());
  EXPECT_TRUE(m.error);
  EXPECT_EQ(memcmp(&copy->regs, &other->regs, 64), 0);
  EXPECT_EQ(memcmp(copy->vram, other->vram, sizeof(copy->vram)), 0);
  free(other);
  free(copy);
}

TEST_F(SaveBlock, AuxStateRoundTripWithZeroPadding) {
  ppu->oam_addr = 0x42;
  ppu->oam_high = 1;
  ppu->oam_flip = 1;
  ppu->oam_low = 0x99;
  ppu->tracker_last_line = 17;
  ppu->tracker_x[5] = -3;
  ppu->tracker_key[127] = 0xDEADBEEF;
  ppu->tracker_seen[15] = 0x80;
  ppu->tracker_motion[0] = 4;
  uint8_t buf[PPU_AUX_SIZE];
  // The fill makes the zeros at 262 and 263 prove that the getter writes the padding itself.
  memset(buf, 0xAB, sizeof(buf));
  ppu_aux_state_get(ppu, (PpuAuxState *)buf);
  EXPECT_EQ(buf[262], 0);
  EXPECT_EQ(buf[263], 0);
  EXPECT_EQ(buf[0], 0x42);
  // Flag bytes other than 0 and 1 have to come back as 1 in oam_high and oam_flip.
  buf[1] = 7;
  buf[2] = 0x80;
  PpuState *other = ppu_new();
  ppu_aux_state_set(other, (const PpuAuxState *)buf);
  EXPECT_EQ(other->oam_addr, 0x42);
  EXPECT_EQ(other->oam_high, 1);
  EXPECT_EQ(other->oam_flip, 1);
  EXPECT_EQ(other->oam_low, 0x99);
  EXPECT_EQ(other->tracker_last_line, 17);
  EXPECT_EQ(other->tracker_x[5], -3);
  EXPECT_EQ(other->tracker_key[127], 0xDEADBEEFu);
  EXPECT_EQ(other->tracker_seen[15], 0x80);
  EXPECT_EQ(other->tracker_motion[0], 4);
  // A null on either side must be tolerated; these calls only have to return.
  ppu_aux_state_get(nullptr, (PpuAuxState *)buf);
  ppu_aux_state_set(other, nullptr);
  ppu_sprite_tracker_reset(other);
  EXPECT_EQ(other->tracker_last_line, -1);
  EXPECT_EQ(other->tracker_key[127], 0u);
  ppu_sprite_tracker_reset(nullptr);
  free(other);
}

} // namespace
