// Fuzz target of the manifest.toml and state.toml readers: every input is read as both. A
// state read back from the writer's text must give the same text again, so the writer's
// output is always something its reader takes whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mods/manifest.h"
#include "mods/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  Package package;
  std::string error;
  mods_parse_manifest_text(text, package, &error);
  auto feature_of = [&package](const std::string &, const std::string &resource_id) {
    for (const Feature &f : package.features)
      if (mods_find_resource(package.resources, f.id, resource_id)) return f.id;
    return std::string();
  };
  ModSelection first;
  mods_parse_state(text, first, feature_of);
  const std::string written = mods_format_state(first);
  ModSelection second;
  mods_parse_state(written, second);
  if (mods_format_state(second) != written) __builtin_trap();
  return 0;
}
