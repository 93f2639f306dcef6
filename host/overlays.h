// Modal overlays: the save-state browser and the rewind filmstrip run as loops of their own
// with the guest frozen and the audio paused, pumping events and feeding the overlay's keys
// and pad every 8 ms, and presenting it over the last presented frame whenever it changed.
// Beside them the pad gesture edge, the compositing pass and the overlay combo mask. Main
// thread only.
#pragma once
#include <SDL.h>
#include <stdint.h>

struct PadGesture;

// The held input as the overlays read it: both pad words and player 1's stick.
uint32_t overlay_held_input(void);
bool gesture_edge(PadGesture *gesture);
// Composes one overlay frame of 2w x 2h into pixels (stride in bytes): the base frame scaled,
// then the browser image fitted or the filmstrip along the bottom. 0 browser, 1 filmstrip,
// -1 nothing drawn.
int overlay_compose(uint32_t *pixels, int pitch, int w, int h);
void overlay_present_pass(void);
// A quit event, or a quit signal waiting, clears *running.
void overlay_pump_events(bool *running, void (*handler)(int key, int repeat));
void rewind_key_handler(int key, int repeat);
// The filmstrip's pad handling for one pump, with the 350/90 ms repeat of a lone Left or
// Right: the actions to take, in the order older, newer, commit, cancel.
enum { REWIND_PAD_OLDER = 1, REWIND_PAD_NEWER = 2, REWIND_PAD_COMMIT = 4, REWIND_PAD_CANCEL = 8 };
void overlay_rewind_pad_reset(uint32_t held);
uint32_t overlay_rewind_pad(uint32_t held, uint32_t now_ms);
void overlay_rewind_modal(bool *running);
void overlay_state_browser_modal(bool *running);
int host_modal_active(void);
// Self-test drills (VANTORIX_OVERLAY_SELFTEST_PAD, _LOADAT, VANTORIX_OVERLAY_SELFTEST): the pad
// drill per main-loop frame and per overlay pump, and the browser drills at their frame.
void overlay_selftest_pad(uint32_t frame);
void overlay_selftest_pad_pump(int browser, uint32_t pumps);
int overlay_selftest_pad_failed(void);
void overlay_selftest_load_at(long frame);
void overlay_selftest_browser(long frame);
// VANTORIX_INGAME_LAUNCHER_SELFTEST: raises the in-game launcher request once, at its frame.
void overlay_selftest_ingame_launcher(long frame);
// Buttons held when an overlay closed; the main loop keeps them from the guest until released.
uint32_t overlay_combo_mask(void);
void overlay_set_combo_mask(uint32_t mask);
