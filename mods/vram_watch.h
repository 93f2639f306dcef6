// The mod manager's watch over video memory. The PPU notifies it of every VRAM data-port
// write; the watch is created on the first notification and is never enabled, so a
// notification only tests a flag. Nothing reads the watch's fields.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PpuWatchList {
  std::string name;
  std::vector<uint32_t> words;
};

struct PpuWatchRule {
  std::string name;
  std::vector<uint32_t> words;
  std::map<std::string, std::vector<uint32_t>> ranges;
  std::map<std::string, std::string> labels;
  std::vector<uint32_t> hits;
};

struct PpuWatchState {
  std::string source, language = "en", mode = "off";
  std::map<std::string, std::string> settings;
  std::string status;
  std::vector<PpuWatchList> lists;
  std::vector<PpuWatchRule> tiles, maps, palettes;
  bool enabled = false;
  bool armed = true, dirty = true;
  uint32_t reserved[3] = {};
};

// The watch, null before the first notification.
const PpuWatchState *ppuwatch_state(void);
