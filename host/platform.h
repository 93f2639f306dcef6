// The small platform layer: the services SDL 2 does not give and the host needs from the
// operating system (clocks, the question whether a modal box could be answered, ...).
// This is the POSIX implementation's surface; nothing here blocks.
#pragma once
#include <stdint.h>

// Milliseconds of a monotonic clock.
uint64_t platform_monotonic_ms(void);
// Whether a modal message box would have someone to answer it: false in CI (CI set), when
// VANTORIX_NO_DIALOGS is set to anything but "0", and when there is no display to show it on.
bool platform_dialog_can_be_answered(void);
