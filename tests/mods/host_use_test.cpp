// The desktop entry with a title id: it opens the catalog under "mods/preloaded" (beside
// the configuration named by "--config"), reports a catalog that cannot open and runs on,
// and ends the run when the committed plan is rejected. Each run is a child process, and
// neither run gives the host a ROM it would remember beside the executable.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/desktop.h"
#include "host/title_descriptor.h"
#include "mods_fixture.h"
#include "runtime/runtime.h"

static int run_desktop(const ModsRoot &m, const std::string &rom, std::string &output) {
  static const TitleRuntimeHooks hooks{};
  static std::string digest, crc;
  digest = m.stock;
  char text[9];
  snprintf(text, sizeof text, "%08x", crc32(m.rom_bytes.data(), m.rom_bytes.size()));
  crc = text;
  TitleDescriptor d{};
  d.display_name = "Mods Test";
  d.title_id = "kvlo";
  d.game_info = &hooks;
  d.expected_rom_sha256 = digest.c_str();
  d.expected_rom_crc32 = crc.c_str();
  m.write("config.ini", "[Sound]\nEnableAudio = 0\n");
  m.enter();
  std::string config = "--config", config_path = "config.ini", program = "mods-test";
  char *argv[] = {program.data(), config.data(), config_path.data(), const_cast<char *>(rom.c_str()), nullptr};
  // A child process runs the entry, so whatever the run does to the process stays there.
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (!freopen(m.path("stderr.txt").c_str(), "w", stderr)) _exit(99);
    int status = vantorix_desktop_main(&d, 4, argv);
    fflush(nullptr);
    _exit(status);
  }
  int status = -1;
  waitpid(child, &status, 0);
  output = TempTree::read(m.path("stderr.txt"));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ModsHostUse, ARejectedPlanEndsTheRun) {
  ModsRoot m;
  // The host plays a ROM image of another digest with a warning (and does not remember it);
  // the catalog under mods/preloaded beside config.ini refuses it.
  std::string other = m.write("other.sfc", TempTree::read(VX_TEST_ROM_DIR "/hello.sfc"));
  std::string output;
  EXPECT_EQ(run_desktop(m, other, output), DESKTOP_EXIT_FAILURE);
  EXPECT_NE(output.find("mods: plan rejected: The selected ROM does not match this mod catalog target.\n"),
            std::string::npos)
      << output;
  EXPECT_TRUE(std::filesystem::is_directory(m.path("mods/preloaded/packages")));
  EXPECT_FALSE(std::filesystem::exists(m.path("mods/preloaded/state.toml")));
}

TEST(ModsHostUse, ACatalogThatCannotOpenIsReported) {
  ModsRoot m;
  std::string manifest = m.write("mods/preloaded/packages/pkg/2.0/manifest.toml", "format_version = 1\n");
  std::string output;
  EXPECT_EQ(run_desktop(m, m.path("absent.sfc"), output), DESKTOP_EXIT_FAILURE);
  EXPECT_NE(output.find("mods: unavailable: manifest is missing required package fields\n"), std::string::npos)
      << output;
}
