// Loading and freeing shader presets: resolves the preset's file, reads it (see the reader),
// then compiles and links every pass against OpenGL 3.3 core, loads the lookup textures with
// stb_image, looks up every uniform and attribute the render chain feeds and creates the
// history textures and the shared vertex buffer. A failed load frees everything it made.
// glsl_preset_free deletes only the GL objects that exist, so unbuilt presets need no context.
#include "host/shader_preset.h"

#include <SDL.h>
#include <stb/stb_image.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/gl_api.h"
#include "host/image_file.h"
#include "host/log.h"

// Turns a preset path into a record whose passes are linked programs, in a fixed order: find the
// file, read it into records, then build those records in the current context. Building runs every
// pass first, because reading a pass's source is what fills in parameter ranges, and then
// textures, clamping, location lookup and finally the history textures, whose number the lookup
// decides. Ownership stays in the preset record throughout: each GL name and string is stored
// there as soon as it exists, so one free routine can undo a build stopped at any step. A static
// string carries the reason for the last failure out to the caller.
enum { GLSL_LOG_BYTES = 256 };

// Points at string literals, so it needs no freeing. Each load resets it to empty before doing any
// work.
static const char *s_error = "";

const char *glsl_preset_error(void) { return s_error; }

// Opens the candidate beside the executable just to learn whether it exists, and closes it again.
// With a base of "/opt/app/", "assets/shaders/a.glslp" is tried as
// "/opt/app/assets/shaders/a.glslp". If the base path, the allocation or the open fails, the path
// as given is copied instead, so the result is heap memory in both cases.
char *glsl_preset_path(const char *path) {
  if (str_prefix(path, "assets/shaders/")) {
    char *base = SDL_GetBasePath();
    if (base) {
      // The one extra byte holds the terminator.
      size_t n = strlen(base) + strlen(path) + 1;
      char *beside = static_cast<char *>(malloc(n));
      if (beside) {
        snprintf(beside, n, "%s%s", base, path);
        FILE *f = host_file_open(beside, nullptr);
        if (f) {
          fclose(f);
          SDL_free(base);
          return beside;
        }
        free(beside);
      }
      SDL_free(base);
    }
  }
  char *copy = strdup(path);
  if (!copy) host_fatal("memory allocation failed");
  return copy;
}

// The length test comes first because text shorter than the suffix would put the compare before
// the start of the string.
static bool ends_with(const char *text, const char *suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

// The suffix picks the reader, case-sensitively: ".glsl" becomes a one-pass preset without being
// opened here, and anything else is parsed as preset text. A missing ".glsl" file therefore shows
// up later, in build_pass.
GlslPreset *glsl_preset_load(const char *path) {
  char *resolved = glsl_preset_path(path);
  GlslPreset *preset = nullptr;
  s_error = "";
  if (ends_with(resolved, ".glsl")) {
    preset = glsl_preset_single(resolved);
  } else {
    char *text = file_read_all(resolved, nullptr);
    if (text) {
      preset = glsl_preset_parse(resolved, text);
      // The parser works inside this buffer, but the preset keeps its own copies of names and
      // values, so the text can go now.
      free(text);
      if (!preset) s_error = "is no shader preset";
    } else {
      fprintf(stderr, "Unable to read file '%s'\n", resolved);
      s_error = "cannot be read";
    }
  }
  free(resolved);
  // A failed build leaves a half-filled preset. The free routine skips names that are still 0, so
  // it can be called from here whatever step failed.
  if (preset && !glsl_preset_build(preset)) {
    glsl_preset_free(preset);
    preset = nullptr;
  }
  return preset;
}

// Both stages are compiled from the same source text; the VERTEX or FRAGMENT define selects the
// half that applies. The program must already exist, since a compiled shader is attached to it at
// once.
bool glsl_compile_stage(GlslPass *pass, uint32_t stage, const char *source, size_t length) {
  const char *version = "#version 330\n";
  size_t version_length = strlen(version);
  // GLSL wants #version ahead of everything but blanks and comments, so the defines have to go
  // after it. A source starting "#version 130\n" is cut after 13 bytes: those become the first
  // piece and the rest the third. Without such a start, version 330 is supplied.
  if (length >= 8 && strncmp(source, "#version", 8) == 0) {
    const char *nl = static_cast<const char *>(memchr(source, '\n', length));
    version = source;
    version_length = nl ? (size_t)(nl - source) + 1 : length;
    source += version_length;
    length -= version_length;
  }
  bool vertex = stage == GL_VERTEX_SHADER;
  const char *defines = vertex ? "#define VERTEX\n#define PARAMETER_UNIFORM\n" : "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
  const GLchar *pieces[3] = {version, defines, source};
  GLint lengths[3] = {(GLint)version_length, (GLint)strlen(defines), (GLint)length};
  GLuint shader = g_gl.CreateShader(stage);
  g_gl.ShaderSource(shader, 3, pieces, lengths);
  g_gl.CompileShader(shader);
  GLint status = 0;
  g_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
  char log[GLSL_LOG_BYTES];
  GLsizei log_length = 0;
  g_gl.GetShaderInfoLog(shader, sizeof log - 1, &log_length, log);
  // The log is ended at the length GL reports, so an empty log gives an empty string and a
  // successful compile without warnings prints nothing.
  log[log_length > 0 ? log_length : 0] = '\0';
  if (!status || log[0])
    fprintf(stderr, "%s compiling %s shader in file '%s':\n%s\n", status ? "While" : "Error",
            vertex ? "vertex" : "fragment", pass->shader_path, log);
  if (status) g_gl.AttachShader(pass->program, shader);
  // An attached shader is merely flagged here and lives on until its program is deleted; a failed
  // one goes immediately.
  g_gl.DeleteShader(shader);
  return status != 0;
}

// Every failing return sets s_error first, and whatever was created stays in the pass record for
// glsl_preset_free. Passes count from 1 here, while messages use the preset file's own index, k -
// 1.
static bool build_pass(GlslPreset *preset, int k) {
  GlslPass *pass = &preset->passes[k];
  if (!pass->shader_path) {
    fprintf(stderr, "shader%d attribute missing\n", k - 1);
    s_error = "lacks a pass's shader";
    return false;
  }
  TextBuffer source = {};
  char *source_path = glsl_resolve(preset->base_path, pass->shader_path);
  // This read also records the pass's parameters in the preset, so it must happen before values
  // are clamped and locations are looked up.
  bool read = glsl_read_source_params(preset, source_path, &source);
  free(source_path);
  if (!read || source.length == 0) {
    fprintf(stderr, "Couldn't read shader in file '%s'\n", pass->shader_path);
    // An empty base path with one pass means the user named the ".glsl" file directly, so the
    // message speaks of that file and not of a preset lacking one.
    s_error = preset->pass_count == 1 && !*preset->base_path ? "cannot be read" : "misses a shader file";
    free(source.data);
    return false;
  }
  pass->program = g_gl.CreateProgram();
  bool compiled = glsl_compile_stage(pass, GL_VERTEX_SHADER, source.data, source.length) &&
                  glsl_compile_stage(pass, GL_FRAGMENT_SHADER, source.data, source.length);
  free(source.data);
  if (!compiled) {
    s_error = "does not compile";
    return false;
  }
  g_gl.LinkProgram(pass->program);
  GLint status = 0;
  g_gl.GetProgramiv(pass->program, GL_LINK_STATUS, &status);
  char log[GLSL_LOG_BYTES];
  GLsizei log_length = 0;
  g_gl.GetProgramInfoLog(pass->program, sizeof log - 1, &log_length, log);
  log[log_length > 0 ? log_length : 0] = '\0';
  if (!status || log[0])
    fprintf(stderr, "%s linking shader in file '%s':\n%s\n", status ? "While" : "Error", pass->shader_path, log);
  if (!status) {
    s_error = "does not link";
    return false;
  }
  g_gl.GenFramebuffers(1, &pass->framebuffer);
  g_gl.GenTextures(1, &pass->texture);
  return true;
}

// Images are always expanded to four channels: the core profile has no luminance formats.
static void build_texture(GlslPreset *preset, GlslTexture *t) {
  g_gl.GenTextures(1, &t->texture);
  g_gl.BindTexture(GL_TEXTURE_2D, t->texture);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLint)t->wrap_mode);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLint)t->wrap_mode);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLint)t->filter);
  GLint min_filter = (GLint)t->filter;
  // A mipmap filter is chosen just for textures that get mipmaps below; on a texture with a single
  // level it would make the texture incomplete.
  if (t->mipmap) min_filter = t->filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  if (!t->path) return;
  char *path = glsl_resolve(preset->base_path, t->path);
  int w = 0, h = 0;
  stbi_uc *pixels = image_file_load_rgba(path, &w, &h);
  // An image beyond the GL limit is handled like an unreadable one: it is reported, the texture
  // stays without an image and the load goes on.
  if (pixels && (w > preset->max_texture_size || h > preset->max_texture_size)) {
    stbi_image_free(pixels);
    pixels = nullptr;
  }
  if (!pixels) {
    fprintf(stderr, "Unable to read PNG '%s'\n", path);
  } else {
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    stbi_image_free(pixels);
    if (t->mipmap) g_gl.GenerateMipmap(GL_TEXTURE_2D);
  }
  free(path);
  g_gl.BindTexture(GL_TEXTURE_2D, 0);
}

static void source_locations(GLuint program, GlslSourceLocations *loc, const char *prefix) {
  // The longest name is "PassPrev19TextureSize", 21 characters and the terminator.
  char name[48];
  snprintf(name, sizeof name, "%sTexture", prefix);
  loc->texture = g_gl.GetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sInputSize", prefix);
  loc->input_size = g_gl.GetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sTextureSize", prefix);
  loc->texture_size = g_gl.GetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sTexCoord", prefix);
  loc->tex_coord = g_gl.GetAttribLocation(program, name);
}

static void look_up_pass(GlslPreset *preset, int k) {
  GlslPass *pass = &preset->passes[k];
  GLuint program = pass->program;
  // UniformMatrix4fv writes to the program in use, so this has to precede the matrix upload.
  g_gl.UseProgram(program);
  // Maps the unit square of the vertex buffer onto clip space.
  static const GLfloat mvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
  // The matrix is stored by columns, giving x' = 2x - 1 and y' = 2y - 1: corner (0,0) goes to
  // (-1,-1) and (1,1) to (1,1).
  GLint mvp_location = g_gl.GetUniformLocation(program, "MVPMatrix");
  if (mvp_location >= 0) g_gl.UniformMatrix4fv(mvp_location, 1, GL_FALSE, mvp);
  source_locations(program, &pass->input, "");
  pass->output_size = g_gl.GetUniformLocation(program, "OutputSize");
  pass->frame_count = g_gl.GetUniformLocation(program, "FrameCount");
  pass->frame_direction = g_gl.GetUniformLocation(program, "FrameDirection");
  pass->lut_tex_coord = g_gl.GetAttribLocation(program, "LUTTexCoord");
  pass->vertex_coord = g_gl.GetAttribLocation(program, "VertexCoord");
  source_locations(program, &pass->orig, "Orig");
  source_locations(program, &pass->prev[0], "Prev");
  char prefix[24];
  for (unsigned i = 1; i < GLSL_MAX_HISTORY; i++) {
    snprintf(prefix, sizeof prefix, "%s%u", "Prev", i);
    source_locations(program, &pass->prev[i], prefix);
  }
  for (unsigned n = 0; n < GLSL_MAX_PASSES; n++) {
    snprintf(prefix, sizeof prefix, "%s%u", "Pass", n);
    source_locations(program, &pass->pass[n], prefix);
    snprintf(prefix, sizeof prefix, "%s%u", "PassPrev", n);
    source_locations(program, &pass->pass_prev[n], prefix);
  }
  // Location 0 is a valid sampler, so unused entries need -1 to read as absent.
  for (int i = 0; i < GLSL_MAX_TEXTURES; i++) pass->lut[i] = -1;
  int i = 0;
  for (GlslTexture *t = preset->textures; t && i < GLSL_MAX_TEXTURES; t = t->next, i++)
    pass->lut[i] = g_gl.GetUniformLocation(program, t->name);
  for (GlslParameter *p = preset->parameters; p; p = p->next)
    p->location[k] = g_gl.GetUniformLocation(program, p->name);
  // The depth becomes the largest any pass asks for. A pass that samples Prev3 alone raises it to
  // 4, since the frames in between must be kept too.
  for (int n = 0; n < GLSL_MAX_HISTORY; n++)
    if (pass->prev[n].texture >= 0 && preset->history_depth < n + 1) preset->history_depth = n + 1;
}

bool glsl_preset_build(GlslPreset *preset) {
  GLint max_size = 0;
  g_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  preset->max_texture_size = max_size > 0 ? max_size : 1;
  for (int k = 1; k <= preset->pass_count; k++)
    if (!build_pass(preset, k)) return false;
  for (GlslTexture *t = preset->textures; t; t = t->next) build_texture(preset, t);
  // A preset value of 3 for a parameter declared with the range 0.5 to 2 becomes 2.
  for (GlslParameter *p = preset->parameters; p; p = p->next) {
    if (p->value < p->minimum) p->value = p->minimum;
    if (p->value > p->maximum) p->value = p->maximum;
  }
  for (int k = 1; k <= preset->pass_count; k++) look_up_pass(preset, k);
  g_gl.UseProgram(0);
  // Slots are filled from the top down: depth 2 makes textures for slots 7 and 6, depth 7 for 7 to
  // 1, and depth 0 for none.
  for (int slot = GLSL_HISTORY_SLOTS - 1; slot >= GLSL_HISTORY_SLOTS - preset->history_depth; slot--)
    g_gl.GenTextures(1, &preset->history[slot].texture);
  // Two sets of four corners, in triangle strip order. The second has y reversed, so one set can
  // supply positions and the other vertically flipped coordinates, or the same set can serve both.
  static const GLfloat quad[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};
  g_gl.GenBuffers(1, &preset->vertex_buffer);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, preset->vertex_buffer);
  g_gl.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

static void delete_texture(uint32_t *name) {
  if (*name) g_gl.DeleteTextures(1, name);
  *name = 0;
}

void glsl_preset_free(GlslPreset *preset) {
  if (!preset) return;
  // The passes array is null when parsing stopped before the pass count. Record 0 is skipped
  // because it owns no strings or GL objects.
  for (int k = 1; preset->passes && k <= preset->pass_count; k++) {
    GlslPass *pass = &preset->passes[k];
    if (pass->program) g_gl.DeleteProgram(pass->program);
    delete_texture(&pass->texture);
    if (pass->framebuffer) g_gl.DeleteFramebuffers(1, &pass->framebuffer);
    free(pass->shader_path);
  }
  free(preset->passes);
  // The head is unlinked before it is freed, so next is read while the record is still valid.
  while (GlslTexture *t = preset->textures) {
    preset->textures = t->next;
    delete_texture(&t->texture);
    free(t->name);
    free(t->path);
    free(t);
  }
  while (GlslParameter *p = preset->parameters) {
    preset->parameters = p->next;
    free(p->name);
    free(p);
  }
  for (GlslFrameTexture &slot : preset->history) delete_texture(&slot.texture);
  if (preset->vertex_buffer) g_gl.DeleteBuffers(1, &preset->vertex_buffer);
  free(preset->base_path);
  free(preset);
}
