// The controls the launcher's "Controles" card lists, in the card's order: each row's action,
// its gamepad buttons and its keyboard keys, first the playing rows, then the saved games.
#pragma once

struct LauncherControlsRow {
  const char *what, *pad, *keys;
};

enum LauncherControlsGroup { LAUNCHER_CONTROLS_PLAY, LAUNCHER_CONTROLS_SAVES };

// The rows of one group and their count.
const LauncherControlsRow *launcher_controls_rows(LauncherControlsGroup group, int *count);
