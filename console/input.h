// The two joypad ports with optional four-seat multitaps: up to eight pads, read serially
// through $4016/$4017 after a strobe or from the auto-joypad registers $4218-$421F. The
// one InputState (g_input) is the 58-byte image of save states; seat indices stay 0-7.
#pragma once
#include <stdint.h>

#include "console/serialize.h"

struct SnesState;

struct InputState {
  uint16_t seat_pads[8];
  uint8_t connected[8];
  uint8_t multitap[2];
  uint8_t io_line[2];        // port 1 = WRIO bit 6, port 2 = WRIO bit 7
  uint16_t latched[8];
  uint8_t serial_pos[4];     // port x 2 + (0 when the port's line is 1, else 1)
  uint16_t joy[4];           // JOY1 $4218, JOY2 $421A, JOY3 $421C, JOY4 $421E
  uint8_t autoread_valid;
  uint8_t spare;
};

extern InputState g_input;

void input_reset(void);
int input_active_seats(void);
void input_set_pad(int seat, uint16_t word);
void input_set_multitap(int port, bool on);
bool input_get_multitap(int port);
void input_wrio_write(SnesState *snes, uint8_t value);
uint8_t input_rdio_read(void);
void input_joyser_write(SnesState *snes, uint8_t value);
uint8_t input_joyser_read(SnesState *snes, int port);
void input_autojoy_read(SnesState *snes);
uint8_t input_autojoy_reg_read(SnesState *snes, uint16_t address);
void input_serialize(StateSerializer *s);
