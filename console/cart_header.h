// Internal-header candidates of a ROM image: parsing and scoring one header position.
// The loader compares the scores of up to four positions to choose the board; the
// record is a working value of the loader and is never kept.
#pragma once
#include <stdint.h>

struct RomHeaderInfo {
  uint8_t kind;            // 1 plain, 2 title byte 20 is 0, 3 extended (maker $33)
  char title[22];          // sanitized, 0-terminated
  uint8_t map_high, map_low;
  uint8_t chip_high, chip_low;
  uint32_t rom_size;       // 1024 << (+$17 & 31), capped at 2 GiB
  uint32_t sram_size;      // 1024 << (+$18 & 31), 0 for shifts of 22 and more
  uint8_t region;
  uint8_t maker;
  uint8_t version;
  uint16_t complement;
  uint16_t checksum;
  char maker_code[3];
  char game_code[5];
  uint32_t expansion_flash_size;
  uint32_t expansion_ram_size;
  uint8_t special_version;
  uint8_t sub_type;
  int16_t score;           // -50 for a candidate not parsed
  uint8_t pal;
  uint8_t board;           // 1 LoROM position, 2 HiROM position
};

// Fills info from the header at file offset h and scores it; returns the opcode at the
// reset vector ($FF when outside the image). A position without 16 bytes before it and
// the 64 header and vector bytes inside the image is not parsed: score -50.
uint8_t cart_header_parse(const uint8_t *image, uint32_t length, uint32_t h,
                          RomHeaderInfo *info);
