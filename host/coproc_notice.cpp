// The host's side of a coprocessor's notice: a line in the host log and a toast.
#include "coprocessors/notice.h"
#include "host/log.h"
#include "host/osd.h"

void coproc_notice(const char *text) {
  host_log("%s", text);
  osd_toast(text, 6000);
}
