// The coprocessors' extension of the machine state: the tagged blocks that older states
// lack, the MSU-1's and, on S-DD1 boards, the S-DD1's CPU-read streams.
#include "console/cart.h"
#include "coprocessors/coproc.h"
#include "coprocessors/msu1.h"

void coproc_serialize_extension(CartState *cart, StateSerializer *s) {
  msu1_serialize(s);
  if (cart && cart->sdd1) sdd1_serialize_cpu_path(cart->sdd1, s);
}
