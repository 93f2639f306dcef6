// The run's copier-header switch, which the ROM check of the host and the game-ROM digest
// of the mod manager both follow. The desktop entry sets it from the descriptor.
#include "host/cli.h"

int32_t g_keep_rom_header;
