// The CPU's multiply and divide unit ($4202-$4206 in, $4214-$4217 out). A multiply takes 8
// CPU cycles and a division 16, one step of shift-and-add or shift-and-subtract a cycle, so
// reading the results early gives the running algorithm's partial values. Both work in
// RDDIV and RDMPY themselves, each with a shifter of its own, and may run at once. The unit
// is brought up to date lazily, whenever its registers are read or written or the machine
// is saved.
#pragma once
#include <stdint.h>

struct SnesState;

enum { MULDIV_IDLE = 0, MULDIV_MULTIPLY = 1, MULDIV_DIVIDE = 2 }; // bits of muldiv_running
enum { MULDIV_MULTIPLY_STEPS = 8, MULDIV_DIVIDE_STEPS = 16 };

void muldiv_reset(SnesState *snes);
void muldiv_write_wrmpyb(SnesState *snes, uint8_t v); // the $4203 write
void muldiv_write_wrdivb(SnesState *snes, uint8_t v); // the $4206 write
// Runs the steps of the cycles before the bus access in progress (before the next one
// between instructions): what a read of the results sees.
void muldiv_settle(SnesState *snes);
// After a state load: the running operations go on from the live clock, and one with a
// step count it cannot have, or an unknown one, is taken as finished.
void muldiv_loaded(SnesState *snes);
