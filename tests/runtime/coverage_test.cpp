// Tier-2 coverage: the switch and its source labels, site indexing and overflow, the journal
// rows per event type, the re-hash schedule of work-RAM routines, the manifest and journal
// read back by jq, the archive of a previous manifest, a failed replace keeping the previous
// manifest, and a journal closed by its exit handler before the exit checkpoint runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/temp_tree.h"
#include "runtime/coverage.h"
#include "runtime/coverage_files.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"

namespace {

// These variables steer the switch and the output paths. They live in the process environment, so
// one left by the shell or by an earlier test would change the next result. XDG_DATA_HOME is not
// in the list, so the test that sets it must also unset it.
const char *const k_env[] = {"VANTORIX_TIER2", "VANTORIX_TIER2_CAPTURE", "VANTORIX_TIER2_JOURNAL",
                             "VANTORIX_TIER2_MANIFEST", "VANTORIX_COVERAGE_DIR"};

void clear_env() {
  for (const char *name : k_env) unsetenv(name);
}

// With -e, jq's exit status follows the last value it prints: false and null count as failure, and
// so do an unreadable file, broken JSON or a bad expression. On a file of several JSON values only
// the last result decides, so checks over all rows slurp them with -s instead. The expression sits
// inside single quotes in the shell command and must not contain one itself.
bool jq_true(const std::string &file, const std::string &expr) {
  std::string cmd = "jq -e '" + expr + "' '" + file + "' > /dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Only text ended by a newline counts as a line: "a\nb" gives just "a". A row cut off in the
// middle of a write is therefore missing from the count.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
  return out;
}

// One row of inputs and the expected outcome. A null string leaves that variable unset. For config
// and launch, -1 means no setting was given, 0 is off and 1 is on; mod and title are plain 0 or 1.
struct SwitchCase {
  const char *what;
  const char *tier2, *capture, *journal;
  int config, mod, title, launch;
  int on;
  const char *label;
  bool warns;
};

TEST(CoverageSwitch, ResolutionFollowsItsInputsInOrder) {
  // The rows pin the precedence by setting inputs against each other: launch beats the
  // environment, the capture variable beats tier2, either beats the journal path, and that beats
  // config, which beats mod. "enable" is not an accepted word, so it warns and the decision falls
  // through to config. "yesyesye" is ignored as well, but without a warning.
  const SwitchCase cases[] = {
      {"nothing", nullptr, nullptr, nullptr, -1, 0, 0, -1, 0, "default", false},
      {"config", nullptr, nullptr, nullptr, 1, 1, 0, -1, 1, "config", false},
      {"config off beats mod", nullptr, nullptr, nullptr, 0, 1, 0, -1, 0, "config", false},
      {"mod", nullptr, nullptr, nullptr, -1, 1, 0, -1, 1, "mod", false},
      {"title default", nullptr, nullptr, nullptr, -1, 0, 1, -1, 1, "default", false},
      {"Yes", "Yes", nullptr, nullptr, 0, 0, 0, -1, 1, "environment", false},
      {"capture beats tier2", "on", "OFF", nullptr, 1, 0, 0, -1, 0, "environment", false},
      {"enable", "enable", nullptr, nullptr, 1, 0, 0, -1, 1, "config", true},
      {"eight chars", "yesyesye", nullptr, nullptr, -1, 0, 0, -1, 0, "default", false},
      {"journal 0", nullptr, nullptr, "0", -1, 0, 0, -1, 0, "default", false},
      {"journal path", nullptr, nullptr, "/tmp/x.jsonl", 0, 0, 0, -1, 1, "journal environment", false},
      {"environment skips journal", "no", nullptr, "/tmp/x.jsonl", -1, 0, 0, -1, 0, "environment", false},
      {"launch off", nullptr, "on", nullptr, 1, 1, 1, 0, 0, "launch", false},
      {"launch on", nullptr, "off", nullptr, -1, 0, 0, 1, 1, "launch", false},
  };
  for (const SwitchCase &c : cases) {
    // Without this, a variable set for one case would still decide the next, since a null field
    // only skips the setenv.
    clear_env();
    if (c.tier2) setenv("VANTORIX_TIER2", c.tier2, 1);
    if (c.capture) setenv("VANTORIX_TIER2_CAPTURE", c.capture, 1);
    if (c.journal) setenv("VANTORIX_TIER2_JOURNAL", c.journal, 1);
    coverage_set_mod_enabled(c.mod);
    coverage_set_descriptor_default(c.title);
    // The capture encloses the configure call alone, so the warning can only come from resolving
    // this case. It has to be fetched before the next round starts another capture.
    testing::internal::CaptureStderr();
    coverage_configure(0, c.config, c.launch);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(coverage_enabled(), c.on) << c.what;
    EXPECT_STREQ(coverage_source_label(), c.label) << c.what;
    // Compares two booleans, so an unexpected warning fails just as a missing one does.
    EXPECT_EQ(err.find("[coverage] invalid boolean") != std::string::npos, c.warns) << c.what << ": " << err;
  }
  // The mod and title inputs are process-wide, so they go back to 0 before the switch is resolved
  // once more for the tests that follow.
  clear_env();
  coverage_set_mod_enabled(0);
  coverage_set_descriptor_default(0);
  coverage_configure(0, -1, -1);
}

int g_flushes;
void count_flush() { g_flushes++; }

TEST(CoverageSwitch, TurningOffCallsTheFlushHook) {
  clear_env();
  coverage_set_flush_hook(count_flush);
  coverage_configure(0, -1, 1);
  // Zeroed after the capture is switched on, so that only the step from on to off is counted. The
  // second switch-off below changes nothing and must not call the hook again.
  g_flushes = 0;
  coverage_configure(0, -1, 0);
  EXPECT_EQ(g_flushes, 1);
  coverage_configure(0, -1, 0);
  EXPECT_EQ(g_flushes, 1);
  coverage_set_flush_hook(nullptr);
  coverage_configure(0, -1, -1);
}


// Gives each test an enabled capture with a fresh session that writes below a temporary folder.
// The recorder's state is global, so SetUp must clear what earlier tests left and TearDown must
// undo what this one did.
struct CoverageSession : ::testing::Test {
  TempTree tree;
  void SetUp() override {
    clear_env();
    // A machine started by an earlier test leaves its title, its reason provider and its
    // flush hook behind: these sessions run with none.
    snes_set_title_hooks(nullptr);
    coverage_set_reason_provider(nullptr);
    coverage_set_flush_hook(nullptr);
    // Set before the session begins, because a session picks up its paths from the environment
    // when it starts. Tests that change a path variable therefore begin a second session.
    setenv("VANTORIX_COVERAGE_DIR", tree.path("cov").c_str(), 1);
    g_cpu_state.wram = nullptr;
    coverage_configure(0, -1, 1);
    // Ends any session still open, so that the counts and site numbers checked below belong to the
    // one begun next.
    coverage_end_session();
    coverage_begin_session("ab12", "main", "", "lorom");
  }
  void TearDown() override {
    coverage_end_session();
    coverage_configure(0, -1, 0);
    // Begun while the capture is off, this replaces the test's identity with an empty one.
    coverage_begin_session("", "", "", "unknown");
    clear_env();
    coverage_configure(0, -1, -1);
  }
  // Fetches the table again on each call and returns null when site n has not been recorded. Sites
  // are numbered in order of first appearance, so a non-null site(1) also proves that site(0)
  // exists.
  static const CoverageSite *site(int32_t n) {
    int32_t count = 0;
    const CoverageSite *s = coverage_sites(&count);
    return n < count ? &s[n] : nullptr;
  }
};

// Caller, target, mode bits and kind together identify a site. The 1000 observed and 2 bail events
// share site 0 and give two journal rows, one per event type; the completed event has other mode
// bits, so it opens site 1 and adds the third row.
TEST_F(CoverageSession, EventsCountPerTypeAndJournalOncePerType) {
  for (int i = 0; i < 1000; i++) coverage_record_site(0x008010, 0x009000, 0x3, COV_CALL_GAP, COV_EVENT_OBSERVED);
  coverage_record_site(0x008010, 0x009000, 0x3, COV_CALL_GAP, COV_EVENT_BAIL);
  coverage_record_site(0x008010, 0x009000, 0x3, COV_CALL_GAP, COV_EVENT_BAIL);
  coverage_record_site(0x008010, 0x009000, 0x1, COV_CALL_GAP, COV_EVENT_COMPLETED); // another mode: another site
  ASSERT_NE(site(1), nullptr);
  EXPECT_EQ(site(0)->observed_hits, 1000u);
  EXPECT_EQ(site(0)->bail_hits, 2u);
  EXPECT_STREQ(site(0)->fallback_reason, "exact_entry_unavailable");
  EXPECT_EQ(site(1)->completed_hits, 1u);
  EXPECT_EQ(coverage_site_lookup(0x008010, 0x009000, 0x3, COV_CALL_GAP, 0), 0);
  // Rows may still be buffered, so the journal is flushed before the file is read.
  coverage_flush_journal();
  std::string journal = coverage_journal_path();
  std::vector<std::string> rows = lines_of(TempTree::read(journal));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(jq_true(journal, ".schema == \"vantorix tier2 discovery v2\" and .identity.rom_sha256 == \"ab12\" and "
                               "(.row.site_kind == \"call_gap\")"));
  // Slurps all rows to check their order as well: observed and bail at mode 3 (M1X1), then
  // completed at mode 1 (M0X1). Bit 1 is M and bit 0 is X.
  std::string cmd = "jq -s -e 'map(.row.entry_mx) == [\"M1X1\",\"M1X1\",\"M0X1\"]' '" + journal + "' > /dev/null";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(CoverageSession, The65537thSiteIsRefusedAndEarlierOnesKeepCounting) {
  // The parent folder does not exist, so the journal cannot be opened. Sites must still be counted
  // in memory, while the failure shows in coverage_failed and the failure counter.
  setenv("VANTORIX_TIER2_JOURNAL", tree.path("no/such/dir/j.jsonl").c_str(), 1);
  coverage_begin_session("ab12", "main", "", "lorom"); // takes the unopenable journal path
  testing::internal::CaptureStderr();
  // Each caller address is different, so every call takes a new slot until the table is exactly
  // full, with nothing overflowed yet.
  for (uint32_t i = 0; i < COVERAGE_MAX_SITES; i++) coverage_record_site(0x018000 + i, 0x020000, 0, COV_GOTO_GAP, COV_EVENT_OBSERVED);
  CoverageCounters c;
  coverage_counters(&c);
  EXPECT_EQ(c.distinct_sites, COVERAGE_MAX_SITES);
  EXPECT_EQ(c.overflowed_tuples, 0u);
  // A new tuple on a full table is refused and counted as overflowed. The next call repeats the
  // first tuple, which needs no slot, so its hits go from 1 to 2.
  coverage_record_site(0x7F0000, 0x020000, 0, COV_GOTO_GAP, COV_EVENT_OBSERVED);
  coverage_record_site(0x018000, 0x020000, 0, COV_GOTO_GAP, COV_EVENT_OBSERVED);
  testing::internal::GetCapturedStderr();
  coverage_counters(&c);
  EXPECT_EQ(c.overflowed_tuples, 1u);
  EXPECT_EQ(c.distinct_sites, COVERAGE_MAX_SITES);
  EXPECT_EQ(site(0)->observed_hits, 2u);
  EXPECT_EQ(coverage_site_lookup(0x7F0000, 0x020000, 0, COV_GOTO_GAP, 0), -1);
  EXPECT_TRUE(coverage_failed());
  EXPECT_GE(coverage_journal_failures(), 1u);
}

TEST_F(CoverageSession, WorkRamRoutinesAreRehashedOnTheirSchedule) {
  // One routine rewritten after its first call, one rewritten after its 64th.
  g_ram[0x2000] = 0xA9;
  // Bank 7E maps straight to g_ram, so target 0x7E3000 is g_ram[0x3000].
  g_ram[0x3000] = 0xA2;
  coverage_record_site(0x008000, 0x7E2000, 0, COV_CALL_GAP, COV_EVENT_OBSERVED);
  g_ram[0x2001] = 0x55;
  coverage_record_site(0x008000, 0x7E2000, 0, COV_CALL_GAP, COV_EVENT_OBSERVED);
  // Hits 1 to 64 all see the same bytes. The change comes after the 64th, and the next loop adds
  // 192 hits, up to 256, without noticing it.
  for (int i = 0; i < 64; i++) coverage_record_site(0x008100, 0x7E3000, 0, COV_CALL_GAP, COV_EVENT_OBSERVED);
  g_ram[0x3001] = 0x66;
  for (int i = 64; i < 256; i++) coverage_record_site(0x008100, 0x7E3000, 0, COV_CALL_GAP, COV_EVENT_OBSERVED);
  int32_t count = 0;
  const CoverageRamRoutine *r = coverage_ram_routines(&count);
  ASSERT_EQ(count, 2);
  EXPECT_TRUE(r[0].nondeterministic);
  EXPECT_EQ(r[0].bytes[0], 0xA9);
  EXPECT_EQ(r[0].first_caller, 0x008000u);
  EXPECT_FALSE(r[1].nondeterministic); // hits 65-256 were not re-hashed
  // This is hit 257, the first after 256 were counted, and it hashes the bytes again. The pointer
  // r was fetched before this call, so the check relies on the table staying in place.
  coverage_record_site(0x008100, 0x7E3000, 0, COV_CALL_GAP, COV_EVENT_OBSERVED);
  EXPECT_TRUE(r[1].nondeterministic); // caught when 256 hits had been counted
  EXPECT_EQ(r[1].hits, 257u);
}

TEST_F(CoverageSession, ManifestAndJournalReadBackWithJq) {
  // The quote would break the JSON string if copied as it is; the manifest is expected to hold
  // gen_1.
  coverage_set_generation_digest("gen\"1");
  coverage_record_site(0x008000, 0x7E2000, 0x7, COV_INDIRECT_GOTO, COV_EVENT_OBSERVED);
  coverage_record_site(0x008000, 0x7E2000, 0x7, COV_INDIRECT_GOTO, COV_EVENT_YIELDED);
  // Kind 9 is passed as a bare number, and the manifest is expected to name it indirect_dispatch.
  coverage_record_site(0x00C000, 0x01D000, 0x2, 9, COV_EVENT_COMPLETED);
  // The two CPU records share a key and merge into one row of 6 + 8 = 14 guest cycles. The third
  // record is for another processor and makes the second row.
  coverage_record_cost_cpu(0x008000, 3, 0, 6);
  coverage_record_cost_cpu(0x008000, 3, 0, 8);
  coverage_record_cost(1, 0x008000, 3, 0, 4);
  // The engine labels every export with the title's name (the journal rows were, too).
  std::string manifest = coverage_manifest_path(snes_title_name());
  coverage_checkpoint(snes_title_name());
  EXPECT_EQ(manifest.rfind(tree.path("cov/unknown/unknown_"), 0), 0u) << manifest;
  // Mode 7 has bit 2 set as well, which is reported as emulation 1 beside M1X1. The routine's 512
  // captured bytes are written as hex, two digits each, hence the length of 1024.
  EXPECT_TRUE(jq_true(manifest,
                      ".schema == \"vantorix tier2 coverage v2\" and .checkpoint_complete and .rom_title == "
                      "\"unknown\" and .identity.mapper == \"lorom\" and .identity.generation_digest == \"gen_1\" "
                      "and .identity.module_id == \"main\" and (.identity.build_digest | length) == 64 and "
                      ".distinct_sites == 2 and (.discoveries | length) == 2 and "
                      ".discoveries[0].yielded_hits == 1 and .discoveries[0].entry_mx == \"M1X1\" and "
                      ".discoveries[0].emulation == 1 and .discoveries[1].site_kind == \"indirect_dispatch\" and "
                      "(.ram_routines | length) == 1 and .ram_routines[0].likely_len == 512 and "
                      "(.ram_routines[0].bytes | length) == 1024 and .ram_routines[0].terminated == false and "
                      "(.costs | length) == 2 and (.costs | map(.interpreted_instructions) | add) == 3 and "
                      "(.costs | map(select(.processor == \"snes_cpu\"))[0].guest_cycles) == 14"))
      << TempTree::read(manifest);
  // Drops the five characters of ".json": the journal lies beside the manifest under the same
  // stem. It holds three rows, two for the first site's event types and one for the second site;
  // costs add none.
  std::string journal = manifest.substr(0, manifest.size() - 5) + ".jsonl";
  std::string rows = TempTree::read(journal);
  EXPECT_EQ(lines_of(rows).size(), 3u);
  std::string cmd = "jq -e -s 'length == 3 and all(.[]; .schema == \"vantorix tier2 discovery v2\" and has(\"row\"))' '" +
                    journal + "' > /dev/null";
  EXPECT_EQ(system(cmd.c_str()), 0) << rows;
  EXPECT_FALSE(std::filesystem::exists(manifest + ".tmp"));
}

TEST_F(CoverageSession, FixedManifestIsArchivedAndAFailedReplaceKeepsIt) {
  std::string fixed = tree.path("fixed.json");
  setenv("VANTORIX_TIER2_MANIFEST", fixed.c_str(), 1);
  // Begins again so that the session takes up the fixed manifest path, which SetUp's session
  // started without.
  coverage_begin_session("ab12", "main", "", "lorom");
  coverage_record_site(0x008000, 0x009000, 0, COV_CALL_GAP, COV_EVENT_OBSERVED);
  coverage_checkpoint(snes_title_name());
  ASSERT_TRUE(jq_true(fixed, ".distinct_sites == 1"));
  EXPECT_EQ(std::string(coverage_journal_path()), tree.path("fixed.jsonl"));

  // A link planted at the temporary name is neither written through nor published.
  std::string victim = tree.write("victim.json", "precious");
  ASSERT_EQ(symlink(victim.c_str(), (fixed + ".tmp").c_str()), 0);
  // A second site makes the new manifest differ from the first, so the count of 2 below proves
  // that a replacement was really published.
  coverage_record_site(0x008002, 0x009000, 0, COV_CALL_GAP, COV_EVENT_OBSERVED);
  coverage_checkpoint(snes_title_name());
  EXPECT_EQ(TempTree::read(victim), "precious");
  // symlink_status does not follow links, so a link renamed into place would fail here even if it
  // led to a regular file.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(fixed)));
  EXPECT_TRUE(jq_true(fixed, ".distinct_sites == 2"));

  // A checkpoint whose temporary file cannot be written leaves the previous export: the
  // journal is flushed first, then no file may grow past 256 bytes (room for the captured
  // message, far less than a manifest).
  std::string before = TempTree::read(fixed);
  // Adds a third site that the failed checkpoint would have exported. Without it, an unchanged
  // file would prove nothing.
  coverage_record_site(0x008004, 0x009000, 0, COV_CALL_GAP, COV_EVENT_OBSERVED);
  coverage_flush_journal();
  struct rlimit saved_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  struct rlimit small_limit = saved_limit;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
  // afterwards.
  small_limit.rlim_cur = 256;
  // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error that the checkpoint can handle. The limit is lifted again before the
  // old signal handling returns.
  sighandler_t saved_signal = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small_limit), 0);
  testing::internal::CaptureStderr();
  coverage_checkpoint(snes_title_name());
  setrlimit(RLIMIT_FSIZE, &saved_limit);
  signal(SIGXFSZ, saved_signal);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[coverage] checkpoint failed; previous export retained"),
            std::string::npos);
  EXPECT_EQ(TempTree::read(fixed), before);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(fixed + ".tmp")));

  // A new session moves the previous manifest aside and takes the fixed path again.
  coverage_end_session();
  coverage_begin_session("cd34", "main", "", "hirom");
  int archives = 0;
  for (auto &e : std::filesystem::directory_iterator(tree.root)) {
    std::string name = e.path().filename().string();
    // ".previous.json" has 14 characters, and the length test keeps the substr start from wrapping
    // below zero.
    if (name.rfind("fixed.json.unknown_", 0) == 0 && name.size() > 14 && name.substr(name.size() - 14) == ".previous.json")
      archives++;
  }
  EXPECT_EQ(archives, 1);
  EXPECT_FALSE(std::filesystem::exists(fixed));
  coverage_record_site(0x008000, 0x009000, 0, COV_CALL_GAP, COV_EVENT_OBSERVED);
  coverage_checkpoint(snes_title_name());
  // A count of 1 beside the new hash shows that the new session did not inherit the earlier sites.
  EXPECT_TRUE(jq_true(fixed, ".identity.rom_sha256 == \"cd34\" and .distinct_sites == 1"));
}

TEST_F(CoverageSession, DefaultFolderIsUnderTheDataHome) {
  // SetUp's folder variable would otherwise decide the path, and the data home would not be
  // consulted.
  unsetenv("VANTORIX_COVERAGE_DIR");
  setenv("XDG_DATA_HOME", tree.path("data").c_str(), 1);
  coverage_begin_session("ab12", "main", "", "lorom");
  std::string manifest = coverage_manifest_path(snes_title_name());
  EXPECT_EQ(manifest.rfind(tree.path("data/vantorix-coverage/unknown/unknown_"), 0), 0u) << manifest;
  EXPECT_EQ(std::string(coverage_journal_path()), manifest.substr(0, manifest.size() - 5) + ".jsonl");
  EXPECT_TRUE(std::filesystem::is_directory(tree.path("data/vantorix-coverage/unknown")));
  unsetenv("XDG_DATA_HOME");
}

// The capture counts every instruction run, which the poll-loop fast-forward would skip: its
// line says that the fast-forward is off while it records.
TEST_F(CoverageSession, ItsLineSaysThePollLoopFastForwardIsOff) {
  // Started before the session begins, because the line is printed while it is being set up.
  testing::internal::CaptureStderr();
  coverage_begin_session("ab12", "main", "", "lorom");
  std::string manifest = coverage_manifest_path(snes_title_name());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[coverage] enabled ("), std::string::npos) << err;
  // Matches the rest of the line up to its newline, so the path shown must be exactly the one the
  // manifest call returns.
  EXPECT_NE(err.find("; export: " + manifest + "; the poll-loop fast-forward is off while it records\n"),
            std::string::npos)
      << err;
}

void exit_checkpoint() { coverage_checkpoint(snes_title_name()); }

// Exit handlers run in reverse order of registration, so the journal is closed first and the
// checkpoint runs after it. The manifest must still be complete, and the journal must keep just
// its two rows, observed and bail. The threadsafe style starts the test program again for the
// child, so the code before EXPECT_EXIT runs in both processes; fixed file names let the parent
// find what the child wrote.
TEST(CoverageExit, JournalClosedAtExitIsNotWrittenByTheLaterCheckpoint) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string manifest = VX_BIN_DIR "/../coverage_exit.json";
  std::string journal = VX_BIN_DIR "/../coverage_exit.jsonl";
  // Files left by an earlier run could otherwise satisfy the checks or add rows to the count.
  remove(manifest.c_str());
  remove(journal.c_str());
  EXPECT_EXIT(
      {
        clear_env();
        setenv("VANTORIX_TIER2_MANIFEST", manifest.c_str(), 1);
        coverage_configure(0, -1, 1);
        coverage_begin_session("ab12", "main", "", "lorom");
        atexit(exit_checkpoint); // registered before the journal's own exit handler, as at start-up
        coverage_record_site(0x008000, 0x009000, 0, COV_CALL_GAP, COV_EVENT_OBSERVED);
        coverage_record_site(0x008000, 0x009000, 0, COV_CALL_GAP, COV_EVENT_BAIL);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(jq_true(manifest, ".checkpoint_complete and .discoveries[0].bail_hits == 1"));
  std::string cmd = "jq -e -s 'length == 2' '" + journal + "' > /dev/null";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

} // namespace
