// Exit paths of a process with the crash handlers installed: the crash drill program is run
// in a scratch directory and ended by a normal quit, host_fatal, the drill's fault and its
// fatal mode, and SIGABRT; each leaves a last_run_report.json that jq parses with the
// members every report carries, and none hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/crash.h"
#include "host/temp_tree.h"

namespace {

const char k_drill[] = VX_BIN_DIR "/crash_drill";

// Runs the drill in dir; the wait status, or -1 when it had to be killed after 30 s.
int run_drill(const std::string &dir, const char *mode) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    unsetenv("VANTORIX_CRASH_TEST");
    execl(k_drill, k_drill, mode, (char *)nullptr);
    _exit(121);
  }
  for (int i = 0; i < 3000; i++) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

bool jq_true(const std::string &file, const std::string &expr) {
  std::string cmd = "jq -e '" + expr + "' " + file + " > /dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

int count_files(const std::string &dir, const std::string &prefix) {
  int n = 0;
  for (auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) n++;
  return n;
}

struct ExitCase {
  const char *mode;
  int exit_code;  // -1 when the process must end by a signal
  int signal;
  const char *check; // jq expression that must hold
  int copies;        // crash_report_* files
  int dumps;         // crash_minidump_* files
};

const char k_members[] =
    "([\"reason\",\"timestamp\",\"build\",\"os\",\"sdl\",\"modules\",\"breadcrumbs\",\"seh\",\"status\",\"cpu\","
    "\"wram\",\"recomp_stack\",\"stack_balance\",\"stack_balance_disabled\",\"unresolved_abandons\","
    "\"dispatch_log\",\"ppu_frames\",\"wram_probes\",\"dma_events\",\"trace_recent\",\"dbpb_recent\","
    "\"scoped_tripwire\",\"px_tripwire\",\"threads\"] - keys | length == 0) and .status.frame == 77 and "
    "(.timestamp | test(\"^20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z$\")) and "
    ".build.game == \"Drill \\\"Game\\\"\" and .os.platform == \"linux\" and "
    "(.sdl.linked | test(\"^2[.][0-9]+[.][0-9]+$\")) and .sdl.video_driver == \"(none)\" and (.os.cpus >= 1) and (.modules | length) >= 1 and "
    ".wram.wram_0100[0] == 66 and .wram.init_sig_7F8000[0] == 153 and .cpu.A == 4660 and "
    ".recomp_stack.frames == [\"drill \\\"inner\\\"\", \"drill_outer\"] and (.threads | length >= 1) and "
    "(.breadcrumbs.events | map(.msg) | any(test(\"caf\u00e9 bad \\\\? end\"))) and "
    "(.threads | length == 2) and (.threads | map(.name) | index(\"drill-worker\")) != null and "
    "all(.threads[]; (.frames | length) <= 24) and (.threads | map(select(.name == \"drill-worker\"))[0].rsp > 0)";

TEST(CrashReports, EveryExitPathLeavesAParsableReport) {
  const ExitCase cases[] = {
      {"quit", 0, 0, ".reason == \"atexit\" and .seh == null and (has(\"fatal\") | not)", 0, 0},
      {"fatal", 1, 0, ".reason == \"atexit\" and .fatal == \"drill fatal error\"", 1, 0},
      {"die", 1, 0, ".reason == \"atexit\" and .fatal == \"VANTORIX_CRASH_TEST=die drill\"", 1, 0},
      {"fault", -1, SIGSEGV,
       ".reason == \"seh\" and .seh.code == 11 and .seh.access == \"write\" and .seh.fault_addr == 31408 and "
       ".seh.last_recomp_func == \"drill \\\"inner\\\"\" and (.threads[0].frames | length) >= 1",
       1, 1},
      {"abort", 134, 0, ".reason == \"signal\" and .seh == null", 1, 1},
  };
  for (const ExitCase &c : cases) {
    TempTree tree;
    std::string dir = tree.root.string();
    int status = run_drill(dir, c.mode);
    ASSERT_NE(status, -1) << c.mode << " hung";
    if (c.exit_code >= 0) {
      ASSERT_TRUE(WIFEXITED(status)) << c.mode;
      EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.mode;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.mode;
      EXPECT_EQ(WTERMSIG(status), c.signal) << c.mode;
    }
    std::string report = dir + "/last_run_report.json";
    EXPECT_TRUE(jq_true(report, k_members)) << c.mode << "\n" << TempTree::read(report);
    EXPECT_TRUE(jq_true(report, c.check)) << c.mode;
    EXPECT_EQ(count_files(dir, "crash_report_"), c.copies) << c.mode;
    EXPECT_EQ(count_files(dir, "crash_minidump_"), c.dumps) << c.mode;
    EXPECT_EQ(count_files(dir, "last_run_report.json."), 0) << c.mode; // no temporary is left
    EXPECT_FALSE(std::filesystem::exists(dir + "/unsafe_calls"))
        << c.mode << ": the handler called " << TempTree::read(dir + "/unsafe_calls");
  }
}

// A pipe at the report's name (nobody ever reads it) is neither opened nor replaced: the
// report fails, the exit is the run's own.
TEST(CrashReports, AnUnwritableReportNeitherHangsNorHidesTheExit) {
  for (const char *mode : {"quit", "fault"}) {
    TempTree tree;
    std::string dir = tree.root.string();
    ASSERT_EQ(mkfifo((dir + "/last_run_report.json").c_str(), 0644), 0);
    int status = run_drill(dir, mode);
    ASSERT_NE(status, -1) << mode << " hung";
    if (strcmp(mode, "quit") == 0) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    else EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    EXPECT_TRUE(std::filesystem::is_fifo(dir + "/last_run_report.json")) << mode;
    EXPECT_EQ(count_files(dir, "last_run_report.json."), 0) << mode;
  }
}

// Links planted at the report's name and at the names a crash's copy and dump will have
// (predictable from the time) are replaced, not followed: their targets keep their bytes and
// each file that takes a link's place is a file of its own.
TEST(CrashReports, APlantedLinkAtAReportNameIsNotFollowed) {
  for (const char *mode : {"quit", "fault"}) {
    TempTree tree;
    std::string dir = tree.root.string();
    std::string target = tree.write("elsewhere.txt", "keep");
    std::vector<std::string> links = {dir + "/last_run_report.json"};
    // The stamps of the next few seconds: the drill's copy and dump take one of them.
    for (time_t t = time(nullptr), end = t + 30; t < end; t++) {
      char stamp[32];
      strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", gmtime(&t));
      links.push_back(dir + "/crash_report_" + stamp + ".json");
      links.push_back(dir + "/crash_minidump_" + stamp + ".dmp");
    }
    for (const std::string &link : links) ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
    int status = run_drill(dir, mode);
    ASSERT_NE(status, -1) << mode << " hung";
    EXPECT_EQ(TempTree::read(target), "keep") << mode;
    EXPECT_FALSE(std::filesystem::is_symlink(dir + "/last_run_report.json")) << mode;
    EXPECT_TRUE(jq_true(dir + "/last_run_report.json", k_members)) << mode;
    int replaced = 0;
    for (const std::string &link : links) replaced += !std::filesystem::is_symlink(link);
    EXPECT_EQ(replaced, strcmp(mode, "fault") == 0 ? 3 : 1) << mode; // the fault's copy and dump too
  }
}

TEST(CrashReports, AReportThatHangsIsEndedByTheWatchdog) {
  const struct {
    const char *mode;
    bool signaled;
    int code;
  } cases[] = {{"fault", true, SIGSEGV}, {"quit", false, 1}};
  for (auto c : cases) {
    TempTree tree;
    std::string dir = tree.root.string();
    tree.write("hang_report", ""); // the drill's report never finishes its flush
    int status = run_drill(dir, c.mode);
    ASSERT_NE(status, -1) << c.mode << " hung";
    if (c.signaled) EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.code) << c.mode;
    else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << c.mode;
  }
}

TEST(CrashReports, JsonTextIsEscapedAndCutOnCharacterBoundaries) {
  const struct {
    const char *in;
    size_t limit;
    const char *out;
  } cases[] = {
      {"a\"b\\c\td\ne\rf", 128, "a\\\"b\\\\c\\td\\ne\\rf"},
      {"\x01\x1f", 128, "\\u0001\\u001f"},
      {"bad\xff\xc3(", 128, "bad?" "?("},
      {"abcdef\xc3\xa9xyz", 14, "abcdef\xc3\xa9"}, {"abcdef\xc3\xa9xyz", 13, "abcdef"},
      {"abcdefg\xe2\x82\xac", 15, "abcdefg"}, // the euro sign no longer fits whole
  };
  for (auto c : cases) {
    char text[256];
    CrashText t;
    crash_text_init(&t, text, sizeof text, -1);
    crash_json_text(&t, c.in, c.limit);
    EXPECT_EQ(std::string(crash_text_cstr(&t)), c.out) << c.in;
  }
}

} // namespace
