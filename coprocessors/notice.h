// The player's notice of a chip that stopped working for good: the host writes it to its
// log and shows it as a toast, so a text stays under 64 characters. The host defines it;
// the chips call it once per stop.
#pragma once

void coproc_notice(const char *text);
