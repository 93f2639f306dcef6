// The generic test title of the engine tools: no identity check, no patches, an empty
// AOT table. Its frame slot is the interpreter-floor driver; its render slot draws the
// frame with the PPU into the tool's 256 x 224 XRGB8888 framebuffer.
#pragma once
#include <stdint.h>

struct TitleRuntimeHooks;

enum { GENERIC_FB_WIDTH = 256, GENERIC_FB_HEIGHT = 224 };

extern const TitleRuntimeHooks g_generic_title_hooks;
extern uint32_t g_generic_framebuffer[GENERIC_FB_WIDTH * GENERIC_FB_HEIGHT];

// Registers the hooks and the empty table, builds the machine from the image and points
// the PPU at the framebuffer; false when the cartridge loader refuses the image.
bool generic_title_start(const uint8_t *rom, uint32_t length);
