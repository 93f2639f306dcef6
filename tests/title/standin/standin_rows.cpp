// The karvelo program for the end-to-end tests: before main, its identity table becomes the
// stand-in editions', so the stand-in ROM runs as a supported edition.
#include "standin/standin.h"

static const int s_installed = (rom_identity_use_table(standin_rows(), 2), 1);
