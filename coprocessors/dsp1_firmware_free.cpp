// The DSP-1's firmware-free mode: the chip's byte protocol on the data register (command
// byte, input words, output words, low byte first), its ready flag held low for each
// command's busy time, the host-access log, and the stop on a command it cannot answer.
#include <stdio.h>
#include <string.h>

#include "coprocessors/dsp1.h"
#include "coprocessors/notice.h"

// Forgets everything held for the mode, including the valid flag of the raster parameters and the
// last access time, but leaves the host log as it is. The ready flag starts high, so a command
// byte can be taken at once.
void dsp1_hle_reset(Dsp1State *d) {
  memset(&d->hle, 0, sizeof d->hle);
  d->hle.phase = DSP1_IDLE;
  d->drc = 1;
  d->drs = 0;
  d->rqm = 1;
}

void dsp1_hle_run(Dsp1State *d, uint64_t cycles) {
  Dsp1HleState &h = d->hle;
  if (!h.busy) return;
  // The comparison is made in 64 bits. Past it, cycles is smaller than the 32-bit busy count, so
  // the cast below loses nothing.
  if (cycles >= h.busy) {
    h.busy = 0;
    d->rqm = 1;
  } else {
    h.busy -= (uint32_t)cycles;
  }
}

static void log_access(Dsp1State *d, uint8_t value, bool write) {
  // log_count counts on without wrapping and the remainder picks the slot, so a full log
  // overwrites its oldest entry.
  Dsp1HostLogEntry &e = d->log[d->log_count++ % DSP1_HOST_LOG];
  const Dsp1HleState &h = d->hle;
  e.time = d->mark;
  e.value = value;
  e.write = write;
  // An idle, ready chip with rqm 1, drs 0 and drc 1 is logged as 0x80 + 0x04 = 0x84.
  e.status = (uint8_t)(d->rqm << 7 | d->drs << 4 | d->drc << 2);
  e.phase = h.phase;
  e.command = h.command;
  e.in_index = h.in_index;
  e.out_index = h.out_index;
}

// Two accesses at the same master time: the second finds the chip 6 cycles further on.
static void same_time_rule(Dsp1State *d) {
  Dsp1HleState &h = d->hle;
  // last_access_recorded tells a real access at time 0 from no access yet. A wait of 2 ends here
  // at once, while one of 121 drops to 115.
  if (h.last_access_recorded && h.last_access == d->mark && h.busy) {
    if (h.busy <= 6) {
      h.busy = 0;
      d->rqm = 1;
    } else {
      h.busy -= 6;
    }
  }
  h.last_access = d->mark;
  h.last_access_recorded = 1;
}

// Cycles must be above 0: dsp1_hle_run returns early on a busy count of 0, so the ready flag would
// stay low.
static void wait(Dsp1State *d, uint32_t cycles) {
  d->hle.busy = cycles;
  d->rqm = 0;
}

// The parameters and the input and output words survive; only the progress of the command is
// cleared.
static void to_idle(Dsp1State *d, uint32_t busy) {
  Dsp1HleState &h = d->hle;
  h.phase = DSP1_IDLE;
  h.command = h.in_count = h.out_count = h.in_index = h.out_index = 0;
  h.written_during_output = 0;
  d->drc = 1;
  d->drs = 0;
  wait(d, busy);
}

static bool compute(Dsp1State *d) {
  Dsp1HleState &h = d->hle;
  int count = 0;
  return dsp1_hle_compute(&h.params, h.command, h.in, h.in_count, h.out, 4, &count);
}

// After the inputs: the results are ready once the command's busy time has passed.
static void finish_inputs(Dsp1State *d) {
  Dsp1HleState &h = d->hle;
  // The input words are copied before the computation, so they are kept even if it fails.
  if (h.command == 0x02) memcpy(h.saved_params, h.in, sizeof h.saved_params);
  if (!compute(d)) {
    dsp1_hle_stop(d, h.command);
    return;
  }
  uint32_t busy = dsp1_hle_busy_time(&h);
  // drc is 0 while words move and 1 while a single command byte is awaited.
  if (h.out_count) {
    h.phase = DSP1_OUTPUT;
    d->drc = 0;
  } else {
    h.phase = DSP1_IDLE;
    d->drc = 1;
  }
  d->drs = 0;
  wait(d, busy);
}

static void start_command(Dsp1State *d, uint8_t command) {
  Dsp1HleState &h = d->hle;
  h.command = command;
  int inputs, outputs;
  if (!dsp1_hle_command_info(command, &inputs, &outputs)) {
    dsp1_hle_stop(d, command);
    return;
  }
  h.in_count = (uint8_t)inputs;
  h.out_count = (uint8_t)outputs;
  h.in_index = h.out_index = 0;
  h.written_during_output = 0;
  memset(h.in, 0, sizeof h.in);
  if (inputs) {
    h.phase = DSP1_INPUT;
    d->drc = d->drs = 0;
    wait(d, 2);
    return;
  }
  compute(d);
  to_idle(d, 2);
}

// Bit 0 of in_index picks the half and the rest picks the word, so bytes 34 then 12 (hex) give
// 0x1234. The ready flag drops only after a whole word, letting the high byte follow the low one
// directly.
static void input_byte(Dsp1State *d, uint8_t value) {
  Dsp1HleState &h = d->hle;
  uint16_t &word = (uint16_t &)h.in[h.in_index >> 1];
  if (h.in_index & 1) word = (uint16_t)((word & 0x00FF) | value << 8);
  else word = (uint16_t)((word & 0xFF00) | value);
  bool high = h.in_index & 1;
  h.in_index++;
  d->drs = h.in_index & 1;
  // For seven input words this is reached at index 14. finish_inputs sets its own wait, so the
  // short one between words is skipped.
  if (h.in_index == 2 * h.in_count) finish_inputs(d);
  else if (high) wait(d, 2);
}

// The next output byte; after the last one the raster command runs on to its next line
// unless the host wrote during the output.
static uint8_t output_byte(Dsp1State *d) {
  Dsp1HleState &h = d->hle;
  uint16_t word = (uint16_t)h.out[h.out_index >> 1];
  // The byte is taken before the raster step below, whose computation writes new results into
  // h.out.
  uint8_t value = (h.out_index & 1) ? (uint8_t)(word >> 8) : (uint8_t)word;
  bool high = h.out_index & 1;
  h.out_index++;
  d->drs = h.out_index & 1;
  if (h.out_index < 2 * h.out_count) {
    if (high) wait(d, 2);
    return value;
  }
  if (h.command == 0x0A && !h.written_during_output) {
    // Only the first input word moves on; the other inputs are reused for the next line.
    h.in[0]++;
    if (!compute(d)) {
      dsp1_hle_stop(d, h.command);
      return value;
    }
    h.out_index = 0;
    h.written_during_output = 0;
    d->drc = d->drs = 0;
    wait(d, 121);
    return value;
  }
  to_idle(d, 3);
  return value;
}

// A read outside the output phase, or while the chip is busy, returns 0 and moves no index, so no
// output byte is lost. The same-time rule must come first because it can raise the ready flag
// tested here.
uint8_t dsp1_hle_read(Dsp1State *d) {
  same_time_rule(d);
  Dsp1HleState &h = d->hle;
  uint8_t value = 0;
  if (h.phase == DSP1_OUTPUT && d->rqm) value = output_byte(d);
  log_access(d, value, false);
  return value;
}

void dsp1_hle_write(Dsp1State *d, uint8_t value) {
  same_time_rule(d);
  // Logged before the byte is handled, so the entry shows the state the write met; a read is
  // logged after its byte has moved the index.
  log_access(d, value, true);
  Dsp1HleState &h = d->hle;
  switch (h.phase) {
  case DSP1_IDLE: start_command(d, value); break;
  case DSP1_INPUT: input_byte(d, value); break;
  case DSP1_OUTPUT:
    h.written_during_output = 1; // the byte is consumed and the raster ends after it
    output_byte(d);
    break;
  default: break;
  }
}

void dsp1_hle_stop(Dsp1State *d, uint8_t command) {
  if (!d) return;
  Dsp1HleState &h = d->hle;
  h.phase = DSP1_STOPPED;
  h.stopped_command = command;
  d->drc = 1;
  d->drs = d->rqm = 0;
  uint64_t kept = d->log_count < DSP1_HOST_LOG ? d->log_count : (uint64_t)DSP1_HOST_LOG;
  // Runs from the oldest kept entry to the newest. With a log of 4 and a count of 6, entries 2 to
  // 5 come from slots 2, 3, 0, 1.
  for (uint64_t i = d->log_count - kept; i < d->log_count; i++) {
    const Dsp1HostLogEntry &e = d->log[i % DSP1_HOST_LOG];
    fprintf(stderr,
            "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u "
            "output_byte=%u\n",
            (unsigned long long)e.time, e.write ? 'W' : 'R', e.value, e.status, e.phase,
            e.command, e.in_index, e.out_index);
  }
  fprintf(stderr, "[dsp1] HLE stopped on unsupported or invalid command %02x; provide DSP-1 "
                  "firmware to continue\n", command);
  char text[64]; // a toast's length
  snprintf(text, sizeof text, "DSP-1 stopped on command %02X: DSP-1 firmware needed", command);
  coproc_notice(text);
}

void dsp1_hle_serialize(Dsp1HleState *h, uint8_t b[DSP1_HLE_BYTES], bool save) {
  int16_t *params = &h->params.f0;
  if (save) {
    // Bytes 37, 86 and 87 carry no field, and clearing first keeps them 0 in each save.
    memset(b, 0, DSP1_HLE_BYTES);
    for (int i = 0; i < 18; i++) le_put16(b + 2 * i, (uint16_t)params[i]);
    b[36] = h->params.valid;
    for (int i = 0; i < 7; i++) le_put16(b + 38 + 2 * i, (uint16_t)h->in[i]);
    for (int i = 0; i < 4; i++) le_put16(b + 52 + 2 * i, (uint16_t)h->out[i]);
    b[60] = h->phase, b[61] = h->command, b[62] = h->in_count, b[63] = h->out_count;
    b[64] = h->in_index, b[65] = h->out_index, b[66] = h->written_during_output;
    b[67] = h->stopped_command;
    le_put32(b + 68, h->busy);
    for (int i = 0; i < 7; i++) le_put16(b + 72 + 2 * i, (uint16_t)h->saved_params[i]);
    le_put64(b + 88, h->last_access);
    b[96] = h->last_access_recorded;
    return;
  }
  for (int i = 0; i < 18; i++) params[i] = (int16_t)le_get16(b + 2 * i);
  h->params.valid = b[36] & 1;
  for (int i = 0; i < 7; i++) h->in[i] = (int16_t)le_get16(b + 38 + 2 * i);
  for (int i = 0; i < 4; i++) h->out[i] = (int16_t)le_get16(b + 52 + 2 * i);
  h->phase = b[60] <= DSP1_STOPPED ? b[60] : (uint8_t)DSP1_STOPPED;
  h->command = b[61];
  // Counts and indexes come from the command table and stay inside the word buffers, so a
  // damaged block cannot steer the protocol outside them.
  int inputs = 0, outputs = 0;
  bool known = dsp1_hle_command_info(h->command, &inputs, &outputs);
  h->in_count = b[62] <= inputs ? b[62] : (uint8_t)inputs;
  h->out_count = b[63] <= outputs ? b[63] : (uint8_t)outputs;
  // In the middle of a command the table's counts replace the saved ones, since a smaller saved
  // count would end the transfer early.
  if ((h->phase == DSP1_INPUT || h->phase == DSP1_OUTPUT) && known) {
    h->in_count = (uint8_t)inputs;
    h->out_count = (uint8_t)outputs;
  }
  // With a count of 0, the first byte would take the input index to 1, past the equality test that
  // ends the input.
  if ((h->phase == DSP1_INPUT && !h->in_count) || (h->phase == DSP1_OUTPUT && !h->out_count))
    h->phase = DSP1_IDLE;
  // With seven input words the index may be 0 to 13; a saved 14 restarts at 0.
  h->in_index = b[64] < 2 * h->in_count ? b[64] : 0;
  h->out_index = b[65] < 2 * h->out_count ? b[65] : 0;
  h->written_during_output = b[66] & 1;
  h->stopped_command = b[67];
  // Only the busy count is restored here; rqm, drc and drs lie in Dsp1State, which this function
  // does not receive.
  h->busy = le_get32(b + 68);
  for (int i = 0; i < 7; i++) h->saved_params[i] = (int16_t)le_get16(b + 72 + 2 * i);
  h->last_access = le_get64(b + 88);
  h->last_access_recorded = b[96] & 1;
}
