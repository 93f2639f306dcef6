// The manifest.toml reader: one pass over the lines filling the record of the current
// section, a [[plugin]] section held until it ends, then the package's validation in a
// fixed order. The first failure ends the read with its text; nothing is thrown.
#include "mods/manifest.h"

#include <algorithm>
#include <utility>

namespace {

// Turns manifest text into a filled Package in two phases. A Reader takes one line at a time: a
// [[section]] header normally appends an empty record, and each key line after it goes to the
// setter for that section, which writes into the newest record. Plugin claims instead wait in the
// Reader until their section closes and are then attached to a feature. Validation starts only
// after the last line, so keys may come in any order within a section, and it also fills in some
// defaults.
enum Section { TOP, TARGET, FEATURE, OPTION, CHOICE, RESOURCE, VARIANT, PATCH, PLUGIN };

bool str(std::string_view v, std::string &out) { return mods_parse_basic_string(v, out); }

bool boolean(std::string_view v, bool &out) { return mods_parse_bool(v, out); }

bool integer(std::string_view v, int64_t &out) { return mods_parse_int(v, out); }

// False covers both an unknown key and a value that does not parse, so Reader::line reports the
// two with one text. The same holds for the other setters.
bool set_top(Package &p, std::string_view k, std::string_view v) {
  if (k == "format_version") return integer(v, p.format_version) && p.format_version == 1;
  if (k == "id") return str(v, p.id);
  if (k == "version") return str(v, p.version);
  if (k == "name") return str(v, p.name);
  if (k == "author") return str(v, p.author);
  if (k == "description") return str(v, p.description);
  if (k == "license") return str(v, p.license);
  std::string text;
  if (k == "resolver") return str(v, text) && text == "declarative";
  if (k == "save_compatibility") return str(v, text);
  return false;
}

bool set_target(Target &t, std::string_view k, std::string_view v) {
  if (k == "game_id") return str(v, t.game_id);
  if (k == "rom_sha256") return str(v, t.rom_sha256);
  return false;
}

bool set_feature(Feature &f, std::string_view k, std::string_view v) {
  if (k == "id") return str(v, f.id);
  if (k == "name") return str(v, f.name);
  if (k == "description") return str(v, f.description);
  if (k == "group") return str(v, f.group);
  if (k == "default_enabled") return boolean(v, f.default_enabled);
  if (k == "presentation_only") return boolean(v, f.presentation_only);
  return false;
}

bool set_option(Option &o, std::string_view k, std::string_view v) {
  if (k == "feature") return str(v, o.feature);
  if (k == "id") return str(v, o.id);
  if (k == "label") return str(v, o.label);
  if (k == "description") return str(v, o.description);
  if (k == "group") return str(v, o.group);
  if (k == "type") {
    std::string t;
    if (!str(v, t)) return false;
    if (t == "boolean") o.type = OPTION_BOOLEAN;
    else if (t == "choice") o.type = OPTION_CHOICE;
    else if (t == "integer") o.type = OPTION_INTEGER;
    else return false;
    return true;
  }
  // The default is kept as text whatever its type, so default = true becomes "true" and default =
  // 5 becomes "5". It is not compared with the option's type here, because the type key may come
  // later in the section; check_options does that.
  if (k == "default") {
    bool b = false;
    int64_t n = 0;
    if (str(v, o.default_value)) return true;
    if (boolean(v, b)) o.default_value = b ? "true" : "false";
    else if (integer(v, n)) o.default_value = std::to_string(n);
    else return false;
    return true;
  }
  if (k == "min") return integer(v, o.min);
  if (k == "max") return integer(v, o.max);
  if (k == "step") return integer(v, o.step);
  return false;
}

bool set_choice(Choice &c, std::string_view k, std::string_view v) {
  if (k == "value") return str(v, c.value);
  if (k == "label") return str(v, c.label);
  return false;
}

bool set_resource(Resource &r, std::string_view k, std::string_view v) {
  const std::pair<const char *, std::string *> texts[] = {
      {"feature", &r.feature},
      {"id", &r.id},
      {"label", &r.label},
      {"description", &r.description},
      {"format", &r.format},
      {"identity", &r.identity},
      {"normalized_sha1", &r.normalized_sha1},
      {"normalized_sha256", &r.normalized_sha256},
      {"shared_key", &r.shared_key},
      {"file_patterns", &r.file_patterns},
      {"file_description", &r.file_description},
      {"sha256", &r.sha256},
  };
  for (const auto &[name, field] : texts)
    if (k == name) return str(v, *field);
  if (k == "size") return integer(v, r.size) && r.size > 0;
  if (k == "required") return boolean(v, r.required);
  return false;
}

bool set_variant(Variant &x, std::string_view k, std::string_view v) {
  if (k == "feature") return str(v, x.feature);
  if (k == "id") return str(v, x.id);
  if (k == "display_name") return str(v, x.display_name);
  if (k == "module") return str(v, x.module);
  if (k == "save_namespace") return str(v, x.save_namespace);
  if (k == "selector_group") return str(v, x.selector_group);
  if (k == "selector_order") return integer(v, x.selector_order);
  if (k == "source_rom") return str(v, x.source_rom);
  if (k == "patch") return str(v, x.patch);
  std::string text;
  if (k == "selector_wram") {
    // The flag is set only after address and value have both parsed. Both start at 0 in the
    // record, so only the flag tells a selector that was given from one that was not.
    if (!str(v, text) || !mods_parse_selector_wram(text, x.selector_wram_address, x.selector_wram_value)) return false;
    x.has_selector_wram = true;
    return true;
  }
  if (k == "boot_pokes") return str(v, text) && mods_parse_boot_pokes(text, x.boot_pokes);
  // The entry must fit in 24 bits: 0xFFFFFF is accepted and 0x1000000 is refused.
  if (k == "boot_entry") return mods_parse_u32(v, x.boot_entry) && x.boot_entry < 0x1000000;
  return false;
}

bool set_patch(Patch &p, std::string_view k, std::string_view v) {
  if (k == "feature") return str(v, p.feature);
  if (k == "id") return str(v, p.id);
  if (k == "file") return str(v, p.file);
  if (k == "target_sha256") return str(v, p.target_sha256);
  return false;
}

// Carries the state from one line to the next. pkg is the caller's object, filled in place, so it
// must outlive the Reader and keeps whatever was read before an error.
struct Reader {
  Package &pkg;
  std::string error;
  Section section = TOP;
  std::string plugin_id, plugin_feature;

  explicit Reader(Package &p) : pkg(p) {}

  // Attaches the pending claim to its feature. header() runs it before changing section, and
  // mods_parse_manifest_text runs it once more after the last line, or a claim in the final
  // section would be lost. Only features read so far are searched, so a feature must be declared
  // before the plugin sections that name it.
  bool end_plugin() {
    // A plugin section that gave neither id nor feature is passed over; one that gave either goes
    // on to the checks below.
    if (section != PLUGIN || (plugin_id.empty() && plugin_feature.empty())) return true;
    auto it = std::find_if(pkg.features.begin(), pkg.features.end(),
                           [&](const Feature &f) { return f.id == plugin_feature; });
    if (it == pkg.features.end() || !mods_is_valid_id(plugin_id)) {
      error = "plugin has an invalid feature or id";
      return false;
    }
    it->plugins.push_back(plugin_id);
    // Cleared so that an empty [[plugin]] section straight after this one does not attach the same
    // claim again.
    plugin_id.clear();
    plugin_feature.clear();
    return true;
  }

  bool header(std::string_view name) {
    if (!end_plugin()) return false;
    // The record is appended before any key arrives, so back() in key() has an element to return.
    // external_rom is another spelling of resource and yields the same record.
    if (name == "target") pkg.targets.emplace_back(), section = TARGET;
    else if (name == "feature") pkg.features.emplace_back(), section = FEATURE;
    else if (name == "option") pkg.options.emplace_back(), section = OPTION;
    else if (name == "resource" || name == "external_rom") pkg.resources.emplace_back(), section = RESOURCE;
    else if (name == "variant") pkg.variants.emplace_back(), section = VARIANT;
    else if (name == "patch") pkg.patches.emplace_back(), section = PATCH;
    else if (name == "plugin") section = PLUGIN;
    else if (name == "option.choice") {
      if (pkg.options.empty()) {
        error = "option.choice appears before option";
        return false;
      }
      // A choice joins the latest option in the file, even when other sections came between. After
      // options A and B, it goes to B.
      pkg.options.back().choices.emplace_back();
      section = CHOICE;
    } else {
      error = "unsupported manifest section [[" + std::string(name) + "]]";
      return false;
    }
    return true;
  }

  bool key(std::string_view k, std::string_view v) {
    switch (section) {
    case TOP: return set_top(pkg, k, v);
    case TARGET: return set_target(pkg.targets.back(), k, v);
    case FEATURE: return set_feature(pkg.features.back(), k, v);
    case OPTION: return set_option(pkg.options.back(), k, v);
    case CHOICE: return set_choice(pkg.options.back().choices.back(), k, v);
    case RESOURCE: return set_resource(pkg.resources.back(), k, v);
    case VARIANT: return set_variant(pkg.variants.back(), k, v);
    case PATCH: return set_patch(pkg.patches.back(), k, v);
    case PLUGIN:
      if (k == "id") return str(v, plugin_id);
      if (k == "feature") return str(v, plugin_feature);
      return false;
    }
    return false;
  }

  bool line(uint32_t number, std::string_view raw) {
    std::string_view text = mods_trim(mods_strip_comment(raw));
    if (text.empty()) return true;
    // Two brackets on each side make four characters the least that can match, so size - 4 cannot
    // wrap. "[[option]]" has 10 characters and yields the 6 from offset 2. A single-bracket
    // "[target]" is no header: it falls through, has no '=' and is refused as an invalid line.
    if (text.size() >= 4 && text.starts_with("[[") && text.ends_with("]]"))
      return header(mods_trim(text.substr(2, text.size() - 4)));
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
      error = "invalid manifest line " + std::to_string(number);
      return false;
    }
    std::string_view k = mods_trim(text.substr(0, eq));
    if (key(k, mods_trim(text.substr(eq + 1)))) return true;
    error = "invalid or unsupported manifest field '" + std::string(k) + "' on line " + std::to_string(number);
    return false;
  }
};

// Looks only at entries below end, so an entry is never compared with itself and the second of two
// duplicates is the one that fails.
template <typename T, typename Same> bool any_before(const std::vector<T> &list, size_t end, Same same) {
  for (size_t j = 0; j < end; j++)
    if (same(list[j])) return true;
  return false;
}

bool has_feature(const Package &p, const std::string &id) { return mods_find_feature(p.features, id) != nullptr; }

bool hex64_or_empty(const std::string &t) { return t.empty() || mods_is_hex64(t); }

// Returns null when all options pass. Otherwise the pointer is either a literal or the buffer of
// message, so the caller must keep message alive and unchanged while it uses the result.
// check_variants and validate work the same way.
const char *check_options(const Package &p, std::string &message) {
  for (size_t i = 0; i < p.options.size(); i++) {
    const Option &o = p.options[i];
    bool duplicate = any_before(p.options, i, [&](const Option &e) { return e.feature == o.feature && e.id == o.id; });
    if (!has_feature(p, o.feature) || !mods_is_valid_id(o.id) || o.label.empty() || duplicate)
      return "manifest has an invalid option";
    // An option without a default key still carries the record's "false". That suits a boolean,
    // but an integer option has to state its own default to pass.
    if (!mods_option_validate_value(o, o.default_value, &message)) return message.c_str();
    if (o.type == OPTION_CHOICE) {
      bool valid = !o.choices.empty() && std::all_of(o.choices.begin(), o.choices.end(), [](const Choice &c) {
        return !c.value.empty() && !c.label.empty();
      });
      if (!valid) return "choice option has no valid choices";
    }
  }
  return nullptr;
}

const char *check_resources(Package &p) {
  for (size_t i = 0; i < p.resources.size(); i++) {
    Resource &r = p.resources[i];
    if (!(r.shared_key.empty() || mods_is_valid_id(r.shared_key)) || !hex64_or_empty(r.normalized_sha256))
      return "manifest has an invalid shared resource key or sha256";
    bool duplicate = any_before(p.resources, i, [&](const Resource &e) { return e.feature == r.feature && e.id == r.id; });
    if (!has_feature(p, r.feature) || !mods_is_valid_id(r.id) || r.label.empty() || duplicate)
      return "manifest has an invalid resource";
    if (!r.normalized_sha1.empty() && !mods_is_hex40(r.normalized_sha1)) return "manifest has an invalid resource sha1";
    if (!hex64_or_empty(r.sha256)) return "manifest has an invalid resource sha256";
    // These texts must be filled before the general ones below, which would otherwise put "*" in
    // first. Text given by the manifest is kept in both steps, and a folder gets no file patterns.
    if (r.format == "n64") {
      if (r.file_patterns.empty()) r.file_patterns = "*.z64,*.v64,*.n64";
      if (r.file_description.empty()) r.file_description = "Nintendo 64 ROM";
    }
    if (!mods_resource_is_folder(r)) {
      if (r.file_patterns.empty()) r.file_patterns = "*";
      if (r.file_description.empty()) r.file_description = "Owner resource";
    }
  }
  return nullptr;
}

const char *check_patches(const Package &p) {
  for (size_t i = 0; i < p.patches.size(); i++) {
    const Patch &x = p.patches[i];
    // The file must be a relative path with no ".." and no colon. The ".." test looks at the plain
    // text and not at path components, so "a..b" is refused as well as "../b", and the colon test
    // refuses "C:b".
    bool unsafe = x.file.empty() || x.file.find("..") != std::string::npos || x.file[0] == '/' || x.file[0] == '\\' ||
                  x.file.find(':') != std::string::npos;
    bool duplicate = any_before(p.patches, i, [&](const Patch &e) { return e.feature == x.feature && e.id == x.id; });
    if (unsafe || !has_feature(p, x.feature) || !mods_is_valid_id(x.id) || duplicate)
      return "manifest has an invalid patch";
    if (!hex64_or_empty(x.target_sha256)) return "manifest has an invalid patch target_sha256";
  }
  return nullptr;
}

const char *check_variants(Package &p, std::string &message) {
  for (size_t i = 0; i < p.variants.size(); i++) {
    Variant &v = p.variants[i];
    // Variant ids must be unique in the whole package, while options, resources and patches need
    // it only within their feature. Two features may each have a patch "main", but not each a
    // variant "main".
    bool duplicate = any_before(p.variants, i, [&](const Variant &e) { return e.id == v.id; });
    if (!has_feature(p, v.feature) || !mods_is_valid_id(v.id) || v.module.empty() || duplicate)
      return "manifest has an invalid or duplicate variant";
    if (v.display_name.empty()) v.display_name = v.id;
    if (v.save_namespace.empty()) v.save_namespace = v.id;
    if (!v.source_rom.empty() && !mods_find_resource(p.resources, v.feature, v.source_rom)) {
      message = "variant '" + v.id + "' names a source_rom that is not an external_rom of its feature";
      return message.c_str();
    }
    // The search stays within the variant's own feature. An empty patch name means the variant
    // uses none, and the result is then ignored.
    bool patch_found = std::any_of(p.patches.begin(), p.patches.end(),
                                   [&](const Patch &x) { return x.feature == v.feature && x.id == v.patch; });
    if (!v.patch.empty() && !patch_found) {
      message = "variant '" + v.id + "' names a patch that is not declared by its feature";
      return message.c_str();
    }
  }
  return nullptr;
}

// Features are checked before the records that refer to them, so a malformed or duplicate feature
// is reported as such and not as a bad option or patch.
const char *validate(Package &p, std::string &message) {
  // format_version is tested again although set_top accepts only 1, because a manifest without the
  // key leaves it at 0.
  if (p.format_version != 1 || !mods_is_valid_id(p.id) || p.version.empty() || p.name.empty() || p.targets.empty() ||
      p.features.empty())
    return "manifest is missing required package fields";
  for (const Target &t : p.targets)
    if (t.game_id.empty() || !mods_is_hex64(t.rom_sha256)) return "manifest has an invalid target";
  for (size_t i = 0; i < p.features.size(); i++) {
    const Feature &f = p.features[i];
    bool duplicate = any_before(p.features, i, [&](const Feature &e) { return e.id == f.id; });
    if (!mods_is_valid_id(f.id) || f.name.empty() || duplicate) return "manifest has an invalid or duplicate feature";
  }
  if (const char *e = check_options(p, message)) return e;
  if (const char *e = check_resources(p)) return e;
  if (const char *e = check_patches(p)) return e;
  return check_variants(p, message);
}

void fail(std::string *error, std::string text) {
  if (error) *error = std::move(text);
}

} // namespace

// The package is not cleared first and keeps its partial content after a failure, so pass a fresh
// one and discard it when the result is false.
bool mods_parse_manifest_text(std::string_view text, Package &package, std::string *error) {
  Reader r(package);
  bool ok = true;
  mods_for_each_line(text, [&](uint32_t number, std::string_view line) { return ok = r.line(number, line); });
  // Skipped after a failed line, so a pending claim cannot replace the first error.
  if (ok) ok = r.end_plugin();
  if (!ok) {
    fail(error, r.error);
    return false;
  }
  std::string message;
  if (const char *e = validate(package, message)) {
    // e may point into message, so its text is copied to the caller before message goes out of
    // scope.
    fail(error, e);
    return false;
  }
  return true;
}

bool mods_parse_manifest(const std::string &path, Package &package, std::string *error) {
  std::string text;
  switch (mods_read_text(path, text)) {
  case MODS_READ_OK: return mods_parse_manifest_text(text, package, error);
  case MODS_READ_FAILED: fail(error, "cannot read manifest: " + path); return false;
  default: fail(error, "cannot open manifest: " + path); return false;
  }
}

bool mods_option_validate_value(const Option &option, std::string_view value, std::string *error) {
  bool ok = false;
  const char *ending = "";
  switch (option.type) {
  case OPTION_BOOLEAN:
    ok = value == "true" || value == "false";
    ending = " must be true or false";
    break;
  case OPTION_CHOICE:
    ok = std::any_of(option.choices.begin(), option.choices.end(), [&](const Choice &c) { return c.value == value; });
    ending = " has an unknown choice";
    break;
  case OPTION_INTEGER: {
    // Accepted values are min, min + step and so on, up to max. With min 10, max 50 and step 15,
    // 40 passes because 30 % 15 is 0, while 45 fails because 35 % 15 is 5. step is tested before
    // the division, so a step of 0 never reaches it. The unsigned subtraction also covers bounds
    // so far apart that a signed one would overflow.
    int64_t n = 0;
    // n >= min, so the unsigned difference is exact.
    ok = mods_parse_int(value, n) && n >= option.min && n <= option.max && option.step > 0 &&
         (static_cast<uint64_t>(n) - static_cast<uint64_t>(option.min)) % static_cast<uint64_t>(option.step) == 0;
    ending = " is outside its allowed range";
    break;
  }
  }
  if (!ok) fail(error, option.label + ending);
  return ok;
}

bool mods_resource_is_folder(const Resource &resource) {
  return resource.format == "folder" || resource.format == "directory";
}

// The result points into the caller's vector and goes stale when that vector reallocates or is
// destroyed. This also goes for the two lookups below.
const Feature *mods_find_feature(const std::vector<Feature> &features, std::string_view feature_id) {
  for (const Feature &f : features)
    if (f.id == feature_id) return &f;
  return nullptr;
}

const Option *mods_find_option(const std::vector<Option> &options, std::string_view feature_id,
                               std::string_view option_id) {
  for (const Option &o : options)
    if (o.feature == feature_id && o.id == option_id) return &o;
  return nullptr;
}

const Resource *mods_find_resource(const std::vector<Resource> &resources, std::string_view feature_id,
                                   std::string_view resource_id) {
  for (const Resource &r : resources)
    if (r.feature == feature_id && r.id == resource_id) return &r;
  return nullptr;
}
