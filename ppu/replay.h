// Deferred-render capture and replay for the main PPU: the CPU pass records, per line, the
// register writes that change a picture (palette writes included), the $420C writes and the
// OAM before the first OAM write of each visible line; the render pass rolls the registers
// and CGRAM back to the frame start and replays the records line by line. A frame's record
// grows to hold every write made in it. After the render pass the live register block,
// latches, CGRAM port, CGRAM and OAM are exactly as the CPU pass left them.
#pragma once
#include <stdint.h>

struct PpuState;

void replay_capture_begin(PpuState *ppu);
void replay_capture_end(void);
void replay_disable(void);
// Records a write made while the beam was at (h, line) (the system record's H and V).
void replay_record_cpu_write(uint32_t address, int line, int h, uint8_t value);
// Records n bytes written in turn to one register at (h, line) as one run.
void replay_record_run(uint32_t address, int line, int h, const uint8_t *values, uint32_t n);
void replay_capture_oam(PpuState *ppu);
void replay_begin(PpuState *ppu);
// The recorded writes made up to drawn line i + 1's HDMA point (replay_to_hdma), or through
// the whole of it (replay_to_line), in order.
void replay_to_hdma(PpuState *ppu, int i);
void replay_to_line(PpuState *ppu, int i);
int replay_take_hdmaen(uint8_t *out);
// The channels that ran HDMA when the frame being replayed began (HDMAEN bits).
uint8_t replay_hdmaen_at_start(void);
void replay_end(PpuState *ppu);
// Writes dropped because a frame's buffer could not grow (out of memory), since the process
// started; the first drop is reported once on stderr.
uint64_t replay_dropped_writes(void);
