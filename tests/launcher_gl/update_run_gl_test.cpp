// Whole launcher runs in a scratch program folder against the loopback HTTPS server, through
// the launcher drill (the launcher's own run, copied into the folder as its program): the
// update test mode's branches, the banner's "Actualizar" and "Reintentar" clicked in the shown
// window, and the start that settles an install a kill cut short. Each run's output is read
// until every holder of it has closed it, the relaunched program included, so what a run
// started is over when the test looks.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "banner_probe.h"
#include "launcher/update_config.h"
#include "launcher/update_install.h"
#include "launcher/update_place.h"
#include "launcher/updater/update_fixture.h"
#include "support/program_run.h"
#include "x_window.h"

namespace {

namespace fs = std::filesystem;
using update_test::release_json;
using update_test::snapshot;

const char kRelaunchedScript[] =
    "#!/bin/sh\npwd > relaunched.txt\necho \"$#\" >> relaunched.txt\nenv > relaunched_env.txt\n";

struct LauncherUpdateRun : update_test::LoopbackTest {
  std::string package = www + "/" + update_asset_name;
  std::vector<uint8_t> package_bytes;

  void SetUp() override {
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
    LoopbackTest::SetUp();
    for (const char *name : {"KVLO_LAUNCHER_UPDATE_TEST", "KVLO_UPDATE_TEST_RELAUNCH", "KVLO_UPDATE_FAKE_VERSION",
                             "KVLO_LAUNCHER_SHOT", "KVLO_LAUNCHER_PICK", "KVLO_LAUNCHER_AUTOPLAY"})
      unsetenv(name);
    setenv("KVLO_UPDATE_API", server.url("/file/latest.json").c_str(), 1);
    // The package: a new program that tells how it was started, and a new font.
    tree.write("src/pkg/" + std::string(update_exe_name), kRelaunchedScript);
    chmod(tree.path("src/pkg/" + std::string(update_exe_name)).c_str(), 0755);
    tree.write("src/pkg/assets/fonts/a.ttf", "new font");
    ASSERT_TRUE(update_test::zip_folder(tree.path("src"), package));
    package_bytes = update_test::read_bytes(package);
  }
  void TearDown() override {
    unsetenv("KVLO_UPDATE_API");
    unsetenv("KVLO_LAUNCHER_UPDATE_TEST");
    unsetenv("KVLO_UPDATE_TEST_RELAUNCH");
    LoopbackTest::TearDown();
  }
  void offer(const std::string &tag, const std::string &digest) {
    tree.write("www/latest.json",
               release_json(tag, server.url("/file/") + update_asset_name, digest, package_bytes.size()));
  }
  // A program folder whose program is the launcher drill, with an old font and the player's file.
  std::string program(const std::string &name) {
    std::string root = tree.mkdir(name);
    fs::copy_file(VX_LAUNCHER_DRILL, root + "/Karvelo");
    tree.write(name + "/assets/fonts/a.ttf", "old font");
    tree.write(name + "/config.ini", "[Video]\nScale=3\n");
    return root;
  }
  int package_requests() const {
    std::string log = TempTree::read(server.log);
    int n = 0;
    std::string path = std::string("/file/") + update_asset_name + "\n";
    for (size_t at = log.find(path); at != std::string::npos; at = log.find(path, at + 1)) n++;
    return n;
  }
};

// What the folder holds once the package is in: the new program, which was started again only
// when asked, with no arguments, in the program folder and without the updater's switches.
void expect_installed(const std::string &root, bool relaunched) {
  EXPECT_EQ(TempTree::read(root + "/Karvelo"), kRelaunchedScript);
  EXPECT_EQ(TempTree::read(root + "/assets/fonts/a.ttf"), "new font");
  EXPECT_EQ(TempTree::read(root + "/config.ini"), "[Video]\nScale=3\n");
  EXPECT_FALSE(fs::exists(root + "/update-tmp"));
  EXPECT_FALSE(fs::exists(root + "/update-backup"));
  EXPECT_EQ(TempTree::read(root + "/relaunched.txt"), relaunched ? root + "\n0\n" : "");
  if (relaunched) {
    std::string env = TempTree::read(root + "/relaunched_env.txt");
    for (const char *name : {"KVLO_LAUNCHER_UPDATE_TEST=", "KVLO_UPDATE_TEST_RELAUNCH=", "KVLO_UPDATE_API="})
      EXPECT_EQ(env.find(name), std::string::npos) << name;
  }
}

TEST_F(LauncherUpdateRun, TheUpdateTestModeFollowsTheUpdater) {
  struct Case {
    const char *why;
    const char *tag;
    bool good_digest, relaunch_switch;
    std::string lines;
    bool installed, relaunched;
  } cases[] = {
      {"installed and relaunched", "v1.0.5", true, true,
       "[update] 1.0.5 available, installing\n[update] installed 1.0.5\n", true, true},
      {"installed without the relaunch switch", "v1.0.5", true, false,
       "[update] 1.0.5 available, installing\n[update] installed 1.0.5\n", true, false},
      {"a damaged download", "v1.0.5", false, true,
       "[update] 1.0.5 available, installing\n[update] failed: la descarga llegó dañada\n", false, false},
      {"nothing newer", "v1.0.4", true, true, "[update] up to date \n", false, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    offer(c.tag, c.good_digest ? update_test::digest_of(package_bytes) : "sha256:" + std::string(64, '0'));
    setenv("KVLO_LAUNCHER_UPDATE_TEST", "", 1);
    if (c.relaunch_switch) setenv("KVLO_UPDATE_TEST_RELAUNCH", "", 1);
    else unsetenv("KVLO_UPDATE_TEST_RELAUNCH");
    std::string root = program("program" + std::to_string(n++));
    auto before = snapshot(root);
    ProgramRun run({root + "/Karvelo", certs.ca}, root);
    run.wait();
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find(c.lines), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("result 0\n"), std::string::npos) << run.output;
    if (c.installed) expect_installed(root, c.relaunched);
    else EXPECT_EQ(snapshot(root), before);
  }
}

// Looks at the shown window until the banner is as wanted; the banner's probe.
BannerProbe wait_for_banner(XWindowDriver &x, unsigned long window, ProgramRun &run, bool red) {
  XPicture picture;
  for (;;) {
    if (!run.running()) return {};
    if (x.grab(window, &picture)) {
      BannerProbe b = probe_banner(picture);
      if (b.button && b.red_title == red) return b;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(LauncherUpdateRun, TheBannerButtonsDownloadAndRetryInTheShownWindow) {
  XWindowDriver x;
  if (!x.ok()) GTEST_SKIP() << "no X test extension";
  // The offer names the good package's digest; the server first has a damaged one.
  offer("v1.0.5", update_test::digest_of(package_bytes));
  tree.write("www/" + std::string(update_asset_name), "damaged package");
  std::string root = program("program");
  ProgramRun run({root + "/Karvelo", certs.ca}, root);
  unsigned long window = 0;
  while (run.running() && !(window = x.find("Karvelo"))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(window, 0u) << run.output;

  BannerProbe offered = wait_for_banner(x, window, run, false);
  ASSERT_TRUE(offered.button) << run.output;
  EXPECT_EQ(package_requests(), 0);
  x.click(window, offered.button_x, offered.button_y); // "Actualizar"
  BannerProbe failed = wait_for_banner(x, window, run, true);
  ASSERT_TRUE(failed.button) << run.output;
  EXPECT_EQ(package_requests(), 1);
  EXPECT_EQ(TempTree::read(root + "/assets/fonts/a.ttf"), "old font");

  tree.write("www/" + std::string(update_asset_name), std::string(package_bytes.begin(), package_bytes.end()));
  x.click(window, failed.button_x, failed.button_y); // "Reintentar"
  run.wait();
  EXPECT_NE(run.output.find("result 0\n"), std::string::npos) << run.output;
  EXPECT_EQ(package_requests(), 2);
  expect_installed(root, true);
}

// The install was killed right after the new program took its place, before the font did;
// the next start finishes it.
std::string g_staged_exe;
void kill_once_the_program_is_new(int) {
  if (!fs::exists(g_staged_exe)) raise(SIGKILL);
}

TEST_F(LauncherUpdateRun, TheStartFinishesAnInstallAKillCutShort) {
  std::string root = program("program");
  tree.write("src2/pkg/assets/fonts/a.ttf", "new font");
  tree.write("src2/pkg/" + std::string(update_exe_name), kRelaunchedScript);
  ASSERT_TRUE(update_test::zip_folder(tree.path("src2"), tree.path("new.zip")));
  std::vector<uint8_t> bytes = update_test::read_bytes(tree.path("new.zip"));
  UpdatePaths paths = update_paths_for(root + "/Karvelo");
  g_staged_exe = (paths.staging / update_exe_name).string();
  pid_t pid = fork();
  if (pid == 0) {
    update_install_set_step_hook(kill_once_the_program_is_new);
    std::string error;
    update_install_package(bytes, update_test::digest_of(bytes), paths, &error);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(root + "/update-backup/install.list"));
  ASSERT_EQ(TempTree::read(root + "/Karvelo"), kRelaunchedScript) << "the new program took its place";
  ASSERT_EQ(TempTree::read(root + "/assets/fonts/a.ttf"), "old font");
  // The new program is the drill, so that the next start is the launcher's own: it goes in
  // after the kill, whatever the size of this build's drill (a package entry holds at most
  // 64 MiB).
  fs::remove(root + "/Karvelo");
  fs::copy_file(VX_LAUNCHER_DRILL, root + "/Karvelo");

  offer("v1.0.4", update_test::digest_of(package_bytes));
  setenv("KVLO_LAUNCHER_UPDATE_TEST", "", 1);
  ProgramRun run({root + "/Karvelo", certs.ca}, root);
  run.wait();
  EXPECT_NE(run.output.find("[update] up to date \n"), std::string::npos) << run.output;
  EXPECT_EQ(TempTree::read(root + "/assets/fonts/a.ttf"), "new font");
  EXPECT_FALSE(fs::exists(root + "/update-tmp"));
  EXPECT_FALSE(fs::exists(root + "/update-backup"));
  EXPECT_FALSE(fs::exists(root + "/Karvelo.old"));
}

} // namespace
