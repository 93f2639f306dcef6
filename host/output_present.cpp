// One presentation: the backend's surface is filled by the title's compose hook (or a plain
// copy) and darkened in the dimmed pause, the OSD panels are drawn over it, the dump,
// screenshot and presentation-log switches are served, and the backend presents. Owns the
// last presented frame (for the overlays, never darkened) and the presentation log;
// switches are read once, on the first presentation.
#include "host/output.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/draw.h"
#include "host/hash.h"
#include "host/keymap.h"
#include "host/host_state.h"
#include "host/log.h"
#include "host/osd.h"
#include "host/desktop.h"
#include "host/runahead.h"
#include "host/state_file.h"
#include "host/dumps.h"
#include "host/loop.h"
#include "host/overlays.h"
#include "host/script.h"
#include "host/temp_file.h"
#include "runtime/runtime.h"
#include "host/text.h"
#include "ppu/ppu.h"

// host_present asks the active backend for a surface, fills it, and hands it back through
// end_frame, with the picture changing in between. Its order decides who sees what: the last frame
// is kept before dimming and panels, while frame dumps, screenshots and the log get the finished
// surface. The switches live in one static record that also carries the progress of the log and
// the single screenshot. Pitches are in bytes and may exceed width * 4, so the code here walks
// surfaces row by row.
enum { LAST_FRAME_BYTES = 983040 };

// Rows are packed without padding. The room is 245760 pixels, exactly a 512x480 frame.
static uint32_t s_last_frame[LAST_FRAME_BYTES / 4];
static int s_last_frame_w, s_last_frame_h;

// The environment switches with their progress. from and to are both inclusive, log_tried stops a
// failed open from being repeated, and index counts recorded presentations, not guest frames.
struct PresentSwitches {
  int read;
  const char *shot_path;
  long shot_frame;
  int shot_done;
  const char *dir;
  const char *log_path;
  long from, to;
  FILE *log;
  int log_tried;
  uint32_t index;
};
static PresentSwitches s_sw;

static void switches_read(void) {
  if (s_sw.read) return;
  s_sw.read = 1;
  s_sw.shot_path = host_env("SCREENSHOT");
  const char *v = host_env("SCREENSHOT_FRAME");
  // Base 0 lets the number be decimal, octal or hexadecimal: "0x10" is frame 16.
  s_sw.shot_frame = v ? strtol(v, nullptr, 0) : 1;
  s_sw.dir = host_env("SCREENSHOT_DIR");
  s_sw.log_path = host_env("PRESENT_LOG");
  v = host_env("SCREENSHOT_FROM");
  s_sw.from = v ? strtol(v, nullptr, 0) : 0;
  v = host_env("SCREENSHOT_TO");
  s_sw.to = v ? strtol(v, nullptr, 0) : 2147483647L;
}

// Writes binary PPM, dropping the alpha byte: 0xAARRGGBB becomes the bytes RR, GG, BB. A failure
// is logged in any case, while log only controls the success message.
bool write_ppm(const char *path, const uint32_t *pixels, int pitch, int width, int height, uint32_t frame, int log) {
  TempFile t;
  FILE *f = temp_file_begin_stream(&t, path);
  if (!f) {
    host_log("screenshot: cannot open %s", path);
    return false;
  }
  fprintf(f, "P6\n%d %d\n255\n", width, height);
  // At least 3 bytes are requested, since malloc(0) may return null and would look like a failure.
  uint8_t *row = (uint8_t *)malloc((size_t)(width > 0 ? width : 1) * 3);
  bool ok = row != nullptr;
  for (int y = 0; ok && y < height; y++) {
    const uint32_t *src = (const uint32_t *)((const uint8_t *)pixels + (size_t)y * (size_t)pitch);
    for (int x = 0; x < width; x++) {
      row[x * 3] = (uint8_t)(src[x] >> 16);
      row[x * 3 + 1] = (uint8_t)(src[x] >> 8);
      row[x * 3 + 2] = (uint8_t)src[x];
    }
    ok = fwrite(row, 3, (size_t)width, f) == (size_t)width;
  }
  free(row);
  // Either branch finishes the stream, including when the row buffer could not be allocated.
  if (ok) ok = temp_file_commit_stream(&t, f);
  else temp_file_abandon_stream(&t, f);
  if (!ok) {
    host_log("screenshot: cannot write %s", path);
    return false;
  }
  if (log) host_log("screenshot: wrote %s (%dx%d) at frame %u", path, width, height, frame);
  return true;
}

void osd_blit(uint32_t *pixels, int pitch, int width, int height, int divisor) {
  osd_blit_placed(pixels, pitch, width, height, divisor, false);
}

// Panels are drawn at 1/divisor of their size, so the width offered to them is scaled up first.
// With a width of 256 and divisor 2 the margin is 2 and the panels may use (256 - 4) * 2 = 504
// pixels. The status panel sits at the left, the volume panel at the right, centred vertically.
void osd_blit_placed(uint32_t *pixels, int pitch, int width, int height, int divisor, bool at_bottom) {
  if (divisor < 1) divisor = 1;
  const uint32_t *panel;
  int pw, ph;
  int margin = 4 / divisor;
  osd_fit_width((width - 2 * margin) * divisor);
  if (osd_render_status(&panel, &pw, &ph))
    draw_image_scaled_blend(pixels, pitch, width, height, panel, pw, ph, margin,
                            at_bottom ? height - margin - ph / divisor : margin, pw / divisor, ph / divisor);
  if (osd_render_volume(&panel, &pw, &ph))
    draw_image_scaled_blend(pixels, pitch, width, height, panel, pw, ph, width - margin - pw / divisor,
                            (height - ph / divisor) / 2, pw / divisor, ph / divisor);
  osd_ack_cleared();
}

// The dimmed pause: black at alpha 159 over the whole picture, as a blended fill of the
// renderer's target would give, under the OSD so that "PAUSED" stays legible.
static void dim_picture(uint32_t *pixels, int pitch, int w, int h) {
  // A single pixel stretched over the picture; 0x9F is 159, so a channel of 255 drops to about 96.
  static const uint32_t kShade = 0x9F000000u;
  draw_image_scaled_blend(pixels, pitch, w, h, &kShade, 1, 1, 0, 0, w, h);
}

// The pointer refers to static storage that the next presentation overwrites. Before the first
// kept frame it is null and the result is 0.
int host_last_frame(const uint32_t **pixels, int *width, int *height) {
  *pixels = s_last_frame_w ? s_last_frame : nullptr;
  *width = s_last_frame_w;
  *height = s_last_frame_h;
  return s_last_frame_w != 0;
}

static void keep_last_frame(const uint32_t *pixels, int pitch, int w, int h) {
  // A frame too large for the buffer is skipped, and the one kept earlier stays available.
  if ((size_t)w * 4 * (size_t)h > LAST_FRAME_BYTES) return;
  for (int y = 0; y < h; y++)
    memcpy(s_last_frame + (size_t)y * (size_t)w, (const uint8_t *)pixels + (size_t)y * (size_t)pitch, (size_t)w * 4);
  s_last_frame_w = w;
  s_last_frame_h = h;
}

// Opens the log on first use, an explicit path winning over the directory; the caller makes sure
// one of them is set. luma is the plain mean of the three channels, so pure red gives 85.
static void present_log_row(const uint32_t *pixels, int pitch, int w, int h, uint32_t frame, double alpha) {
  if (!s_sw.log && !s_sw.log_tried) {
    s_sw.log_tried = 1;
    char path[1024];
    if (s_sw.log_path) snprintf(path, sizeof path, "%s", s_sw.log_path);
    else snprintf(path, sizeof path, "%s/presents.csv", s_sw.dir);
    s_sw.log = fopen(path, "w");
    if (s_sw.log) fputs("present,frame,alpha,crc32,luma\n", s_sw.log);
    else host_log("present log: cannot open %s", path);
  }
  if (!s_sw.log) return;
  uint32_t crc = 0;
  uint64_t sum = 0;
  for (int y = 0; y < h; y++) {
    const uint32_t *row = (const uint32_t *)((const uint8_t *)pixels + (size_t)y * (size_t)pitch);
    // Only the visible bytes of each row are hashed, so padding in the pitch does not change the
    // checksum.
    crc = crc32_update(crc, row, (size_t)w * 4);
    for (int x = 0; x < w; x++) sum += ((row[x] >> 16) & 0xFF) + ((row[x] >> 8) & 0xFF) + (row[x] & 0xFF);
  }
  double luma = w > 0 && h > 0 ? (double)sum / (3.0 * w * h) : 0.0;
  fprintf(s_sw.log, "%u,%u,%.4f,%08x,%.3f\n", s_sw.index, frame, alpha, crc, luma);
  // Flushed after each row, so the rows already written survive a crash.
  fflush(s_sw.log);
}

void host_present(void) {
  host_update_output_size();
  int w = g_guest_width, h = g_guest_height;
  uint32_t *pixels = nullptr;
  int pitch = 0;
  double t = host_profile_now();
  if (g_active_backend.begin_frame) g_active_backend.begin_frame(w, h, &pixels, &pitch);
  host_profile_add(2, t);
  // Without a surface there is nothing to draw or dump, but end_frame still runs so that the
  // backend can present.
  if (!pixels) {
    if (g_active_backend.end_frame) g_active_backend.end_frame();
    return;
  }
  t = host_profile_now();
  double alpha = host_present_alpha();
  const TitleDescriptor *d = g_title_descriptor;
  // A hook that returns 0 has declined the frame, and the plain copy below takes over.
  int composed = d && d->compose_frame && g_guest_framebuffer
                     ? d->compose_frame(pixels, pitch, g_guest_framebuffer, w, h, alpha)
                     : 0;
  if (!composed) {
    if (g_guest_framebuffer) frame_copy_and_bmp_dump(pixels, pitch, g_guest_framebuffer, w, h);
    else
      for (int y = 0; y < h; y++) memset((uint8_t *)pixels + (size_t)y * (size_t)pitch, 0, (size_t)w * 4);
  }
  keep_last_frame(pixels, pitch, w, h);
  if (g_host_commands.paused && g_host_commands.dimmed) dim_picture(pixels, pitch, w, h);
  osd_blit(pixels, pitch, w, h, 2);
  // The counter is taken as one ahead of the frame shown; the test keeps 0 from wrapping round.
  uint32_t dump_frame = g_frame_counter ? g_frame_counter - 1 : 0;
  framedump_write_bmp(dump_frame, pixels, pitch, w, h);
  framedump_write_video(dump_frame, g_ppu);

  switches_read();
  uint32_t frame = host_frame_number();
  // Uses >= because presentations need not hit each frame number; shot_done then keeps it to one
  // attempt, even if writing fails.
  if (s_sw.shot_path && !s_sw.shot_done && (long)frame >= s_sw.shot_frame) {
    s_sw.shot_done = 1;
    write_ppm(s_sw.shot_path, pixels, pitch, w, h, frame, 1);
  }
  if ((s_sw.dir || s_sw.log_path) && (long)frame >= s_sw.from && (long)frame <= s_sw.to) {
    present_log_row(pixels, pitch, w, h, frame, alpha);
    if (s_sw.dir) {
      char path[1024];
      snprintf(path, sizeof path, "%s/present_%06u.ppm", s_sw.dir, s_sw.index);
      write_ppm(path, pixels, pitch, w, h, frame, 0);
    }
    // Raised after both outputs, so a CSV row and its PPM carry the same number.
    s_sw.index++;
  }
  host_profile_add(3, t);
  t = host_profile_now();
  if (g_active_backend.end_frame) g_active_backend.end_frame();
  host_profile_add(4, t);
  host_frame_timing_row();
}
