// The stand-in editions of the title tests: the ca65 stand-in ROM and a copy of it with one
// unused byte changed, whose digests an identity table puts in the rows of the Europe and
// the USA edition.
#pragma once
#include <stdint.h>

#include <vector>

#include "title/identity.h"

std::vector<uint8_t> standin_rom(void);
// The stand-in with one byte of its unused fill changed: the second edition.
std::vector<uint8_t> standin_usa_rom(void);
// Rows 1 and 2 hold the two stand-ins' digests, with the shipped region names and flags.
const RomIdentityRow *standin_rows(void);
