// Joypad ports and multitaps. Port 1 serves seat 0 (seats 0-3 with an adapter); port 2
// serves seat b (b to b + 3 with an adapter), b = 4 with an adapter on port 1, else 1.
// On an adapter port the I/O line picks which pair of its seats the two data lines carry.
#include "console/input.h"

#include <stddef.h>
#include <string.h>

#include "console/snes.h"

// Carries pad words from the host to the guest by two routes that share g_input. A latch copies
// the seats' words into a snapshot and rewinds the serial positions; port reads then hand the
// snapshot out bit by bit, while the auto-read reverses it into register words. A strobe write has
// to come before a run of serial reads, whereas the auto-read latches for itself.
InputState g_input;

// input_serialize passes the struct as raw bytes, so a moved or resized field would change the
// saved image.
static_assert(sizeof(InputState) == 58, "InputState is the 58-byte save image");
static_assert(offsetof(InputState, latched) == 28 && offsetof(InputState, joy) == 48,
              "InputState layout");

static int port2_base(void) { return g_input.multitap[0] ? 4 : 1; }

static void mark_connected(void) {
  int n = input_active_seats();
  for (int i = 0; i < n; i++) g_input.connected[i] = 1;
}

void input_reset(void) {
  // The adapter settings outlive the wipe, and mark_connected needs them to count the seats.
  uint8_t tap0 = g_input.multitap[0], tap1 = g_input.multitap[1];
  memset(&g_input, 0, sizeof g_input);
  g_input.multitap[0] = tap0;
  g_input.multitap[1] = tap1;
  mark_connected();
}

int input_active_seats(void) {
  // Each port without an adapter takes three seats off: 8 with two adapters, 5 with one, 2 with
  // none.
  return 8 - 3 * (!g_input.multitap[0] + !g_input.multitap[1]);
}

void input_set_pad(int seat, uint16_t word) {
  if (seat < 0 || seat > 7) return;
  g_input.seat_pads[seat] = word & 0xFFF;
}

void input_set_multitap(int port, bool on) {
  if (port < 0 || port > 1) return;
  g_input.multitap[port] = on;
  mark_connected();
}

bool input_get_multitap(int port) { return port >= 0 && port <= 1 && g_input.multitap[port]; }

void input_wrio_write(SnesState *, uint8_t value) {
  g_input.io_line[0] = value >> 6 & 1;
  g_input.io_line[1] = value >> 7 & 1;
}

uint8_t input_rdio_read(void) {
  return (uint8_t)(g_input.io_line[1] << 7 | g_input.io_line[0] << 6);
}

static void latch(SnesState *snes) {
  // With no adapter the seats are refreshed from the machine's own pad words; otherwise
  // input_set_pad's words stand.
  if (!g_input.multitap[0] && !g_input.multitap[1]) {
    g_input.seat_pads[0] = snes->pad_port1 & 0xFFF;
    g_input.seat_pads[1] = snes->pad_port2 & 0xFFF;
  }
  memcpy(g_input.latched, g_input.seat_pads, sizeof g_input.latched);
  memset(g_input.serial_pos, 0, sizeof g_input.serial_pos);
  snes->latched_pad1 = g_input.latched[0];
  snes->latched_pad2 = g_input.latched[1];
  snes->serial_count1 = 0;
  snes->serial_count2 = 0;
}

void input_joyser_write(SnesState *snes, uint8_t value) {
  // serial_strobe still holds the previous value here, so the write that drops the strobe latches
  // once more; updating it first would lose that.
  if ((value & 1) || snes->serial_strobe) latch(snes);
  snes->serial_strobe = value & 1;
}

static inline uint8_t serial_bit(int seat, uint8_t c, bool adapter) {
  if (c <= 15) return g_input.latched[seat] >> c & 1;
  if (c == 16 && adapter) return g_input.connected[seat] & 1;
  return 1;
}

uint8_t input_joyser_read(SnesState *snes, int port) {
  if (port < 0 || port > 1 || !snes) return 1;
  if (g_input.multitap[port]) {
    if (snes->serial_strobe) return 2;
    int first = port == 0 ? 0 : port2_base();
    // With adapters on both ports and port 2's line at 0, first is 4 and group 1, giving seats 6
    // and 7 and position 3.
    int group = g_input.io_line[port] ? 0 : 1;
    int s = first + 2 * group;
    uint8_t *pos = &g_input.serial_pos[port * 2 + group];
    uint8_t value = (uint8_t)(serial_bit(s, *pos, true) | serial_bit(s + 1, *pos, true) << 1);
    // Stopping at 255 keeps a long run of reads from wrapping to 0 and replaying the buttons.
    if (*pos < 255) (*pos)++;
    return value;
  }
  int s = port == 0 ? 0 : port2_base();
  if (snes->serial_strobe) {
    // While strobed, the first button is read live and no position advances.
    bool plain = !g_input.multitap[0] && !g_input.multitap[1];
    uint16_t live = plain ? (port == 0 ? snes->pad_port1 : snes->pad_port2) : g_input.seat_pads[s];
    return live & 1;
  }
  uint8_t *pos = &g_input.serial_pos[port * 2];
  uint8_t value = serial_bit(s, *pos, false);
  if (*pos < 255) (*pos)++;
  uint8_t *count = port == 0 ? &snes->serial_count1 : &snes->serial_count2;
  if (*count < 16) (*count)++;
  return value;
}

static uint16_t reverse16(uint16_t w) {
  uint16_t r = 0;
  // Bit 0, first out serially, lands in bit 15: 0x0001 becomes 0x8000.
  for (int i = 0; i < 16; i++) r = (uint16_t)(r | ((w >> i & 1) << (15 - i)));
  return r;
}

void input_autojoy_read(SnesState *snes) {
  latch(snes);
  for (int port = 0; port < 2; port++) {
    int first = port == 0 ? 0 : port2_base();
    if (g_input.multitap[port]) {
      int group = g_input.io_line[port] ? 0 : 1;
      int s = first + 2 * group;
      g_input.joy[port] = reverse16(g_input.latched[s]);
      g_input.joy[port + 2] = reverse16(g_input.latched[s + 1]);
      // Counts as sixteen bits already read, so the next serial read yields the connected flag;
      // the unselected pair stays at 0.
      g_input.serial_pos[port * 2 + group] = 16;
    } else {
      g_input.joy[port] = reverse16(g_input.latched[first]);
      g_input.joy[port + 2] = 0;
      g_input.serial_pos[port * 2] = 16;
    }
  }
  snes->serial_count1 = 16;
  snes->serial_count2 = 16;
  g_input.autoread_valid = 1;
}

uint8_t input_autojoy_reg_read(SnesState *snes, uint16_t address) {
  if (address < 0x4218 || address > 0x421F) return 0;
  unsigned i = address - 0x4218;
  uint16_t word;
  if (g_input.multitap[0] || g_input.multitap[1]) {
    if (!g_input.autoread_valid) return 0;
    // Address 0x421B gives i = 3, the high byte of joy[1].
    word = g_input.joy[i / 2];
  } else if (i < 4) {
    word = reverse16(i < 2 ? snes->pad_port1 : snes->pad_port2);
  } else {
    return 0;
  }
  return (uint8_t)(i & 1 ? word >> 8 : word);
}

void input_serialize(StateSerializer *s) { s->transfer(s, &g_input, sizeof g_input); }
