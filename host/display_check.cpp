// The display checks: the environment's display names, and the driver SDL's video chose.
#include "host/display_check.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/log.h"

// Decides at start-up whether a visible window can open, first from the environment alone and then
// from the driver SDL settled on. The driver check reads SDL's current driver, so SDL's video has
// to be running by then; display_check_ready starts and stops it around that call. Both refusals
// finish with this advice, which completes their sentence after a comma and brings the newline.
static const char kAdvice[] =
    "so the game window cannot open. Start it from a desktop session (or name a video driver in SDL_VIDEODRIVER).\n";

// A variable set to nothing counts as unset, so an empty DISPLAY does not pass for a display.
static const char *env_text(const char *name) {
  const char *v = getenv(name);
  return v && *v ? v : nullptr;
}

// Whether the comma- or space-separated driver list names driver.
static bool list_names(const char *list, const char *driver) {
  size_t n = strlen(driver);
  for (const char *p = list; p && *p;) {
    while (*p == ',' || *p == ' ') p++;
    const char *end = p;
    while (*end && *end != ',' && *end != ' ') end++;
    // Comparing lengths first makes the whole entry match: "dummy" is not found in "dummy2", while
    // "Dummy" matches because case is ignored.
    if ((size_t)(end - p) == n && SDL_strncasecmp(p, driver, n) == 0) return true;
    p = end;
  }
  return false;
}

int display_check_environment(void) {
  if (env_text("DISPLAY") || env_text("WAYLAND_DISPLAY") || env_text("SDL_VIDEODRIVER")) return 1;
  host_log("no display: DISPLAY and WAYLAND_DISPLAY are unset");
  fprintf(stderr, "No display: neither DISPLAY nor WAYLAND_DISPLAY is set, %s", kAdvice);
  return 0;
}

int display_check_driver(void) {
  const char *driver = SDL_GetCurrentVideoDriver();
  if (!driver || (strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0)) return 1;
  // SDL_GetHint also sees the SDL_VIDEODRIVER environment variable, so a choice made either way
  // counts as asked for.
  const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (asked && list_names(asked, driver)) return 1;
  const char *x11 = env_text("DISPLAY"), *wayland = env_text("WAYLAND_DISPLAY");
  char named[300];
  if (x11 && wayland) snprintf(named, sizeof named, "neither DISPLAY '%s' nor WAYLAND_DISPLAY '%s' opens", x11, wayland);
  else if (wayland) snprintf(named, sizeof named, "the display WAYLAND_DISPLAY '%s' does not open", wayland);
  else snprintf(named, sizeof named, "the display DISPLAY '%s' does not open", x11 ? x11 : "");
  host_log("no display: SDL fell back to its %s video driver", driver);
  fprintf(stderr, "No display: %s (SDL could only fall back to its '%s' driver, which shows nothing), %s", named,
          driver, kAdvice);
  return 0;
}

int display_check_ready(void) {
  if (!display_check_environment()) return 0;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 1;
  int ready = display_check_driver();
  // The driver is read before this, since SDL names none once its video has stopped and the check
  // would then pass.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return ready;
}
