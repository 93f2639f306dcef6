// The rewind ring. Captures are taken every interval frames into per-slot blobs sized once
// from the first measured state (12.5% and 4096 bytes of headroom) and reused. Invariants:
// 0 <= count <= depth, 0 <= write_index < depth, and while browsing 0 <= cursor < count;
// the newest snapshot lives at write_index - 1. Captures and thumbnails pause while browsing.
#include "host/rewind.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/state_file.h"

// Keeps recent machine states in memory and restores a chosen one. snes_rewind_configure stores
// settings, snes_rewind_init reads them and allocates the ring, and each frame's thumbnail waits
// in R.pending until snes_rewind_capture attaches it to a snapshot, so the thumbnail has to come
// first. snes_rewind_open starts browsing, snes_rewind_step moves the cursor, and commit or cancel
// ends it. Everything lives in R without a lock, so the calls must not overlap between threads.
enum { SCRATCH_SIZE = 0x200000 };

struct RewindState {
  bool enabled = true;
  // Zero means not configured; snes_rewind_init then uses the defaults.
  int configured_depth, configured_interval;
  int depth = REWIND_DEFAULT_DEPTH, interval = REWIND_DEFAULT_INTERVAL;
  RewindSlot *ring;
  int write_index, count, since_capture;
  size_t state_size;
  uint32_t pending[REWIND_THUMB_W * REWIND_THUMB_H];
  bool pending_set, disabled, initialized, browsing;
  int cursor;
};
static RewindState R;

// Remainder that is never negative for a positive n: wrap(-4, 60) is 56, where % alone gives -4.
static int wrap(int i, int n) { return ((i % n) + n) % n; }

// Only a value from the environment is clamped; the fallback is returned as it is. Text without a
// number reads as 0 and gives lo, so a depth of "abc" becomes 4 and "500" becomes 240.
static int env_clamped(const char *name, int fallback, int lo, int hi) {
  const char *v = getenv(name);
  if (!v || !v[0]) return fallback;
  long n = strtol(v, nullptr, 10);
  return n < lo ? lo : n > hi ? hi : (int)n;
}

// Takes effect at the next snes_rewind_init that does any work, so after start-up a shutdown has
// to come between. A depth or interval of zero or less keeps the earlier setting.
void snes_rewind_configure(int enabled, int depth, int interval) {
  R.enabled = enabled != 0;
  if (depth > 0) R.configured_depth = depth;
  if (interval > 0) R.configured_interval = interval;
}

void snes_rewind_init(void) {
  if (R.initialized) return;
  R.initialized = true;
  if (R.enabled) {
    const char *off = getenv("VANTORIX_REWIND");
    if (!(off && off[0] == '0')) {
      R.depth = env_clamped("VANTORIX_REWIND_DEPTH", R.configured_depth < 1 ? REWIND_DEFAULT_DEPTH : R.configured_depth, 4, 240);
      R.interval = env_clamped("VANTORIX_REWIND_INTERVAL",
                               R.configured_interval < 1 ? REWIND_DEFAULT_INTERVAL : R.configured_interval, 1, 60);
      R.ring = (RewindSlot *)calloc((size_t)R.depth, sizeof(RewindSlot));
      if (R.ring) {
        fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", R.depth, R.interval,
                R.interval * R.depth / 60.0);
        return;
      }
      fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", R.depth);
    }
  }
  // Reached when rewind is switched off or the ring could not be allocated; captures and opening
  // then do nothing until a shutdown resets the state.
  R.disabled = true;
}

void snes_rewind_shutdown(void) {
  if (R.ring)
    for (int i = 0; i < R.depth; i++) free(R.ring[i].blob);
  free(R.ring);
  // The configured values outlive the reset, so a later snes_rewind_init starts with the same
  // settings.
  bool enabled = R.enabled;
  int depth = R.configured_depth, interval = R.configured_interval;
  R = RewindState{};
  R.enabled = enabled;
  R.configured_depth = depth;
  R.configured_interval = interval;
}

static bool capturing(void) { return !R.disabled && R.ring && !R.browsing; }

void snes_rewind_capture_thumbnail(const uint32_t *pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0 || !capturing()) return;
  for (int y = 0; y < REWIND_THUMB_H; y++) {
    // Nearest-neighbour sampling: with a height of 224, thumbnail row 56 reads source row 112.
    const uint32_t *row = pixels + (size_t)(height * y / REWIND_THUMB_H) * (size_t)width;
    for (int x = 0; x < REWIND_THUMB_W; x++)
      R.pending[y * REWIND_THUMB_W + x] = row[x * width / REWIND_THUMB_W] | 0xFF000000u;
  }
  R.pending_set = true;
}

// Looks one step ahead of the counter in snes_rewind_capture without changing it: at interval 6 it
// is true once since_capture is 5.
bool snes_rewind_capture_due(void) { return capturing() && R.since_capture + 1 >= R.interval; }

void snes_rewind_capture(void) {
  if (!capturing()) return;
  if (++R.since_capture < R.interval) return;
  R.since_capture = 0;
  // The size is measured once. The counter is already reset, so a failed measurement is tried
  // again a full interval later.
  if (R.state_size == 0) {
    uint8_t *scratch = (uint8_t *)malloc(SCRATCH_SIZE);
    if (!scratch) return;
    R.state_size = state_save_memory(scratch, SCRATCH_SIZE);
    free(scratch);
    if (R.state_size == 0) return;
    fprintf(stderr, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", R.state_size,
            R.depth * (double)R.state_size / (1 << 20));
  }
  RewindSlot *slot = &R.ring[R.write_index];
  if (!slot->blob) {
    // A state of 800000 bytes gets 800000 + 100000 + 4096 = 904096, leaving room for later states
    // to grow.
    slot->capacity = R.state_size + R.state_size / 8 + 4096;
    slot->blob = (uint8_t *)malloc((size_t)slot->capacity);
    if (!slot->blob) {
      slot->capacity = 0;
      return;
    }
  }
  slot->used = state_save_memory(slot->blob, (size_t)slot->capacity);
  // The blob may be partly overwritten, so the slot is marked invalid. write_index stays, and the
  // next due capture uses the same slot.
  if (slot->used == 0) {
    slot->valid = 0;
    return;
  }
  slot->valid = 1;
  slot->has_thumbnail = R.pending_set;
  if (R.pending_set) memcpy(slot->thumbnail, R.pending, sizeof R.pending);
  R.write_index = (R.write_index + 1) % R.depth;
  if (R.count < R.depth) R.count++;
}

bool snes_rewind_open(void) {
  if (R.disabled || !R.ring || R.count < 2) return false;
  R.browsing = true;
  R.cursor = 0;
  return true;
}

bool snes_rewind_is_open(void) { return R.browsing; }

void snes_rewind_step(int direction) {
  if (!R.browsing) return;
  // A negative direction goes to older snapshots; the cursor stops at both ends and does not wrap.
  int c = direction < 0 ? R.cursor + 1 : R.cursor - 1;
  if (c > R.count - 1) c = R.count - 1;
  if (c < 0) c = 0;
  R.cursor = c;
}

void snes_rewind_commit(void) {
  if (!R.browsing) return;
  R.browsing = false;
  if (R.cursor < 0 || R.cursor >= R.count) return;
  const RewindSlot *slot = &R.ring[wrap(R.write_index - 1 - R.cursor, R.depth)];
  if (!slot->valid) return;
  if (!state_load_memory(slot->blob, (size_t)slot->used)) {
    fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", R.cursor);
    return;
  }
  // Snapshots newer than the restored one are dropped. With depth 60, count 60, write_index 2 and
  // cursor 5, slot 56 is loaded, count becomes 55 and write_index 57, so slot 56 is now the
  // newest.
  R.count -= R.cursor;
  R.write_index = wrap(R.write_index - R.cursor, R.depth);
  R.cursor = 0;
  R.since_capture = 0;
}

void snes_rewind_cancel(void) {
  R.browsing = false;
  R.cursor = 0;
}

void snes_rewind_view(RewindView *out) {
  // The ring is shared, not copied: the view must not be used after a shutdown, and a capture can
  // change the slots under it.
  out->ring = R.ring;
  out->depth = R.depth;
  out->interval = R.interval;
  out->write_index = R.write_index;
  out->count = R.count;
  out->cursor = R.cursor;
  out->browsing = R.browsing;
}
