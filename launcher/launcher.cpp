// The launcher's stand-in until its screen exists: it cannot start, so main goes on to the
// game run and the host resolves the ROM itself.
#include "launcher/launcher.h"

int launcher_run(const char *, const char *, char *, size_t) { return LAUNCHER_CANNOT_START; }
