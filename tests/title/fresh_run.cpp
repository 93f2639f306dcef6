// Every title test starts from the title's reset, as every run of the program does: the
// switches each module reads once are unread again and its records empty, so no test
// inherits what an earlier one set up, in whatever order the tests run.
#include <gtest/gtest.h>

#include "title/descriptor.h"

namespace {

struct TitleResetBeforeEachTest : testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo &) override { kvlo_title_reset(); }
};

const bool s_registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new TitleResetBeforeEachTest);
  return true;
}();

} // namespace
