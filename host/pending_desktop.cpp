// Do-nothing defaults of the operations declared in host/pending_desktop.h; each is replaced
// by its owner's definition (and removed here) when that module lands.
#include "host/pending_desktop.h"

void state_slot_op(int, int) {}                              // owner: host/state_file
int runahead_frame_count(void) { return 0; }                 // owner: host/runahead
