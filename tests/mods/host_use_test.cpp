// The desktop entry with a title id: it opens the catalog under "mods/preloaded" (beside
// the configuration named by "--config"), reports a catalog that cannot open and runs on,
// and runs on without mods when the committed plan is rejected. Each run is a child process, and
// neither run gives the host a ROM it would remember beside the executable.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/desktop.h"
#include "host/title_descriptor.h"
#include "mods_fixture.h"
#include "runtime/runtime.h"

static TitleDescriptor s_descriptor;
static std::string s_loaded_digest;

static int run_desktop(const ModsRoot &m, const std::string &rom, std::string &output,
                       void (*on_rom_loaded)(uint8_t *, uint32_t) = nullptr) {
  static const TitleRuntimeHooks hooks{};
  static std::string digest, crc;
  digest = m.stock;
  char text[9];
  snprintf(text, sizeof text, "%08x", crc32(m.rom_bytes.data(), m.rom_bytes.size()));
  crc = text;
  TitleDescriptor &d = s_descriptor;
  d = TitleDescriptor{};
  d.display_name = "Mods Test";
  d.title_id = "kvlo";
  d.game_info = &hooks;
  d.expected_rom_sha256 = digest.c_str();
  d.expected_rom_crc32 = crc.c_str();
  d.on_rom_loaded = on_rom_loaded;
  m.write("config.ini", "[Sound]\nEnableAudio = 0\n");
  m.enter();
  std::string config = "--config", config_path = "config.ini", program = "mods-test";
  char *argv[] = {program.data(), config.data(), config_path.data(), const_cast<char *>(rom.c_str()), nullptr};
  // A child process runs the entry, so whatever the run does to the process stays there.
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (!freopen(m.path("stderr.txt").c_str(), "w", stderr)) _exit(99);
    // No display: a run that gets past its start-up checks ends there.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    int status = vantorix_desktop_main(&d, 4, argv);
    fflush(nullptr);
    _exit(status);
  }
  int status = -1;
  waitpid(child, &status, 0);
  output = TempTree::read(m.path("stderr.txt"));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A plan the catalog refuses does not end the run: it goes on without mods (here as far as
// the missing display), says why on stderr and on the screen, and writes no selection.
TEST(ModsHostUse, ARejectedPlanStartsWithoutMods) {
  const struct {
    const char *name;
    bool other_rom;       // the host plays an image the catalog does not target
    const char *package;  // a manifest under mods/preloaded/packages/pkg/1.0, or null
    const char *reason, *conflict, *toast;
  } cases[] = {
      {"another ROM", true, nullptr, "The selected ROM does not match this mod catalog target.", nullptr,
       "Mods are off for this run: The selected ROM does not match this mod catalog target."},
      {"a plugin the program lacks", false,
       "[[feature]]\nid = \"wide\"\nname = \"wide\"\ndefault_enabled = true\n"
       "[[plugin]]\nfeature = \"wide\"\nid = \"pkg.missing\"\n",
       "Resolve the highlighted mod conflicts before Play.",
       "mods: conflict: pkg/wide: The executable does not provide this trusted plugin.\n",
       "Mods are off for this run: pkg/wide: The executable does not provide this trusted plugin."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ModsRoot m;
    if (!c.other_rom) { // the catalog targets the image the host plays
      m.rom_bytes = TempTree::read(VX_TEST_ROM_DIR "/hello.sfc");
      m.stock = sha256_hex(m.rom_bytes);
    }
    if (c.package)
      m.write("mods/preloaded/packages/pkg/1.0/manifest.toml",
              "format_version = 1\nid = \"pkg\"\nversion = \"1.0\"\nname = \"pkg\"\n[[target]]\n"
              "game_id = \"kvlo\"\nrom_sha256 = \"" + m.stock + "\"\n" + c.package);
    else
      std::filesystem::create_directories(m.path("mods/preloaded/packages"));
    std::string rom = c.other_rom ? m.write("other.sfc", TempTree::read(VX_TEST_ROM_DIR "/hello.sfc")) : m.rom();
    std::string output;
    EXPECT_EQ(run_desktop(m, rom, output), DESKTOP_EXIT_NO_DISPLAY) << output;
    EXPECT_NE(output.find(std::string("mods: plan rejected: ") + c.reason + "\n"), std::string::npos) << output;
    if (c.conflict) {
      EXPECT_NE(output.find(c.conflict), std::string::npos) << output;
    }
    EXPECT_NE(output.find("mods: starting without mods\n"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string("osd: ") + c.toast), std::string::npos) << output;
    // Only an image the title does not know is warned about as the run goes on.
    EXPECT_EQ(output.find("continuing anyway") != std::string::npos, c.other_rom) << output;
    EXPECT_FALSE(std::filesystem::exists(m.path("mods/preloaded/state.toml")));
  }
}

TEST(ModsHostUse, ACatalogThatCannotOpenIsReported) {
  ModsRoot m;
  std::string manifest = m.write("mods/preloaded/packages/pkg/2.0/manifest.toml", "format_version = 1\n");
  std::string output;
  EXPECT_EQ(run_desktop(m, m.path("absent.sfc"), output), DESKTOP_EXIT_FAILURE);
  EXPECT_NE(output.find("mods: unavailable: manifest is missing required package fields\n"), std::string::npos)
      << output;
}

// The title sees the loaded image before the plan is checked: its refusal is the run's last
// word, and the edition it names becomes the catalog's target.
TEST(ModsHostUse, TheTitleJudgesTheImageBeforeThePlan) {
  struct Case {
    const char *name;
    void (*hook)(uint8_t *, uint32_t);
    int status;
    const char *present, *absent;
  } cases[] = {
      {"refused by the title",
       [](uint8_t *, uint32_t) {
         fprintf(stderr, "title: not this game\n");
         fflush(stderr);
         _exit(1);
       },
       DESKTOP_EXIT_FAILURE, "title: not this game\n", "plan rejected"},
      {"named by the title",
       [](uint8_t *, uint32_t) { s_descriptor.expected_rom_sha256 = s_loaded_digest.c_str(); },
       DESKTOP_EXIT_NO_DISPLAY, "No display", "plan rejected"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModsRoot m;
    std::string bytes = TempTree::read(VX_TEST_ROM_DIR "/hello.sfc");
    s_loaded_digest = sha256_hex(bytes);
    std::string other = m.write("other.sfc", bytes);
    std::string output;
    EXPECT_EQ(run_desktop(m, other, output, c.hook), c.status) << output;
    EXPECT_NE(output.find(c.present), std::string::npos) << output;
    EXPECT_EQ(output.find(c.absent), std::string::npos) << output;
    EXPECT_EQ(output.find("continuing anyway"), std::string::npos) << output;
  }
}
