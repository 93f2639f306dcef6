/*
 * Exercises the host log, the reported game identity, the fatal path and the rule for showing
 * dialogs. The ring, the line counter and the identity are process-wide and outlive a test, so the
 * tests here compare against a count or version read beforehand, or against the newest breadcrumb.
 * Cases that end the process, or need a log with no earlier lines, run in a death-test child whose
 * stderr and exit status are matched.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "host/log.h"
#include "host/platform.h"

static std::string last_breadcrumb() {
  // Entries come oldest first, so the newest is the last one returned.
  HostLogEntry all[HOST_LOG_RING];
  size_t n = host_log_breadcrumbs(all, HOST_LOG_RING);
  return n ? all[n - 1].text : "";
}

TEST(HostLog, RingKeepsTheLast160LinesInOrder) {
  uint32_t before = host_log_count();
  for (int i = 0; i < 161; i++) host_log("ring line %d", i);
  EXPECT_EQ(host_log_count(), before + 161);
  // The spare entries show that the ring, not the caller's buffer, limits the count.
  HostLogEntry all[HOST_LOG_RING + 5];
  ASSERT_EQ(host_log_breadcrumbs(all, HOST_LOG_RING + 5), (size_t)HOST_LOG_RING);
  for (int i = 0; i < HOST_LOG_RING; i++) EXPECT_EQ(std::string(all[i].text), "ring line " + std::to_string(i + 1));
  EXPECT_LE(all[0].ms, all[HOST_LOG_RING - 1].ms);
}

TEST(HostLog, LongLinesAreCut) {
  host_log("%s", std::string(400, 'x').c_str());
  EXPECT_EQ(last_breadcrumb().size(), (size_t)HOST_LOG_TEXT - 1);
}

TEST(HostLogDeathTest, FirstLineIsStampedZero) {
  // The threadsafe style starts the test binary afresh for the child, so lines logged by earlier
  // tests cannot take the zero stamp.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        host_log("first line");
        exit(0);
      },
      testing::ExitedWithCode(0), "\\[host \\+0\\.000s\\] first line");
}

TEST(HostLog, ReportKeepsWhatIsNotGiven) {
  char game[64], version[64];
  host_report("Game A", nullptr);
  host_report_identity(game, version, sizeof game);
  EXPECT_STREQ(game, "Game A");
  // The version may have been set before this test, so the expected line uses what was read back.
  EXPECT_EQ(last_breadcrumb(), std::string("host_report: Game A ") + version);
  host_report(nullptr, "1.2");
  host_report_identity(game, version, sizeof game);
  EXPECT_STREQ(game, "Game A");
  EXPECT_STREQ(version, "1.2");
}

TEST(HostLog, FatalRecordAndLineAreCut) {
  std::string message(600, 'm');
  host_log_fatal(message.c_str());
  EXPECT_TRUE(host_fatal_flag());
  // Room beyond the record's limit proves that the record is cut by itself, not by this buffer.
  char record[HOST_FATAL_TEXT + 8];
  host_log_fatal_message(record, sizeof record);
  EXPECT_EQ(std::string(record), message.substr(0, HOST_FATAL_TEXT - 1));
  std::string line = last_breadcrumb();
  EXPECT_EQ(line.size(), (size_t)HOST_LOG_TEXT - 1);
  EXPECT_EQ(line.rfind("FATAL: mmm", 0), 0u);
}

TEST(HostFatalDeathTest, HeadlessRunExitsWithStatusOneWithoutWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is matched as a regular expression, so the message is plain letters; all 600
  // must reach stderr.
  std::string message(600, 'z');
  // A display is claimed but nobody can answer: the box must not be shown.
  EXPECT_EXIT(
      {
        setenv("DISPLAY", ":99", 1);
        setenv("VANTORIX_NO_DIALOGS", "1", 1);
        host_fatal(message.c_str());
      },
      testing::ExitedWithCode(1), "Error: " + message);
}

TEST(Platform, DialogOnlyWhenSomeoneCanAnswer) {
  struct Case {
    const char *ci, *no_dialogs, *display, *wayland;
    bool expected;
  } cases[] = {
      {nullptr, nullptr, ":0", nullptr, true},
      {nullptr, nullptr, nullptr, "wayland-0", true},
      {nullptr, nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "", "", false},
      {"true", nullptr, ":0", nullptr, false},
      {nullptr, "1", ":0", nullptr, false},
      {nullptr, "0", ":0", nullptr, true},
  };
  // A null in the table means unset, which setenv cannot express; an empty string is a separate
  // case.
  auto put = [](const char *name, const char *value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const Case &c : cases) {
    put("CI", c.ci);
    put("VANTORIX_NO_DIALOGS", c.no_dialogs);
    put("DISPLAY", c.display);
    put("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(platform_dialog_can_be_answered(), c.expected)
        << (c.ci ? c.ci : "-") << " " << (c.no_dialogs ? c.no_dialogs : "-") << " " << (c.display ? c.display : "-");
  }
}
