// The catalog's open on a mods root of 200 package versions (100 packages in two versions,
// each with features, options, resources and a plugin claim, some with a variant) and a state.toml
// that selects some of them: scan, manifest reads, state read, resolution and variant
// publication. Goal: under 50 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mods/interface.h"

// Writes a throwaway mods tree of generated manifests, registers the plugin ids they claim, adds a
// selection and then times mods_open alone. This made-up hash goes into each manifest's target and
// into mods_open, so both have to use the same string for the packages to target the ROM being
// opened.
static const std::string kStock(64, 'c');

static void bench_plugin(void) {}

static std::string manifest(int n, const std::string &version) {
  std::string id = "bench.pkg" + std::to_string(n);
  std::string text = "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"Package " +
                     std::to_string(n) + "\"\nauthor = \"bench\"\ndescription = \"A package # with a hash\"\n"
                     "[[target]]\ngame_id = \"kvlo\"\nrom_sha256 = \"" + kStock + "\"\n";
  for (int f = 0; f < 4; f++) {
    std::string fid = "feature" + std::to_string(f);
    text += "[[feature]]\nid = \"" + fid + "\"\nname = \"Feature\"\ndefault_enabled = " + (f == 0 ? "true" : "false") +
            "\n[[option]]\nfeature = \"" + fid + "\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
            "default = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\n"
            "label = \"B\"\n[[option]]\nfeature = \"" + fid + "\"\nid = \"level\"\nlabel = \"Level\"\n"
            "type = \"integer\"\nmin = 0\nmax = 100\nstep = 5\ndefault = 50\n"
            "[[resource]]\nfeature = \"" + fid + "\"\nid = \"data\"\nlabel = \"Data\"\nrequired = false\n";
  }
  // Both versions of a package give the same variant id, so 40 of the 200 manifests name 20
  // distinct ids.
  if (n % 5 == 0) // 20 variants: the registry holds 32
    text += "[[variant]]\nfeature = \"feature0\"\nid = \"" + id + ".v\"\nmodule = \"m\"\n"
            "boot_pokes = \"0x7E0010=1,0x7E0011=2\"\n";
  text += "[[plugin]]\nfeature = \"feature0\"\nid = \"bench.plugin" +
          std::to_string(n) + "\"\n";
  return text;
}

static void BM_OpenCatalog200Versions(benchmark::State &state) {
  // mkdtemp fills in the X's in place, so the array has to be writable. The mods root is a folder
  // below the new one, which is why the clean-up removes its parent.
  char pattern[] = "/tmp/vx_bench_XXXXXX";
  std::filesystem::path root = std::filesystem::path(mkdtemp(pattern)) / "mods";
  std::string selection;
  for (int n = 0; n < 100; n++) {
    std::string id = "bench.pkg" + std::to_string(n);
    mods_register_trusted_plugin(("bench.plugin" + std::to_string(n)).c_str(), bench_plugin);
    for (const char *version : {"1.9.0", "1.10.0"}) {
      std::filesystem::path dir = root / "packages" / id / version;
      std::filesystem::create_directories(dir);
      std::ofstream(dir / "manifest.toml") << manifest(n, version);
    }
    // 34 packages (0, 3, up to 99) turn on feature1, which their manifests leave off, and move its
    // mode from the default a to b.
    if (n % 3 == 0)
      selection += "[[feature]]\npackage_id = \"" + id + "\"\nid = \"feature1\"\nenabled = true\n"
                   "[feature.values]\nmode = \"b\"\n";
  }
  // The temporary stream closes at the end of the statement, so the file is whole before the first
  // open.
  std::ofstream(root / "state.toml") << selection;
  for (auto _ : state)
    if (!mods_open(root.c_str(), "kvlo", kStock.c_str())) state.SkipWithError(mods_last_error());
  std::filesystem::remove_all(root.parent_path());
}
BENCHMARK(BM_OpenCatalog200Versions)->Unit(benchmark::kMillisecond);
