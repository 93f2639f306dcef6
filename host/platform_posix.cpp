// POSIX implementation of the platform layer.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "host/platform.h"

uint64_t platform_monotonic_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static bool env_set(const char *name) {
  const char *v = getenv(name);
  return v && *v;
}

bool platform_dialog_can_be_answered(void) {
  if (env_set("CI")) return false;
  const char *no_dialogs = getenv("VANTORIX_NO_DIALOGS");
  if (no_dialogs && *no_dialogs && strcmp(no_dialogs, "0") != 0) return false;
  return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}
