// Machine state transfer: the serializer interface every component's serialize operation
// takes, and the format version of the current pass. One operation per component serves
// both directions: the stream's transfer copies out when saving and in when loading.
// Streams never return errors from transfer; a failing stream sets its own flag and
// ignores the transfers that follow.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct StateSerializer;

// Copies len bytes between data and the stream in the stream's direction.
typedef void (*StateTransferFn)(StateSerializer *s, void *data, size_t len);
// Copies len bytes lying offset bytes past the current position without moving it;
// false when saving, after an error, or when the bytes are not there.
typedef bool (*StatePeekFn)(StateSerializer *s, size_t offset, void *buf, size_t len);

struct StateSerializer {
  StateTransferFn transfer;
  StatePeekFn peek; // null for save streams
};

// Format version used by every serialize operation of the current pass (11 is written,
// 6 to 11 are read; the machine of 11 is laid out as that of 10).
extern uint32_t g_state_version;

void snes_set_state_version(uint32_t version); // 0 means 11
uint32_t snes_state_version(void);

// Little-endian fields of the fixed-layout blocks that components and the host write.
static inline void le_put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static inline uint16_t le_get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static inline void le_put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static inline void le_put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static inline uint32_t le_get32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline uint64_t le_get64(const uint8_t *p) { return le_get32(p) | (uint64_t)le_get32(p + 4) << 32; }
