// The interpreter-target list: built once from its file (hex lines, 0x prefix and leading
// blanks allowed, other lines skipped), searched with the bank included, while the single
// VANTORIX_LLE_INTERP_TARGET PC matches either half of the 24-bit space.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "host/temp_tree.h"
#include "runtime/bridge_state.h"

struct TargetCase {
  uint32_t pc;
  bool listed;
};

TEST(InterpTargets, FileAndSinglePcAreLookedUpOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempTree tree;
  std::string path = tree.path("targets.txt");
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("C08000\n  0x7E3000\nnot a pc\n\n1C2F000\n", f);
  fclose(f);
  const TargetCase cases[] = {
      {0xC08000, true},  {0x408000, false}, {0x7E3000, true}, {0x7E3001, false},
      {0xC2F000, true},  {0x00A000, true},  {0x80A000, true}, {0x01A000, false},
  };
  EXPECT_EXIT(
      {
        setenv("VANTORIX_LLE_INTERP_TARGET_FILE", path.c_str(), 1);
        setenv("VANTORIX_LLE_INTERP_TARGET", "80a000", 1);
        ibr_load_interp_targets();
        remove(path.c_str()); // later calls do not read the file again
        int wrong = 0;
        for (const TargetCase &c : cases) wrong += ibr_is_interp_target(c.pc) != c.listed;
        exit(wrong);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(InterpTargets, MissingFileGivesAnEmptyList) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VANTORIX_LLE_INTERP_TARGET_FILE", "/nonexistent/targets.txt", 1);
        unsetenv("VANTORIX_LLE_INTERP_TARGET");
        exit(ibr_is_interp_target(0xC08000) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
