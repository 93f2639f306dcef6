// BMP writers and the frame dumps: the VANTORIX_FRAME_BMP pictures taken while the host
// copies the picture into the output surface, and the "--framedump" series of per-frame
// work-RAM, picture and video files. The settings are read once; names are bounded.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "host/dumps.h"
#include "host/hash.h"
#include "host/temp_file.h"
#include "ppu/ppu.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

// Encodes pictures as uncompressed BMPs, with put16 and put32 storing header fields low byte
// first, and saves two independent kinds of frame dump. Environment-driven pictures go through
// frame_copy_and_bmp_dump, which fills s_bmp on its first call and checks its schedule against
// g_frame_counter. The framedump series needs framedump_init first: it fills s_fd and installs
// framedump_frame_cb, and the picture and video writers consult the same frame range. Both kinds
// of picture end in write_bmp_file.
static void put16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
static void put32(uint8_t *p, uint32_t v) { put16(p, v), put16(p + 2, v >> 16); }

// The 54 bytes are a 14-byte file header and a 40-byte info header; fields not set here stay zero,
// which among others means no compression. A 256 x 224 picture at 32 bits has image_size 229376,
// so the file size field is 229430.
static bool bmp_header(FILE *f, int width, int height_field, int bits, uint32_t image_size) {
  uint8_t h[54] = {'B', 'M'};
  put32(h + 2, 54 + image_size);
  put32(h + 10, 54);
  put32(h + 14, 40);
  put32(h + 18, (uint32_t)width);
  put32(h + 22, (uint32_t)height_field);
  put16(h + 26, 1);
  put16(h + 28, (uint32_t)bits);
  put32(h + 34, image_size);
  return fwrite(h, 1, sizeof h, f) == sizeof h;
}

bool bmp_write32(FILE *f, const uint32_t *pixels, int pitch_bytes, int width, int height) {
  // A negative height tells BMP readers that the first stored row is the top one, so rows can be
  // written in memory order; 224 is stored as 0xFFFFFF20.
  if (!bmp_header(f, width, -height, 32, (uint32_t)width * (uint32_t)height * 4)) return false;
  for (int y = 0; y < height; y++)
    if (fwrite((const uint8_t *)pixels + (size_t)y * (size_t)pitch_bytes, 4, (size_t)width, f) != (size_t)width)
      return false;
  return true;
}

bool bmp_write24(FILE *f, const uint32_t *pixels, int width, int height) {
  if (!bmp_header(f, width, height, 24, (uint32_t)width * 3 * (uint32_t)height)) return false;
  // Rows go out without padding while BMP rows occupy a multiple of four bytes, so width must be a
  // multiple of 4; the state dump's 256 gives 768 bytes a row.
  uint8_t *row = (uint8_t *)malloc((size_t)width * 3);
  if (!row) return false;
  bool ok = true;
  for (int y = height - 1; y >= 0 && ok; y--) {
    for (int x = 0; x < width; x++) {
      uint32_t p = pixels[(size_t)y * width + x];
      row[x * 3] = (uint8_t)p, row[x * 3 + 1] = (uint8_t)(p >> 8), row[x * 3 + 2] = (uint8_t)(p >> 16);
    }
    ok = fwrite(row, 3, (size_t)width, f) == (size_t)width;
  }
  free(row);
  return ok;
}

// Each dump file is written whole through a temporary file and a rename, or not at all.
static void write_bmp_file(const char *path, const uint32_t *pixels, int pitch, int width, int height) {
  TempFile t;
  if (FILE *f = temp_file_begin_stream(&t, path)) {
    if (bmp_write32(f, pixels, pitch, width, height)) temp_file_commit_stream(&t, f);
    else temp_file_abandon_stream(&t, f);
  }
}

// path and dir point at getenv's own strings, not copies, so those variables must stay unchanged
// while dumps run. next turns -1 once the series is finished.
static struct {
  int read;
  const char *path;
  int frame, written, calls;
  const char *dir;
  int next, end, step;
} s_bmp;

void frame_bmp_reset(void) { memset(&s_bmp, 0, sizeof s_bmp); }

static int env_int(const char *name, int fallback) {
  const char *v = getenv(name);
  return v && *v ? atoi(v) : fallback;
}

void frame_copy_and_bmp_dump(void *dst, int dst_pitch, const uint32_t *src, int width, int height) {
  if (!src || width < 1 || height < 1) return;
  if (dst)
    for (int y = 0; y < height; y++)
      memcpy((uint8_t *)dst + (size_t)y * (size_t)dst_pitch, src + (size_t)y * (size_t)width, (size_t)width * 4);
  if (!s_bmp.read) {
    s_bmp.read = 1;
    s_bmp.path = getenv("VANTORIX_FRAME_BMP");
    s_bmp.frame = env_int("VANTORIX_FRAME_BMP_FRAME", -1);
    const char *dir = getenv("VANTORIX_FRAME_BMP_DIR");
    if (dir && *dir) {
      s_bmp.dir = dir;
      s_bmp.next = env_int("VANTORIX_FRAME_BMP_START", 0);
      s_bmp.end = env_int("VANTORIX_FRAME_BMP_END", 2147483647);
      s_bmp.step = env_int("VANTORIX_FRAME_BMP_STEP", 60);
      if (s_bmp.step < 1) s_bmp.step = 60;
    }
  }
  s_bmp.calls++;
  if (s_bmp.path) {
    if (s_bmp.frame >= 0) {
      // One shot: the test is at-or-after, so a skipped frame number still yields a picture, and
      // written is set before the attempt, so a failure is not retried.
      if (!s_bmp.written && (int64_t)g_frame_counter >= s_bmp.frame) {
        s_bmp.written = 1;
        write_bmp_file(s_bmp.path, src, width * 4, width, height);
      }
    } else if (s_bmp.calls % 60 == 0) {
      // Without a frame number the same file is replaced on each 60th call, counted in calls, not
      // in g_frame_counter.
      write_bmp_file(s_bmp.path, src, width * 4, width, height);
    }
  }
  if (s_bmp.dir && s_bmp.next >= 0) {
    // Catches up when the counter jumps: with start 0, step 60 and a first call at frame 130, the
    // same picture is saved as 0, 60 and 120, and next becomes 180.
    while ((int64_t)g_frame_counter >= s_bmp.next && s_bmp.next <= s_bmp.end) {
      char name[512];
      snprintf(name, sizeof name, "%s/frame_%06d.bmp", s_bmp.dir, s_bmp.next);
      write_bmp_file(name, src, width * 4, width, height);
      if (s_bmp.next > s_bmp.end - s_bmp.step) { // the next step would pass END (or overflow)
        s_bmp.next = -1;
        break;
      }
      s_bmp.next += s_bmp.step;
    }
  }
}

static struct {
  int pixels;
  char dir[512];
  uint32_t start, end;
} s_fd = {0, "", 0, 0xFFFFFFFFu};

static uint32_t env_unsigned(const char *name, uint32_t fallback) {
  const char *v = getenv(name);
  return v && *v ? (uint32_t)strtoul(v, nullptr, 0) : fallback;
}

void framedump_init(const char *dir) {
  const char *px = getenv("VANTORIX_FRAMEDUMP_PIXELS");
  s_fd.pixels = px && strcmp(px, "1") == 0;
  snprintf(s_fd.dir, sizeof s_fd.dir, "%s", dir);
  s_fd.start = env_unsigned("VANTORIX_FRAMEDUMP_START", 0);
  s_fd.end = env_unsigned("VANTORIX_FRAMEDUMP_END", 0xFFFFFFFFu);
  mkdir(s_fd.dir, 0777);
  g_frame_callback = framedump_frame_cb;
  fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", dir, s_fd.start, s_fd.end);
}

static bool in_range(uint32_t frame) { return frame >= s_fd.start && frame <= s_fd.end; }

static void write_blob(const char *path, const void *data, size_t length) { temp_file_replace(path, data, length); }

void framedump_frame_cb(uint32_t frame, uint8_t *wram) {
  if (!wram || !in_range(frame)) return;
  char name[768];
  snprintf(name, sizeof name, "%s/frame_%06u.json", s_fd.dir, frame);
  char text[128];
  int n = snprintf(text, sizeof text, "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n",
                   frame, 131072u, crc32(wram, 131072));
  write_blob(name, text, (size_t)n);
  snprintf(name, sizeof name, "%s/frame_%06u_wram.bin", s_fd.dir, frame);
  write_blob(name, wram, 131072);
}

void framedump_write_bmp(uint32_t frame, const uint32_t *pixels, int pitch, int width, int height) {
  // The 16384 limits keep the image size at or below 2^30 bytes, which fits the 32-bit header
  // fields; a pitch that is negative or shorter than a row is refused.
  if (!s_fd.pixels || !pixels || width < 1 || width > 16384 || height < 1 || height > 16384 ||
      (int64_t)pitch < (int64_t)width * 4 || !in_range(frame))
    return;
  char name[768];
  snprintf(name, sizeof name, "%s/frame_%06u.bmp", s_fd.dir, frame);
  write_bmp_file(name, pixels, pitch, width, height);
}

void framedump_write_video(uint32_t frame, const PpuState *ppu) {
  const char *video = getenv("VANTORIX_FRAMEDUMP_VIDEO");
  // Needs both VANTORIX_FRAMEDUMP_PIXELS and VANTORIX_FRAMEDUMP_VIDEO set to exactly 1; the second
  // is read again on each call.
  if (!s_fd.pixels || !ppu || !in_range(frame) || !video || strcmp(video, "1") != 0) return;
  char name[768];
  snprintf(name, sizeof name, "%s/frame_%06u_vram.bin", s_fd.dir, frame);
  write_blob(name, ppu->vram, 65536);
  snprintf(name, sizeof name, "%s/frame_%06u_cgram.bin", s_fd.dir, frame);
  write_blob(name, ppu->cgram, 512);
  snprintf(name, sizeof name, "%s/frame_%06u_ppu.json", s_fd.dir, frame);
  const PpuRegs &r = ppu->regs;
  char text[1024];
  // Register bytes are packed low first: bg12nba 0x21 and bg34nba 0x43 combine to 0x4321, printed
  // as 17185.
  int n = snprintf(text, sizeof text,
          "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,%u],"
          "\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
          "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}\n",
          frame, r.bgmode, r.bg12nba | r.bg34nba << 8, r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3], r.hofs[0],
          r.hofs[1], r.hofs[2], r.hofs[3], r.vofs[0], r.vofs[1], r.vofs[2], r.vofs[3], r.tm, r.ts, r.tmw, r.tsw,
          r.cgadsub, r.cgwsel, r.coldata, (uint32_t)r.w12sel | r.w34sel << 8 | r.wobjsel << 16 | (uint32_t)r.reserved << 24,
          r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
  // snprintf returns the length it wanted, so a text of 1024 or more is dropped rather than saved
  // as cut-off JSON.
  if (n > 0 && n < (int)sizeof text) write_blob(name, text, (size_t)n);
}
