// The "--help" keys come from the key map: every command a key is bound to is listed with
// its keys, whatever the title (a rewind key where the title does not announce rewind
// too), and a command without a key is not.
#include <gtest/gtest.h>

#include <string>

#include "host/config.h"
#include "host/desktop.h"
#include "host/desktop_help.h"
#include "host/keymap.h"
#include "runtime/runtime.h"
#include "temp_tree.h"

namespace {

TitleDescriptor generic_program(void) {
  static const TitleRuntimeHooks hooks{};
  TitleDescriptor d{};
  d.display_name = "Help Test";
  d.game_info = &hooks;
  d.settings_file = "help-test.ini";
  return d;
}

std::string help_of(const TitleDescriptor &d, const std::string &settings) {
  testing::internal::CaptureStdout();
  desktop_print_help(&d, "help-test", settings.c_str());
  return testing::internal::GetCapturedStdout();
}

// The keys the settings file binds to command, as a run reads them.
std::string keys_of(const TitleDescriptor &d, const std::string &settings, int command) {
  config_reset();
  desktop_prepare_keys(&d);
  config_read(settings.c_str());
  char keys[256];
  keymap_key_names(command, keys, sizeof keys);
  config_reset();
  return keys;
}

struct HelpCase {
  const char *name;
  const char *keymap; // the [KeyMap] lines of the settings file
  std::vector<const char *> lines;
  std::vector<const char *> absent = {};
};
void PrintTo(const HelpCase &c, std::ostream *os) { *os << c.name; }

class DesktopHelpKeys : public testing::TestWithParam<HelpCase> {};

TEST_P(DesktopHelpKeys, EveryBoundCommandIsListed) {
  const HelpCase &c = GetParam();
  TempTree tree;
  std::string settings = tree.write("help-test.ini", std::string("[KeyMap]\n") + c.keymap);
  TitleDescriptor d = generic_program();
  std::string help = help_of(d, settings);
  for (const char *line : c.lines) EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
  for (const char *label : c.absent) EXPECT_EQ(help.find(label), std::string::npos) << label << "\n" << help;
  for (int command = kCmd_Fullscreen; command <= kCmd_OpenLauncher; command++) {
    std::string keys = keys_of(d, settings, command);
    if (keys.empty() || command == kCmd_OpenLauncher) continue; // without a launcher the key opens nothing
    EXPECT_NE(help.find(" " + keys + "\n"), std::string::npos) << keymap_command_name(command) << "\n" << help;
  }
  for (int slot = 0; slot < 20; slot++) {
    for (int first : {(int)kCmd_Load, (int)kCmd_Save}) {
      std::string keys = keys_of(d, settings, first + slot);
      if (keys.empty()) continue;
      std::string label = first == kCmd_Load ? "  load slot 1.." : "  save slot 1..";
      size_t at = help.find(label);
      ASSERT_NE(at, std::string::npos) << help;
      std::string line = help.substr(at, help.find('\n', at) - at);
      EXPECT_NE((line + ",").find(" " + keys + ","), std::string::npos) << "slot " << slot + 1 << ": " << line;
    }
  }
}

const HelpCase kHelpCases[] = {
    {"Defaults",
     "",
     {"  rewind                 F12\n", "  widescreen             Alt+W\n", "  save-state browser     F11\n",
      "  load slot 1..10        F1, F2, F3, F4, F5, F6, F7, F8, F9, F10\n", "  turbo (held)           Tab\n"}},
    {"MoreKeysThanTheDefaults",
     "Rewind = F12, Backspace\nLoad = F1,,F3,,,,,,,,,Insert\nOpenLauncher = Ctrl+L\nScreenshot = Ctrl+S\n",
     {"  rewind                 F12 or Backspace\n", "  load slot 1..12        F1, -, F3, -, -, -, -, -, -, -, -, Insert\n",
      "  screenshot             Ctrl+S\n"},
     {"  launcher "}},
    {"KeysTakenAway", "ToggleWidescreen = None\nRewind = None\nSaveStateMenu = F7\n", {"  save-state browser     F7\n"},
     {"  widescreen ", "  rewind "}},
};
INSTANTIATE_TEST_SUITE_P(Table, DesktopHelpKeys, testing::ValuesIn(kHelpCases),
                         [](const testing::TestParamInfo<HelpCase> &info) { return std::string(info.param.name); });

} // namespace
