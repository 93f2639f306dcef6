// The SPC700 interpreter's instance for instructions that may reach the S-DSP's echo frame
// while the S-DSP reads or stores it.
#include "console/spc700_ops.h"

void spc_execute_precise(SpcCpu *c, uint8_t op) { Ops<SPC_OPS_PRECISE>::execute(c, op); }
