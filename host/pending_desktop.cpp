// Do-nothing defaults of the operations declared in host/pending_desktop.h; each is replaced
// by its owner's definition (and removed here) when that module lands.
#include "host/pending_desktop.h"

const TitleDescriptor *g_title_descriptor;                   // owner: host/desktop
void host_console_reset(void) {}                             // owner: host/desktop
void host_toggle_fullscreen(void) {}                         // owner: host/desktop
