// The main loop of the desktop host and its per-frame callbacks. It owns the loop state
// (frame counter, exit reason, running flag, presentation count and rate, pacer) and
// consumes the flags the command dispatcher raises. A frame runs only when the pacer says it
// is due, or back to back when frames are not paced (turbo, DisableFrameDelay); a late frame
// never builds a debt. The host lock's throttle is permitted only around a paced frame step.
#include "host/loop.h"

#include <SDL.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/snes.h"
#include "host/audio_out.h"
#include "host/config.h"
#include "host/crash.h"
#include "host/desktop.h"
#include "host/hash.h"
#include "host/host_state.h"
#include "host/input_devices.h"
#include "host/keymap.h"
#include "host/log.h"
#include "host/loop_profile.h"
#include "host/osd.h"
#include "host/output.h"
#include "host/dumps.h"
#include "host/overlays.h"
#include "host/quit_watch.h"
#include "host/rewind.h"
#include "host/runahead.h"
#include "host/sram.h"
#include "host/state_file.h"
#include "host/savebrowser.h"
#include "host/script.h"
#include "host/text.h"
#include "host/title_descriptor.h"
#include "ppu/ppu.h"
#include "runtime/apu_sync.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

struct LoopState {
  FramePacer pacer;
  uint32_t frame_counter;
  const char *exit_reason;
  bool running;
  uint64_t presentations;
  double rate;              // current presentation rate
  double next_rate_check;
  bool last_paused;
  uint64_t last_generation;
  double start, start_cpu;
  double alpha;
  uint32_t run_frames;      // 0: no limit
  uint32_t volume_demo;     // 0: off
  FILE *state_trace;
  const char *timing_path;
  int audio_rate;
  bool redraw;              // paused: what the window shows is out of date
  uint32_t shown_osd;       // paused: the OSD revision last presented
  uint64_t state_jumps;       // the loads, resets and rewinds so far
  uint64_t drawn_jumps;       // state_jumps when the picture last drawn was made
};

static LoopState s_loop = {{},      0,       "loop ended", false, 0, 60.0, 0, true, 0, 0, 0, 1.0, 0, 0,
                           nullptr, nullptr, 0,            false, 0, 0, 0};

static double sdl_now(void) { return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency(); }
static void sdl_sleep(uint32_t ms) { SDL_Delay(ms); }
static double (*s_now)(void) = sdl_now;
static void (*s_sleep)(uint32_t) = sdl_sleep;

void host_loop_set_clock(double (*now_seconds)(void), void (*sleep_ms)(uint32_t ms)) {
  s_now = now_seconds ? now_seconds : sdl_now;
  s_sleep = sleep_ms ? sleep_ms : sdl_sleep;
}

double host_now_seconds(void) { return s_now(); }

double host_display_hz(void) {
  if (!g_window) return 60.0;
  SDL_DisplayMode mode;
  int display = SDL_GetWindowDisplayIndex(g_window);
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 60.0;
  return (double)mode.refresh_rate;
}

void host_on_state_jump(void) {
  const TitleDescriptor *d = g_title_descriptor;
  if (d && d->on_state_jump) d->on_state_jump();
}

void host_loop_remember_generation(void) { s_loop.last_generation = snes_state_generation(); }

// Every jump of the machine's state (a load, a reset, a rewind) asks for the resync.
void host_request_resync(void) {
  g_host_commands.resync_request = 1;
  s_loop.state_jumps++;
}

void host_wait_until(double deadline) {
  double start = host_profile_now();
  for (double now = s_now(); now < deadline; now = s_now()) {
    double remaining_ms = (deadline - now) * 1000.0;
    s_sleep(remaining_ms > 1.5 ? (uint32_t)(remaining_ms - 0.5) : 0);
  }
  host_profile_add(8, start);
}

uint32_t host_frame_number(void) { return s_loop.frame_counter; }
double host_present_alpha(void) { return s_loop.alpha; }

void loop_schedule_after_frame(FramePacer *p, double now, bool paced, bool keep, double periods, double fps,
                               double rate) {
  if (paced)
    pacer_advance_sim(p, now, keep, periods);
  else
    pacer_reset(p, now, fps, rate);
}

bool loop_turbo_skips_present(bool turbo, uint32_t frame) { return turbo && frame % TURBO_PRESENT_EVERY != 0; }

bool loop_run_frames_reached(uint32_t frame_counter, uint32_t limit) { return limit && frame_counter >= limit; }

void host_after_frame(uint32_t frame) {
  const TitleDescriptor *d = g_title_descriptor;
  host_update_output_size();
  if (d && d->on_frame_done) d->on_frame_done(frame);
  if (g_title_hooks && g_title_hooks->render_frame) g_title_hooks->render_frame();
  if (d && d->on_framebuffer) d->on_framebuffer(g_guest_framebuffer, frame);
}

void host_frame_hook(uint32_t *frame_counter, int phase) {
  if (phase == 0) {
    if (g_title_hooks && g_title_hooks->render_frame) g_title_hooks->render_frame();
    return;
  }
  host_after_frame((frame_counter ? *frame_counter : 0) + 1);
}

// The rewind snapshot of this frame with its thumbnail, sampled only on the frames a snapshot
// is taken; the browser's thumbnail comes from host_capture_frame when a state is saved.
void host_capture_thumbnails(void) {
  if (g_ppu && g_ppu->framebuffer && snes_rewind_capture_due())
    snes_rewind_capture_thumbnail(g_guest_framebuffer, g_guest_width, g_guest_height);
  snes_rewind_capture();
}

// The picture as the player sees it: the title's composition, else the guest's frame.
bool host_capture_frame(uint32_t *buffer, int capacity, int *width, int *height) {
  const TitleDescriptor *d = g_title_descriptor;
  if (!buffer || !g_guest_framebuffer) return 0;
  if ((int64_t)capacity < (int64_t)g_guest_width * g_guest_height) return 0;
  if (d && d->compose_frame) {
    if (!d->compose_frame(buffer, g_guest_width * 4, g_guest_framebuffer, g_guest_width, g_guest_height, 1.0))
      return 0;
  } else {
    memcpy(buffer, g_guest_framebuffer, (size_t)g_guest_width * g_guest_height * sizeof(uint32_t));
  }
  if (width) *width = g_guest_width;
  if (height) *height = g_guest_height;
  return 1;
}

static double frame_periods(void) { return apu_frame_ratio(); }

static uint32_t env_number(const char *name) {
  const char *v = host_env(name);
  return v ? (uint32_t)strtoul(v, nullptr, 10) : 0;
}

void host_loop_setup(int audio_rate) {
  const TitleDescriptor *d = g_title_descriptor;
  s_loop.audio_rate = audio_rate;
  s_loop.run_frames = env_number("RUN_FRAMES");
  s_loop.volume_demo = env_number("VOLUME_DEMO");
  const char *trace = host_env("STATE_TRACE");
  s_loop.state_trace = trace ? fopen(trace, "w") : nullptr;
  s_loop.timing_path = host_env("FRAME_TIMING");
  const char *profile = host_env("HOST_PROFILE");
  loop_profile_configure(profile && strtod(profile, nullptr) != 0, env_number("HOST_PROFILE_START_FRAME"),
                         s_loop.timing_path != nullptr, frame_periods);
  s_loop.start = host_now_seconds();
  s_loop.start_cpu = host_process_cpu_seconds();
  double rate = d && d->presentation_fps ? d->presentation_fps(host_display_hz()) : 0;
  s_loop.rate = rate > 0 ? rate : g_title_fps;
  pacer_reset(&s_loop.pacer, s_loop.start, g_title_fps, s_loop.rate);
  snes_rewind_init();
  const char *osd = host_env("OSD_FPS");
  if (osd) osd_set_fps_visible(strtol(osd, nullptr, 10) != 0 || g_config.DisplayPerfInTitle != 0);
  else if (g_config.DisplayPerfInTitle == 1) osd_set_fps_visible(1);
  s_loop.last_generation = snes_state_generation();
  s_loop.drawn_jumps = s_loop.state_jumps;
  savebrowser_set_frame_grabber(host_capture_frame);
  // A key bound twice is told on the screen too, unless a start-up notice is showing.
  const char *note = keymap_conflict_note();
  if (note && !*osd_toast_text()) osd_toast(note, 6000);
  s_loop.running = true;
}

void host_drop_refused(const SDL_Event *e) {
  if (e->type != SDL_DROPFILE) return;
  fprintf(stderr, "[drop] '%s' not loaded: a running game cannot be changed\n", e->drop.file ? e->drop.file : "");
  osd_toast("A running game cannot be changed: start the program again with the new ROM", 5000);
  SDL_free(e->drop.file);
}

static void handle_event(const SDL_Event *e) {
  switch (e->type) {
  case SDL_QUIT: quit_watch_request(0); break;
  case SDL_DROPFILE: host_drop_refused(e); break;
  case SDL_WINDOWEVENT:
    if (host_window_event_needs_redraw(e)) s_loop.redraw = true;
    if (e->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) host_window_keep_inside();
    break;
  case SDL_KEYDOWN: {
    int command = keymap_press(e->key.keysym.sym, e->key.keysym.mod);
    host_keyboard_key(e->key.keysym.scancode, 1, command, e->key.keysym.mod);
    if (command) host_command(command, 1);
    break;
  }
  case SDL_KEYUP: {
    int command = keymap_release(e->key.keysym.sym);
    host_keyboard_key(e->key.keysym.scancode, 0, command, e->key.keysym.mod);
    if (command) host_command(command, 0);
    break;
  }
  case SDL_MOUSEBUTTONDOWN:
    if (e->button.button == SDL_BUTTON_LEFT && e->button.clicks == 2 && (SDL_GetModState() & KMOD_SHIFT) && g_window &&
        !(g_window_flags & SDL_WINDOW_FULLSCREEN)) {
      g_window_flags ^= SDL_WINDOW_BORDERLESS;
      SDL_SetWindowBordered(g_window, (g_window_flags & SDL_WINDOW_BORDERLESS) ? SDL_FALSE : SDL_TRUE);
    }
    break;
  case SDL_MOUSEWHEEL:
    if ((SDL_GetModState() & KMOD_CTRL) && e->wheel.y != 0) host_window_scale_step(e->wheel.y > 0 ? 1 : -1);
    break;
  default: break;
  }
}

static void pump_events(void) {
  double t = host_profile_now();
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (!host_input_event(&e)) handle_event(&e);
  overlay_selftest_pad(s_loop.frame_counter);
  if (s_loop.volume_demo && s_loop.frame_counter == s_loop.volume_demo) {
    host_volume_step(-1);
    s_loop.volume_demo = 0;
  }
  host_profile_add(7, t);
}

// A quit signal or the window's close, seen by this loop or an overlay's, ends the loop.
static void quit_seen(void) {
  int sig = quit_watch_requested();
  if (sig < 0) return;
  s_loop.exit_reason = sig > 0 ? "quit signal" : "SDL_QUIT event";
  s_loop.running = false;
}

static void present(bool interpolating, double now) {
  s_loop.alpha = interpolating && s_loop.rate != g_title_fps ? pacer_alpha(&s_loop.pacer, now) : 1.0;
  host_present();
  s_loop.presentations++;
  pacer_advance_present(&s_loop.pacer, now);
}

// Paused, a state loaded (or a reset) shows its own picture. The picture a frame draws is the
// one recorded in the frame before it (the renderer is deferred by a frame), and a loaded
// state brings no record of its own: so two frames with no button held run on a snapshot of
// the machine, the second drawing the first frame of the loaded state, and the machine goes
// back to the snapshot (their sound dropped), so unpausing goes on from the state exactly as
// it was loaded.
static void draw_paused_state(void) {
  size_t need = snapshot_size();
  uint8_t *buffer = static_cast<uint8_t *>(malloc(need));
  size_t used = buffer ? snapshot_save(buffer, need) : 0;
  if (used) {
    host_audio_lock();
    uint32_t written = dsp_ring_written_locked(), frame_counter = g_frame_counter;
    apu_suppress_frame_sync(1);
    for (int i = 0; i < 2; i++) {
      snes_run_frame(0);
      host_after_frame(s_loop.frame_counter);
    }
    apu_suppress_frame_sync(0);
    dsp_ring_set_written_locked(written);
    if (!snapshot_load(buffer, used)) host_log("paused picture: the machine could not go back to the loaded state");
    host_audio_unlock();
    g_frame_counter = frame_counter;
  }
  free(buffer);
}

static void state_trace_row(void) {
  CpuState *c = &g_cpu_state;
  fprintf(s_loop.state_trace, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", s_loop.frame_counter,
          crc32(g_ram, SNES_WRAM_SIZE), c->a, c->x, c->y, c->s, c->d, c->db, c->pb, cpu_state_pack_p(c));
}

// The modal requests and the script; false when the iteration ends here.
static bool modal_requests(uint32_t effective) {
  const TitleDescriptor *d = g_title_descriptor;
  HostCommandState *hc = &g_host_commands;
  bool browsing = snes_rewind_is_open() || savebrowser_is_open();
  if (d->has_ingame_launcher && (hc->launcher_request || gesture_edge(&g_launcher_gesture)) && !browsing) {
    hc->launcher_request = 0;
    host_log("in-game launcher: this build has no launcher");
    return false;
  }
  hc->launcher_request = 0;
  if ((hc->rewind_request || gesture_edge(&g_rewind_gesture)) && !browsing && snes_rewind_open()) {
    hc->rewind_request = 0;
    overlay_rewind_modal(&s_loop.running);
    quit_seen();
    s_loop.redraw = true;
    return false;
  }
  hc->rewind_request = 0;
  savebrowser_open_on_combo(savebrowser_pad_hint() ? effective : 0);
  if (hc->state_menu_request) {
    hc->state_menu_request = 0;
    if (!savebrowser_is_open()) savebrowser_open_on_combo(0x804);
  }
  if (savebrowser_is_open()) {
    overlay_state_browser_modal(&s_loop.running);
    quit_seen();
    s_loop.redraw = true;
    host_on_state_jump();
    host_request_resync();
    return false;
  }
  return !hc->paused;
}

static void frame_step(bool paced, bool interpolating) {
  const TitleDescriptor *d = g_title_descriptor;
  HostCommandState *hc = &g_host_commands;
  host_keyboard_pads(SDL_GetKeyboardState(nullptr));
  overlay_selftest_load_at(s_loop.frame_counter);
  uint32_t held = input_mask_held_after_overlay(g_pad_words.gamepad_pad | hc->kbd_pad | g_player_slots[0].direction);
  // Buttons still held from the combo that closed an overlay stay away from the guest.
  uint32_t combo = overlay_combo_mask() & held;
  overlay_set_combo_mask(combo);
  held &= ~combo;
  overlay_selftest_browser(s_loop.frame_counter);
  overlay_selftest_ingame_launcher(s_loop.frame_counter);
  if (!modal_requests(held)) return;
  uint32_t scripted = script_step();
  if (script_ended()) {
    s_loop.running = false;
    s_loop.exit_reason = script_failed() ? script_failure() : "script quit";
    return;
  }
  double t0 = host_now_seconds();
  double t = host_profile_now();
  host_multitap_latch();
  if (d->on_frame_start) d->on_frame_start(t0);
  host_audio_set_throttle_permitted(paced && host_audio_is_open());
  uint32_t pad = scripted | ((uint32_t)g_player_slots[1].direction << 12) | host_input_source_bits() | held;
  bool turbo = hc->turbo != 0;
  bool ahead = !turbo && runahead_run_frame(pad);
  if (!ahead) snes_run_frame(pad);
  script_apply_pokes();
  sram_autosave_tick(SDL_GetTicks());
  osd_fps_tick();
  host_profile_add(0, t);
  uint32_t frame = ++s_loop.frame_counter;
  double now = host_now_seconds();
  t = host_profile_now();
  if (d->on_frame_end) {
    FrameStats stats = {frame, now - s_loop.start, now - t0, s_loop.audio_rate};
    d->on_frame_end(&stats);
  }
  host_profile_add(6, t);
  if (frame == 1) host_log("first frame simulated");
  if (frame % 3600 == 0) host_log("heartbeat: frame=%u", frame);
  bool skip = loop_turbo_skips_present(turbo, frame);
  if (g_snes) g_snes->present_skip = skip ? 1 : 0;
  osd_set_turbo(turbo);
  t = host_profile_now();
  if (!ahead) host_after_frame(frame);
  s_loop.drawn_jumps = s_loop.state_jumps;
  host_capture_thumbnails();
  host_audio_set_throttle_permitted(false);
  host_profile_add(1, t);
  if (s_loop.state_trace) {
    t = host_profile_now();
    state_trace_row();
    host_profile_add(5, t);
  }
  now = host_now_seconds();
  bool keep = paced && d->keep_cadence && d->keep_cadence();
  loop_schedule_after_frame(&s_loop.pacer, now, paced, keep, apu_frame_ratio(), g_title_fps, s_loop.rate);
  bool limit_reached = loop_run_frames_reached(frame, s_loop.run_frames);
  if (!skip && (!interpolating || pacer_present_due(&s_loop.pacer, now) || limit_reached)) present(interpolating, now);
  if (limit_reached) {
    s_loop.running = false;
    s_loop.exit_reason = "RUN_FRAMES reached";
  }
}

static void iteration(void) {
  const TitleDescriptor *d = g_title_descriptor;
  HostCommandState *hc = &g_host_commands;
  loop_profile_frame(s_loop.frame_counter + 1);
  uint64_t generation = snes_state_generation();
  if (generation != s_loop.last_generation) {
    host_audio_flush();
    snes_rewind_shutdown();
    snes_rewind_init();
    s_loop.last_generation = generation;
  }
  crash_drill_tick();
  pump_events();
  host_window_watch_frame();
  quit_seen();
  if (!s_loop.running) return;
  bool paused = hc->paused != 0;
  if (paused != s_loop.last_paused) {
    host_audio_set_paused(paused);
    s_loop.last_paused = paused;
  }
  static bool paused_shown;
  if (paused != paused_shown) {
    paused_shown = paused;
    osd_set_paused(paused);
    host_log("%s", paused ? "paused" : "resumed");
    s_loop.redraw = true;
  }
  if (paused && s_loop.drawn_jumps != s_loop.state_jumps) {
    draw_paused_state();
    s_loop.drawn_jumps = s_loop.state_jumps;
    s_loop.redraw = true;
  }
  // Paused, the picture is presented only when what the window shows changed: the pause
  // began (dimmed or not), an overlay closed, a state was loaded, the window lost its
  // picture, or the OSD changed.
  if (paused && (s_loop.redraw || osd_revision() != s_loop.shown_osd)) {
    present(false, host_now_seconds());
    s_loop.redraw = false;
    s_loop.shown_osd = osd_revision();
  }
  if (paused && !hc->state_menu_request && !hc->rewind_request && !hc->launcher_request) {
    pacer_reset(&s_loop.pacer, host_now_seconds(), g_title_fps, s_loop.rate);
    s_sleep(16);
    return;
  }
  if (hc->kbd_pad & 0xF0) g_player_slots[0].direction = 0;
  if (hc->kbd_pad & 0xF0000) g_player_slots[1].direction = 0;
  double a = host_now_seconds(), b = host_now_seconds();
  if (b - a > 0.05) hc->resync_request = 1;
  bool paced = !hc->turbo && !g_config.DisableFrameDelay;
  bool interpolating = paced && d->presentation_fps && d->presentation_fps(0) > 0;
  double now = host_now_seconds();
  if (now >= s_loop.next_rate_check) {
    double r = d->presentation_fps ? d->presentation_fps(host_display_hz()) : 0;
    if (r <= 0) r = g_title_fps;
    if (r != s_loop.rate) {
      s_loop.pacer.display_hz = r;
      s_loop.pacer.next_present = now;
      s_loop.rate = r;
    }
    s_loop.next_rate_check = now + 0.25;
  }
  if (hc->resync_request) {
    pacer_reset(&s_loop.pacer, now, g_title_fps, s_loop.rate);
    hc->resync_request = 0;
  }
  if (paced && !pacer_sim_due(&s_loop.pacer, now)) {
    if (interpolating && pacer_present_due(&s_loop.pacer, now)) present(true, now);
    host_wait_until(interpolating ? pacer_next_deadline(&s_loop.pacer) : s_loop.pacer.next_sim);
    return;
  }
  frame_step(paced, interpolating);
}

void host_loop_run(void) {
  while (s_loop.running) iteration();
  quit_watch_loop_ended();
}

void host_loop_finish(void) {
  double end = host_now_seconds();
  double end_cpu = host_process_cpu_seconds();
  if (s_loop.state_trace) fclose(s_loop.state_trace);
  s_loop.state_trace = nullptr;
  double seconds = end - s_loop.start;
  double cpu = s_loop.start_cpu < 0 || end_cpu < 0 || s_loop.start_cpu > end_cpu ? -1.0 : end_cpu - s_loop.start_cpu;
  host_log("exit: %s after %u frames", s_loop.exit_reason, s_loop.frame_counter);
  host_log("video totals: simulations=%u presentations=%llu seconds=%.3f", s_loop.frame_counter,
           (unsigned long long)s_loop.presentations, seconds);
  host_log("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f", "LLE", seconds,
           seconds > 0 ? s_loop.frame_counter / seconds : 0.0, cpu);
  loop_profile_report(s_loop.timing_path);
}

const char *host_loop_exit_reason(void) { return s_loop.exit_reason; }
uint32_t host_loop_frames(void) { return s_loop.frame_counter; }
uint32_t *host_loop_counter(void) { return &s_loop.frame_counter; }
