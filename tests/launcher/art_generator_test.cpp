// The artwork generator's state machine against a fake process layer whose children "run"
// by writing the files a real run would: the child runs in order with their arguments and
// environment, the markers, skipped upscales, failures, the deadline, and a cancel that
// ends a real child at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/temp_tree.h"
#include "launcher/art_compose.h"
#include "launcher/art_generator.h"

namespace {

namespace fs = std::filesystem;

struct Spawned {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
  std::string cwd;
};

// The fake process layer: every child records how it was started, then acts (writes its
// files) through the test's hook, and runs until the test ends it.
struct FakeChildren {
  std::vector<Spawned> spawned;
  std::vector<int> killed;
  std::map<int, bool> alive;
  bool refuse = false;
  std::function<void(const Spawned &)> act;
};
FakeChildren *g_fake;

int fake_spawn(const char *path, char *const argv[], char *const envp[], const char *cwd) {
  if (g_fake->refuse) return -1;
  Spawned s;
  for (int i = 0; argv[i]; i++) s.argv.push_back(argv[i]);
  for (int i = 0; envp[i]; i++) {
    std::string e = envp[i];
    s.env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
  }
  s.cwd = cwd ? cwd : "";
  EXPECT_EQ(s.argv[0], path);
  g_fake->spawned.push_back(s);
  if (g_fake->act) g_fake->act(s);
  int pid = 1000 + (int)g_fake->spawned.size();
  g_fake->alive[pid] = true;
  return pid;
}
int fake_running(int pid) { return g_fake->alive[pid] ? 1 : 0; }
void fake_kill(int pid) {
  g_fake->killed.push_back(pid);
  g_fake->alive[pid] = false;
}
const ArtChildOps k_fake_ops = {fake_spawn, fake_running, fake_kill};

void picture(const std::string &path, int w, int h, uint8_t r = 200, uint8_t g = 40, uint8_t b = 200) {
  std::vector<uint8_t> rgba((size_t)w * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = 255;
  ASSERT_TRUE(art_save_bmp_rgba(path, w, h, rgba.data()));
}

const std::string k_sha(64, 'a'), k_other(64, 'b');

// The two input scripts, line by line, as the child runs must play them.
const std::vector<std::string> k_capture_lines = {
    "turbo on",  "wait 840",      "dump title", "wait 400",  "press start 3", "wait 120",  "press b 3",  "wait 120",
    "dump logo", "press b 3",     "wait 120",   "dump h1",   "press b 3",     "wait 150",  "dump h2",    "press b 3",
    "wait 150",  "dump h3",       "press b 3",  "wait 150",  "dump h4",       "quit"};
const std::vector<std::string> k_race_lines = {
    "turbo on",         "wait 300",                                               //
    "press start 3",    "wait 150",   "press b 3",       "wait 150",              // pairs 1-2
    "press start 3",    "wait 150",   "press b 3",       "wait 150",              // 3-4
    "press start 3",    "wait 150",   "press b 3",       "wait 150",              // 5-6
    "press start 3",    "wait 150",   "press b 3",       "wait 150",              // 7-8
    "press start 3",    "wait 150",   "press b 3",       "wait 150",              // 9-10
    "press start 3",    "wait 150",   "press b 3",       "wait 150",              // 11-12
    "press start 3",    "wait 150",   "press b 3",       "wait 150",              // 13-14
    "press start 3",    "wait 150",                                               // 15
    "press b+right 30", "press b 20", "press b+left 20", "press b 20", "wait 400", "quit"};

// The lines of a script that ends each line with a line feed and has nothing after the last;
// a carriage return or a missing last line feed shows as a line of its own.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    lines.push_back(text.substr(start, lf - start));
  if (start < text.size()) lines.push_back("(no line feed) " + text.substr(start));
  return lines;
}

class ArtGeneratorTest : public testing::Test {
protected:
  TempTree tree;
  FakeChildren fake;
  ArtGenerator g;
  std::string base, rom, art, work;

  void SetUp() override {
    g_fake = &fake;
    g.ops = &k_fake_ops;
    art_exe_override("/opt/karvelo/karvelo");
    base = tree.root.string() + "/";
    rom = tree.write("rom/juego.sfc", "rom");
    art = base + "assets/launcher/";
    work = art + "work/";
  }
  void TearDown() override { art_exe_override(""); }
  // Ends the running child as if it had exited.
  void end_child() {
    ASSERT_TRUE(g.child);
    fake.alive[g.child] = false;
  }
  std::string read(const std::string &path) { return TempTree::read(path); }
  std::string shader_spec(size_t index) { return fake.spawned.at(index).env["KVLO_SHADER_TEST"]; }
};

TEST_F(ArtGeneratorTest, AWholeRunRunsItsChildrenInOrderAndRecordsTheRom) {
  fake.act = [&](const Spawned &s) {
    std::string dir = s.env.count("VANTORIX_DUMP_DIR") ? s.env.at("VANTORIX_DUMP_DIR") : "";
    if (s.argv.size() > 5 && s.argv[5] == work + "capture.txt") {
      for (const char *name : {"title", "logo", "h1", "h2", "h3", "h4"}) picture(dir + name + ".fb.bmp", 256, 224);
    } else if (s.argv.size() > 5 && s.argv[5] == work + "race.txt") {
      picture(work + "fd/frame_002892.bmp", 300, 224);
      picture(work + "fd/frame_002876.bmp", 256, 224);
    } else if (s.env.count("KVLO_SHADER_TEST")) {
      std::string spec = s.env.at("KVLO_SHADER_TEST");
      std::string output = spec.substr(0, spec.rfind('|'));
      output = output.substr(0, output.rfind('|'));
      output = output.substr(output.rfind('|') + 1);
      if (output == work + "race_hd.bmp") picture(output, 896, 672);
    }
  };
  ASSERT_TRUE(art_start(g, base, rom, k_sha));
  EXPECT_EQ(g.state, 1u);
  EXPECT_FLOAT_EQ(art_progress(g), 0.02f);
  EXPECT_EQ(read(work + "child.ini"), "[Sound]\nEnableAudio = 0\n[Graphics]\nFullscreen = 0\nDisplayAspect = 4:3\n");
  EXPECT_EQ(lines_of(read(work + "capture.txt")), k_capture_lines);
  EXPECT_EQ(lines_of(read(work + "race.txt")), k_race_lines);
  EXPECT_EQ(read(work + "capture.txt").size(), 203u);
  EXPECT_EQ(read(work + "race.txt").size(), 404u);

  ASSERT_EQ(fake.spawned.size(), 1u);
  const Spawned &capture = fake.spawned[0];
  EXPECT_EQ(capture.argv, (std::vector<std::string>{"/opt/karvelo/karvelo", "--config", work + "child.ini",
                                                    "--no-launcher", "--script", work + "capture.txt", rom}));
  EXPECT_EQ(capture.env.at("VANTORIX_DUMP_DIR"), work);
  EXPECT_EQ(capture.env.at("VANTORIX_NO_SAVES"), "1");
  EXPECT_EQ(capture.env.at("VANTORIX_HIDDEN_WINDOW"), "1"); // unseen: no window, no message box
  EXPECT_EQ(capture.env.at("VANTORIX_NO_DIALOGS"), "1");
  EXPECT_EQ(capture.env.at("PATH"), getenv("PATH")); // the launcher's own environment goes on
  EXPECT_EQ(capture.cwd, work);

  EXPECT_TRUE(art_step(g)); // still running: nothing new
  EXPECT_EQ(fake.spawned.size(), 1u);
  end_child();
  ASSERT_TRUE(art_step(g));
  EXPECT_EQ(g.state, 2u);
  const Spawned &race_run = fake.spawned.at(1);
  EXPECT_EQ(race_run.argv,
            (std::vector<std::string>{"/opt/karvelo/karvelo", "--config", work + "child.ini", "--no-launcher",
                                      "--script", work + "race.txt", "--framedump", work + "fd", rom}));
  EXPECT_EQ(race_run.env.at("VANTORIX_FRAMEDUMP_PIXELS"), "1");
  EXPECT_EQ(race_run.env.at("VANTORIX_FRAMEDUMP_START"), "2860");
  EXPECT_EQ(race_run.env.at("VANTORIX_FRAMEDUMP_END"), "2960");
  EXPECT_EQ(race_run.env.at("VANTORIX_DUMP_DIR"), work);
  EXPECT_EQ(race_run.cwd, work);

  std::string preset = base + "assets/shaders/kvlo-suavizada.glslp|";
  const char *wanted[] = {"logo.fb.bmp|", "title.fb.bmp|", "fd/frame_002876.bmp|"};
  const char *outputs[] = {"logo_hd.bmp|1194|896", "poster_hd.bmp|1194|896", "race_hd.bmp|896|672"};
  for (int i = 0; i < 3; i++) {
    end_child();
    ASSERT_TRUE(art_step(g));
    EXPECT_EQ(g.state, 3u + i);
    ASSERT_EQ(fake.spawned.size(), 3u + i);
    EXPECT_EQ(fake.spawned.back().argv, std::vector<std::string>{"/opt/karvelo/karvelo"});
    EXPECT_EQ(shader_spec(2 + i), preset + work + wanted[i] + work + outputs[i]);
    EXPECT_EQ(fake.spawned.back().cwd, work);
  }
  end_child();
  EXPECT_FALSE(art_step(g)); // the compose step ends the run in the same call
  EXPECT_EQ(g.state, 7u);
  EXPECT_TRUE(g.succeeded);
  EXPECT_FLOAT_EQ(art_progress(g), 1.0f);
  EXPECT_EQ(read(art + "source.txt"), k_sha);
  EXPECT_FALSE(fs::exists(art + "failed.txt"));
  EXPECT_TRUE(fs::exists(art + "race.bmp"));
  EXPECT_FALSE(fs::exists(work));

  // Done for this ROM: a new start does nothing.
  EXPECT_FALSE(art_start(g, base, rom, k_sha));
  EXPECT_EQ(g.state, 7u);
  EXPECT_EQ(fake.spawned.size(), 5u);
}

// Without the capture pictures the upscales that need them are skipped in the same call; a
// race frame 400 wide is upscaled to 1400 x 672; with no frame either, that call composes.
TEST_F(ArtGeneratorTest, MissingDumpsSkipTheirUpscales) {
  for (bool frame : {true, false}) {
    SCOPED_TRACE(frame);
    fake.spawned.clear();
    fs::remove_all(art);
    fake.act = [&](const Spawned &s) {
      if (frame && s.argv.size() > 5 && s.argv[5] == work + "race.txt") picture(work + "fd/frame_002960.bmp", 400, 224);
    };
    ASSERT_TRUE(art_start(g, base, rom, k_sha));
    end_child();
    ASSERT_TRUE(art_step(g));
    end_child();
    EXPECT_EQ(art_step(g), frame);
    if (frame) {
      EXPECT_EQ(g.state, 5u);
      ASSERT_EQ(fake.spawned.size(), 3u);
      EXPECT_EQ(shader_spec(2), base + "assets/shaders/kvlo-suavizada.glslp|" + work + "fd/frame_002960.bmp|" + work +
                                    "race_hd.bmp|1400|672");
      end_child();
      EXPECT_FALSE(art_step(g));
    }
    EXPECT_EQ(g.state, 7u);
    EXPECT_FALSE(g.succeeded);
    EXPECT_EQ(read(art + "failed.txt"), k_sha);
    EXPECT_FALSE(fs::exists(art + "source.txt"));
  }
}

TEST_F(ArtGeneratorTest, AGameRunThatCannotStartEndsInFailure) {
  fake.refuse = true;
  EXPECT_FALSE(art_start(g, base, rom, k_sha));
  EXPECT_EQ(g.state, 7u);
  EXPECT_EQ(read(art + "failed.txt"), k_sha);
  EXPECT_TRUE(fs::exists(work + "capture.txt")); // the scratch files stay
  fake.refuse = false;
  EXPECT_FALSE(art_start(g, base, rom, k_sha)); // not tried again
  EXPECT_TRUE(fake.spawned.empty());
  EXPECT_TRUE(art_start(g, base, rom, k_other)); // another ROM is
  EXPECT_EQ(fake.spawned.size(), 1u);
}

TEST_F(ArtGeneratorTest, MarkersMatchTheirRomWithoutTrailingLineEndsAndSpaces) {
  struct Case {
    const char *file, *tail;
    bool upper, starts;
  } cases[] = {
      {"source.txt", "", false, false},    {"failed.txt", "\r\n", false, false}, {"source.txt", "\n", false, false},
      {"failed.txt", "   ", false, false}, {"source.txt", "\t", false, true},    {"source.txt", "", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " [" << c.tail << "]" << c.upper);
    fs::remove_all(art);
    g = ArtGenerator();
    g.ops = &k_fake_ops;
    std::string key = c.upper ? std::string(64, 'A') : k_sha;
    tree.write("assets/launcher/" + std::string(c.file), key + c.tail);
    EXPECT_EQ(art_start(g, base, rom, k_sha), c.starts);
    EXPECT_EQ(g.state, c.starts ? 1u : 0u);
    art_cancel(g);
  }
  // An empty key equals the empty text of missing markers: nothing starts.
  fs::remove_all(art);
  EXPECT_FALSE(art_start(g, base, rom, ""));
  EXPECT_EQ(g.state, 0u);
}

TEST_F(ArtGeneratorTest, AStartDuringARunLeavesItAlone) {
  ASSERT_TRUE(art_start(g, base, rom, k_sha));
  EXPECT_FALSE(art_start(g, base, tree.write("other.sfc", "x"), k_other));
  EXPECT_EQ(g.rom_sha256, k_sha);
  EXPECT_EQ(g.state, 1u);
  EXPECT_EQ(fake.spawned.size(), 1u);
}

// A new run starts from an empty work folder; one that cannot be written starts nothing
// and records nothing, so a later start tries again.
TEST_F(ArtGeneratorTest, ARunStartsFromAnEmptyWorkFolder) {
  tree.write("assets/launcher/work/h1.fb.bmp", "stale dump");
  tree.write("assets/launcher/work/fd/frame_002860.bmp", "stale frame");
  ASSERT_TRUE(art_start(g, base, rom, k_sha));
  EXPECT_FALSE(fs::exists(work + "h1.fb.bmp"));
  EXPECT_FALSE(fs::exists(work + "fd/frame_002860.bmp"));
  EXPECT_TRUE(fs::is_directory(work + "fd"));
  art_cancel(g);

  fs::remove_all(art);
  tree.write("assets/launcher", "a file where the folder goes");
  size_t spawned = fake.spawned.size();
  EXPECT_FALSE(art_start(g, base, rom, k_other));
  EXPECT_EQ(g.state, 0u);
  EXPECT_EQ(fake.spawned.size(), spawned);
  EXPECT_EQ(read(art.substr(0, art.size() - 1)), "a file where the folder goes");
}

TEST_F(ArtGeneratorTest, AChildPastItsDeadlineIsKilledAndTheRunGoesOn) {
  g.child_deadline_ms = 0;
  ASSERT_TRUE(art_start(g, base, rom, k_sha));
  int capture = g.child;
  EXPECT_TRUE(art_step(g));
  EXPECT_EQ(fake.killed, std::vector<int>{capture});
  EXPECT_EQ(g.state, 2u);
}

TEST_F(ArtGeneratorTest, CancelStopsTheChildAndWritesNothing) {
  ASSERT_TRUE(art_start(g, base, rom, k_sha));
  end_child();
  ASSERT_TRUE(art_step(g));
  int race = g.child;
  art_cancel(g);
  EXPECT_EQ(fake.killed, std::vector<int>{race});
  EXPECT_EQ(g.state, 0u);
  EXPECT_EQ(g.child, 0);
  EXPECT_FLOAT_EQ(art_progress(g), 0.0f);
  EXPECT_FALSE(art_step(g));
  EXPECT_FALSE(fs::exists(art + "failed.txt"));
  EXPECT_FALSE(fs::exists(art + "source.txt"));
  EXPECT_TRUE(fs::exists(work + "race.txt"));
}

// A real child, started through the platform: it runs in the work folder with the saves
// switch set, and a cancel ends it at once.
TEST(ArtGeneratorChild, CancelEndsARealChildQuickly) {
  TempTree tree;
  std::string script = tree.write("slow.sh", "#!/bin/sh\n"
                                             "pwd > \"$VANTORIX_DUMP_DIR/where.txt\"\n"
                                             "echo \"$VANTORIX_NO_SAVES\" >> \"$VANTORIX_DUMP_DIR/where.txt\"\n"
                                             "exec sleep 60\n");
  chmod(script.c_str(), 0755);
  art_exe_override(script);
  ArtGenerator g;
  std::string base = tree.root.string() + "/";
  bool started = art_start(g, base, tree.write("game.sfc", "rom"), k_sha);
  art_exe_override("");
  ASSERT_TRUE(started);
  int pid = g.child;
  ASSERT_GT(pid, 0);
  std::string where = base + "assets/launcher/work/where.txt";
  for (int i = 0; i < 500 && TempTree::read(where).find('\n', TempTree::read(where).find('\n') + 1) == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(TempTree::read(where), base + "assets/launcher/work\n1\n");
  EXPECT_TRUE(art_step(g));
  auto t0 = std::chrono::steady_clock::now();
  art_cancel(g);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(seconds, 2.0);
  EXPECT_EQ(g.state, 0u);
  EXPECT_NE(kill(pid, 0), 0); // gone and reaped
}

} // namespace
