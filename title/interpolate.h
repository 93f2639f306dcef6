// Frame interpolation: records each produced frame's line registers and sprite tables,
// recognises key frames and the game's picture period, and presents pictures between two
// key frames with scrolls and sprites moved part of the way; outside races a widened
// picture is pillarboxed. Main thread only.
#pragma once
#include <stdint.h>

// Clears every record, the period and the race view's caches.
void kvlo_reset_lerp(void);
