// Gives every PPU test a system record to read the beam from, as the runtime does in a run.
#include <gtest/gtest.h>

#include "console/snes.h"

static SnesState s_snes;

class ConsoleEnvironment : public testing::Environment {
  void SetUp() override { g_snes = &s_snes; }
};

static testing::Environment *const s_console_env = testing::AddGlobalTestEnvironment(new ConsoleEnvironment);
