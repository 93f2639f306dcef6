// The launcher's rule for quitting during an update: a quit (the window closed, Escape,
// "Salir") that comes while the updater installs is held until the install has ended, so
// the program folder is never left half replaced.
#pragma once
#include <stdint.h>

// The frame's result after the rule: -1 (go on) while a quit is held, the held quit once the
// state has left installing, else result unchanged. *waiting remembers a held quit.
int launcher_hold_quit(int result, int32_t update_state, bool *waiting);
