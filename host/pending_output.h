// Operations the output and input modules call but later modules own: the main loop's
// frame number, interpolation factor and profile. Each has a stand-in beside this header, marked
// with its owner; a stand-in goes away when its owner lands.
#pragma once
#include <stdint.h>

// The dumps, the modal overlays and the input script have landed; their callers reach them here
// until they include the owners' headers.
#include "host/dumps.h"
#include "host/overlays.h"
#include "host/script.h"

struct PpuState;

// Owner: host/loop. The host's frame number and the interpolation factor of the presentation.
uint32_t host_frame_number(void);
double host_present_alpha(void);
// Owner: host/loop. Profile clock (0 while the window is closed), stage spans, timing rows.
double host_profile_now(void);
void host_profile_add(int stage, double start);
void host_frame_timing_row(void);

