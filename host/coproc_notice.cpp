// The host's side of a coprocessor's notice: a toast, which also puts the text in the host log.
#include "coprocessors/notice.h"
#include "host/osd.h"

void coproc_notice(const char *text) { osd_toast(text, 6000); }
