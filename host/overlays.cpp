// The modal overlay loops (save-state browser, rewind filmstrip), their shared event pump,
// the compositing pass over the last presented frame and the pad gesture edge. While a loop
// runs the modal flag is set, no guest frame runs and the audio device is paused; on close
// the held buttons join the combo mask so they reach the guest only after a release. A loop
// presents only when what it shows changed, and ends on a quit signal or the window's close.
#include "host/overlays.h"

#include <stdlib.h>

#include "host/audio_out.h"
#include "host/draw.h"
#include "host/host_state.h"
#include "host/input_devices.h"
#include "host/keymap.h"
#include "host/log.h"
#include "host/osd.h"
#include "host/output.h"
#include "host/loop.h"
#include "host/quit_watch.h"
#include "host/rewind.h"
#include "host/rewind_strip.h"
#include "host/runahead.h"
#include "host/sram.h"
#include "host/state_file.h"
#include "host/savebrowser.h"
#include "host/temp_file.h"
#include "host/text.h"

// Holds the caller in a loop while an overlay is open, so the guest cannot advance. Each pump
// takes events first, then the self-test's virtual buttons, then the merged held input, and draws
// last, so a press shows in the same pass. Drawing goes into a backend buffer twice the base
// frame's size: base frame, overlay, then the OSD on top. The static state carries the repeat
// timers and the last shown revision between pumps; entering a loop marks that revision stale, and
// modal_end restores the audio and records the held buttons.
enum { PAD_B = 0x1, PAD_LEFT = 0x40, PAD_RIGHT = 0x80, PAD_A = 0x100, REPEAT_FIRST_MS = 350, REPEAT_NEXT_MS = 90 };

static int s_modal;
static uint32_t s_combo_mask;
static struct {
  uint32_t previous;
  // -1 for a lone Left, 1 for a lone Right, 0 for neither or both; a change restarts both timers
  // below.
  int dir;
  uint32_t start, last;
} s_rewind_pad;
// Indexed by the kind overlay_compose returns, so each overlay is dumped at most once per run.
static uint8_t s_dumped[2];
// What the last overlay frame showed: the OSD revision and the filmstrip's place in the ring
// (the browser keeps its own drawn flag); stale until the first pass of each loop.
static struct {
  bool current;
  uint32_t osd;
  int cursor, count, write_index;
} s_shown;

int host_modal_active(void) { return s_modal; }
uint32_t overlay_combo_mask(void) { return s_combo_mask; }
void overlay_set_combo_mask(uint32_t mask) { s_combo_mask = mask; }

uint32_t overlay_held_input(void) {
  return g_pad_words.gamepad_pad | g_host_commands.kbd_pad | g_player_slots[0].direction;
}

// True only on the call where both masks become fully held; extra buttons do not spoil the match.
// Letting go of a required bit re-arms it. A disabled gesture returns before the latch is touched,
// so the latch keeps its old value.
bool gesture_edge(PadGesture *g) {
  if (!g->enabled) return false;
  if ((overlay_held_input() & g->pad_mask) == g->pad_mask &&
      (g_player_slots[0].held & g->button_mask) == g->button_mask) {
    bool edge = !g->latched;
    g->latched = 1;
    return edge;
  }
  g->latched = 0;
  return false;
}

static void dump_ppm_once(int which, const uint32_t *pixels, int pitch, int w, int h) {
  const char *path = host_env(which == 0 ? "OVERLAY_DUMP" : "REWIND_DUMP");
  if (!path || !*path || s_dumped[which]) return;
  // Set before the file is opened, so a path that cannot be written is not tried again on each
  // pass.
  s_dumped[which] = 1;
  TempFile t;
  FILE *f = temp_file_begin_stream(&t, path);
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The pitch counts bytes, hence the byte pointer for the row step. The top byte is dropped:
      // 0xFF102030 is written as 10 20 30.
      uint32_t p = ((const uint32_t *)((const uint8_t *)pixels + (size_t)y * pitch))[x];
      uint8_t rgb[3] = {(uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p};
      fwrite(rgb, 1, 3, f);
    }
  if (!temp_file_commit_stream(&t, f)) return;
  fprintf(stderr, "[overlay_dump] wrote %s (%dx%d, %s)\n", path, w, h,
          which == 0 ? "save-state browser" : "rewind filmstrip");
}

int overlay_compose(uint32_t *pixels, int pitch, int w, int h) {
  uint32_t *image = nullptr;
  int iw = 0, ih = 0, kind = -1;
  // The browser is asked first; when it renders, the filmstrip is not asked at all.
  if (savebrowser_render(&image, &iw, &ih)) kind = 0;
  else if (snes_rewind_render(&image, &iw, &ih)) kind = 1;
  const uint32_t *base = nullptr;
  int bw = 0, bh = 0;
  // Without a base frame the buffer is cleared to opaque black, one row at a time, because
  // draw_fill_rect gets no pitch and the rows may be padded.
  if (host_last_frame(&base, &bw, &bh) && base)
    draw_image_scaled_copy(pixels, pitch, 2 * w, 2 * h, base, bw * 4, bw, bh);
  else
    for (int y = 0; y < 2 * h; y++)
      draw_fill_rect((uint32_t *)((uint8_t *)pixels + (size_t)y * pitch), 2 * w, 1, 0, 0, 2 * w, 1, 0xFF000000);
  if (kind == 0) {
    draw_image_fit(pixels, pitch, 2 * w, 2 * h, image, iw, ih);
  } else if (kind == 1) {
    // The strip keeps its own height up to h, half the buffer; otherwise it gets a third of the
    // buffer. With h = 224, a 100-line image lands at y = 348, while a 300-line one is squeezed to
    // 149 lines at y = 299.
    int sh = ih < 1 || ih > h ? 2 * h / 3 : ih;
    draw_image_scaled_blend(pixels, pitch, 2 * w, 2 * h, image, iw, ih, 0, 2 * h - sh, 2 * w, sh);
  }
  return kind;
}

void overlay_present_pass(void) {
  const uint32_t *base = nullptr;
  int w = g_guest_width, h = g_guest_height;
  // The call may have written to w and h even without giving a frame, so the guest size is set
  // again.
  if (host_last_frame(&base, &w, &h) == 0 || !base) w = g_guest_width, h = g_guest_height;
  if (w < 1 || h < 1 || !g_active_backend.begin_frame) return;
  uint32_t *pixels = nullptr;
  int pitch = 0;
  g_active_backend.begin_frame(2 * w, 2 * h, &pixels, &pitch);
  if (pixels) {
    int kind = overlay_compose(pixels, pitch, w, h);
    // Over the browser, toasts go to the bottom, over its footer, whose status line says the
    // same: the heading, the slot range and the cards stay in view.
    osd_blit_placed(pixels, pitch, 2 * w, 2 * h, w < 256 ? 2 : 1, kind == 0);
    if (kind >= 0) dump_ppm_once(kind, pixels, pitch, 2 * w, 2 * h);
  }
  if (g_active_backend.end_frame) g_active_backend.end_frame();
}

// A pass only when the overlay, the OSD or the window changed since the last one.
static void present_if_changed(void) {
  RewindView v;
  snes_rewind_view(&v);
  uint32_t osd = osd_revision();
  if (s_shown.current && !savebrowser_changed() && osd == s_shown.osd && v.cursor == s_shown.cursor &&
      v.count == s_shown.count && v.write_index == s_shown.write_index)
    return;
  overlay_present_pass();
  // The OSD revision is read again after the pass, so a change made while drawing does not by
  // itself cause another pass.
  s_shown = {true, osd_revision(), v.cursor, v.count, v.write_index};
}

void overlay_pump_events(bool *running, void (*handler)(int key, int repeat)) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (host_input_event(&e)) continue;
    if (host_window_event_needs_redraw(&e)) s_shown.current = false;
    if (e.type == SDL_KEYUP) {
      // Releases are handled whichever overlay is open, so a command whose key went down before
      // the overlay opened still gets its release.
      int command = keymap_release(e.key.keysym.sym);
      if (command) host_command(command, 0);
    } else if (e.type == SDL_KEYDOWN) {
      if (handler == savebrowser_key_input && savebrowser_footer_key(e.key.keysym.sym, e.key.repeat)) continue;
      if (handler == savebrowser_key_input && !e.key.repeat) {
        // Looked up first without pressing: only commands 1 to 12 run under the browser, and the
        // key still goes on to the handler afterwards.
        int command = keymap_lookup(e.key.keysym.sym, e.key.keysym.mod);
        if (command >= 1 && command <= 12) host_command(keymap_press(e.key.keysym.sym, e.key.keysym.mod), 1);
      }
      if (handler) handler(e.key.keysym.sym, e.key.repeat);
    } else if (e.type == SDL_QUIT) {
      quit_watch_request(0);
      *running = 0;
    } else if (e.type == SDL_DROPFILE) {
      host_drop_refused(&e);
    }
  }
  // Checked after the queue is drained, so a quit signal that produced no SDL event also ends the
  // loop.
  if (quit_watch_requested() > 0) *running = 0;
}

// Repeats are not filtered, so a held arrow key steps at the system's repeat rate, while the pad
// has its own timing in overlay_rewind_pad.
void rewind_key_handler(int key, int repeat) {
  (void)repeat;
  if (key == SDLK_RETURN || key == SDLK_SPACE) snes_rewind_commit();
  else if (key == SDLK_ESCAPE) snes_rewind_cancel();
  else if (key == SDLK_RIGHT) snes_rewind_step(1);
  else if (key == SDLK_LEFT) snes_rewind_step(-1);
}

// Takes what is held now as already seen, so the buttons of the opening gesture do not act inside
// the filmstrip. The timers need no reset: the next direction seen sets them.
void overlay_rewind_pad_reset(uint32_t held) {
  s_rewind_pad.previous = held & 0xFFFF;
  s_rewind_pad.dir = 0;
}

// New presses act at once; a held lone direction then repeats. Left pressed at 1000 ms steps at
// 1000, again at the first pump from 1350, and then no sooner than 90 ms after each step. The
// unsigned differences stay right when the tick counter wraps.
uint32_t overlay_rewind_pad(uint32_t held, uint32_t now_ms) {
  held &= 0xFFFF;
  uint32_t pressed = held & ~s_rewind_pad.previous, actions = 0;
  s_rewind_pad.previous = held;
  if (pressed & PAD_LEFT) actions |= REWIND_PAD_OLDER;
  if (pressed & PAD_RIGHT) actions |= REWIND_PAD_NEWER;
  if (pressed & PAD_A) actions |= REWIND_PAD_COMMIT;
  if (pressed & PAD_B) actions |= REWIND_PAD_CANCEL;
  uint32_t lr = held & (PAD_LEFT | PAD_RIGHT);
  // With both held, lr matches neither value and repeating stops. Letting one go starts the full
  // first delay again for the other, without a step, as it is no new press.
  int dir = lr == PAD_LEFT ? -1 : lr == PAD_RIGHT ? 1 : 0;
  if (dir != s_rewind_pad.dir) {
    s_rewind_pad.dir = dir;
    s_rewind_pad.start = s_rewind_pad.last = now_ms;
  } else if (dir != 0 && now_ms - s_rewind_pad.start >= REPEAT_FIRST_MS && now_ms - s_rewind_pad.last >= REPEAT_NEXT_MS) {
    actions |= dir < 0 ? REWIND_PAD_OLDER : REWIND_PAD_NEWER;
    s_rewind_pad.last = now_ms;
  }
  return actions;
}

// Steps come before the commit, so Left and A arriving in one pump move first and commit the new
// place.
static void rewind_apply(uint32_t actions) {
  if (actions & REWIND_PAD_OLDER) snes_rewind_step(-1);
  if (actions & REWIND_PAD_NEWER) snes_rewind_step(1);
  if (actions & REWIND_PAD_COMMIT) snes_rewind_commit();
  if (actions & REWIND_PAD_CANCEL) snes_rewind_cancel();
}

static void modal_end(void) {
  s_modal = 0;
  host_audio_flush();
  // Goes back to the user's own pause setting instead of simply unpausing, so a game paused before
  // the overlay stays silent.
  host_audio_set_paused(g_host_commands.paused != 0);
  // Added to the mask, not assigned, so bits still waiting for a release from earlier are kept.
  s_combo_mask |= overlay_held_input();
}

void overlay_rewind_modal(bool *running) {
  host_log("rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or Enter "
           "commits)");
  s_modal = 1;
  host_audio_set_paused(true);
  overlay_rewind_pad_reset(overlay_held_input());
  s_shown.current = false;
  uint32_t pumps = 0;
  while (snes_rewind_is_open() && *running) {
    overlay_pump_events(running, rewind_key_handler);
    // Closes the filmstrip without committing when the program is quitting; the rest of this pass
    // still runs before the loop condition ends it.
    if (!*running) snes_rewind_cancel();
    overlay_selftest_pad_pump(0, pumps);
    rewind_apply(overlay_rewind_pad(overlay_held_input(), SDL_GetTicks()));
    present_if_changed();
    SDL_Delay(8);
    pumps++;
  }
  modal_end();
  host_loop_remember_generation();
  host_log("rewind filmstrip CLOSED after %u pumps - guest resuming", pumps);
  // Runs after a cancel as well as after a commit.
  host_on_state_jump();
  host_request_resync();
}

void overlay_state_browser_modal(bool *running) {
  host_log("save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
  s_modal = 1;
  host_audio_set_paused(true);
  osd_hold_back_status(1);
  s_shown.current = false;
  uint32_t pumps = 0;
  while (savebrowser_is_open() && *running) {
    overlay_pump_events(running, savebrowser_key_input);
    if (!*running) savebrowser_close();
    overlay_selftest_pad_pump(1, pumps);
    savebrowser_pad_input(overlay_held_input(), SDL_GetTicks());
    present_if_changed();
    SDL_Delay(8);
    pumps++;
  }
  // Pairs with the hold before the loop; without it status messages would stay held back after the
  // browser closes.
  osd_hold_back_status(0);
  modal_end();
  host_log("save-state browser CLOSED after %u pumps - guest resuming", pumps);
}
