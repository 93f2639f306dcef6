// Resolution on temporary mods roots: the target check, claims of trusted plugins (twice,
// unregistered, their order), required resources, and the selection it completes.
#include <gtest/gtest.h>

#include "mods_fixture.h"

// Each test writes packages under a temporary root, opens it and then reads the plan or the
// completed selection from mods_catalog(). Plugins that should be found are registered before
// open(). Registrations use a different id in each test, because an id keeps the first function
// given to it. The two empty functions are never called here; only their addresses matter.
static void plan_plugin_a(void) {}
static void plan_plugin_b(void) {}

// Flattens each conflict to "package/feature key" in plan order, so one vector comparison checks
// the count, the order and the identity together.
static std::vector<std::string> keys(const Plan &plan) {
  std::vector<std::string> out;
  for (const Conflict &c : plan.conflicts) out.push_back(c.package_id + "/" + c.feature_id + " " + c.key);
  return out;
}

TEST(ModsPlan, TargetMismatchIsOneConflictPerEnabledFeature) {
  ModsRoot m;
  // 64 characters, the length of a SHA-256 in hex, passed as the target that the other tests leave
  // at the fixture's default.
  const std::string other(64, 'b');
  // Same wrong target, but its only feature is disabled, so it must add no conflict.
  m.package("off", "1.0", feature("f", false), other);
  // This feature also lacks a required resource and names an unregistered plugin. Either would be
  // a conflict on its own, so the single expected key shows that a target mismatch ends the checks
  // for that feature.
  m.package("wrong", "1.0",
            feature("f", true, "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n") +
                plugin("f", "plan.never.registered"),
            other);
  ASSERT_TRUE(m.open());
  const Plan &plan = mods_catalog().plan;
  EXPECT_FALSE(plan.ok);
  ASSERT_EQ(keys(plan), std::vector<std::string>{"wrong/f target:kvlo"});
  EXPECT_EQ(plan.conflicts[0].message, "This feature does not support the selected stock ROM.");
  EXPECT_EQ(plan.conflicts[0].other_package_id, "");
}

TEST(ModsPlan, APluginClaimedTwiceGivesTwoMirroredConflicts) {
  ASSERT_EQ(mods_register_trusted_plugin("plan.shared", plan_plugin_a), 1);
  ModsRoot m;
  // zeta is written first, yet alpha must win the claim: the order of creation does not decide.
  m.package("zeta", "1.0", feature("z", true) + plugin("z", "plan.shared"));
  // a1 claims nothing, so the claim has to be reported under a2, the feature the plugin entry
  // names, and not under the package's first feature.
  m.package("alpha", "1.0", feature("a1", true) + feature("a2", true) + plugin("a2", "plan.shared"));
  ASSERT_TRUE(m.open());
  const Plan &plan = mods_catalog().plan;
  EXPECT_FALSE(plan.ok);
  // The first claim stays in the plan although the plan as a whole is not ok; only the later one
  // is left out.
  ASSERT_EQ(plan.plugins.size(), 1u);
  EXPECT_EQ(plan.plugins[0].package_id, "alpha");
  EXPECT_EQ(plan.plugins[0].feature_id, "a2");
  EXPECT_EQ(plan.plugins[0].fn, &plan_plugin_a);
  ASSERT_EQ(plan.conflicts.size(), 2u);
  const Conflict &first = plan.conflicts[0], &second = plan.conflicts[1];
  // Reads as zeta/z against alpha/a2: the losing claim is reported first, then its mirror from the
  // winner's side, so each feature can show the other.
  EXPECT_EQ(first.package_id + first.feature_id + first.other_package_id + first.other_feature_id, "zetazalphaa2");
  EXPECT_EQ(second.package_id + second.feature_id + second.other_package_id + second.other_feature_id, "alphaa2zetaz");
  EXPECT_EQ(first.key, "plugin:plan.shared");
  EXPECT_EQ(first.message, "Two enabled features claim the same trusted plugin.");
}

TEST(ModsPlan, UnregisteredPluginAndClaimOrder) {
  ASSERT_EQ(mods_register_trusted_plugin("plan.b", plan_plugin_b), 1);
  ASSERT_EQ(mods_register_trusted_plugin("plan.c", plan_plugin_a), 1);
  ModsRoot m;
  m.package("aaa", "1.0", feature("f", true) + plugin("f", "plan.c"));
  // One feature with a known and an unknown plugin: the unknown one becomes a conflict, while
  // plan.b is still listed below.
  m.package("bbb", "1.0", feature("f", true) + plugin("f", "plan.b") + plugin("f", "plan.missing"));
  ASSERT_TRUE(m.open());
  const Plan &plan = mods_catalog().plan;
  ASSERT_EQ(keys(plan), std::vector<std::string>{"bbb/f plugin:plan.missing"});
  EXPECT_EQ(plan.conflicts[0].message, "The executable does not provide this trusted plugin.");
  ASSERT_EQ(plan.plugins.size(), 2u);
  EXPECT_EQ(plan.plugins[0].plugin_id, "plan.b"); // plugin-id order, not package order
  EXPECT_EQ(plan.plugins[1].plugin_id, "plan.c");
}

TEST(ModsPlan, RequiredResourcesOfEnabledFeatures) {
  ModsRoot m;
  // "rom" leaves out both format and required, which makes it a required file; "opt" is optional;
  // "pack" is a required folder.
  m.package("pkg", "1.0",
            feature("f", true,
                    "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"R\"\n"
                    "[[resource]]\nfeature = \"f\"\nid = \"opt\"\nlabel = \"O\"\nrequired = false\n"
                    "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"P\"\nformat = \"folder\"\n"));
  // Gives the optional resource a path that should not exist. The plan must still hold no conflict
  // for it.
  m.write("mods/state.toml", "[[resource]]\npackage_id = \"pkg\"\nfeature_id = \"f\"\nid = \"opt\"\npath = \"/nowhere\"\n");
  ASSERT_TRUE(m.open());
  const Plan &plan = mods_catalog().plan;
  // Conflicts follow the order of declaration, since sorted ids would put pack before rom. The
  // outer parentheses keep the comma between the braces from splitting the macro's arguments.
  ASSERT_EQ(keys(plan), (std::vector<std::string>{"pkg/f resource:rom", "pkg/f resource:pack"}));
  EXPECT_EQ(plan.conflicts[0].message, "Required: select a file");
  EXPECT_EQ(plan.conflicts[1].message, "Required: select a folder");
}

TEST(ModsPlan, CompletesTheSelection) {
  ModsRoot m;
  m.package("pkg", "1.0", feature("on", true) + feature("off", false) + feature("kept", false));
  // Only "kept" is overridden; "on" and "off" are absent here, so their states must come from the
  // package's own defaults.
  m.write("mods/state.toml", "[[feature]]\npackage_id = \"pkg\"\nid = \"kept\"\nenabled = true\n"
                             "[[feature]]\npackage_id = \"gone\"\nid = \"x\"\nenabled = true\n");
  ASSERT_TRUE(m.open());
  const auto &states = mods_catalog().selection.states;
  const PackageState &p = states.at("pkg");
  EXPECT_EQ(p.version, "1.0");
  EXPECT_TRUE(p.features.at("on").enabled);
  // A state filled in from a default is not marked explicit, which keeps it apart from a choice
  // read from the file.
  EXPECT_FALSE(p.features.at("on").is_explicit);
  EXPECT_FALSE(p.features.at("off").enabled);
  EXPECT_TRUE(p.features.at("kept").enabled);
  EXPECT_TRUE(states.at("gone").features.at("x").enabled); // unknown packages are kept
  EXPECT_EQ(states.at("vantorix.diagnostics.coverage").version, "1.0.0");
  EXPECT_TRUE(mods_catalog().plan.ok);
}
