// The widescreen sprite patch: the game's three sprite emitters test X against -64 and
// 256 and park sprites that fail at an off-screen X. The patch (once, on the loaded image)
// sends those tests through three routines placed in unused ROM of bank $01 and records
// every place that loads a park X; while the game runs, the bounds and park positions in
// the cartridge's ROM follow the widescreen extra, so sprites stay visible across the
// margins and are parked just beyond them. Main thread only.
#pragma once
#include <stdint.h>

enum { KVLO_PARK_SITES_MAX = 16, KVLO_SPRITE_CLIP_ADDRESS = 0x01FF10, KVLO_SPRITE_CLIP_SIZE = 123 };

struct KvloParkSite {
  uint32_t address; // bank * 65536 + address of an immediate operand that holds a park X
  uint8_t wide;     // 1 for a 16-bit immediate, 0 for an 8-bit one
};

// 1 when applied to the image (without copier header), 0 otherwise (with a message).
int kvlo_patch_widescreen_sprites(uint8_t *image, uint32_t length);
int kvlo_sprite_patch_applied(void);
int kvlo_park_sites(const KvloParkSite **out);
// The run-time rewrite, once per produced frame: acts only when the patch went in and the
// widescreen extra changed since the last rewrite.
void kvlo_sprite_bounds_frame(void);
// A new run or a console reset: the next frame rewrites the bounds whatever the extra.
void kvlo_sprite_bounds_reset(void);
