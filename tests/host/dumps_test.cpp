/*
 * Writes pictures and dump files through the host's dump functions into a temporary tree, then
 * reads them back as raw bytes and compares them with values worked out here. Small decoders turn
 * the bytes into header fields, and a separate CRC-32 checks both a checksum the host prints and
 * large memory images. The dump code takes its settings from environment variables and shares
 * globals such as the frame counter and frame callback, so the fixture clears these around the
 * tests. Each test sets what it needs before calling the dump code.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/dumps.h"
#include "ppu/ppu.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"
#include "temp_tree.h"

namespace {

// Bitwise CRC-32 (reflected 0xEDB88320), written apart from the host's table-driven one.
uint32_t crc_bitwise(const std::string &data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // 0u - (crc & 1) is all ones when the bit about to be shifted out is 1 and zero otherwise, so
    // the polynomial is XORed in without a branch.
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

uint32_t le32(const std::string &s, size_t at) {
  const uint8_t *b = (const uint8_t *)s.data() + at;
  // The top byte is widened to uint32_t before the shift; as a promoted int, a value of 0x80 or
  // more would land in the sign bit. Bytes 36 00 00 00 give 54.
  return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
}
uint16_t le16(const std::string &s, size_t at) {
  const uint8_t *b = (const uint8_t *)s.data() + at;
  return (uint16_t)(b[0] | b[1] << 8);
}

struct BmpHeader {
  uint32_t file_size, offset, header, image_size;
  int32_t width, height;
  uint16_t planes, bits;
};
BmpHeader parse_bmp(const std::string &s) {
  EXPECT_GE(s.size(), 54u);
  EXPECT_EQ(s.substr(0, 2), "BM");
  // The values follow the field order of BmpHeader, not the file order: image_size sits at byte 34
  // but comes before width at 18. Reordering the struct means reordering this list.
  return {le32(s, 2), le32(s, 10), le32(s, 14), le32(s, 34), (int32_t)le32(s, 18), (int32_t)le32(s, 22), le16(s, 26),
          le16(s, 28)};
}

std::vector<uint32_t> picture(int w, int h) {
  std::vector<uint32_t> px((size_t)w * h);
  // Neighbouring pixels differ by one, so a swapped row or wrong pitch shows up. In a 3x2 picture
  // the second row starts at px[3], 0x00102033.
  for (int i = 0; i < w * h; i++) px[i] = 0x00102030u + (uint32_t)i;
  return px;
}

} // namespace

class DumpsTest : public testing::Test {
protected:
  TempTree tree;
  void SetUp() override {
    frame_bmp_reset();
    // The environment belongs to the process, so a variable set by one test would otherwise still
    // steer the next one run in it.
    for (const char *v : {"VANTORIX_FRAME_BMP", "VANTORIX_FRAME_BMP_FRAME", "VANTORIX_FRAME_BMP_DIR",
                          "VANTORIX_FRAME_BMP_START", "VANTORIX_FRAME_BMP_END", "VANTORIX_FRAME_BMP_STEP",
                          "VANTORIX_FRAMEDUMP_PIXELS", "VANTORIX_FRAMEDUMP_VIDEO", "VANTORIX_FRAMEDUMP_START",
                          "VANTORIX_FRAMEDUMP_END"})
      unsetenv(v);
    g_frame_counter = 0;
  }
  void TearDown() override {
    frame_bmp_reset();
    g_frame_callback = nullptr;
  }
};

TEST_F(DumpsTest, Bmp32HeaderAndTopDownRows) {
  auto px = picture(3, 2);
  std::string path = tree.path("a.bmp");
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(bmp_write32(f, px.data(), 12, 3, 2));
  fclose(f);
  std::string s = TempTree::read(path);
  BmpHeader h = parse_bmp(s);
  // 54 is the 14-byte file header plus the 40-byte info header; 24 is 3 * 2 pixels of 4 bytes.
  EXPECT_EQ(h.file_size, 54u + 24u);
  EXPECT_EQ(s.size(), h.file_size);
  EXPECT_EQ(h.offset, 54u);
  EXPECT_EQ(h.header, 40u);
  EXPECT_EQ(h.width, 3);
  // A negative BMP height marks rows stored top first, which is why px[0] is expected right after
  // the header and px[3] 12 bytes later.
  EXPECT_EQ(h.height, -2);
  EXPECT_EQ(h.planes, 1);
  EXPECT_EQ(h.bits, 32);
  EXPECT_EQ(h.image_size, 24u);
  EXPECT_EQ(le32(s, 54), px[0]);
  EXPECT_EQ(le32(s, 54 + 12), px[3]);
}

TEST_F(DumpsTest, Bmp24HeaderAndBottomUpRows) {
  auto px = picture(256, 2);
  std::string path = tree.path("b.bmp");
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(bmp_write24(f, px.data(), 256, 2));
  fclose(f);
  std::string s = TempTree::read(path);
  BmpHeader h = parse_bmp(s);
  // A row is 256 * 3 = 768 bytes, already a multiple of 4, so BMP row padding adds nothing.
  EXPECT_EQ(h.file_size, 54u + 768u * 2);
  EXPECT_EQ(s.size(), h.file_size);
  EXPECT_EQ(h.height, 2);
  EXPECT_EQ(h.bits, 24);
  EXPECT_EQ(h.image_size, 768u * 2);
  // The first stored row is the bottom one, bytes blue, green, red.
  uint32_t p = px[256];
  // px[256] is 0x00102130, so the stored bytes are 30, 21, 10 in hex.
  EXPECT_EQ((uint8_t)s[54], (uint8_t)p);
  EXPECT_EQ((uint8_t)s[55], (uint8_t)(p >> 8));
  EXPECT_EQ((uint8_t)s[56], (uint8_t)(p >> 16));
}

TEST_F(DumpsTest, FrameBmpDirWithStepBelowOneMeansSixty) {
  std::string dir = tree.mkdir("frames");
  setenv("VANTORIX_FRAME_BMP_DIR", dir.c_str(), 1);
  setenv("VANTORIX_FRAME_BMP_START", "10", 1);
  setenv("VANTORIX_FRAME_BMP_STEP", "0", 1);
  setenv("VANTORIX_FRAME_BMP_END", "30", 1);
  auto px = picture(4, 4);
  std::vector<uint32_t> dst(16);
  // Frame 10 itself is skipped, yet the expected file carries the due frame's number, not that of
  // a call. With a step of sixty the next due frame is 70, past the end of 30, so 40 and 100 add
  // no file.
  for (uint32_t f : {5u, 12u, 40u, 100u}) {
    g_frame_counter = f;
    frame_copy_and_bmp_dump(dst.data(), 16, px.data(), 4, 4);
  }
  // The copy to dst is owed whether or not a picture is written.
  EXPECT_EQ(dst, px);
  std::vector<std::string> names;
  for (auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>({"frame_000010.bmp"}));
}

TEST_F(DumpsTest, FrameBmpWithoutFrameIsRewrittenEverySixtiethCall) {
  std::string path = tree.path("live.bmp");
  setenv("VANTORIX_FRAME_BMP", path.c_str(), 1);
  auto px = picture(2, 2);
  std::vector<uint32_t> dst(4);
  // g_frame_counter stays at 0 throughout, so it is calls that are counted here, not frames.
  for (int call = 1; call <= 59; call++) frame_copy_and_bmp_dump(dst.data(), 8, px.data(), 2, 2);
  EXPECT_FALSE(std::filesystem::exists(path));
  frame_copy_and_bmp_dump(dst.data(), 8, px.data(), 2, 2);
  EXPECT_EQ(std::filesystem::file_size(path), 54u + 16u);
}

TEST_F(DumpsTest, FramedumpSeriesWritesJsonWramAndPicture) {
  std::string dir = tree.path("fd");
  setenv("VANTORIX_FRAMEDUMP_PIXELS", "1", 1);
  // The hexadecimal prefix must be understood; the range 2 to 3 includes both ends, and frames 1
  // and 4 probe just outside it.
  setenv("VANTORIX_FRAMEDUMP_START", "0x2", 1);
  setenv("VANTORIX_FRAMEDUMP_END", "3", 1);
  framedump_init(dir.c_str());
  EXPECT_EQ(g_frame_callback, framedump_frame_cb);
  std::vector<uint8_t> wram(131072);
  for (size_t i = 0; i < wram.size(); i++) wram[i] = (uint8_t)(i * 7);
  auto px = picture(8, 4);
  for (uint32_t f = 1; f <= 4; f++) {
    framedump_frame_cb(f, wram.data());
    framedump_write_bmp(f, px.data(), 8 * 4, 8, 4);
  }
  for (uint32_t f : {1u, 4u}) {
    char name[64];
    snprintf(name, sizeof name, "/frame_%06u.json", f);
    EXPECT_FALSE(std::filesystem::exists(dir + name)) << f;
  }
  std::string bin = TempTree::read(dir + "/frame_000002_wram.bin");
  ASSERT_EQ(bin.size(), 131072u);
  char crc[16];
  // The CRC of frame 2's memory is compared with the JSON of frame 3, which holds because wram
  // does not change between the frames.
  snprintf(crc, sizeof crc, "0x%08X", crc_bitwise(bin));
  std::string json = TempTree::read(dir + "/frame_000003.json");
  EXPECT_EQ(json, std::string("{\n  \"frame\": 3,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"") + crc + "\"\n}\n");
  BmpHeader h = parse_bmp(TempTree::read(dir + "/frame_000002.bmp"));
  EXPECT_EQ(h.width, 8);
  EXPECT_EQ(h.height, -4);
}

TEST_F(DumpsTest, FramedumpPixelsNeedExactlyOne) {
  std::string dir = tree.path("fd2");
  // A value other than "1" turns off the picture alone; the JSON and memory files are still
  // written. With no start or end set, frame 0 is dumped too.
  setenv("VANTORIX_FRAMEDUMP_PIXELS", "yes", 1);
  framedump_init(dir.c_str());
  std::vector<uint8_t> wram(131072);
  auto px = picture(8, 4);
  framedump_frame_cb(0, wram.data());
  framedump_write_bmp(0, px.data(), 32, 8, 4);
  EXPECT_TRUE(std::filesystem::exists(dir + "/frame_000000.json"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/frame_000000_wram.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/frame_000000.bmp"));
}

TEST_F(DumpsTest, StateDumpFilesAndTheirContents) {
  PpuState *saved = g_ppu;
  // Zeroed memory makes the registers not set below read as 0, as the JSON check expects for
  // inidisp and obsel.
  PpuState *ppu = (PpuState *)calloc(1, sizeof(PpuState));
  ASSERT_NE(ppu, nullptr);
  for (int i = 0; i < 32768; i++) ppu->vram[i] = (uint16_t)(i * 3);
  ppu->oam[0] = 0x11;
  ppu->oam_hi[31] = 0x22;
  ppu->regs.bgmode = 7;
  g_ppu = ppu;
  // Mixing in the high byte makes neighbouring 256-byte pages differ: offset 0x100 holds 1, not 0.
  for (size_t i = 0; i < sizeof g_ram; i++) g_ram[i] = (uint8_t)(i ^ (i >> 8));
  // A widescreen-style framebuffer: 300 pixels a row, the picture 20 pixels in.
  const int pitch = 300 * 4, height = 224;
  std::vector<uint32_t> fb(300 * height);
  for (size_t i = 0; i < fb.size(); i++) fb[i] = (uint32_t)i;
  std::string dir = tree.mkdir("dumps");
  EXPECT_EQ(state_dump(dir.c_str(), "s", fb.data(), pitch, 20, height, 77), 0);
  // Restored before the first assertion that can leave the test early, so the global does not keep
  // pointing at this test's own state.
  g_ppu = saved;

  std::string raw = TempTree::read(dir + "/s.fb.bgrx");
  ASSERT_EQ(raw.size(), 1024u * height);
  EXPECT_EQ(le32(raw, 0), fb[20]);
  // Dumped rows are packed to 256 * 4 = 1024 bytes, without the side margins. Row 1, pixel 1 is
  // therefore at byte 1028 and comes from fb[321].
  EXPECT_EQ(le32(raw, 1024 + 4), fb[300 + 21]);
  std::string bmp = TempTree::read(dir + "/s.fb.bmp");
  // 172032 is 256 * 224 * 3, a 24-bit picture.
  EXPECT_EQ(bmp.size(), 54u + 172032u);
  EXPECT_EQ(parse_bmp(bmp).height, 224);
  EXPECT_EQ(crc_bitwise(TempTree::read(dir + "/s.wram.bin")),
            crc_bitwise(std::string((const char *)g_ram, sizeof g_ram)));
  EXPECT_EQ(crc_bitwise(TempTree::read(dir + "/s.vram.bin")),
            crc_bitwise(std::string((const char *)ppu->vram, 65536)));
  std::string oam = TempTree::read(dir + "/s.oam.bin");
  ASSERT_EQ(oam.size(), 544u);
  EXPECT_EQ((uint8_t)oam[0], 0x11);
  // The 544 bytes are 512 of oam followed by 32 of oam_hi, so oam_hi[31] is the last one.
  EXPECT_EQ((uint8_t)oam[543], 0x22);
  EXPECT_EQ(TempTree::read(dir + "/s.cgram.bin").size(), 512u);
  std::string regs = TempTree::read(dir + "/s.regs.json");
  // rfind with position 0 matches at the start or not at all, so this tests a prefix and leaves
  // later fields free to change.
  EXPECT_EQ(regs.rfind("{\n  \"frame\": 77,\n  \"inidisp\": 0, \"obsel\": 0, \"bgmode\": 7,", 0), 0u) << regs;
  std::string info = TempTree::read(dir + "/s.info.json");
  EXPECT_EQ(info.rfind("{\"frame\": 77, \"fb_width\": 256, \"fb_height\": 224, \"pixel_format\": \"BGRX8888\"", 0), 0u);
  EXPECT_EQ(TempTree::read(dir + "/s.dma.tsv"), "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
  EXPECT_EQ(TempTree::read(dir + "/s.apu.tsv").rfind("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir + "/s.gsu.tsv")) << "no SuperFX, no GSU-run log";
  EXPECT_TRUE(std::filesystem::exists(dir + "/s.ppuw.tsv"));
  free(ppu);
}

TEST_F(DumpsTest, StateDumpWithEmptyDirUsesTheWorkingDirectoryAndReportsFailures) {
  std::filesystem::current_path(tree.root);
  // A null framebuffer with height 0 is no failure: the memory files are written and the picture
  // is left out.
  EXPECT_EQ(state_dump("", "w", nullptr, 0, 0, 0, 1), 0);
  EXPECT_TRUE(std::filesystem::exists(tree.path("w.wram.bin")));
  EXPECT_FALSE(std::filesystem::exists(tree.path("w.fb.bmp")));
  EXPECT_NE(TempTree::read(tree.path("w.info.json")).find("\"fb_height\": 0,"), std::string::npos);
  // A missing folder is reported with -1, not created.
  EXPECT_EQ(state_dump(tree.path("missing/dir").c_str(), "w", nullptr, 0, 0, 0, 1), -1);
}
