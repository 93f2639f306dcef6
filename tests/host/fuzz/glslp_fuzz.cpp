// Fuzz target of the shader preset reader: each input is split at lines of "----" into a
// ".glslp" text and up to four shader sources, written as preset.glslp and pass0.glsl to
// pass3.glsl in a scratch directory. The preset is parsed, and the source of every pass
// it names is read with its includes and "#pragma parameter" lines, as the chain builder
// does before compiling; the preset is then freed. No GL context exists, so only what the
// reader itself does runs. Inputs naming the kernel's pseudo-file trees are skipped.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "host/shader_preset.h"

static char s_dir[] = "/tmp/vx_glslp_fuzz_XXXXXX";
enum { SOURCES = 4 };

static std::string file_in_dir(const char *name) { return std::string(s_dir) + "/" + name; }

static std::string source_name(int i) { return "pass" + std::to_string(i) + ".glsl"; }

static void remove_files(void) {
  remove(file_in_dir("preset.glslp").c_str());
  for (int i = 0; i < SOURCES; i++) remove(file_in_dir(source_name(i).c_str()).c_str());
  rmdir(s_dir);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!mkdtemp(s_dir)) abort();
  atexit(remove_files);
  return 0;
}

static bool names_pseudo_files(const uint8_t *data, size_t size) {
  static const char *const roots[] = {"/proc", "/sys", "/dev"};
  for (const char *root : roots)
    if (memmem(data, size, root, strlen(root))) return true;
  return false;
}

static void write_file(const std::string &path, const std::string &text) {
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) abort();
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (names_pseudo_files(data, size)) return -1;
  std::string input(reinterpret_cast<const char *>(data), size);
  std::string parts[SOURCES + 1];
  int part = 0;
  size_t start = 0;
  while (part < SOURCES) {
    size_t mark = input.find("\n----\n", start);
    if (mark == std::string::npos) break;
    parts[part++] = input.substr(start, mark - start);
    start = mark + 6;
  }
  parts[part] = input.substr(start);
  for (int i = 0; i < SOURCES; i++) write_file(file_in_dir(source_name(i).c_str()), parts[i + 1]);
  std::string preset_path = file_in_dir("preset.glslp");
  write_file(preset_path, parts[0]);

  std::string text = parts[0];
  GlslPreset *preset = glsl_preset_parse(preset_path.c_str(), text.data());
  if (!preset) return 0;
  for (int k = 1; k <= preset->pass_count; k++) {
    const GlslPass *pass = &preset->passes[k];
    if (!pass->shader_path) continue;
    char *source_path = glsl_resolve(preset->base_path, pass->shader_path);
    TextBuffer source = {};
    glsl_read_source_params(preset, source_path, &source);
    free(source.data);
    free(source_path);
  }
  glsl_preset_free(preset);
  return 0;
}
