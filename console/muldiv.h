// The CPU's multiply and divide unit ($4202-$4206 in, $4214-$4217 out). A multiply takes 8
// CPU cycles and a division 16, one step of shift-and-add or shift-and-subtract a cycle, so
// reading the results early gives the running algorithm's partial values. The unit keeps
// its work in RDDIV and RDMPY themselves and is brought up to date lazily, whenever its
// registers are read, a new operation starts or the machine is saved.
#pragma once
#include <stdint.h>

struct SnesState;

enum { MULDIV_IDLE = 0, MULDIV_MULTIPLY = 1, MULDIV_DIVIDE = 2 };
enum { MULDIV_MULTIPLY_STEPS = 8, MULDIV_DIVIDE_STEPS = 16 };

void muldiv_reset(SnesState *snes);
void muldiv_start_multiply(SnesState *snes, uint8_t wrmpyb); // the $4203 write
void muldiv_start_divide(SnesState *snes, uint8_t wrdivb);   // the $4206 write
// Runs the steps that the CPU's clock has reached since the unit last stepped.
void muldiv_settle(SnesState *snes);
// After a state load: a running operation goes on from the live clock, and a kind or a
// step count no operation can have is taken as finished.
void muldiv_loaded(SnesState *snes);
