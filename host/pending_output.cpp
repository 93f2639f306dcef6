// Stand-ins of the operations declared in host/pending_output.h; each is replaced by its
// owner's definition (and removed here) when that module lands. The frame copy does its
// real job, since the presentation needs the picture; everything else does nothing.
#include "host/pending_output.h"

#include <string.h>


// owner: host/dumps
void frame_copy_and_bmp_dump(void *dst, int dst_pitch, const uint32_t *src, int width, int height) {
  if (!dst || !src || width < 1 || height < 1) return;
  for (int y = 0; y < height; y++)
    memcpy((uint8_t *)dst + (size_t)y * (size_t)dst_pitch, src + (size_t)y * (size_t)width, (size_t)width * 4);
}
void framedump_write_bmp(uint32_t, const uint32_t *, int, int, int) {} // owner: host/dumps
void framedump_write_video(uint32_t, const PpuState *) {}              // owner: host/dumps
int host_modal_active(void) { return 0; }                              // owner: host/overlays
int script_drives_player(int) { return 0; }                            // owner: host/script
