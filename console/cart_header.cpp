// Parsing and scoring of one internal-header candidate. Scores reward the patterns of a
// real header (valid map mode and chipset, matching checksum pair, a reset vector into
// ROM with a plausible first opcode) and punish the patterns of code or padding.
#include "console/cart_header.h"

#include <string.h>

static const uint32_t SIZE_FIELD_CAP = 0x80000000u;

static void sanitize(char *out, const uint8_t *in, int n) {
  for (int i = 0; i < n; i++) out[i] = (in[i] >= 0x20 && in[i] <= 0x7E) ? (char)in[i] : '.';
  out[n] = 0;
}

// 1024 shifted by the low five bits of a size byte, computed wide and capped to 32 bits.
static uint32_t size_field(uint8_t byte) {
  uint64_t size = (uint64_t)1024 << (byte & 31);
  return size > SIZE_FIELD_CAP ? SIZE_FIELD_CAP : (uint32_t)size;
}

static int score_test(bool holds, int plus, int minus) { return holds ? plus : minus; }

uint8_t cart_header_parse(const uint8_t *image, uint32_t length, uint32_t h,
                          RomHeaderInfo *info) {
  memset(info, 0, sizeof *info);
  if (h < 16 || (uint64_t)h + 0x40 > length) {
    info->score = -50;
    return 0xFF;
  }
  const uint8_t *p = image + h;
  uint8_t map = p[0x15], chip = p[0x16];
  info->maker = p[0x1A];
  info->kind = info->maker == 0x33 ? 3 : (p[20] == 0 ? 2 : 1);
  sanitize(info->title, p, 21);
  info->map_high = map >> 4;
  info->map_low = map & 15;
  info->chip_high = chip >> 4;
  info->chip_low = chip & 15;
  info->rom_size = size_field(p[0x17]);
  info->sram_size = (p[0x18] & 31) >= 22 ? 0 : size_field(p[0x18]);
  info->region = p[0x19];
  info->version = p[0x1B];
  info->complement = (uint16_t)(p[0x1C] | p[0x1D] << 8);
  info->checksum = (uint16_t)(p[0x1E] | p[0x1F] << 8);
  if (info->kind == 3) {
    sanitize(info->maker_code, p - 16, 2);
    memcpy(info->game_code, p - 14, 4);
    info->game_code[4] = 0;
    info->expansion_flash_size = size_field(p[-4]);
    info->expansion_ram_size = size_field(p[-3]);
    info->special_version = p[-2];
  }
  if (info->kind >= 2) info->sub_type = p[-1];
  info->pal = (info->region >= 2 && info->region <= 12) || info->region == 17;
  info->board = (h == 0x7FC0 || h == 0x81C0) ? 1 : 2;

  int score = 0;
  score += score_test(info->map_low < 4 || info->map_low == 5, 5, -2);
  score += score_test((map & 0xE0) == 0x20, 5, -4);
  score += score_test(chip < 0x60 || chip >= 0xE0, 5, -2);
  score += score_test(info->chip_low < 7 || info->chip_low == 9 || info->chip_low == 10, 5, -2);
  score += score_test(info->region < 0x15, 5, -2);
  score += score_test(info->checksum + info->complement == 0xFFFF, 8, -6);
  uint16_t vector = (uint16_t)(p[0x3C] | p[0x3D] << 8);
  score += score_test(vector >= 0x8000, 8, -20);

  uint64_t at = (uint64_t)(vector & 0x7FFF) + (h - 0x7FC0);
  uint8_t op = 0xFF;
  if (at < length) {
    op = image[at];
  } else {
    score -= 14;
  }
  if (op == 0x78 || op == 0x18) score += 6;
  else if (op == 0x9C || (op & 0xEF) == 0x4C) score += 3;
  else if (op == 0x00 || op == 0xFF || op == 0xDB) score -= 6;
  info->score = (int16_t)score;
  return op;
}
