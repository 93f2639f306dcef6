// The identity of the ROM a save belongs to: save-state files and the battery RAM file end
// in a 40-byte trailer, the SHA-256 of the ROM image that made them followed by the magic
// "VXROMID" 0x01, so a file of another image is recognised before it is loaded. Files
// without the trailer (older ones) carry no identity and load as before. Main thread.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { ROM_IDENTITY_TRAILER = 40 };
enum RomIdentityMatch { ROM_IDENTITY_NONE = 0, ROM_IDENTITY_SAME = 1, ROM_IDENTITY_OTHER = 2 };

// The running ROM's digest; null forgets it (then nothing is written or checked).
void rom_identity_set(const uint8_t digest[32]);
// The trailer for the running ROM into out; false when no identity is known.
bool rom_identity_trailer(uint8_t out[ROM_IDENTITY_TRAILER]);
// Looks at the end of data: with a trailer, *size loses it and the result says whether it
// names the running ROM (an unknown running ROM counts as the same); the file's digest goes
// to other when not null.
RomIdentityMatch rom_identity_check(const uint8_t *data, size_t *size, uint8_t other[32]);
// The first eight hexadecimal digits of a digest, for messages and file names.
void rom_identity_short(const uint8_t digest[32], char out[9]);
// The running ROM's short digest; empty when unknown.
const char *rom_identity_running_short(void);
// The running ROM's first sixteen hexadecimal digits, for folder names; false when unknown.
bool rom_identity_running_name(char out[17]);
