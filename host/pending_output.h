// Operations the output and input modules call but later modules own: the main loop's
// frame number, interpolation factor and profile, the dumps, the modal overlays, the input
// script. Each has a stand-in beside this header, marked
// with its owner; a stand-in goes away when its owner lands.
#pragma once
#include <stdint.h>

#include "host/loop.h"

struct PpuState;

// Owner: host/dumps. Copies height rows of width x 4 bytes (src rows width x 4 bytes apart)
// and serves the frame BMP dumps; the stand-in only copies.
void frame_copy_and_bmp_dump(void *dst, int dst_pitch, const uint32_t *src, int width, int height);
// Owner: host/dumps. The "--framedump" pictures of a presented frame.
void framedump_write_bmp(uint32_t frame, const uint32_t *pixels, int pitch, int width, int height);
void framedump_write_video(uint32_t frame, const PpuState *ppu);
// Owner: host/overlays. Whether a modal overlay runs.
int host_modal_active(void);
// Owner: host/script. Whether the input script presses buttons of player 1 or 2 (0 or 1).
int script_drives_player(int player);

