/*
 * Checks the SHA-256 and CRC-32 routines against known digests and against a second way of
 * computing the same value. Whole messages go through sha256 and are compared as hex text, while
 * the block tests call the compression routines directly and compare raw state words. The CRC
 * tests compare the one-shot call with split updates and with a bit-by-bit calculation. Random
 * data comes from fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/hash.h"
#include "host/hash_sha256_impl.h"

static std::string hex(const uint8_t *d, size_t n) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

static std::string sha_hex(const std::string &msg) {
  uint8_t out[32];
  sha256(msg.data(), msg.size(), out);
  return hex(out, 32);
}

TEST(Sha256, Fips180Examples) {
  EXPECT_EQ(sha_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Lengths around the one-or-two final blocks boundary, against an independent reference.
TEST(Sha256, PaddingBoundaries) {
  // 55 bytes is the longest message that fits one block with its 0x80 byte and 8-byte length (55 +
  // 1 + 8 = 64). 56 spills into a second block, and 119 and 120 repeat that edge one block later.
  struct Case {
    size_t length;
    const char *digest;
  } cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
  for (const Case &c : cases) EXPECT_EQ(sha_hex(std::string(c.length, 'a')), c.digest) << c.length;
}

TEST(Sha256, AcceleratedBlocksMatchPortable) {
  // Without the extensions the x86 routine would execute instructions this processor lacks, so the
  // test stops here.
  if (!sha256_x86_available()) GTEST_SKIP() << "no SHA extensions on this processor";
  std::mt19937 rng(7);
  std::vector<uint8_t> data(64 * 37);
  for (auto &b : data) b = (uint8_t)rng();
  for (size_t blocks : {1u, 2u, 37u}) {
    // Both routines start from the same arbitrary state, since block functions neither set the
    // initial hash nor pad.
    uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sha256_blocks_portable(a, data.data(), blocks);
    sha256_blocks_x86(b, data.data(), blocks);
    EXPECT_EQ(0, memcmp(a, b, sizeof a)) << blocks;
  }
}

TEST(Sha256, BlockFunctionIsTheCompression) {
  // One block of "abc" padded by hand gives the digest of "abc".
  uint8_t block[64] = {'a', 'b', 'c', 0x80};
  // The message length in bits, big-endian, ends the block: 3 bytes * 8 = 24.
  block[63] = 24;
  Sha256State st = {{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
                     0x5be0cd19}};
  sha256_block(&st, block);
  EXPECT_EQ(st.h[0], 0xba7816bfu);
  EXPECT_EQ(st.h[7], 0xf20015adu);
}

TEST(Crc32, CheckValueAndEmpty) {
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32("", 0), 0u);
  // No bytes leave the running register as it was, with no inversion applied.
  EXPECT_EQ(crc32_update(0x1234u, "", 0), 0x1234u);
}

TEST(Crc32, UpdateOnRandomSplitsEqualsOneShot) {
  std::mt19937 rng(42);
  std::vector<uint8_t> data(10007);
  for (auto &b : data) b = (uint8_t)rng();
  uint32_t whole = crc32(data.data(), data.size());
  for (int trial = 0; trial < 50; trial++) {
    // crc32_update does not invert, so the caller starts from all ones and inverts at the end.
    uint32_t crc = 0xFFFFFFFFu;
    size_t pos = 0;
    while (pos < data.size()) {
      // A draw of 0 is allowed: it tests an empty update in mid-stream, and the loop simply draws
      // again.
      size_t n = std::min<size_t>(rng() % 23, data.size() - pos);
      crc = crc32_update(crc, data.data() + pos, n);
      pos += n;
    }
    EXPECT_EQ(crc ^ 0xFFFFFFFFu, whole);
  }
}

TEST(Crc32, SlicedPathEqualsBytewiseDefinition) {
  std::mt19937 rng(3);
  std::vector<uint8_t> data(1000);
  for (auto &b : data) b = (uint8_t)rng();
  uint32_t ref = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    uint32_t c = (ref ^ byte) & 0xFF;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    ref = c ^ (ref >> 8);
  }
  EXPECT_EQ(crc32(data.data(), data.size()), ref ^ 0xFFFFFFFFu);
}
