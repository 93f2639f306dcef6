// The program's entry: which road a run takes (shader test, launcher, direct run), the
// argument vector the engine receives, and which arguments are remembered as ROMs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "title/descriptor.h"
#include "title/entry.h"
#include "title/identity.h"

namespace {

// Runs kvlo_main with fakes in place of its seven operations and checks which of them ran, how
// often and with what values. The fakes share one record, g_calls: a test writes the answers they
// give (launcher_result, display, skip) into it before the run and reads back what they noted
// afterwards. SetUp clears the record and two environment variables, so the table-driven tests
// call it again at the head of every case, before they set that case's answers or variables.
struct Calls {
  int launcher_result = 0;
  const char *launcher_path = nullptr; // written on result 1
  int launcher_runs = 0;
  std::string launcher_config, launcher_sha;
  size_t launcher_size = 0;
  std::vector<std::string> shader_specs, remembered, desktop_argv;
  const TitleDescriptor *desktop_descriptor = nullptr;
  int desktop_runs = 0;
  int display = 1, skip = 0; // what the display check and the settings answer
  int recoveries = 0, recoveries_before_desktop = -1;
};
// Global because the fakes are plain function pointers and get no context argument through which a
// test could hand them its own record.
Calls g_calls;

// The status 4 is given by no other fake, so a run that returns it has passed the shader test's
// own result through.
int fake_shader(const char *spec) {
  g_calls.shader_specs.push_back(spec);
  return 4;
}
// The buffer is written on result 1 only. On result 2 it is left alone, so the empty ROM argument
// expected for that result is not this fake's doing. Null texts are noted as "", since a
// std::string can't be built from a null pointer.
int fake_launcher(const char *config, const char *sha, char *buffer, size_t size) {
  g_calls.launcher_runs++;
  g_calls.launcher_config = config ? config : "";
  g_calls.launcher_sha = sha ? sha : "";
  g_calls.launcher_size = size;
  if (g_calls.launcher_result == 1 && g_calls.launcher_path) snprintf(buffer, size, "%s", g_calls.launcher_path);
  return g_calls.launcher_result;
}
void fake_remember(const char *path) { g_calls.remembered.push_back(path); }
// Notes the number of recoveries at the moment the game starts, which lets a test check the order
// of the two and not just that both happened; the -1 stays if the game never starts.
int fake_desktop(const TitleDescriptor *d, int argc, char **argv) {
  g_calls.desktop_runs++;
  g_calls.recoveries_before_desktop = g_calls.recoveries;
  g_calls.desktop_descriptor = d;
  for (int i = 0; i < argc; i++) g_calls.desktop_argv.push_back(argv[i]);
  // The engine must get the same form of vector as main does: a null pointer behind the last
  // argument, not counted in argc.
  EXPECT_EQ(argv[argc], nullptr);
  return 42;
}
void fake_recover(void) { g_calls.recoveries++; }
int fake_display() { return g_calls.display; }
int fake_skip(char *buffer, size_t size) {
  if (g_calls.skip) snprintf(buffer, size, "%s", "/roms/kept.sfc");
  return g_calls.skip;
}
// Filled by position. The seven signatures all differ, so two entries in the wrong order don't
// compile.
const KvloEntryOps k_ops = {fake_shader, fake_launcher, fake_remember, fake_desktop, fake_recover, fake_display,
                            fake_skip};

class Entry : public ::testing::Test {
protected:
  void SetUp() override {
    g_calls = Calls();
    unsetenv("KVLO_SHADER_TEST");
    unsetenv("KVLO_LAUNCHER_TEST_SCRIPT");
  }
  // The strings are taken by value so that argv points at writable text that lives until kvlo_main
  // returns. The pointers are dead after that, which is why fake_desktop copies the arguments.
  int run(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return kvlo_main((int)args.size(), argv.data(), &k_ops);
  }
};

// Result 0 ends the run with status 0 and no game; results 1 and 2 start it. A script that is set
// and not empty adds two arguments at the end, and an empty one adds nothing, like an unset one.
TEST_F(Entry, LauncherPathRebuildsTheArguments) {
  struct Case {
    int result;
    const char *script; // null: unset
    int status;
    std::vector<std::string> argv; // empty: the game does not start
  } cases[] = {
      {0, nullptr, 0, {}},
      {1, nullptr, 42, {"/opt/karvelo", "--no-launcher", "/roms/Karvelo.sfc"}},
      {2, nullptr, 42, {"/opt/karvelo", "--no-launcher", ""}},
      {1, "/tmp/art.txt", 42, {"/opt/karvelo", "--no-launcher", "/roms/Karvelo.sfc", "--script", "/tmp/art.txt"}},
      {2, "/tmp/art.txt", 42, {"/opt/karvelo", "--no-launcher", "", "--script", "/tmp/art.txt"}},
      {1, "", 42, {"/opt/karvelo", "--no-launcher", "/roms/Karvelo.sfc"}},
  };
  for (const Case &c : cases) {
    SetUp();
    if (c.script) setenv("KVLO_LAUNCHER_TEST_SCRIPT", c.script, 1);
    g_calls.launcher_result = c.result;
    g_calls.launcher_path = "/roms/Karvelo.sfc";
    SCOPED_TRACE(testing::Message() << "launcher " << c.result << " script " << (c.script ? c.script : "unset"));
    EXPECT_EQ(run({"/opt/karvelo"}), c.status);
    EXPECT_EQ(g_calls.launcher_runs, 1);
    EXPECT_EQ(g_calls.launcher_config, std::string(g_kvlo_default_config));
    EXPECT_EQ(g_calls.launcher_sha, std::string(g_kvlo_rom_rows[0].digest));
    EXPECT_EQ(g_calls.launcher_size, 1024u);
    EXPECT_EQ(g_calls.desktop_argv, c.argv);
    // A launcher that ran settled an interrupted update itself; one that could not start did not.
    EXPECT_EQ(g_calls.recoveries, c.result == 2 ? 1 : 0);
    if (c.argv.empty()) {
      EXPECT_EQ(g_calls.desktop_runs, 0);
      EXPECT_TRUE(g_calls.remembered.empty());
    } else {
      // Compares addresses: the game must get the shared descriptor itself, since that is the one
      // kvlo_remember_rom changes.
      EXPECT_EQ(g_calls.desktop_descriptor, &g_kvlo_descriptor);
      // Index 2 is the ROM's place in the rebuilt vector. For result 2 it holds "", so the
      // remember call is expected even then, with an empty path.
      EXPECT_EQ(g_calls.remembered, std::vector<std::string>{c.argv[2]});
    }
  }
}

TEST_F(Entry, AnyArgumentSkipsTheLauncherAndRemembersRomArguments) {
  // Endings count in either case ("a.SFC", "b.Smc") and only at the end of a name, so "x.sfc.bak"
  // is out; ".sfc" is out too, having nothing before the ending. The order of the arguments is
  // kept.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> remembered;
  } cases[] = {
      {{"k", "--launcher", "--no-launcher"}, {}}, // refused by the host
      {{"k", "--launcher", "--help"}, {}},
      {{"k", "a.SFC", "--paused", "b.Smc"}, {"a.SFC", "b.Smc"}},
      {{"k", ".sfc", "x.sfc.bak", "y.smc"}, {"y.smc"}},
      {{"k", "--rom", "Karvelo.smc"}, {"Karvelo.smc"}},
      {{"k", "a.sfc", "b.sfc"}, {"a.sfc", "b.sfc"}},
  };
  for (const Case &c : cases) {
    SetUp();
    EXPECT_EQ(run(c.args), 42);
    EXPECT_EQ(g_calls.launcher_runs, 0);
    EXPECT_EQ(g_calls.recoveries_before_desktop, 1) << "a direct start settles an interrupted update first";
    EXPECT_EQ(g_calls.remembered, c.remembered);
    EXPECT_EQ(g_calls.desktop_argv, c.args);
  }
}

// "--launcher" opens the launcher whatever ROM is given beside it; the launcher's choice
// replaces the ROM, the other options come along.
TEST_F(Entry, LauncherOptionOpensTheLauncher) {
  // The ROM goes out in either form: "other.sfc" alone, or "--rom x.bin" as a pair, where the name
  // needs no ROM ending. The launcher's choice takes the place behind "--no-launcher", and the
  // remaining options follow in their order.
  struct Case {
    std::vector<std::string> args, argv;
  } cases[] = {
      {{"k", "--launcher"}, {"k", "--no-launcher", "/roms/Karvelo.sfc"}},
      {{"k", "--launcher", "other.sfc", "--paused"}, {"k", "--no-launcher", "/roms/Karvelo.sfc", "--paused"}},
      {{"k", "--rom", "x.bin", "--launcher", "--config", "c.ini"},
       {"k", "--no-launcher", "/roms/Karvelo.sfc", "--config", "c.ini"}},
  };
  for (const Case &c : cases) {
    SetUp();
    g_calls.launcher_result = 1;
    g_calls.launcher_path = "/roms/Karvelo.sfc";
    EXPECT_EQ(run(c.args), 42);
    EXPECT_EQ(g_calls.launcher_runs, 1);
    EXPECT_EQ(g_calls.recoveries, 0) << "the running launcher settled an interrupted update";
    EXPECT_EQ(g_calls.desktop_argv, c.argv);
    EXPECT_EQ(g_calls.remembered, std::vector<std::string>{"/roms/Karvelo.sfc"});
  }
}

// Without a display the launcher never opens and the run ends with the "No display" status;
// SkipLauncher starts the game at once on the ROM the launcher would have offered, but
// "--launcher" still opens the launcher.
TEST_F(Entry, DisplayAndSkipLauncherDecideTheLauncher) {
  struct Case {
    int display, skip;
    std::vector<std::string> args;
    int status, launcher_runs, desktop_runs;
  } cases[] = {
      {0, 0, {"k"}, 2, 0, 0},
      {0, 0, {"k", "--launcher"}, 2, 0, 0},
      {1, 1, {"k"}, 42, 0, 1},
      {0, 1, {"k"}, 42, 0, 1}, // the game's own start says there is no display
      {1, 1, {"k", "--launcher"}, 42, 1, 1},
  };
  for (const Case &c : cases) {
    SetUp();
    g_calls.display = c.display;
    g_calls.skip = c.skip;
    // Result 2 still starts the game, so the last row reaches status 42 with one launcher run;
    // result 0 would end that row with status 0.
    g_calls.launcher_result = 2;
    EXPECT_EQ(run(c.args), c.status) << c.args.size() << " " << c.display << c.skip;
    EXPECT_EQ(g_calls.launcher_runs, c.launcher_runs) << c.args.size() << " " << c.display << c.skip;
    EXPECT_EQ(g_calls.desktop_runs, c.desktop_runs) << c.args.size() << " " << c.display << c.skip;
    if (c.skip && !c.launcher_runs) {
      EXPECT_EQ(g_calls.desktop_argv, (std::vector<std::string>{"k", "--no-launcher", "/roms/kept.sfc"}));
      EXPECT_EQ(g_calls.remembered, std::vector<std::string>{"/roms/kept.sfc"});
      EXPECT_EQ(g_calls.recoveries_before_desktop, 1) << "a start without the launcher settles an update first";
    }
    // A run that ends for want of a display leaves an interrupted update untouched.
    if (!c.launcher_runs && !c.desktop_runs) {
      EXPECT_EQ(g_calls.recoveries, 0);
    }
  }
}

TEST_F(Entry, ShaderTestRunsAloneWhenItsVariableIsNotEmpty) {
  setenv("KVLO_SHADER_TEST", "p.glslp|in.bmp|out.bmp|64|32", 1);
  EXPECT_EQ(run({"k"}), 4);
  EXPECT_EQ(g_calls.shader_specs, std::vector<std::string>{"p.glslp|in.bmp|out.bmp|64|32"});
  // The three counts start at 0 and only go up, so a sum of 0 proves that none of them moved.
  EXPECT_EQ(g_calls.launcher_runs + g_calls.desktop_runs + g_calls.recoveries, 0);
  SetUp();
  setenv("KVLO_SHADER_TEST", "", 1);
  EXPECT_EQ(run({"k", "rom.sfc"}), 42);
  EXPECT_TRUE(g_calls.shader_specs.empty());
}

} // namespace
