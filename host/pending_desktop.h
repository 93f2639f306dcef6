// Operations the configuration, binding and ROM-choice code calls but other host modules
// (and the runtime) own. Each has a default here that does nothing, marked with its owner;
// a default goes away when its owner lands.
#pragma once
#include <stdint.h>

#include "host/desktop.h"

// Owner: host/state_file. Loads (load non-zero) or saves save-state slot 0-19.
void state_slot_op(int load, int slot);
// Owner: host/runahead. Frames run ahead (0 when run-ahead is off).
int runahead_frame_count(void);
