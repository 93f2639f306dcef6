// The title's observers that the engine calls directly on its hot paths. Their bodies are
// empty in this title; they exist so that a title can watch the guest without a table.
// The engine declares the same operations itself and never includes this header.
#pragma once
#include <stdint.h>

void kvlo_hook_pc(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
void kvlo_hook_wram_write(uint32_t offset, uint8_t old_value, uint8_t new_value);
void kvlo_hook_wram_write16(uint32_t offset, uint16_t old_value, uint16_t new_value);
