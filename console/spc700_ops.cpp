// The SPC700 interpreter's plain instance and the one the idle-loop watch runs.
#include "console/spc700_ops.h"

void spc_execute(SpcCpu *c, uint8_t op) { Ops<SPC_OPS_PLAIN>::execute(c, op); }
void spc_execute_watched(SpcCpu *c, uint8_t op) { Ops<SPC_OPS_WATCHED>::execute(c, op); }
