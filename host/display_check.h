// Whether a window the player can see can open: a display named in the environment, and a
// video driver of SDL's that draws on it. SDL's "offscreen" and "dummy" drivers show nothing,
// so they serve only when SDL_VIDEODRIVER names them (the tests' and tools' own choice).
// Each refusal writes the "No display" message to stderr. Main thread, start-up only.
#pragma once

// 0 (and the message) when neither DISPLAY nor WAYLAND_DISPLAY is set and SDL_VIDEODRIVER
// names no driver; else 1. Needs no SDL.
int display_check_environment(void);
// After SDL's video start: 0 (and the message) when SDL fell back to a driver that shows
// nothing without being asked for it; else 1.
int display_check_driver(void);
// Both checks around a start and stop of SDL's video, for a caller that opens its window
// later (the launcher); 1 when a window can be shown, or when SDL's video cannot start at
// all (the caller's own start then reports why).
int display_check_ready(void);
