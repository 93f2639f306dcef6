// Fuzz target of the updater's checks on what comes from the network: each input is read
// as a releases API answer (the tag, version and asset scan) and as an update package (the
// archive structure, names, and every entry of up to 1 MiB decoded with its checks).
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "launcher/update_config.h"
#include "launcher/update_package.h"
#include "launcher/update_release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  UpdateOffer offer;
  update_scan_release(text, "1.0.4", update_asset_name, &offer);
  update_scan_release(text, "v0.0.1", "a", &offer);
  std::string value;
  update_json_string(text, size / 2, size, "digest", &value);
  UpdateVersion version;
  update_version_parse(text, &version);

  UpdatePackage package;
  std::string error;
  if (package.open(data, size, &error)) {
    std::vector<uint8_t> bytes;
    for (const UpdateEntry &entry : package.files())
      if (entry.size <= (1u << 20)) package.decode(entry, &bytes, &error);
  }
  return 0;
}
