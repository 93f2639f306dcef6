// The call-stack tracker and the two write logs, including the address log's halt on a
// write that reaches the traced byte through a mirror or as the high byte of a word.
// The logs read their switches once per process, so each log scenario runs in a child.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "console/machine.h"
#include "host/temp_tree.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"
#include "runtime/writelog.h"

namespace {

// Children of the threadsafe style run the test body again: paths must be fixed.
const std::string k_dir = VX_BIN_DIR "/..";

// Slots and overflow are counted apart: 66 pushes fill the 64 slots with f0 to f63, and f64 and
// f65 only raise the overflow count, though the current name still follows the newest push. The
// first two pops use up that count and leave depth at 64; the third removes f63, giving depth 63
// and f62.
TEST(RecompStack, OverflowIsCountedAndPoppedFirst) {
  // One buffer per name keeps the names distinct even if the tracker holds on to nothing but the
  // pointers.
  static char names[66][16];
  recomp_stack_clear();
  for (int i = 0; i < 66; i++) {
    snprintf(names[i], sizeof names[i], "f%d", i);
    recomp_stack_push(names[i]);
  }
  EXPECT_EQ(g_recomp_stack.depth, 64);
  EXPECT_STREQ(g_current_recomp_func, "f65");
  recomp_stack_pop();
  EXPECT_STREQ(g_current_recomp_func, "f63"); // the top of the kept frames
  recomp_stack_pop();
  EXPECT_EQ(g_recomp_stack.depth, 64);
  recomp_stack_pop();
  EXPECT_EQ(g_recomp_stack.depth, 63);
  EXPECT_STREQ(g_current_recomp_func, "f62");
  recomp_stack_clear();
  // A pop with nothing pushed must leave the depth at 0 rather than take it below.
  recomp_stack_pop();
  EXPECT_EQ(g_recomp_stack.depth, 0);
  EXPECT_STREQ(g_current_recomp_func, "(none)");
}

TEST(RecompStack, PrintListsInnermostFirst) {
  recomp_stack_clear();
  recomp_stack_push("outer");
  recomp_stack_push_kind0("interp@$008000");
  testing::internal::CaptureStderr();
  recomp_stack_print();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Recomp call stack (2 deep):\n  [0] interp@$008000\n  [1] outer\n");
  recomp_stack_clear();
}

// Stores go through the CPU-side bus, whose writes feed the capture.
uint8_t s_wram[0x20000];
void write8(uint8_t bank, uint16_t address, uint8_t value) {
  // Set on each store, so a freshly started child needs no set-up of its own before its first
  // write.
  g_cpu_state.wram = s_wram;
  cpu_write8(&g_cpu_state, bank, address, value);
}

TEST(WriteLog, CallCaptureLogsTheFirstCallsThatWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string path = k_dir + "/wlog_calls.txt";
  // Runs in the parent and again in the child, both times before the log is opened, so the file
  // read at the end holds this run's lines only.
  remove(path.c_str());
  EXPECT_EXIT(
      {
        setenv("VANTORIX_WLOG", path.c_str(), 1);
        setenv("VANTORIX_WLOG_MAXCALLS", "2", 1);
        setenv("VANTORIX_WLOG_FUNC_PREFIX", "draw_", 1);
        g_cpu_state.a = 0x1234;
        g_cpu_state.db = 0x7E;
        recomp_stack_push("draw_quiet"); // writes nothing: not counted
        recomp_stack_pop();
        recomp_stack_push("other");
        write8(0x7E, 0x0001, 0x01);
        recomp_stack_pop();
        for (const char *name : {"draw_b", "draw_c", "draw_d"}) {
          // A capture stays open until the matching frame itself is popped, so the store made
          // under "inner" counts for the draw_ function around it. With the limit at 2, draw_b and
          // draw_c become calls 0 and 1 and draw_d is left out; the child then exits with 0 only
          // if the log has switched itself off.
          recomp_stack_push(name);
          recomp_stack_push("inner");
          write8(0x7E, 0x0010, 0xAB);
          recomp_stack_pop();
          // Goes to the bus directly and relies on the write8 above having set the work RAM
          // pointer.
          cpu_write16(&g_cpu_state, 0x00, 0x1234, 0xBEEF);
          // Changed before the pop, so the EXIT line shows X=0042 while draw_b's CALL line still
          // has X=0000; draw_c then starts with 0042.
          g_cpu_state.x = 0x0042;
          recomp_stack_pop();
        }
        exit(wlog_enabled() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(TempTree::read(path),
            "# CALL 0 draw_b A=1234 X=0000 Y=0000 M=0 Xf=0 DB=7E PB=00\n"
            "7E:0010=AB w1\n00:1234=BEEF w2\n"
            "# EXIT 0 A=1234 X=0042 Y=0000 M=0 Xf=0 DB=7E\n"
            "# CALL 1 draw_c A=1234 X=0042 Y=0000 M=0 Xf=0 DB=7E PB=00\n"
            "7E:0010=AB w1\n00:1234=BEEF w2\n"
            "# EXIT 1 A=1234 X=0042 Y=0000 M=0 Xf=0 DB=7E\n");
}

// The window is compared with the 16-bit start address of a write and ignores the bank. A write
// outside it uses up none of the cap, so the CAFE word is still the third and last line.
TEST(WriteLog, AddressWindowLogsEveryBankUpToTheCap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string path = k_dir + "/wlog_addr.txt";
  remove(path.c_str());
  EXPECT_EXIT(
      {
        setenv("VANTORIX_WLOG_ADDR", ("7E00:7EFF:" + path).c_str(), 1);
        setenv("VANTORIX_WLOG_ADDR_CAP", "0x3", 1);
        recomp_stack_push("routine");
        wlog_addr(0x7E, 0x7E00, 0x12, 1, nullptr);
        wlog_addr(0x7F, 0x7DFF, 0xBEEF, 2, nullptr); // low address outside the window
        wlog_addr(0x12, 0x7EFF, 0x1234, 1, "snes_write");
        wlog_addr(0x00, 0x7E80, 0xCAFE, 2, nullptr);
        wlog_addr(0x00, 0x7E81, 0x01, 1, nullptr); // beyond the cap
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The width decides how much of the value is printed: 0x1234 with width 1 gives 34. The via=
  // part appears only for the write that passed a source name.
  EXPECT_EQ(TempTree::read(path),
            "f0      7E:7E00=12 w1 routine\n"
            "f0      12:7EFF=34 w1 routine via=snes_write\n"
            "f0      00:7E80=CAFE w2 routine\n");
}

// The last write of one child and the text its halt must print; message is a regular expression,
// hence the escaped brackets.
struct HaltCase {
  const char *what;
  uint8_t bank;
  uint16_t address;
  uint16_t value;
  int width;
  const char *message;
};

// The halt setting is a hex address and the smallest value that stops the run. Words are
// little-endian, so 0x0300 at 1E71 puts 00 there and 03 at 1E72, and the report names the byte 03.
// The four writes before the case's own must pass: a halt on one of them would print another value
// and fail the match, and no halt at all ends in exit(0), which fails on the status.
TEST(WriteLog, HaltFiresOnTheTracedByteThroughAMirrorOrAWord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string path = k_dir + "/wlog_halt.txt";
  const HaltCase cases[] = {
      {"bank 7E", 0x7E, 0x1E72, 0x05, 1, "write of 05 to g_ram\\[1E72\\]"},
      {"low mirror", 0x00, 0x1E72, 0x01, 1, "write of 01 to g_ram\\[1E72\\]"},
      {"word high byte", 0x80, 0x1E71, 0x0300, 2, "write of 03 to g_ram\\[1E72\\]"},
  };
  for (const HaltCase &c : cases) {
    EXPECT_EXIT(
        {
          setenv("VANTORIX_WLOG_ADDR", ("1E00:1EFF:" + path).c_str(), 1);
          setenv("VANTORIX_WLOG_ADDR_HALT", "1E72:1", 1);
          wlog_addr(0x7E, 0x1E72, 0x00, 1, nullptr);   // below the minimum
          wlog_addr(0x7E, 0x1E71, 0x00FF, 2, nullptr); // high byte 0
          wlog_addr(0x7F, 0x1E72, 0xFF, 1, nullptr);   // $7F:1E72 is another byte
          wlog_addr(0x40, 0x1E72, 0xFF, 1, nullptr);   // not work RAM
          wlog_addr(c.bank, c.address, c.value, c.width, nullptr);
          exit(0);
        },
        ::testing::ExitedWithCode(WLOG_HALT_STATUS), c.message)
        << c.what;
  }
}

// Here the writes reach the log through the hook on the machine's bus, not by direct calls. The 00
// is below the minimum of 1, so only the 07 through bank 80 may halt; with no function pushed, the
// report says (none).
TEST(WriteLog, HaltThroughTheConsoleBusMirror) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string path = k_dir + "/wlog_bus.txt";
  EXPECT_EXIT(
      {
        setenv("VANTORIX_WLOG_ADDR", ("1E00:1EFF:" + path).c_str(), 1);
        setenv("VANTORIX_WLOG_ADDR_HALT", "1E72:1", 1);
        TestMachine m;
        snes_set_wram_write_hook(wlog_addr_emulator_write);
        m.write(0x7E1E72, 0x00);
        m.write(0x801E72, 0x07); // the low mirror in a high bank
        exit(0);
      },
      ::testing::ExitedWithCode(WLOG_HALT_STATUS), "write of 07 to g_ram\\[1E72\\] at frame=0 func=\\(none\\)");
}

TEST(WriteLog, RunReportMembersAreFixedText) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  report_write_stack_balance(f);
  report_write_dispatch_log_stub(f);
  // The stream sets text and size for certain only once flushed or closed, so the close comes
  // before the comparison; the buffer then belongs to the test, which frees it.
  fclose(f);
  EXPECT_EQ(std::string(text), "  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n"
                               "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
  free(text);
}

} // namespace
