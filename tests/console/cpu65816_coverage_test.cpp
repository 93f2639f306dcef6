// Checks that the opcode tables of the 65816 tests together exercise all 256 opcodes.
#include "tests/console/cpu65816_fixture.h"

TEST(CpuOpcodeCoverage, TablesExerciseEveryOpcode) {
  bool seen[256] = {};
  for (uint8_t op : cpu_addr_table_opcodes()) seen[op] = true;
  for (uint8_t op : cpu_flow_table_opcodes()) seen[op] = true;
  for (int op = 0; op < 256; op++) EXPECT_TRUE(seen[op]) << "opcode $" << std::hex << op;
}
