// The NEC DSP-1 (uPD77C25) record: the interpreter's registers and memories, the catch-up
// timing, the host-access log and the state of the firmware-free mode. The cartridge uses
// the operations of coproc.h; this header adds what the chip's own files and tests share.
#pragma once
#include <stdint.h>

#include "coprocessors/coproc.h"

enum {
  DSP1_CLOCK_HZ = 7600000,
  DSP1_MASTER_HZ = 21477272,
  DSP1_FIRMWARE_BYTES = 8192,
  DSP1_HOST_LOG = 32,
  DSP1_STATE_BYTES = 716,
  DSP1_HLE_BYTES = 104,
};

enum Dsp1Phase : uint8_t { DSP1_IDLE, DSP1_INPUT, DSP1_OUTPUT, DSP1_STOPPED };

struct Dsp1Flags {
  uint8_t ov0, ov1, z, c, s0, s1;
};

// The projection set by command $02, named by byte offset in the saved block.
struct Dsp1ProjectionParams {
  int16_t f0, f2, f4, f6, f8, f10, f12, f14, f16, f18, f20, f22, f24, f26, f28, f30, f32, f34;
  uint8_t valid; // set by a successful $02, needed by $06 and $0A
};

struct Dsp1HleState {
  Dsp1ProjectionParams params;
  int16_t in[7];
  int16_t out[4];
  uint8_t phase, command, in_count, out_count, in_index, out_index;
  uint8_t written_during_output, stopped_command;
  uint32_t busy;          // DSP cycles until RQM rises again
  int16_t saved_params[7]; // inputs of the last $02
  uint64_t last_access;   // master time of the last data-register access
  uint8_t last_access_recorded;
};

struct Dsp1HostLogEntry {
  uint64_t time;
  uint8_t value, write, status, phase, command, in_index, out_index;
};

struct Dsp1State {
  uint32_t program[2048]; // 24-bit words
  uint16_t data_rom[1024];
  int16_t ram[256];
  // Everything from here to fb is cleared by a reset.
  uint16_t stack[16];
  uint16_t pc, rp, dp;
  uint8_t sp;
  uint16_t si, so, k, l, m, n, a, b, tr, trb, dr;
  uint8_t p0, p1, ei, sic, soc, drc, dma, drs, usf0, usf1, rqm, siak, soak;
  Dsp1Flags fa, fb;
  int32_t firmware, firmware_free;
  uint32_t missing_reports;
  int32_t running;
  uint64_t mark;
  uint32_t remainder;
  int64_t budget;
  uint64_t instructions;
  // Timing trace of the last command.
  uint64_t trace_mark;
  uint8_t trace_command;
  uint16_t trace_stage;
  uint16_t trace_inputs[7];
  uint8_t trace_count;
  Dsp1HostLogEntry log[DSP1_HOST_LOG];
  uint64_t log_count;
  Dsp1HleState hle;
};

// Interpreter (dsp1.cpp).
void dsp1_exec_op(Dsp1State *dsp, uint32_t instruction);
void dsp1_exec_ld(Dsp1State *dsp, uint32_t value_and_destination); // value << 6 | destination
void dsp1_clear_registers(Dsp1State *dsp);
uint8_t dsp1_status_byte(const Dsp1State *dsp);

// Firmware files (dsp1_firmware.cpp).
int dsp1_load_firmware(Dsp1State *dsp, const char *path);

// Firmware-free mode (dsp1_firmware_free.cpp).
bool dsp1_hle_command_info(uint8_t command, int *inputs, int *outputs);
bool dsp1_hle_compute(Dsp1ProjectionParams *params, uint8_t command, const int16_t *inputs,
                      int input_count, int16_t *outputs, int output_capacity, int *output_count);
uint32_t dsp1_hle_busy_time(const Dsp1HleState *hle);
void dsp1_hle_reset(Dsp1State *dsp);
void dsp1_hle_stop(Dsp1State *dsp, uint8_t command);
void dsp1_hle_run(Dsp1State *dsp, uint64_t cycles);
uint8_t dsp1_hle_read(Dsp1State *dsp);
void dsp1_hle_write(Dsp1State *dsp, uint8_t value);
void dsp1_hle_serialize(Dsp1HleState *hle, uint8_t block[DSP1_HLE_BYTES], bool save);

// The fixed-point routines of the firmware-free mode.
int16_t dsp1_sin(int16_t angle);
int16_t dsp1_cos(int16_t angle);
void dsp1_normalize16(int16_t value, int16_t *mantissa, int16_t *exponent);
void dsp1_inverse(int16_t coefficient, int16_t exponent, int16_t *out_coefficient,
                  int16_t *out_exponent);
void dsp1_normalize32(int32_t value, int16_t *mantissa, int16_t *shift);
uint32_t dsp1_isqrt(uint32_t value); // the integer square root (rounded down)
int16_t dsp1_apply_exponent(int16_t mantissa, int exponent);
