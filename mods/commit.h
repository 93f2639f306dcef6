// The three steps that carry the selection into a game run: the commit before play (ROM
// check, resolution, refusal on conflicts, MSU-1 pack choice, state write, publication),
// the publication of the selected packages' game variants to the runtime's registry, and
// the activation after the machine is built (reset hooks, then the committed plugins).
// A commit that refuses or fails leaves state.toml, the environment and the published
// plan as they were.
#pragma once
#include <string>

#include "runtime/aot.h"

struct Package;
struct Variant;

bool mods_commit_plan(const std::string &rom_path, std::string *error);
void mods_publish_variants(void);
void mods_activate_runtime(void);
// The zero-filled registry record of one variant of a package.
void mods_build_variant_desc(const Package &package, const Variant &variant, PackageVariantDesc &desc);
