// One frame through a preset: output sizes from each pass's scale rules (clamped to what a
// texture can hold), render targets whose images are reallocated only when their size
// changes, and the uniforms and attributes the preset looked up. Texture units are handed
// out from 0, one per sampler present; the chain's only state between calls is the preset's
// frame counter, its history slots and the passes' render targets.
#include "host/shader_chain.h"

#include <stdint.h>

#include "host/gl_api.h"

// The buffer starts with one quad of 4 corners, 2 floats each, or 4 * 2 * 4 = 32 bytes. The last
// pass takes its texture coordinates from the second quad, which begins at byte 32.
enum { CHAIN_MAX_ATTRIBS = 64, TEXCOORD_LAST_PASS = 32 };

struct PassDraw {
  GLint unit;                        // next free texture unit
  uintptr_t tex_offset;              // byte offset of this pass's texture coordinates
  GLuint enabled[CHAIN_MAX_ATTRIBS]; // attributes enabled for this draw
  int enabled_count;
};

// A negative location means the program does not use the attribute. The pointer refers to the
// buffer bound to GL_ARRAY_BUFFER at the time of the call, so the preset's vertex buffer must be
// bound already.
static void feed_attrib(PassDraw *draw, GLint location, uintptr_t offset) {
  if (location < 0 || draw->enabled_count == CHAIN_MAX_ATTRIBS) return;
  g_gl.VertexAttribPointer((GLuint)location, 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void *>(offset));
  g_gl.EnableVertexAttribArray((GLuint)location);
  draw->enabled[draw->enabled_count++] = (GLuint)location;
}

// Leaves its own unit active, so the caller must go back to unit 0 before it binds textures for
// the next pass.
static void feed_sampler(PassDraw *draw, GLint location, GLuint texture) {
  if (location < 0) return;
  g_gl.ActiveTexture(GL_TEXTURE0 + (GLenum)draw->unit);
  g_gl.BindTexture(GL_TEXTURE_2D, texture);
  g_gl.Uniform1i(location, draw->unit);
  draw->unit++;
}

// Both sizes get the same numbers, since the picture fills its whole texture.
static void feed_source(PassDraw *draw, const GlslSourceLocations *loc, GLuint texture, uint16_t w, uint16_t h) {
  feed_sampler(draw, loc->texture, texture);
  if (loc->input_size >= 0) g_gl.Uniform2f(loc->input_size, (float)w, (float)h);
  if (loc->texture_size >= 0) g_gl.Uniform2f(loc->texture_size, (float)w, (float)h);
  feed_attrib(draw, loc->tex_coord, draw->tex_offset);
}

// Without a known rule the last pass fills the viewport and earlier ones scale their input. An
// input 256 wide at scale 2 gives 512 by the source rule; a viewport of 1920 at 0.5 gives 960.
static float scaled(uint8_t type, float scale, uint16_t previous, int viewport, bool last) {
  switch (type) {
  case GLSL_SCALE_SOURCE: return (float)previous * scale;
  case GLSL_SCALE_VIEWPORT: return scale * (float)viewport;
  case GLSL_SCALE_ABSOLUTE: return scale;
  default: return last ? (float)viewport : (float)previous * scale;
  }
}

// Truncated to whole pixels and kept within 1 .. the largest texture (and 16 bits).
static uint16_t clamp_size(const GlslPreset *preset, float size) {
  int limit = preset->max_texture_size < 65535 ? preset->max_texture_size : 65535;
  if (limit < 1) limit = 1;
  // Written as a negation so that a NaN also ends up as 1.
  if (!(size >= 1.0f)) return 1;
  // Compared as a float before the cast, because converting a float too large for the integer type
  // is undefined.
  if (size >= (float)limit) return (uint16_t)limit;
  return (uint16_t)(int)size;
}

// Needs unit 0 active, as it may bind the pass's own texture there; sample_input then replaces
// that binding with the input.
static void bind_target(GlslPass *pass) {
  if (pass->image_width != pass->width || pass->image_height != pass->height) {
    g_gl.BindTexture(GL_TEXTURE_2D, pass->texture);
    if (pass->srgb_framebuffer)
      g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, pass->width, pass->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    else if (pass->float_framebuffer)
      g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, pass->width, pass->height, 0, GL_RGBA, GL_FLOAT, nullptr);
    else
      g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pass->width, pass->height, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, nullptr);
    pass->image_width = pass->width;
    pass->image_height = pass->height;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, pass->framebuffer);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pass->texture, 0);
  }
  // Stays on for this pass's draw only; glsl_preset_render turns it off again afterwards.
  if (pass->srgb_framebuffer) g_gl.Enable(GL_FRAMEBUFFER_SRGB);
  g_gl.Viewport(0, 0, pass->width, pass->height);
  g_gl.BindFramebuffer(GL_FRAMEBUFFER, pass->framebuffer);
}

// These settings belong to the texture object, not to the pass. A later pass that reads the same
// texture by another name gets what was set here: pass 3 samples the output of pass 1 with the
// filter and wrap chosen by pass 2.
static void sample_input(const GlslPreset *preset, const GlslPass *pass, const GlslPass *input, bool last) {
  GLint filter = (GLint)pass->filter;
  if (!filter) filter = last && preset->linear_filter ? GL_LINEAR : GL_NEAREST;
  GLint min_filter = filter;
  if (pass->mipmap_input) min_filter = filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
  g_gl.BindTexture(GL_TEXTURE_2D, input->texture);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLint)pass->wrap_mode);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLint)pass->wrap_mode);
  // The input was drawn or replaced since the last frame, so its smaller levels must be rebuilt
  // before each draw.
  if (pass->mipmap_input) g_gl.GenerateMipmap(GL_TEXTURE_2D);
}

// Uniforms go to the program in use, so UseProgram must come first. Index 0 of the passes is the
// incoming frame, which makes k - 1 a valid input even for the first pass.
static void feed_uniforms(GlslPreset *preset, int k, PassDraw *draw) {
  GlslPass *passes = preset->passes;
  GlslPass *pass = &passes[k];
  const GlslPass *input = &passes[k - 1];
  feed_source(draw, &pass->input, input->texture, input->width, input->height);
  if (pass->output_size >= 0) g_gl.Uniform2f(pass->output_size, (float)pass->width, (float)pass->height);
  if (pass->frame_count >= 0) {
    uint32_t count = preset->frame_counter;
    // With a modulus of 60, a counter of 125 is passed on as 5.
    if (pass->frame_count_mod > 0) count %= (uint32_t)pass->frame_count_mod;
    g_gl.Uniform1i(pass->frame_count, (GLint)count);
  }
  if (pass->frame_direction >= 0) g_gl.Uniform1i(pass->frame_direction, 1);
  feed_attrib(draw, pass->lut_tex_coord, draw->tex_offset);
  feed_attrib(draw, pass->vertex_coord, 0);
  feed_source(draw, &pass->orig, passes[0].texture, passes[0].width, passes[0].height);
  for (int i = 0; i < preset->history_depth; i++) {
    // The history is a ring of 8 slots, newest first from here: at counter 10, i = 0 reads slot 9
    // & 7 = 1 and i = 2 reads slot 7. The unsigned subtraction also wraps correctly at counter 0.
    // A slot of width 0 is empty and is skipped.
    const GlslFrameTexture *slot = &preset->history[(preset->frame_counter - 1 - (uint32_t)i) & 7];
    if (slot->width) feed_source(draw, &pass->prev[i], slot->texture, slot->width, slot->height);
  }
  int t = 0;
  for (GlslTexture *lut = preset->textures; lut && t < GLSL_MAX_TEXTURES; lut = lut->next, t++)
    feed_sampler(draw, pass->lut[t], lut->texture);
  // Stops before k, since later passes have not been drawn yet in this frame.
  for (int n = 1; n < k; n++) feed_source(draw, &pass->pass[n], passes[n].texture, passes[n].width, passes[n].height);
  // The same textures, counted backwards: in pass 4, m = 1 is pass 3 and m = 3 is pass 1.
  for (int m = k - 1; m >= 1; m--)
    feed_source(draw, &pass->pass_prev[m], passes[k - m].texture, passes[k - m].width, passes[k - m].height);
  for (GlslParameter *p = preset->parameters; p; p = p->next)
    if (p->location[k] >= 0) g_gl.Uniform1f(p->location[k], p->value);
}

void glsl_preset_render(GlslPreset *preset, GlslFrameTexture *frame, int x, int y, int width, int height) {
  GlslPass *passes = preset->passes;
  passes[0].texture = frame->texture;
  passes[0].width = frame->width;
  passes[0].height = frame->height;
  GLint bound = 0;
  // The last pass draws into whatever framebuffer the caller had bound, so it is remembered before
  // bind_target changes it.
  g_gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, preset->vertex_buffer);
  g_gl.ActiveTexture(GL_TEXTURE0);
  for (int k = 1; k <= preset->pass_count; k++) {
    GlslPass *pass = &passes[k];
    const GlslPass *input = &passes[k - 1];
    bool last = k == preset->pass_count;
    // The input's size was set by the previous round of this loop, so the passes must be sized in
    // order. For the last pass the result feeds only its output size uniform; the viewport comes
    // from the caller.
    pass->width = clamp_size(preset, scaled(pass->scale_type_x, pass->scale_x, input->width, width, last));
    pass->height = clamp_size(preset, scaled(pass->scale_type_y, pass->scale_y, input->height, height, last));
    if (last) {
      g_gl.BindFramebuffer(GL_FRAMEBUFFER, (GLuint)bound);
      g_gl.Viewport(x, y, width, height);
    } else {
      bind_target(pass);
    }
    sample_input(preset, pass, input, last);
    g_gl.UseProgram(pass->program);
    PassDraw draw = {};
    draw.tex_offset = last ? TEXCOORD_LAST_PASS : 0;
    feed_uniforms(preset, k, &draw);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Attribute locations differ between programs, so one left enabled could make the next pass
    // fetch from an array it never set.
    for (int i = 0; i < draw.enabled_count; i++) g_gl.DisableVertexAttribArray(draw.enabled[i]);
    if (!last && pass->srgb_framebuffer) g_gl.Disable(GL_FRAMEBUFFER_SRGB);
  }
  g_gl.BindFramebuffer(GL_FRAMEBUFFER, (GLuint)bound);
  g_gl.UseProgram(0);
  g_gl.BindTexture(GL_TEXTURE_2D, 0);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  // The frame's texture moves into the ring and the caller gets the oldest one back to fill next,
  // so no texture has two holders. At counter 10 with depth 3, slot 2 is stored and slot 7 handed
  // back; the next frame reads slots 2, 1 and 0. The depth must stay below 8, or both slots would
  // be the same.
  if (preset->history_depth) {
    uint32_t count = preset->frame_counter;
    preset->history[count & 7] = *frame;
    GlslFrameTexture *reused = &preset->history[(count - (uint32_t)preset->history_depth) & 7];
    *frame = *reused;
    *reused = GlslFrameTexture{};
  }
  // Advanced after the store, so the next call finds this frame at counter - 1.
  preset->frame_counter++;
}
