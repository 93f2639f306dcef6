// The widescreen sprite patch on synthetic images that carry the game's emitter patterns
// and park sites, its refusals, the routines run on the 65816 core, and the run-time
// rewrite of bounds and park positions in the cartridge's ROM.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "cpu_runner.h"
#include "host/config.h"
#include "runtime/runtime.h"
#include "title/display.h"
#include "title/sprite_patch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Offsets in the image. The cartridge maps it in 32 KB banks at $8000, so offset $1000 is $00:9000
// and $FF10 is $01:FF10.
enum : uint32_t { A1 = 0x1000, A2 = 0x2000, B = 0x3000, C = 0x4000, WIDE1 = 0x5000, WIDE2 = 0x5100, CAR = 0x6000 };
// Addresses of byte tables that the planted code indexes with X. Emitter B stores to P and clears
// Q; emitter C does the same with S and T, and parks through R.
enum : uint16_t { P = 0x0C00, Q = 0x0C80, R = 0x0D00, S = 0x0D80, T = 0x0E00 };

void put(Bytes &image, uint32_t at, const Bytes &bytes) { memcpy(&image[at], bytes.data(), bytes.size()); }
uint8_t lo(uint16_t v) { return (uint8_t)v; }
uint8_t hi(uint16_t v) { return (uint8_t)(v >> 8); }

const Bytes k_a = {0xC9, 0xC0, 0xFF, 0xB0, 0x09, 0xC9, 0x00, 0x01, 0xB0, 0xCC};
// This pattern and k_c differ only in the last byte, the branch distance, so that byte alone tells
// emitter B from emitter C.
const Bytes k_b = {0xC9, 0xC0, 0xFF, 0xB0, 0x16, 0xC9, 0x00, 0x01, 0x90, 0x07};
const Bytes k_c = {0xC9, 0xC0, 0xFF, 0xB0, 0x16, 0xC9, 0x00, 0x01, 0x90, 0x08};

// A 128 KB image with the three emitters, two 16-bit and one 8-bit park site.
Bytes game_image() {
  Bytes image(0x20000, 0x00);
  put(image, A1, k_a);
  put(image, A2, k_a);
  put(image, B, k_b);
  // The offsets are part of what the patch checks: it takes the table addresses from these stores,
  // and the layout refusals below change the opcode at B + 22 or C + 14.
  put(image, B + 19, {0x9D, lo(P), hi(P), 0x9E, lo(Q), hi(Q)});
  put(image, C, k_c);
  put(image, C + 14, {0x9D, lo(R), hi(R)});
  put(image, C + 20, {0x9D, lo(S), hi(S), 0x9E, lo(T), hi(T)});
  // INC $9E, LDA #$0080, STA $A0. The immediate starts 3 bytes in, which gives the park site
  // $00D003. At CAR the $80 is 6 bytes in, which gives $00E006.
  put(image, WIDE1, {0xE6, 0x9E, 0xA9, 0x80, 0x00, 0x85, 0xA0});
  put(image, WIDE2, {0xE6, 0x9E, 0xA9, 0x80, 0x00, 0x85, 0xA0});
  put(image, CAR, {0xA9, 0x01, 0x9D, lo(Q), hi(Q), 0xA9, 0x80, 0x9D, lo(P), hi(P)});
  // Free space from $FF10 to $FF8B, one byte more than the 123 bytes of routines. The patch also
  // refuses when that extra byte is used.
  memset(&image[0xFF10], 0xFF, 124);
  return image;
}

// The routines as the byte table gives them, with bounds -64 and 256.
Bytes expected_routines() {
  // X is compared unsigned, so negative positions are the largest values. From the left bound up,
  // the routine increases $9E and stores X. Otherwise, from the right bound up it increases $9E
  // and parks, from 256 to the right bound it increases $9E and stores X, and below 256 it only
  // stores. While the right bound is 256, the middle range is empty.
  Bytes a = {0xC9, 0xC0, 0xFF, 0xB0, 0x0A, 0xC9, 0x00, 0x01, 0xB0, 0x0A, 0xC9, 0x00, 0x01, 0x90,
             0x02, 0xE6, 0x9E, 0x85, 0xA0, 0x6B, 0xE6, 0x9E, 0xA9, 0x80, 0x00, 0x85, 0xA0, 0x6B};
  // The same three compares for emitters that split X into two tables: the high byte is 1 for X
  // left of the screen or from 256 up, and 0 otherwise. BCS +$19 leads to the SEP #$30 at offset
  // 35, and the parking code in off follows it.
  auto car = [](uint16_t x, uint16_t high, Bytes off) {
    Bytes r = {0xC9, 0xC0, 0xFF, 0xB0, 0x0A, 0xC9, 0x00, 0x01, 0xB0, 0x19, 0xC9, 0x00, 0x01, 0x90, 0x0B,
               0xE2, 0x30, 0x9D, lo(x), hi(x), 0xA9, 0x01, 0x9D, lo(high), hi(high), 0x6B,
               0xE2, 0x30, 0x9D, lo(x), hi(x), 0x9E, lo(high), hi(high), 0x6B, 0xE2, 0x30};
    r.insert(r.end(), off.begin(), off.end());
    return r;
  };
  Bytes b = car(P, Q, {0xA9, 0x01, 0x9D, lo(Q), hi(Q), 0xA9, 0x80, 0x9D, lo(P), hi(P), 0x6B});
  // C parks by writing 5 to R and leaves S and T alone, so it holds no position to rewrite and
  // adds no park site.
  Bytes c = car(S, T, {0xA9, 0x05, 0x9D, lo(R), hi(R), 0x6B});
  Bytes all = a;
  all.resize(0x20, 0xFF); // the unused bytes between the first two routines stay free
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  return all;
}

int patch(Bytes &image, std::string *log) {
  testing::internal::CaptureStderr();
  int applied = kvlo_patch_widescreen_sprites(image.data(), (uint32_t)image.size());
  *log = testing::internal::GetCapturedStderr();
  return applied;
}

TEST(SpritePatch, RoutinesSitesAndEmittersAreWrittenAndEveryOtherByteStays) {
  Bytes image = game_image(), expected = image;
  Bytes routines = expected_routines();
  ASSERT_EQ(routines.size(), (size_t)KVLO_SPRITE_CLIP_SIZE);
  put(expected, 0xFF10, routines);
  // JSL to the routine, then BRA +$0C to A1 + 18. The old bytes in between stay in the image but
  // are jumped over. Emitter C returns with RTS instead of branching.
  put(expected, A1, {0x22, 0x10, 0xFF, 0x01, 0x80, 0x0C});
  put(expected, A2, {0x22, 0x10, 0xFF, 0x01, 0x80, 0x0C});
  put(expected, B, {0x22, 0x30, 0xFF, 0x01, 0x80, 0x1F});
  put(expected, C, {0x22, 0x60, 0xFF, 0x01, 0x60});
  std::string log;
  ASSERT_EQ(patch(image, &log), 1);
  EXPECT_EQ(log, "[kvlo] widescreen sprite patch applied (emitter $009000/$00A000/$00B000/$00C000, "
                 "car X $0C00/$0C80, 5 park sites)\n");
  for (size_t i = 0; i < image.size(); i++) ASSERT_EQ(image[i], expected[i]) << "offset " << std::hex << i;
  const KvloParkSite *sites = nullptr;
  ASSERT_EQ(kvlo_park_sites(&sites), 5);
  // Each address is that of the immediate, not of its instruction: $01FF27 is $FF10 + 23 in
  // routine A, and $01FF5B is $FF30 + 43 in B's parking code. wide is 1 for a 16-bit immediate and
  // 0 for an 8-bit one.
  const KvloParkSite want[] = {{0x00D003, 1}, {0x00D103, 1}, {0x00E006, 0}, {0x01FF27, 1}, {0x01FF5B, 0}};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(sites[i].address, want[i].address) << i;
    EXPECT_EQ(sites[i].wide, want[i].wide) << i;
  }
}

TEST(SpritePatch, RefusalsLeaveTheImageAndTheSiteTableEmpty) {
  struct Case {
    const char *name;
    void (*change)(Bytes &);
    const char *log;
  } cases[] = {
      {"three A emitters", [](Bytes &i) { put(i, 0x7000, k_a); },
       "[kvlo] sprite emitter not found (3/1/1); widescreen sprite patch not applied\n"},
      {"no C emitter", [](Bytes &i) { i[C] = 0; },
       "[kvlo] sprite emitter not found (2/1/0); widescreen sprite patch not applied\n"},
      {"an emitter in bank $01 is not counted", [](Bytes &i) { i[A2] = 0; put(i, 0x9000, k_a); },
       "[kvlo] sprite emitter not found (1/1/1); widescreen sprite patch not applied\n"},
      {"B's STZ moved", [](Bytes &i) { i[B + 22] = 0x9D; },
       "[kvlo] sprite emitter layout differs; widescreen sprite patch not applied\n"},
      {"C's first STA missing", [](Bytes &i) { i[C + 14] = 0xEA; },
       "[kvlo] sprite emitter layout differs; widescreen sprite patch not applied\n"},
      {"used byte at $01:FF8B", [](Bytes &i) { i[0xFF8B] = 0x12; },
       "[kvlo] no free ROM at $01:FF10; widescreen sprite patch not applied\n"},
      {"64 KB less one byte", [](Bytes &i) { i.resize(65535); }, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = game_image();
    c.change(image);
    Bytes before = image;
    std::string log;
    EXPECT_EQ(patch(image, &log), 0);
    EXPECT_EQ(log, c.log);
    EXPECT_TRUE(image == before);
    // The site table and the applied flag outlive a call, so a refusal must also clear what an
    // earlier successful patch left there.
    EXPECT_EQ(kvlo_park_sites(nullptr), 0);
    EXPECT_EQ(kvlo_sprite_patch_applied(), 0);
  }
}

// The machine built from an image, with the widescreen extra of a mode.
struct Machine {
  explicit Machine(const Bytes &image) { EXPECT_NE(SnesInit(image.data(), (uint32_t)image.size()), nullptr); }
  static int use_mode(unsigned mode) {
    g_config.DisplayAspect = 0;
    kvlo_set_widescreen_mode(mode);
    kvlo_internal_size(0, 0, nullptr, nullptr);
    return kvlo_widescreen_extra();
  }
  static uint8_t rom(uint32_t address) { return *cart_rom_ptr(g_snes->cart, (uint8_t)(address >> 16), (uint16_t)address); }
  static uint16_t rom16(uint32_t address) { return (uint16_t)(rom(address) | rom(address + 1) << 8); }
};

TEST(SpritePatch, RewriteFollowsTheExtraAndRoutinesClipToTheWidenedScreen) {
  Bytes image = game_image();
  std::string log;
  ASSERT_EQ(patch(image, &log), 1);
  Machine machine(image);
  // 16:9 adds 43 pixels on each side: -64 - 43 = -107 and 256 + 43 = 299, which is also the park
  // position. 299 is $12B, and an 8-bit site takes just $2B because the code around it already
  // sets the high byte to 1. The last step shows that the original values come back.
  struct Step {
    unsigned mode;
    int extra;
    uint16_t left, right, park_wide;
    uint8_t park_narrow;
  } steps[] = {
      {KVLO_WS_4_3, 0, 0xFFC0, 0x0100, 0x0080, 0x80},
      {KVLO_WS_16_9, 43, (uint16_t)-107, 299, 299, 0x2B},
      {KVLO_WS_4_3, 0, 0xFFC0, 0x0100, 0x0080, 0x80},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.extra);
    ASSERT_EQ(Machine::use_mode(s.mode), s.extra);
    kvlo_sprite_bounds_frame();
    // The compare operands lie 1, 6 and 11 bytes into each routine. The third one decides whether
    // X needs its ninth bit, which starts at 256 whatever the screen width, so it must not move
    // with the bounds.
    for (uint32_t r : {0x01FF10u, 0x01FF30u, 0x01FF60u}) {
      EXPECT_EQ(Machine::rom16(r + 1), s.left);
      EXPECT_EQ(Machine::rom16(r + 6), s.right);
      EXPECT_EQ(Machine::rom16(r + 11), 0x0100) << "the third compare keeps 256";
    }
    EXPECT_EQ(Machine::rom16(0x00D003), s.park_wide);
    EXPECT_EQ(Machine::rom16(0x00D103), s.park_wide);
    EXPECT_EQ(Machine::rom16(0x01FF27), s.park_wide);
    EXPECT_EQ(Machine::rom(0x00E006), s.park_narrow);
    EXPECT_EQ(Machine::rom(0x01FF5B), s.park_narrow);
  }

  // The routines as the cartridge holds them at 16:9, on the 65816 core.
  ASSERT_EQ(Machine::use_mode(KVLO_WS_16_9), 43);
  kvlo_sprite_bounds_frame();
  CpuRunner cpu;
  for (uint32_t a = 0x01FF10; a <= 0x01FF8A; a++) cpu.mem[a] = Machine::rom(a);
  // The cases sit on both sides of the bounds: routine A keeps -107 and parks -108. 280 is $118,
  // so B stores $18 with high byte 1, and -50 is $FFCE, stored as $CE and 1. For C, a high value
  // of 5 marks a parked sprite.
  struct Sprite {
    uint32_t routine;
    int16_t x;
    int counted;         // routine A: the increase of $9E
    uint16_t stored;     // routine A: $A0; B and C: the byte at the X table
    uint8_t high;        // B and C: the byte at the high table (C parks through R)
  } sprites[] = {
      {0x01FF10, 100, 0, 100, 0},    {0x01FF10, -50, 1, (uint16_t)-50, 0}, {0x01FF10, -107, 1, (uint16_t)-107, 0},
      {0x01FF10, -108, 1, 299, 0},   {0x01FF10, 280, 1, 280, 0},           {0x01FF10, 298, 1, 298, 0},
      {0x01FF10, 299, 1, 299, 0},    {0x01FF30, 100, 0, 100, 0},           {0x01FF30, 280, 0, 0x18, 1},
      {0x01FF30, -50, 0, 0xCE, 1},   {0x01FF30, 400, 0, 0x2B, 1},          {0x01FF30, -300, 0, 0x2B, 1},
      {0x01FF60, 255, 0, 0xFF, 0},   {0x01FF60, 256, 0, 0x00, 1},          {0x01FF60, 299, 0, 0x77, 5},
  };
  const uint32_t db = 0x7F0000, index = 4;
  for (const Sprite &s : sprites) {
    SCOPED_TRACE(testing::Message() << std::hex << s.routine << " x=" << std::dec << s.x);
    cpu.mem[0x9E] = 7;
    cpu.mem[0xA0] = cpu.mem[0xA1] = 0;
    // $77 reveals a table byte that the routine did not write.
    for (uint16_t t : {P, Q, R, S, T}) cpu.mem[db + t + index] = 0x77;
    ASSERT_EQ(cpu.call(s.routine, true, true, true, (uint16_t)s.x, index, 0, 0x7F), 0x008004u);
    if (s.routine == 0x01FF10) {
      EXPECT_EQ(cpu.mem[0x9E] - 7, s.counted);
      EXPECT_EQ(cpu.word(0xA0), s.stored);
    } else if (s.routine == 0x01FF30) {
      EXPECT_EQ(cpu.mem[db + P + index], s.stored);
      EXPECT_EQ(cpu.mem[db + Q + index], s.high);
    } else if (s.high == 5) {
      EXPECT_EQ(cpu.mem[db + R + index], 5);
      EXPECT_EQ(cpu.mem[db + S + index], 0x77) << "a parked sprite keeps its X";
    } else {
      EXPECT_EQ(cpu.mem[db + S + index], s.stored);
      EXPECT_EQ(cpu.mem[db + T + index], s.high);
    }
  }
  Machine::use_mode(KVLO_WS_4_3);
}

TEST(SpritePatch, RewriteLeavesTheRomAloneWhenThePatchDidNotGoIn) {
  // The image already holds the routines' bounds at their places, as a ROM patched by
  // other means would; after a refused patch nothing may be rewritten there.
  Bytes image = game_image();
  std::string log;
  // The first call puts the routines into the image, and the second, on a copy of it, is refused.
  // That refusal must undo the applied state, or the rewrite below would change the bounds.
  ASSERT_EQ(patch(image, &log), 1);
  image[C + 14] = 0xEA;
  Bytes refused = image;
  ASSERT_EQ(patch(refused, &log), 0);
  Machine machine(refused);
  ASSERT_EQ(Machine::use_mode(KVLO_WS_16_9), 43);
  kvlo_sprite_bounds_frame();
  for (uint32_t a = 0x01FF10; a <= 0x01FF8A; a++) ASSERT_EQ(Machine::rom(a), refused[a & 0xFFFF]) << std::hex << a;
  EXPECT_EQ(Machine::rom16(0x00D003), 0x0080);
  Machine::use_mode(KVLO_WS_4_3);
}

} // namespace
