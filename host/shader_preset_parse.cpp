// The preset reader: ".glslp" key = value text into a GlslPreset, pass sources with their
// includes and "#pragma parameter" declarations into text buffers. Nothing here touches
// OpenGL, so presets can be read and checked without a context. Keys that nothing takes
// and malformed lines are reported on stderr and skipped; only a missing pass count fails.
#include "host/shader_preset.h"

#include <GL/glcorearb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/log.h"

static void *zalloc(size_t size) {
  void *p = calloc(1, size);
  if (!p) host_fatal("memory allocation failed");
  return p;
}

static char *dup_text(const char *text) {
  size_t n = strlen(text) + 1;
  char *copy = static_cast<char *>(zalloc(n));
  memcpy(copy, text, n);
  return copy;
}

// Both branches return fresh heap memory, so callers free the result without asking which one was
// taken.
char *glsl_resolve(const char *base, const char *path) {
  if (path[0] == '/') return dup_text(path);
  char *out = path_sibling(base, path);
  if (!out) host_fatal("memory allocation failed");
  return out;
}

// One record more than the count is made, because record 0 stands for the chain's input. Zeroed
// memory already means unset for filter, scale type and the GL names, so just the scales and the
// wrap mode need other defaults.
static void set_pass_count(GlslPreset *preset, int count) {
  preset->pass_count = count;
  preset->passes = static_cast<GlslPass *>(zalloc(sizeof(GlslPass) * (size_t)(count + 1)));
  for (int k = 0; k <= count; k++) {
    preset->passes[k].scale_x = 1.0f;
    preset->passes[k].scale_y = 1.0f;
    preset->passes[k].wrap_mode = GL_CLAMP_TO_BORDER;
  }
}

// Unknown words fall back to unset without a message.
static uint8_t scale_type_of(const char *value) {
  if (str_ieq(value, "source")) return GLSL_SCALE_SOURCE;
  if (str_ieq(value, "viewport")) return GLSL_SCALE_VIEWPORT;
  if (str_ieq(value, "absolute")) return GLSL_SCALE_ABSOLUTE;
  return GLSL_SCALE_UNSET;
}

// GL_CLAMP does not exist in a core profile: "clamp" samples like clamp_to_edge.
static uint32_t wrap_mode_of(const char *value) {
  // Unrecognised values end up as the border mode, which is also the default set_pass_count gives.
  if (str_ieq(value, "repeat")) return GL_REPEAT;
  if (str_ieq(value, "clamp_to_edge") || str_ieq(value, "clamp")) return GL_CLAMP_TO_EDGE;
  return GL_CLAMP_TO_BORDER;
}

static uint8_t flag_of(const char *value) { return parse_bool(value, nullptr) ? 1 : 0; }

// The rest of the key must be digits alone, which keeps keys with a common start apart:
// "scale_type0" tested against "scale" leaves "_type0" and is refused. In a preset with 3 passes
// "scale2" yields record 3, and "scale3" yields null.
GlslPass *preset_pass_by_indexed_key(GlslPreset *preset, const char *key, const char *prefix) {
  const char *rest = str_prefix(key, prefix);
  if (!rest || !*rest) return nullptr;
  long index = 0;
  for (const char *p = rest; *p; p++) {
    if (*p < '0' || *p > '9') return nullptr;
    index = index * 10 + (*p - '0');
    // Testing inside the loop stops a long run of digits before index can overflow.
    if (index >= preset->pass_count) return nullptr;
  }
  return &preset->passes[index + 1];
}

// Appends to the end of the list, because a texture's position is its index in each pass's lut
// array. Names past the tenth are dropped to stay within that array.
void preset_parse_texture_list(GlslPreset *preset, char *value) {
  GlslTexture **tail = &preset->textures;
  int count = 0;
  // Walks to the final link and counts on the way, so the limit covers textures already present.
  for (; *tail; tail = &(*tail)->next) count++;
  char *cursor = value;
  while (cursor && count < GLSL_MAX_TEXTURES) {
    char *name = str_next_field(&cursor, ';');
    size_t n = strlen(name);
    while (n && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = '\0';
    // Empty fields, such as those from a doubled or trailing semicolon, add nothing.
    if (!*name) continue;
    GlslTexture *texture = static_cast<GlslTexture *>(zalloc(sizeof(GlslTexture)));
    texture->name = dup_text(name);
    texture->filter = GL_NEAREST;
    texture->wrap_mode = GL_CLAMP_TO_BORDER;
    *tail = texture;
    tail = &texture->next;
    count++;
  }
}

GlslParameter *glsl_find_parameter(GlslPreset *preset, const char *name) {
  for (GlslParameter *p = preset->parameters; p; p = p->next)
    if (strcmp(p->name, name) == 0) return p;
  return nullptr;
}

// Callers look the name up first, which keeps names unique in the list.
static GlslParameter *add_parameter(GlslPreset *preset, const char *name) {
  GlslParameter **tail = &preset->parameters;
  while (*tail) tail = &(*tail)->next;
  GlslParameter *param = static_cast<GlslParameter *>(zalloc(sizeof(GlslParameter)));
  param->name = dup_text(name);
  // A zeroed location would point at a real uniform, so every pass starts as absent.
  for (int k = 0; k <= GLSL_MAX_PASSES; k++) param->location[k] = -1;
  *tail = param;
  return param;
}

void preset_parse_parameter_list(GlslPreset *preset, char *value) {
  char *cursor = value;
  while (cursor) {
    char *name = str_next_field(&cursor, ';');
    size_t n = strlen(name);
    while (n && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = '\0';
    if (*name && !glsl_find_parameter(preset, name)) add_parameter(preset, name);
  }
}

// Matches a key against each texture's name plus a fixed ending. With textures LUT and LUT2, the
// key "LUT2_linear" leaves "2_linear" after LUT, which fits no ending, so the search moves on and
// LUT2 takes it. The textures line must therefore come before the options.
bool glsl_texture_options(GlslPreset *preset, const char *key, const char *value) {
  for (GlslTexture *t = preset->textures; t; t = t->next) {
    const char *rest = str_prefix(key, t->name);
    if (!rest) continue;
    if (!*rest) {
      str_replace_dup(&t->path, value);
    } else if (strcmp(rest, "_wrap_mode") == 0) {
      t->wrap_mode = wrap_mode_of(value);
    } else if (strcmp(rest, "_mipmap") == 0) {
      t->mipmap = flag_of(value);
    } else if (strcmp(rest, "_linear") == 0) {
      t->filter = flag_of(value) ? GL_LINEAR : GL_NEAREST;
    } else {
      continue;
    }
    return true;
  }
  return false;
}

// Works on parameters the list already holds, so in a preset the parameters line has to precede
// the values. Text that is not a number gives 0.
bool glsl_set_parameter(GlslPreset *preset, const char *name, const char *value) {
  GlslParameter *param = glsl_find_parameter(preset, name);
  if (!param) return false;
  param->value = strtof(value, nullptr);
  // Tells read_pragma_parameter to leave this value alone when it meets the declared initial one.
  param->overridden = 1;
  return true;
}

// The keys of one pass, tried in the reader's order; false when none of them matched.
static bool pass_key(GlslPreset *preset, const char *key, const char *value) {
  GlslPass *p;
  if ((p = preset_pass_by_indexed_key(preset, key, "filter_linear"))) {
    p->filter = flag_of(value) ? GL_LINEAR : GL_NEAREST;
  } else if ((p = preset_pass_by_indexed_key(preset, key, "scale_type"))) {
    // Sets both axes, so a later _x or _y key for the same pass can still change one of them.
    p->scale_type_x = p->scale_type_y = scale_type_of(value);
  } else if ((p = preset_pass_by_indexed_key(preset, key, "scale_type_x"))) {
    p->scale_type_x = scale_type_of(value);
  } else if ((p = preset_pass_by_indexed_key(preset, key, "scale_type_y"))) {
    p->scale_type_y = scale_type_of(value);
  } else if ((p = preset_pass_by_indexed_key(preset, key, "scale"))) {
    p->scale_x = p->scale_y = strtof(value, nullptr);
  } else if ((p = preset_pass_by_indexed_key(preset, key, "scale_x"))) {
    p->scale_x = strtof(value, nullptr);
  } else if ((p = preset_pass_by_indexed_key(preset, key, "scale_y"))) {
    p->scale_y = strtof(value, nullptr);
  } else if ((p = preset_pass_by_indexed_key(preset, key, "shader"))) {
    str_replace_dup(&p->shader_path, value);
  } else if ((p = preset_pass_by_indexed_key(preset, key, "wrap_mode"))) {
    p->wrap_mode = wrap_mode_of(value);
  } else if ((p = preset_pass_by_indexed_key(preset, key, "mipmap_input"))) {
    p->mipmap_input = flag_of(value);
  } else if ((p = preset_pass_by_indexed_key(preset, key, "frame_count_mod"))) {
    p->frame_count_mod = atoi(value);
  } else if ((p = preset_pass_by_indexed_key(preset, key, "float_framebuffer"))) {
    p->float_framebuffer = flag_of(value);
  } else if ((p = preset_pass_by_indexed_key(preset, key, "srgb_framebuffer"))) {
    p->srgb_framebuffer = flag_of(value);
  } else if (!preset_pass_by_indexed_key(preset, key, "alias")) {
    // An alias key with a valid index does not come here: it is accepted and its value dropped,
    // which avoids an unknown key message.
    return false;
  }
  return true;
}

// A value that opens with a double quote runs to the next one; both quotes are dropped.
static char *unquote(char *value) {
  if (*value != '"') return value;
  value++;
  char *close = strchr(value, '"');
  if (close) *close = '\0';
  return value;
}

// The caller's text is cut up in place and stays the caller's to free. Lines are counted in the
// loop header, so skipped lines still keep the numbers in messages right.
GlslPreset *glsl_preset_parse(const char *path, char *text) {
  GlslPreset *preset = static_cast<GlslPreset *>(zalloc(sizeof(GlslPreset)));
  preset->base_path = dup_text(path);
  char *cursor = text;
  for (int line_no = 1; cursor; line_no++) {
    char *line = str_next_line(&cursor);
    if (!*line) continue;
    char *value = str_split_kv(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting key=value\n", path, line_no);
      continue;
    }
    value = unquote(value);
    const char *key = line;
    if (!preset->pass_count) {
      // Until the count is known there are no pass records to write to, so the first key=value
      // line has to be "shaders". Leaving the loop here keeps pass_count at 0, which the check at
      // the end turns into a failure.
      if (strcmp(key, "shaders") != 0) {
        fprintf(stderr, "%s:%d: Expecting 'shaders'\n", path, line_no);
        break;
      }
      int count = atoi(value);
      if (count < 1 || count > GLSL_MAX_PASSES) break;
      set_pass_count(preset, count);
      continue;
    }
    if (pass_key(preset, key, value)) continue;
    // A second textures line does not get in here; it falls through and is reported as an unknown
    // key.
    if (strcmp(key, "textures") == 0 && !preset->textures) {
      preset_parse_texture_list(preset, value);
    } else if (strcmp(key, "parameters") == 0) {
      preset_parse_parameter_list(preset, value);
    } else if (!glsl_texture_options(preset, key, value) && !glsl_set_parameter(preset, key, value)) {
      fprintf(stderr, "%s:%d: Unknown key '%s'\n", path, line_no, key);
    }
  }
  if (!preset->pass_count) {
    fprintf(stderr, "'%s' is no shader preset: it begins with no pass count (shaders = 1 to %d)\n", path,
            GLSL_MAX_PASSES);
    // base_path is the one string owned at this point, and no GL call is made because passes and
    // all names are still empty.
    glsl_preset_free(preset);
    return nullptr;
  }
  return preset;
}

GlslPreset *glsl_preset_single(const char *shader_path) {
  GlslPreset *preset = static_cast<GlslPreset *>(zalloc(sizeof(GlslPreset)));
  // The path is kept whole in the pass, so there is no preset directory to resolve against.
  // build_pass also recognises a directly named shader by this empty string.
  preset->base_path = dup_text("");
  set_pass_count(preset, 1);
  preset->passes[1].shader_path = dup_text(shader_path);
  return preset;
}

// "#pragma parameter NAME "description" initial minimum maximum"
static void read_pragma_parameter(GlslPreset *preset, char *rest) {
  char *cursor = rest;
  char *name = str_next_token(&cursor);
  if (!name || !*name) return;
  // Several passes may declare the same parameter. They share one record, and the last declaration
  // read sets the range.
  GlslParameter *param = glsl_find_parameter(preset, name);
  if (!param) param = add_parameter(preset, name);
  str_next_token(&cursor);
  char *initial = str_next_token(&cursor);
  char *minimum = str_next_token(&cursor);
  char *maximum = str_next_token(&cursor);
  // If the preset set GAMMA to 2.4 and the source declares 2.2 with the range 1 to 3, the value
  // stays 2.4 and the range becomes 1 to 3.
  if (initial && !param->overridden) param->value = strtof(initial, nullptr);
  if (minimum) param->minimum = strtof(minimum, nullptr);
  if (maximum) param->maximum = strtof(maximum, nullptr);
}

enum SourceRead { SOURCE_OK, SOURCE_UNREADABLE, SOURCE_TOO_DEEP };

// An unreadable include is reported and left out; includes nested too deep (a file that
// includes itself, say) fail the whole read.
static SourceRead read_source(GlslPreset *preset, const char *path, TextBuffer *out, int depth) {
  char *text = file_read_all(path, nullptr);
  if (!text) {
    fprintf(stderr, "Unable to read file '%s'\n", path);
    return SOURCE_UNREADABLE;
  }
  SourceRead result = SOURCE_OK;
  char *cursor = text;
  // Include and parameter lines are taken out of the text, and everything else is copied without
  // its indentation. An indented #version on the first line thus starts at the first byte, where
  // glsl_compile_stage looks for it.
  while (cursor && result == SOURCE_OK) {
    char *line = cursor;
    char *nl = strchr(line, '\n');
    if (nl) {
      *nl = '\0';
      cursor = nl[1] ? nl + 1 : nullptr; // a final line feed ends the text
    } else {
      cursor = nullptr;
    }
    while (*line == ' ' || *line == '\t') line++;
    size_t length = strlen(line);
    // Drops the carriage return of a CR LF ending, leaving a plain line feed after each line.
    if (length && line[length - 1] == '\r') line[--length] = '\0';
    if (length > 7 && strncmp(line, "#include", 8) == 0) {
      char *rest = line + 8;
      char *name = str_next_token(&rest);
      if (!name || !*name) continue;
      // The pass's own file has depth 0. Files at depth 16 are still read, but an #include inside
      // one of them fails.
      if (depth >= GLSL_INCLUDE_DEPTH) {
        fprintf(stderr, "%s: #include nested deeper than %d levels\n", path, GLSL_INCLUDE_DEPTH);
        result = SOURCE_TOO_DEEP;
        break;
      }
      char *included = glsl_resolve(path, name);
      // The path of the including file is the base, so nested includes resolve beside the file
      // that names them. The text lands in out at the point of the #include line, ahead of the
      // lines that follow it.
      if (read_source(preset, included, out, depth + 1) == SOURCE_TOO_DEEP) result = SOURCE_TOO_DEEP;
      free(included);
    } else if (length > 16 && strncmp(line, "#pragma parameter", 17) == 0) {
      read_pragma_parameter(preset, line + 17);
    } else {
      buf_append(out, line, length);
      buf_append(out, "\n", 1);
    }
  }
  free(text);
  return result;
}

// False may leave part of the text in out, so the caller frees the buffer either way.
bool glsl_read_source_params(GlslPreset *preset, const char *path, TextBuffer *out) {
  return read_source(preset, path, out, 0) == SOURCE_OK;
}
