// The widescreen race view: recognises the split-screen views of a race from the captured
// line registers and ties each to one of the game's two cameras, learns the track's tiles
// into a per-camera world cache as the game writes them into video RAM, and before each
// frame hands the PPU an extended copy of video RAM whose margin columns come from the
// game's track map, the cache or a blank tile; it also pushes the HUD towards the picture's
// edges and anchors the first sprites to them. Outside races a widened picture is drawn as
// the plain 256 columns. Main thread only.
#pragma once
#include <stdint.h>

struct KvloLerpFrame;

enum { KVLO_GROUPS_MAX = 4 };

struct KvloSplitGroup {
  uint32_t y0, y1; // lines y0 to y1 - 1
  uint32_t camera; // 0 or 1
  int32_t offset[2]; // per layer: vertical scroll minus the camera's y, 10-bit signed, low 3 bits clear
  uint16_t hofs[2], vofs[2];
  uint8_t sc[2];
};

struct KvloRaceCounters {
  unsigned long long learned, served, blanked, camera_fallbacks;
};

// Before a frame is drawn: the cameras, the PPU's widescreen set-up and the extended tilemap.
void kvlo_race_view_frame(void);
// After a frame is drawn: tile learning, group detection and window learning from capture.
void kvlo_race_view_output(const KvloLerpFrame *capture);
void kvlo_race_view_reset(void);
// A new run or a console reset: the above, the counters, the cameras and the race flag seen.
void kvlo_race_view_restart(void);

int kvlo_race_groups(const KvloSplitGroup **out);
const uint32_t *kvlo_race_cameras(void); // camera 0 x, y, camera 1 x, y
const KvloRaceCounters *kvlo_race_counters(void);
// The cache of a camera and layer: 1 when the world tile (row, column) is known, its
// tilemap word in *word. Rows and columns may be negative.
int kvlo_race_cached_tile(int camera, int layer, int row, int column, uint16_t *word);

// Tilemap geometry of a BGnSC value: the word index of (row, column), both taken modulo
// the map's size (negative values included).
uint32_t kvlo_tilemap_index(uint8_t sc, int row, int column);
// Floored division and modulo for world coordinates.
int kvlo_floor_div(int a, int b);
int kvlo_floor_mod(int a, int b);
