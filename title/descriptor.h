// This title's two records for the engine: the descriptor that main hands to the desktop
// entry and the runtime hooks behind its game_info, with the hooks that only route to the
// title's other modules. Both are constant for the run, except that the descriptor's
// expected SHA-256 and CRC-32 may be repointed by kvlo_remember_rom before the engine starts.
#pragma once
#include <stdint.h>

#include "host/title_descriptor.h"

struct TitleRuntimeHooks;
struct FrameStats;

extern TitleDescriptor g_kvlo_descriptor;
extern const TitleRuntimeHooks g_kvlo_game_info;
extern const char g_kvlo_default_config[]; // config.ini written when none exists

// Called once per run with the image as read (a copier header still in front): refuses
// every image but the two editions (status 1), makes the accepted edition the descriptor's
// expected ROM, then sets up the interpreter-only run and patches the image in place (the
// copier header skipped) unless KVLO_NO_ROMPATCH exists.
void kvlo_on_rom_loaded(uint8_t *rom, uint32_t size);
// The title's run state back to a fresh run's: switches unread, latches clear, records,
// caches and counters empty. What the ROM patches found and the player's settings stay.
void kvlo_title_reset(void);
// After a reset, state load, rewind commit or closed overlay.
void kvlo_on_state_jump(void);
// After each emulated frame step.
void kvlo_on_frame_end(const FrameStats *stats);
// The edition the ROM hook accepted (a row id, 0 before it ran).
int kvlo_rom_edition(void);
// Once per produced frame (the descriptor's on_frame_done).
void kvlo_on_frame(uint32_t frame);
// After each produced frame is drawn (the descriptor's on_framebuffer).
void kvlo_on_frame_output(const uint32_t *framebuffer, uint32_t frame);
// The identity carried by save states: it names the edition, so a state of one edition is
// refused on the other.
const char *kvlo_rt_state_identity(void);
