// Stand-ins of the operations declared in host/pending_output.h; each is replaced by its
// owner's definition (and removed here) when that module lands.
#include "host/pending_output.h"

uint32_t host_frame_number(void) { return 0; }      // owner: host/loop
double host_present_alpha(void) { return 1.0; }     // owner: host/loop
double host_profile_now(void) { return 0.0; }       // owner: host/loop
void host_profile_add(int, double) {}               // owner: host/loop
void host_frame_timing_row(void) {}                 // owner: host/loop
