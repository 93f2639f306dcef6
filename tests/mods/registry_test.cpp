// The plugin registry and the reset-hook list, including a registration made by a static
// initialiser before main, as the title makes its own.
#include <gtest/gtest.h>

#include "mods/registry.h"

// Checks what registration accepts, what lookup returns afterwards, and that repeats add nothing.
// The registry is shared by the whole process, so the tests use separate ids. The empty functions
// only supply addresses to compare.
static void early_plugin(void) {}
static void plugin_a(void) {}
static void plugin_b(void) {}
static void hook(void) {}

// Storing the result is what lets the call run at namespace scope, before main.
static const int s_registered_early = mods_register_trusted_plugin("test.early", early_plugin);

TEST(ModsRegistry, RegistrationFromAStaticInitialiserIsKept) {
  EXPECT_EQ(s_registered_early, 1);
  EXPECT_EQ(mods_plugin_function("test.early"), &early_plugin);
}

TEST(ModsRegistry, AnIdKeepsItsFirstFunction) {
  EXPECT_EQ(mods_register_trusted_plugin("test.same", plugin_a), 1);
  EXPECT_EQ(mods_register_trusted_plugin("test.same", plugin_a), 1);
  EXPECT_EQ(mods_register_trusted_plugin("test.same", plugin_b), 0);
  EXPECT_EQ(mods_plugin_function("test.same"), &plugin_a);
}

TEST(ModsRegistry, RefusesBadIdsAndNullFunctions) {
  // Empty, upper case, leading dot, trailing dot, and 97 characters.
  const std::string refused[] = {"", "Test.upper", ".lead", "trail.", std::string(97, 'p')};
  for (const std::string &id : refused) EXPECT_EQ(mods_register_trusted_plugin(id.c_str(), plugin_a), 0) << id;
  EXPECT_EQ(mods_register_trusted_plugin(nullptr, plugin_a), 0);
  EXPECT_EQ(mods_register_trusted_plugin("test.null", nullptr), 0);
  EXPECT_EQ(mods_plugin_function("test.null"), nullptr);
  // 1 + 94 + 1 = 96 characters, the longest id accepted; repeated inner dots are allowed.
  std::string longest = "p" + std::string(94, '.') + "q";
  EXPECT_EQ(mods_register_trusted_plugin(longest.c_str(), plugin_a), 1);
}

TEST(ModsRegistry, ResetHooksAreListedOnce) {
  // Counted relative to the start, as other code may already have registered hooks.
  size_t before = mods_reset_hooks().size();
  EXPECT_EQ(mods_register_reset_hook(hook), 1);
  EXPECT_EQ(mods_register_reset_hook(hook), 1);
  EXPECT_EQ(mods_register_reset_hook(nullptr), 0);
  EXPECT_EQ(mods_reset_hooks().size(), before + 1);
}
