// Frame interpolation state.
#include "title/interpolate.h"

void kvlo_reset_lerp(void) {}
