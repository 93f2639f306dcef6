// Shader presets: a ".glslp" key = value file (or one ".glsl" file) describing a chain of up
// to 20 GLSL passes with their scaling, filtering and framebuffer options, lookup textures
// and tunable parameters. Reading (glsl_preset_parse, glsl_read_source_params) needs no GL
// context; glsl_preset_build compiles the passes, loads the textures and looks up every
// location the render chain feeds. A location of -1 is absent. Pass record 0 stands for the
// chain's input; record k is pass k (the preset's index k - 1).
#pragma once
#include <stdint.h>

#include "host/text.h"

enum {
  GLSL_MAX_PASSES = 20,
  GLSL_MAX_TEXTURES = 10,
  GLSL_HISTORY_SLOTS = 8,
  GLSL_MAX_HISTORY = 7,    // Prev and Prev1 to Prev6
  GLSL_INCLUDE_DEPTH = 16, // nested #include levels below the pass's own file
};

enum GlslScaleType : uint8_t { GLSL_SCALE_UNSET, GLSL_SCALE_SOURCE, GLSL_SCALE_VIEWPORT, GLSL_SCALE_ABSOLUTE };

// A texture handed between the caller and the chain: the frame texture record, history slots.
struct GlslFrameTexture {
  uint32_t texture; // GL name, 0 none
  uint16_t width, height;
};

// Locations of "<prefix>Texture", "<prefix>InputSize", "<prefix>TextureSize", "<prefix>TexCoord".
struct GlslSourceLocations {
  int32_t texture, input_size, texture_size, tex_coord;
};

struct GlslPass {
  char *shader_path; // as written in the preset
  uint8_t scale_type_x, scale_type_y; // GlslScaleType
  uint8_t float_framebuffer, srgb_framebuffer, mipmap_input;
  float scale_x, scale_y;
  uint32_t wrap_mode;      // GL wrap enum
  int32_t frame_count_mod; // 0 none
  uint32_t program, framebuffer, texture;
  uint32_t filter;                      // 0 unset, GL_NEAREST, GL_LINEAR
  uint16_t width, height;               // output size, set by the chain
  uint16_t image_width, image_height;   // size of the output texture's image, 0 before one exists
  GlslSourceLocations input;            // Texture, InputSize, TextureSize, TexCoord
  int32_t output_size, frame_count, frame_direction, lut_tex_coord, vertex_coord;
  GlslSourceLocations orig, prev[GLSL_MAX_HISTORY];
  GlslSourceLocations pass[GLSL_MAX_PASSES], pass_prev[GLSL_MAX_PASSES];
  int32_t lut[GLSL_MAX_TEXTURES]; // lookup texture samplers, in list order
};

struct GlslTexture {
  GlslTexture *next;
  char *name;
  char *path;       // null until given
  uint32_t filter;  // GL_NEAREST or GL_LINEAR
  uint32_t texture; // GL name
  uint32_t wrap_mode;
  uint8_t mipmap;
};

struct GlslParameter {
  GlslParameter *next;
  char *name;
  uint8_t overridden;
  float value, minimum, maximum;
  int32_t location[GLSL_MAX_PASSES + 1]; // by pass number 1-20
};

struct GlslPreset {
  int32_t pass_count;
  GlslPass *passes; // pass_count + 1 records
  GlslParameter *parameters;
  GlslTexture *textures;
  char *base_path; // pass sources and textures resolve beside it ("" for a ".glsl" preset)
  uint32_t vertex_buffer;
  uint32_t frame_counter;
  int32_t history_depth; // 0-7
  GlslFrameTexture history[GLSL_HISTORY_SLOTS];
  int32_t max_texture_size; // GL_MAX_TEXTURE_SIZE of the building context
  uint8_t linear_filter;    // set by the caller: the last pass's default filter is GL_LINEAR
};

// Reads, compiles and links a preset (see glsl_preset_path for the lookup); null on failure,
// after printing why. Needs a current 3.3 core context with a vertex array bound.
GlslPreset *glsl_preset_load(const char *path);
// Why the last glsl_preset_load failed, in a few words that follow the preset's name ("cannot
// be read", "does not compile", ...); empty after a load that succeeded.
const char *glsl_preset_error(void);
// Deletes the preset's GL objects, including the frames held in its history slots (the
// caller keeps only the texture its frame record names).
void glsl_preset_free(GlslPreset *preset);

// The file a preset path names: "assets/shaders/..." beside the executable when it opens
// there, else the path as given. The caller frees the result.
char *glsl_preset_path(const char *path);
// Parses a ".glslp" text (modified in place) read from path; no GL needed; null on failure.
GlslPreset *glsl_preset_parse(const char *path, char *text);
// A one-pass preset for a ".glsl" file; no GL needed.
GlslPreset *glsl_preset_single(const char *shader_path);
// Compiles every pass, loads the lookup textures, looks up the locations, clamps the
// parameters and creates the history textures and the vertex buffer.
bool glsl_preset_build(GlslPreset *preset);

// Appends the source at path with its includes to out and records its "#pragma parameter"
// lines; false when the file cannot be read or includes nest too deep.
bool glsl_read_source_params(GlslPreset *preset, const char *path, TextBuffer *out);
bool glsl_compile_stage(GlslPass *pass, uint32_t stage, const char *source, size_t length);

GlslPass *preset_pass_by_indexed_key(GlslPreset *preset, const char *key, const char *prefix);
void preset_parse_texture_list(GlslPreset *preset, char *value);
void preset_parse_parameter_list(GlslPreset *preset, char *value);
bool glsl_texture_options(GlslPreset *preset, const char *key, const char *value);
bool glsl_set_parameter(GlslPreset *preset, const char *name, const char *value);
GlslParameter *glsl_find_parameter(GlslPreset *preset, const char *name);
// A path relative to the directory of base (an absolute path stays as it is); caller frees.
char *glsl_resolve(const char *base, const char *path);
