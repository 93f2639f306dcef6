// Start-up values the desktop entry derives from the descriptor and the settings, the
// expected ROM digest's form check, and saving the settings without "--config".
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>

#include "host/config.h"
#include "host/desktop.h"
#include "host/host_state.h"
#include "temp_tree.h"

namespace {

// Rows one and two push values out of range. Players end at 2 or 8 and volume at 0 or 128, while
// 8000 and 50000 Hz both come back as 44100 instead of the nearest limit.
TEST(DesktopSettings, DescriptorAndConfigurationAreClamped) {
  struct Case {
    int32_t players, scale, volume;
    uint16_t freq, samples;
    // The wanted mix is volume * 128 / 100, so 50 gives 64 and 150 is held at 128. Sample counts
    // 512 and 4096 pass unchanged, but 1000 and 0 become 2048.
    int want_players, want_scale, want_mix, want_freq, want_samples;
  } cases[] = {
      {1, 0, 150, 8000, 1000, 2, 2, 128, 44100, 2048},
      {12, 15, -5, 50000, 4096, 8, 10, 0, 44100, 4096},
      {4, 3, 50, 32000, 0, 4, 3, 64, 32000, 2048},
      {8, 10, 100, 48000, 512, 8, 10, 128, 48000, 512},
  };
  for (const Case &c : cases) {
    TitleDescriptor d{};
    d.player_count = c.players;
    // The configuration is a global, so each row starts from a fresh one and inherits nothing from
    // the row before.
    g_config = HostConfig{};
    g_config.WindowScale = (uint8_t)c.scale;
    g_config.Volume = c.volume;
    g_config.AudioFreq = c.freq;
    g_config.AudioSamples = c.samples;
    DesktopSettings s;
    desktop_derive_settings(&d, &s);
    EXPECT_EQ(s.player_count, c.want_players);
    EXPECT_EQ(s.window_scale, c.want_scale);
    EXPECT_EQ(s.mix_scale, c.want_mix);
    EXPECT_EQ(s.audio_freq, c.want_freq);
    EXPECT_EQ(s.audio_samples, c.want_samples);
    EXPECT_EQ(s.audio_channels, 2);
    // A descriptor without rate or size runs at the SNES rate with its picture.
    EXPECT_DOUBLE_EQ(s.fps, 60.098811862);
    EXPECT_EQ(s.guest_width, 256);
    EXPECT_EQ(s.guest_height, 224);
  }
}

TEST(DesktopDigest, OnlyWellFormedTextsGiveADigest) {
  const char *good = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
  uint8_t digest[32];
  // An assertion, because the byte checks below read digest, which is only filled on success. The
  // 64 digits and the eight-digit second text mix upper and lower case.
  ASSERT_TRUE(desktop_expected_digest(good, "0123abCD", digest));
  EXPECT_EQ(digest[0], 0x00);
  EXPECT_EQ(digest[1], 0x11);
  // Bytes 15 and 16 come from the last "ff" and the first "FF", so both cases must decode to the
  // same value.
  EXPECT_EQ(digest[15], 0xFF);
  EXPECT_EQ(digest[16], 0xFF);
  EXPECT_EQ(digest[31], 0x00);
  std::string bad = good;
  bad[10] = 'g';
  EXPECT_FALSE(desktop_expected_digest(bad.c_str(), "0123abcd", digest));
  EXPECT_FALSE(desktop_expected_digest(good, "0123abc", digest));
  EXPECT_FALSE(desktop_expected_digest(good, nullptr, digest));
  EXPECT_FALSE(desktop_expected_digest(std::string(good).substr(0, 63).c_str(), "0123abcd", digest));
}

TEST(DesktopSaveConfig, WritesConfigIniWithoutAConfigPath) {
  TempTree tree;
  // With no config path the file is written relative to the working directory, so the move into
  // the scratch tree must come before the save.
  std::filesystem::current_path(tree.root);
  config_reset();
  g_config_path = nullptr;
  host_save_config();
  EXPECT_TRUE(std::filesystem::exists(tree.path("config.ini")));
}

// Zero is accepted, since a short run may not yet have used a measurable amount of CPU time.
TEST(DesktopProcess, CpuSecondsAreReadable) { EXPECT_GE(host_process_cpu_seconds(), 0.0); }

} // namespace
