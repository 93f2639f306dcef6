// ROM identity: the shipped table, the copier-header and length rules, the CRC text, the
// region names, and what kvlo_remember_rom does to the descriptor for each kind of file
// (one that is no regular file is never waited on).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/hash.h"
#include "host/temp_tree.h"
#include "standin/standin.h"
#include "support/special_files.h"
#include "standin/standin_fixture.h"
#include "title/descriptor.h"
#include "title/identity.h"

namespace {

std::string sha_text(const uint8_t *data, size_t n) {
  uint8_t d[32];
  sha256(data, n, d);
  char t[65];
  // Size 3 holds two digits and the terminator, which the next round overwrites; the last one, at
  // i = 31, lands in t[64].
  for (int i = 0; i < 32; i++) snprintf(t + 2 * i, 3, "%02x", d[i]);
  return t;
}

class Identity : public StandinEditions {};

TEST(IdentityTable, ShipsExactlyTheTwoEditions) {
  // An assertion that stops the test, because the checks below index both rows.
  ASSERT_EQ(sizeof g_kvlo_rom_rows / sizeof g_kvlo_rom_rows[0], 2u);
  EXPECT_EQ(g_kvlo_rom_rows[0].id, 1);
  EXPECT_STREQ(g_kvlo_rom_rows[0].digest, "1bdf422695a30e704e8abb7743b9c178d1ef2b200515a83cd41daef85e6b99e2");
  EXPECT_STREQ(g_kvlo_rom_rows[0].region_name, "Europa");
  EXPECT_EQ(g_kvlo_rom_rows[0].verified, 1);
  EXPECT_EQ(g_kvlo_rom_rows[1].id, 2);
  EXPECT_STREQ(g_kvlo_rom_rows[1].digest, "2ada8919688087be60a6a48cace8f877add60c45d2e5d09e2442faa55be62a49");
  EXPECT_STREQ(g_kvlo_rom_rows[1].region_name, "USA");
  EXPECT_EQ(g_kvlo_rom_rows[1].verified, 0);
  EXPECT_STREQ(g_kvlo_descriptor.expected_rom_sha256, g_kvlo_rom_rows[0].digest);
  EXPECT_STREQ(g_kvlo_descriptor.expected_rom_crc32, "56410e5e");
  // Without the test table the stand-in is a foreign image.
  std::vector<uint8_t> rom = standin_rom();
  ASSERT_EQ(rom.size(), 32768u);
  EXPECT_EQ(rom_identify(rom.data(), (uint32_t)rom.size(), nullptr), 0);
}

TEST_F(Identity, CopierHeaderIsLeftOutOfDigestAndChecksum) {
  for (const std::vector<uint8_t> &plain : {standin_rom(), standin_usa_rom()}) {
    // 512 + 32768 = 33280 bytes, which leaves 512 over when divided by 1024: the mark of a copier
    // header. Its filling doesn't matter.
    std::vector<uint8_t> headered(512, 0xAB);
    headered.insert(headered.end(), plain.begin(), plain.end());
    char a[65], b[65], ca[9], cb[9];
    int id = rom_identify(plain.data(), (uint32_t)plain.size(), a);
    // Without this, two unknown images would agree on id 0 and the next comparison would prove
    // nothing.
    EXPECT_NE(id, 0);
    EXPECT_EQ(rom_identify(headered.data(), (uint32_t)headered.size(), b), id);
    EXPECT_STREQ(a, b);
    EXPECT_EQ(std::string(a), sha_text(plain.data(), plain.size()));
    rom_crc32_hex(plain.data(), (uint32_t)plain.size(), ca);
    rom_crc32_hex(headered.data(), (uint32_t)headered.size(), cb);
    EXPECT_STREQ(ca, cb);
  }
  // The null third argument shows that a caller who wants just the id may leave the digest text
  // out.
  EXPECT_EQ(rom_identify(standin_rom().data(), 32768, nullptr), 1);
  EXPECT_EQ(rom_identify(standin_usa_rom().data(), 32768, nullptr), 2);
}

TEST_F(Identity, LengthRules) {
  std::vector<uint8_t> data(33280);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + 3);
  // Starts as "x" so that an empty text afterwards shows that the refusal cleared it.
  char text[65] = "x";
  EXPECT_EQ(rom_identify(data.data(), 32767, text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(rom_identify(nullptr, 40000, text), 0);
  EXPECT_STREQ(text, "");
  // The shortest length that is hashed. Id 0 thus has two forms: too short or null data leaves the
  // text empty, while an unknown image of sufficient length still yields its digest.
  EXPECT_EQ(rom_identify(data.data(), 32768, text), 0);
  EXPECT_EQ(std::string(text), sha_text(data.data(), 32768));
  // 33280 % 1024 == 512: the first 512 bytes count as a header whatever they hold.
  EXPECT_EQ(rom_identify(data.data(), 33280, text), 0);
  EXPECT_EQ(std::string(text), sha_text(data.data() + 512, 32768));
}

TEST_F(Identity, CrcTextAndRegionNames) {
  std::vector<uint8_t> check(512, 0xFF);
  const char *digits = "123456789";
  check.insert(check.end(), digits, digits + 9);
  char text[9];
  // Nine bytes leave no remainder of 512, so nothing is skipped. The return value is the length of
  // the text, and "cbf43926" is the well-known CRC-32 check value for these digits.
  EXPECT_EQ(rom_crc32_hex(check.data() + 512, 9, text), 8);
  EXPECT_STREQ(text, "cbf43926");
  rom_crc32_hex(check.data(), 512, text); // all header: nothing left
  EXPECT_STREQ(text, "00000000");
  rom_crc32_hex(check.data(), 0, text);
  EXPECT_STREQ(text, "00000000");
  struct {
    int id;
    const char *region;
    int verified;
  } rows[] = {{0, "desconocida", 0}, {1, "Europa", 1}, {2, "USA", 0}, {7, "desconocida", 0}, {-1, "desconocida", 0}};
  for (auto &r : rows) {
    EXPECT_STREQ(rom_region_name(r.id), r.region) << r.id;
    EXPECT_EQ(rom_is_verified(r.id), r.verified) << r.id;
  }
}

TEST_F(Identity, RememberRomRepointsTheDescriptorOnlyForASupportedFile) {
  TempTree tree;
  std::vector<uint8_t> europe = standin_rom(), usa = standin_usa_rom();
  auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
    return tree.write(name, std::string(bytes.begin(), bytes.end()));
  };
  std::vector<uint8_t> headered(512, 0);
  headered.insert(headered.end(), usa.begin(), usa.end());
  // Begins with the bytes of a supported image, yet is passed over: a known beginning is not
  // enough.
  std::vector<uint8_t> big(9 * 1024 * 1024, 0);
  memcpy(big.data(), europe.data(), europe.size());
  std::vector<uint8_t> foreign = europe;
  foreign[0x100] ^= 1;
  const char *initial = g_kvlo_descriptor.expected_rom_sha256;
  std::string ignored[] = {tree.path("absent.sfc"), write("empty.sfc", {}), write("big.sfc", big),
                           write("foreign.sfc", foreign), tree.mkdir("folder.sfc")};
  for (const std::string &path : ignored) {
    kvlo_remember_rom(path.c_str());
    // Compares pointers, not texts, so even a switch to another copy of the same digest would
    // fail.
    EXPECT_EQ(g_kvlo_descriptor.expected_rom_sha256, initial) << path;
  }
  kvlo_remember_rom(nullptr);
  char sha[65], crc[9];
  kvlo_remember_rom(write("Karvelo.sfc", europe).c_str());
  rom_identify(europe.data(), 32768, sha);
  rom_crc32_hex(europe.data(), 32768, crc);
  EXPECT_STREQ(g_kvlo_descriptor.expected_rom_sha256, sha);
  EXPECT_STREQ(g_kvlo_descriptor.expected_rom_crc32, crc);
  // An unsupported file does not put the descriptor back to its initial state; the ROM remembered
  // last stays.
  kvlo_remember_rom(write("other.sfc", foreign).c_str());
  EXPECT_STREQ(g_kvlo_descriptor.expected_rom_sha256, sha);
  // The expected texts below come from the image without its header. This edition is accepted
  // although it is not marked as verified.
  kvlo_remember_rom(write("usa.smc", headered).c_str());
  rom_identify(usa.data(), 32768, sha);
  rom_crc32_hex(usa.data(), 32768, crc);
  EXPECT_STREQ(g_kvlo_descriptor.expected_rom_sha256, sha);
  EXPECT_STREQ(g_kvlo_descriptor.expected_rom_crc32, crc);
}

} // namespace

namespace {

// The ROM remembered at start is read as every file is: a folder, a pipe or a device under
// the given name is passed over at once and leaves the expected digest as it was.
TEST(RememberRom, WhatIsNoRegularFileIsPassedOverWithoutWaiting) {
  TempTree tree;
  // Taken once before the runs, so a change made by one of them can't pass unnoticed as the next
  // one's starting value.
  const char *initial = g_kvlo_descriptor.expected_rom_sha256;
  for (const SpecialRun &r : run_on_specials(tree.path("Karvelo.sfc"), [](const char *path) {
         kvlo_remember_rom(path);
         return 0;
       })) {
    EXPECT_FALSE(r.waited) << r.path;
    EXPECT_EQ(g_kvlo_descriptor.expected_rom_sha256, initial) << r.path;
  }
}

} // namespace
