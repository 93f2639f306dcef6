// Operations the configuration, binding and ROM-choice code calls but other host modules
// (and the runtime) own. Each has a default here that does nothing, marked with its owner;
// a default goes away when its owner lands.
#pragma once
#include <stdint.h>

#include "host/state_file.h"
#include "host/title_descriptor.h"

// Owner: host/desktop. The descriptor of the running title; null before the entry runs.
extern const TitleDescriptor *g_title_descriptor;
// Owner: host/desktop. Console reset command.
void host_console_reset(void);
// Owner: host/desktop. Flips the window's fullscreen state (the Fullscreen command).
void host_toggle_fullscreen(void);
