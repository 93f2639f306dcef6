// The whole update flow against the loopback server: the release check and the shared
// record in this process, and the download, install and relaunch through the updater drill,
// which a scratch program folder holds as its running program.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "launcher/update_config.h"
#include "launcher/updater/update_fixture.h"
#include "launcher/update_http.h"
#include "launcher/update_state.h"

namespace {

using update_test::release_json;
using update_test::snapshot;

// Serves a made-up release answer from the loopback server and follows the updater from the check
// to the relaunch. Two tests drive an UpdateShared here; the others run a copy of the drill in a
// DrillFolder and judge its printed lines and the folder's files. The URL and digest in the answer
// decide what a download meets. settle polls every 10 ms, for about 20 seconds at most, and
// returns the state it finds, even the busy one, so callers must compare it. A start call must set
// the busy state before it returns, or settle would stop too early.
int32_t settle(const UpdateShared &shared, UpdateState busy) {
  for (int i = 0; i < 2000 && update_state(shared) == int32_t(busy); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return update_state(shared);
}

struct UpdateFlow : update_test::LoopbackTest {
  // Variables inherited from the shell could change the program's version or its relaunch, so they
  // are cleared first. The address is set in this process's environment, which the drill inherits
  // when it is started.
  void SetUp() override {
    LoopbackTest::SetUp();
    unsetenv("KVLO_UPDATE_FAKE_VERSION");
    unsetenv("KVLO_UPDATE_TEST_RELAUNCH");
    setenv("KVLO_UPDATE_API", server.url("/file/latest.json").c_str(), 1);
  }
  // The base part goes last; it waits for the test's workers and then resets the HTTP settings.
  void TearDown() override {
    unsetenv("KVLO_UPDATE_API");
    unsetenv("KVLO_UPDATE_FAKE_VERSION");
    unsetenv("KVLO_UPDATE_TEST_RELAUNCH");
    LoopbackTest::TearDown();
  }
};

TEST_F(UpdateFlow, CheckOffersANewerReleaseOnce) {
  // The address answers 404 on purpose, so the digest only needs the right form: it is never
  // compared with any bytes.
  tree.write("www/latest.json", release_json("v1.0.5", server.url("/status/404/") + update_asset_name,
                                             "sha256:" + std::string(64, 'a'), 4321));
  UpdateShared shared = update_shared_create();
  EXPECT_EQ(update_state(shared), int32_t(UpdateState::idle));
  // Without an offer there is nothing to download, so the call must leave the record idle.
  update_download_start(shared);
  EXPECT_EQ(update_state(shared), int32_t(UpdateState::idle));
  update_check_start(shared);
  ASSERT_EQ(settle(shared, UpdateState::checking), int32_t(UpdateState::available));
  EXPECT_EQ(update_latest_version(shared), "1.0.5");
  // The version is reported without its v, but the page address keeps the tag as published,
  // v1.0.5.
  EXPECT_EQ(update_release_page_url(shared),
            std::string(update_web_base) + update_repository + "/releases/tag/v1.0.5");
  {
    // A field read directly needs the record's mutex. The inner block releases it before the next
    // update call, because a std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(shared->mutex);
    EXPECT_EQ(shared->asset_size, 4321u);
  }
  // A check on a record that already holds an offer does nothing, so the state can be compared at
  // once without settling.
  update_check_start(shared);
  EXPECT_EQ(update_state(shared), int32_t(UpdateState::available));

  // The package is missing: the download fails with the request's text and can be retried.
  for (int attempt = 0; attempt < 2; attempt++) {
    update_download_start(shared);
    EXPECT_EQ(settle(shared, UpdateState::downloading), int32_t(UpdateState::failed));
    EXPECT_EQ(update_error_text(shared), "no se pudo descargar (GitHub respondió 404)");
  }
}

TEST_F(UpdateFlow, CheckEndsWithoutAnOffer) {
  struct Case {
    const char *why;
    // Null keeps the program's own version. With v0.1 even release 0.2 is newer and gets offered,
    // and abc cannot be read as a version, so that check ends idle instead of no_update.
    const char *fake_version;
    // An empty answer means that no latest.json is written, so the request finds no file.
    std::string answer;
    UpdateState state;
  } cases[] = {
      {"same version", nullptr, release_json("1.0.4", "https://x/" + std::string(update_asset_name), "sha256:a", 1),
       UpdateState::no_update},
      {"older program", "v0.1", release_json("0.2", server.url("/status/404/") + update_asset_name, "sha256:a", 1),
       UpdateState::available},
      {"bad program version", "abc", release_json("9.0", "https://x/" + std::string(update_asset_name), "sha256:a", 1),
       UpdateState::idle},
      {"not JSON at all", nullptr, "<html>rate limited</html>", UpdateState::no_update},
      {"no answer", nullptr, "", UpdateState::no_update},
  };
  for (const Case &c : cases) {
    if (c.fake_version) setenv("KVLO_UPDATE_FAKE_VERSION", c.fake_version, 1);
    else unsetenv("KVLO_UPDATE_FAKE_VERSION");
    // The answer of the row before would otherwise be served to the row that wants none.
    std::filesystem::remove(tree.path("www/latest.json"));
    if (!c.answer.empty()) tree.write("www/latest.json", c.answer);
    // A record keeps its result, and one with an offer ignores further checks, so each row needs
    // its own.
    UpdateShared shared = update_shared_create();
    update_check_start(shared);
    EXPECT_EQ(settle(shared, UpdateState::checking), int32_t(c.state)) << c.why;
    EXPECT_EQ(update_error_text(shared), "") << c.why;
    update_download_start(shared);
    // The row with an offer does start its download, which may be running or already failed here,
    // so its state is not compared.
    if (c.state != UpdateState::available) {
      EXPECT_EQ(update_state(shared), int32_t(c.state)) << c.why;
    }
    // Lets that download end before the next row changes the environment and the served answer; in
    // the other rows it returns at once.
    settle(shared, UpdateState::downloading);
  }
}

// A program folder whose running program is the drill, with the player's files beside it.
struct DrillFolder {
  std::string root, exe;
  explicit DrillFolder(const TempTree &tree) {
    root = tree.mkdir("program");
    exe = root + "/Karvelo";
    // A copy, because the install moves the running program aside. copy_file carries the
    // permission bits over, so the copy can be run, and it throws if the target exists, so one
    // tree can hold only one DrillFolder.
    std::filesystem::copy_file(VX_UPDATER_DRILL, exe);
    tree.write("program/config.ini", "[Video]\nScale=3\n");
    tree.write("program/saves/a.srm", "save");
    // The packages bring their own version of this font, so its content tells whether an install
    // took place.
    tree.write("program/assets/fonts/a.ttf", "old font");
  }
  // Runs the drill with the deadline and mode; its output.
  std::string run(const TempTree &tree, const std::string &ca, int deadline, const std::string &mode = "") const {
    // The output lies outside the program folder, so it does not disturb snapshots of it. Each run
    // empties it first, and it holds stderr too. The exit code is not looked at; tests judge by
    // the text.
    std::string out = tree.path("drill.out");
    std::vector<std::string> args = {exe, ca, std::to_string(deadline)};
    if (!mode.empty()) args.push_back(mode);
    update_test::run(args, "", out);
    return TempTree::read(out);
  }
};

TEST_F(UpdateFlow, DownloadInstallAndRelaunch) {
  // The new program is a script that notes its working folder, its environment and its argument
  // count. The count is appended last, so a second line in relaunched.txt means that the
  // environment file is complete.
  tree.write("src/pkg/" + std::string(update_exe_name),
             "#!/bin/sh\npwd > relaunched.txt\nenv > relaunched_env.txt\necho \"$#\" >> relaunched.txt\n");
  // Info-ZIP stores Unix modes, so the package carries the script as an executable.
  std::filesystem::permissions(tree.path("src/pkg/") + update_exe_name, std::filesystem::perms(0755));
  tree.write("src/pkg/assets/fonts/a.ttf", std::string(300000, 'n'));
  // The package holds a config.ini of its own, with Scale=1; the player's Scale=3 must survive the
  // install.
  tree.write("src/pkg/config.ini", "[Video]\nScale=1\n");
  std::string package = tree.path("www/") + update_asset_name;
  ASSERT_TRUE(update_test::zip_folder(tree.path("src"), package));
  // Digest and size are taken from the finished archive, so the answer matches what the server
  // sends.
  std::vector<uint8_t> bytes = update_test::read_bytes(package);
  tree.write("www/latest.json", release_json("v1.0.5", server.url("/file/") + update_asset_name,
                                             update_test::digest_of(bytes), bytes.size()));
  DrillFolder program(tree);
  setenv("KVLO_UPDATE_TEST_RELAUNCH", "1", 1);

  std::string out = program.run(tree, certs.ca, 0);
  EXPECT_NE(out.find("[update] 1.0.5 available, installing\n"), std::string::npos) << out;
  EXPECT_NE(out.find("progress 1000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[update] installed 1.0.5\nrelaunch 1\n"), std::string::npos) << out;
  // Progress only grows.
  int last = -1;
  // The 9 skips the word progress and its blank, and stoi stops at the end of the number. Starting
  // from -1 lets a first value of 0 pass.
  for (size_t at = out.find("progress "); at != std::string::npos; at = out.find("progress ", at + 1)) {
    int value = std::stoi(out.substr(at + 9));
    EXPECT_GE(value, last);
    last = value;
  }

  std::string marker = program.root + "/relaunched.txt";
  // The relaunched program is a process of its own that may still be writing after the drill has
  // ended. The first and last newline are at the same place while the file has one line, and both
  // are npos while it has none, so the loop ends at the second line or after about 5 seconds.
  for (int i = 0; i < 500 && TempTree::read(marker).find('\n') == TempTree::read(marker).rfind('\n'); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(TempTree::read(marker), program.root + "\n0\n");
  std::string env = TempTree::read(program.root + "/relaunched_env.txt");
  // The drill was started with both variables set, so it must take them out before it starts the
  // new program.
  EXPECT_EQ(env.find("KVLO_UPDATE_API="), std::string::npos);
  EXPECT_EQ(env.find("KVLO_UPDATE_TEST_RELAUNCH="), std::string::npos);

  EXPECT_EQ(TempTree::read(program.root + "/assets/fonts/a.ttf"), std::string(300000, 'n'));
  EXPECT_EQ(TempTree::read(program.root + "/config.ini"), "[Video]\nScale=3\n");
  EXPECT_EQ(TempTree::read(program.root + "/saves/a.srm"), "save");
  // The replaced program is kept byte for byte beside the new one; a later start removes it.
  EXPECT_EQ(update_test::read_bytes(program.exe + ".old"), update_test::read_bytes(VX_UPDATER_DRILL));
  EXPECT_FALSE(std::filesystem::exists(program.root + "/update-tmp"));
  EXPECT_FALSE(std::filesystem::exists(program.root + "/update-backup"));
}

TEST_F(UpdateFlow, FailedDownloadsLeaveTheFolderAsItWas) {
  // It serves the same files with a certificate that the configured authority did not sign. Its
  // own name keeps its port file and log apart from those of the first server.
  update_test::TlsServer rogue{tree, certs.rogue_cert, certs.rogue_key, www, "rogue"};
  ASSERT_NE(rogue.port, 0);
  ASSERT_TRUE(update_test::make_packages(www, {"deflated"}, update_exe_name));
  std::filesystem::rename(www + "/deflated.zip", www + "/" + update_asset_name);
  std::vector<uint8_t> bytes = update_test::read_bytes(www + "/" + update_asset_name);
  std::string good = update_test::digest_of(bytes);
  std::string plain = "http://127.0.0.1:" + std::to_string(server.port) + "/file/" + update_asset_name;
  struct Case {
    const char *why;
    // Only the first row has a wrong digest; the others carry the right one, so their failure has
    // to come from the transfer. The oversize row asks for 67108865 bytes, one more than 64 MiB.
    std::string url, digest, error;
    int deadline;  // seconds, 0 for none
  } cases[] = {
      {"bad digest", server.url("/file/") + update_asset_name, "sha256:" + std::string(64, '0'),
       "la descarga llegó dañada", 0},
      {"missing package", server.url("/status/404/") + update_asset_name, good,
       "no se pudo descargar (GitHub respondió 404)", 0},
      {"untrusted certificate", rogue.url("/file/") + update_asset_name, good,
       "no se pudo descargar (sin conexión con GitHub)", 0},
      {"redirect to an untrusted certificate", server.url("/redirect?to=" + rogue.url("/file/") + update_asset_name),
       good, "no se pudo descargar (sin conexión con GitHub)", 0},
      {"plain HTTP", plain, good, "no se pudo descargar (dirección no válida)", 0},
      {"oversize", server.url("/bytes/67108865/") + update_asset_name, good,
       "no se pudo descargar (la descarga se interrumpió)", 0},
      {"slow drip", server.url("/drip/100/") + update_asset_name, good,
       "no se pudo descargar (la descarga se interrumpió)", 2},
  };
  DrillFolder program(tree);
  for (const Case &c : cases) {
    tree.write("www/latest.json", release_json("v1.0.5", c.url, c.digest, bytes.size()));
    // Taken anew for each row, so that a change made by one row is not blamed on the next.
    auto before = snapshot(program.root);
    std::string out = program.run(tree, certs.ca, c.deadline);
    EXPECT_NE(out.find("[update] failed: " + c.error + "\n"), std::string::npos) << c.why << ": " << out;
    EXPECT_EQ(snapshot(program.root), before) << c.why;
  }
}

TEST_F(UpdateFlow, UpToDateStartRemovesTheOldProgram) {
  // 1.0.4 is the program's own version, so no offer follows.
  tree.write("www/latest.json", release_json("1.0.4", server.url("/file/x/") + update_asset_name,
                                             "sha256:" + std::string(64, 'a'), 1));
  DrillFolder program(tree);
  tree.write("program/Karvelo.old", "previous program");
  std::string out = program.run(tree, certs.ca, 0);
  // The whole output is compared, so any further line, such as progress, would fail the test.
  EXPECT_EQ(out, "[update] up to date \n");
  EXPECT_FALSE(std::filesystem::exists(program.root + "/Karvelo.old"));
}

// The drill holds the install at its first change until the quit has begun, and holds back
// each worker thread's end: quit returns only once the install has ended and every worker
// with it, so none is still freeing memory or running its thread clean-up while the program
// exits.
TEST_F(UpdateFlow, QuittingWaitsForTheInstall) {
  ASSERT_TRUE(update_test::make_packages(www, {"deflated"}, update_exe_name));
  std::filesystem::rename(www + "/deflated.zip", www + "/" + update_asset_name);
  std::vector<uint8_t> bytes = update_test::read_bytes(www + "/" + update_asset_name);
  tree.write("www/latest.json", release_json("v2.0", server.url("/file/") + update_asset_name,
                                             update_test::digest_of(bytes), bytes.size()));
  DrillFolder program(tree);
  std::string out = program.run(tree, certs.ca, 0, "quit");
  EXPECT_NE(out.find("quit waited until state 6\nworkers running 0\n"), std::string::npos) << out;
  // The drill folder starts with the text old font; finding the word font 100 times, 400 bytes,
  // shows that the install went on to its end although the quit had begun.
  std::string font;  // the fixture's new font
  for (int i = 0; i < 100; i++) font += "font";
  EXPECT_EQ(TempTree::read(program.root + "/assets/fonts/a.ttf"), font);
}

// A download still running when the program quits is ended, and waited for: quit returns
// with its worker gone, the update failed, and the folder as it was.
TEST_F(UpdateFlow, QuittingDuringTheDownloadEndsIt) {
  // The bytes arrive slowly and the drill runs without a deadline, so it is the quit that ends the
  // transfer. The digest is never reached and need not match.
  tree.write("www/latest.json", release_json("v2.0", server.url("/drip/100/") + update_asset_name,
                                             "sha256:" + std::string(64, 'a'), 100));
  DrillFolder program(tree);
  auto before = snapshot(program.root);
  std::string out = program.run(tree, certs.ca, 0, "quit-downloading");
  EXPECT_NE(out.find("quit waited until state 7\nworkers running 0\n"), std::string::npos) << out;
  EXPECT_EQ(snapshot(program.root), before);
}

}  // namespace
