// Format version of the machine state pass in progress.
#include "console/serialize.h"

uint32_t g_state_version = 11;

void snes_set_state_version(uint32_t version) { g_state_version = version ? version : 11; }

uint32_t snes_state_version(void) { return g_state_version; }
