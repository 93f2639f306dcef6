// The extended OPTIONS screen: a ROM patch that adds four PC settings (picture format,
// full screen or window, filter, motion) to the game's own OPTIONS menu, and the host-side
// watch that applies the player's choices from the menu's work-RAM mailbox and keeps the
// mailbox in step with the settings. While the extended menu is shown, the watch also
// stretches the menu's background box in video RAM. Main thread only.
#pragma once
#include <stdint.h>

enum {
  KVLO_OPTIONS_BLOCK_ADDRESS = 0x01FA10,
  KVLO_OPTIONS_BLOCK_SIZE = 549,
  KVLO_OPTIONS_MAILBOX = 0x1FFF0, // work-RAM offset of $7F:FFF0
  KVLO_OPTIONS_COMMIT = 0xA5,
};

// 1 when installed into the image (without copier header), 0 otherwise.
int kvlo_patch_options_screen(uint8_t *image, uint32_t length);
int kvlo_options_installed(void);
// After every emulated frame step: applies a committed choice, reports the first foreign
// write of the process (and applies none), rewrites the mailbox from the settings,
// stretches the menu's box.
void kvlo_options_watch(void);
// After a reset, state load, rewind commit or closed overlay: the mailbox from the settings.
void kvlo_options_sync(void);
// A new run or a console reset: the comparison disarmed and the foreign-write report
// possible again; whether the patch went in stays.
void kvlo_options_reset(void);
// Where the watch stores the display choice; null: mods/preloaded/state.toml beside the
// executable.
void kvlo_options_set_state_path(const char *path);
