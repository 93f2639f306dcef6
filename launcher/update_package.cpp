// The update package's archive checks on top of libzip: names, methods, sizes, CRC-32.
#include "launcher/update_package.h"

#include <zip.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>

#include "host/hash.h"

struct UpdatePackage::Archive {
  zip_t *zip = nullptr;
  ~Archive() {
    if (zip) zip_discard(zip);
  }
};

static const char k_invalid[] = "el paquete no es válido";
static const char k_damaged[] = "el paquete está dañado";

UpdatePackage::UpdatePackage() = default;
UpdatePackage::~UpdatePackage() = default;

static std::string ascii_lower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

static bool ends_with(const std::string &text, const char *end) {
  size_t n = strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

bool update_is_player_data(const std::string &relative) {
  static const char *const files[] = {"last_run_report.json", "mods/preloaded/state.toml"};
  static const char *const prefixes[] = {"crash_report_", "crash_minidump_"};
  // The launcher's pictures are made from the player's ROM.
  static const char *const folders[] = {"rom", "saves", "screenshots", "assets/launcher"};
  std::string name = ascii_lower(relative);
  bool top = name.find('/') == std::string::npos;
  // Every settings file of the program's is at the top of its folder: config.ini, its
  // overrides, keybinds.ini, rom.cfg, engine.cfg, and those of a program with a settings file
  // of its own (vantorix-desktop.ini and the names that follow it).
  if (top && (ends_with(name, ".ini") || ends_with(name, ".cfg"))) return true;
  for (const char *f : files)
    if (name == f) return true;
  for (const char *p : prefixes)
    if (top && name.rfind(p, 0) == 0) return true;
  for (const char *d : folders) {
    std::string folder = d;
    if (name == folder || name.rfind(folder + "/", 0) == 0) return true;
  }
  return false;
}

// The relative name with empty parts dropped; false when a part is "." or "..", or the name
// holds a backslash, a ":" or a NUL, or starts with "/".
static bool normalize_relative(const std::string &relative, std::string *out) {
  out->clear();
  if (relative.empty() || relative[0] == '/') return false;
  if (relative.find_first_of(std::string("\\:\0", 3)) != std::string::npos) return false;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    if (part == "." || part == "..") return false;
    if (!part.empty()) {
      if (!out->empty()) out->push_back('/');
      *out += part;
    }
    start = end + 1;
  }
  return !out->empty();
}

bool UpdatePackage::open(const uint8_t *data, size_t size, std::string *error) {
  archive_.reset();
  size_ = size;
  entry_refused_ = false;
  files_.clear();
  *error = k_invalid;
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t *source = zip_source_buffer_create(data, size, 0, &zerr);
  if (!source) return false;
  zip_t *zip = zip_open_from_source(source, ZIP_RDONLY, &zerr);
  zip_error_fini(&zerr);
  if (!zip) {
    zip_source_free(source);
    return false;
  }
  auto archive = std::make_unique<Archive>();
  archive->zip = zip;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count <= 0) return false;

  // The structure first: every central entry readable and named, and the package folder.
  std::vector<zip_stat_t> stats(static_cast<size_t>(count));
  for (zip_int64_t i = 0; i < count; i++) {
    zip_stat_t &st = stats[size_t(i)];
    zip_stat_init(&st);
    if (zip_stat_index(zip, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !*st.name)
      return false;
  }
  std::string first = stats[0].name;
  size_t slash = first.find('/');
  if (slash == std::string::npos) return false;
  std::string folder = first.substr(0, slash + 1);
  std::string top;
  if (!normalize_relative(folder.substr(0, slash), &top) || top != folder.substr(0, slash)) return false;

  // Then every entry inside it.
  entry_refused_ = true;
  std::set<std::string> names, folded_files, folded_folders;
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; i++) {
    const zip_stat_t &st = stats[size_t(i)];
    std::string name = st.name;
    if (name.compare(0, folder.size(), folder) != 0) return false;
    std::string rest = name.substr(folder.size());
    bool is_folder = name.back() == '/';
    if (is_folder && !rest.empty()) rest.pop_back();
    if (is_folder && rest.empty()) continue;
    std::string relative;
    if (!normalize_relative(rest, &relative)) return false;
    if (is_folder) continue;
    // One file per name, also where the player's file system ignores letter case, and no
    // file where another entry needs a folder.
    std::string folded = ascii_lower(relative);
    if (!names.insert(relative).second || !folded_files.insert(folded).second) return false;
    for (size_t at = folded.find('/'); at != std::string::npos; at = folded.find('/', at + 1))
      folded_folders.insert(folded.substr(0, at));
    UpdateEntry entry;
    entry.index = zip_uint64_t(i);
    entry.name = name;
    entry.relative = relative;
    entry.method = (st.valid & ZIP_STAT_COMP_METHOD) ? uint16_t(st.comp_method) : 0xFFFF;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) entry.method = 0xFFFF;
    entry.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    entry.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    entry.player_data = update_is_player_data(relative);
    if (!entry.player_data) {
      if (entry.size > update_package_max_total - total) return false;
      total += entry.size;
    }
    files_.push_back(entry);
  }
  for (const std::string &f : folded_files)
    if (folded_folders.count(f)) return false;
  entry_refused_ = false;
  archive_ = std::move(archive);
  error->clear();
  return true;
}

bool UpdatePackage::has_file(const std::string &relative) const {
  for (const UpdateEntry &e : files_)
    if (e.relative == relative) return true;
  return false;
}

static bool bad_entry(const UpdateEntry &e, size_t got, std::string *error) {
  std::fprintf(stderr, "[update] bad entry %s method=%u csize=%" PRIu64 " usize=%" PRIu64 " got=%zu\n",
               e.name.c_str(), unsigned(e.method), e.compressed_size, e.size, got);
  *error = k_damaged;
  return false;
}

bool UpdatePackage::decode(const UpdateEntry &entry, std::vector<uint8_t> *out, std::string *error) {
  out->clear();
  if (!archive_) return bad_entry(entry, 0, error);
  if (entry.size > update_package_max_entry) return bad_entry(entry, 0, error);
  if (entry.method != ZIP_CM_STORE && entry.method != ZIP_CM_DEFLATE) return bad_entry(entry, 0, error);
  if (entry.method == ZIP_CM_STORE && entry.compressed_size != entry.size) return bad_entry(entry, 0, error);
  // Even an empty file deflates into a block of its own: no compressed bytes is no stream.
  if (entry.method == ZIP_CM_DEFLATE && entry.compressed_size == 0) return bad_entry(entry, 0, error);
  // The compressed data must fit in the package, whatever the stream's own end says.
  if (entry.compressed_size > size_) return bad_entry(entry, 0, error);
  zip_file_t *file = zip_fopen_index(archive_->zip, entry.index, 0);
  if (!file) return bad_entry(entry, 0, error);
  // One byte more than declared is asked for, so a longer stream shows.
  out->resize(size_t(entry.size) + 1);
  size_t got = 0;
  bool read_failed = false;
  while (got < out->size()) {
    zip_int64_t n = zip_fread(file, out->data() + got, out->size() - got);
    if (n < 0) {
      read_failed = true;
      break;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  zip_fclose(file);
  out->resize(got);
  if (read_failed || got != entry.size || crc32(out->data(), got) != entry.crc) {
    size_t shown = got;
    out->clear();
    return bad_entry(entry, shown, error);
  }
  return true;
}
