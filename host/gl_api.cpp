// The OpenGL entry-point table: one name per slot, looked up through SDL for the current
// context. A load either fills every slot or leaves the whole table cleared, so a partly
// working table never exists.
#include "host/gl_api.h"

#include <SDL.h>
#include <stddef.h>
#include <string.h>

// Resolves OpenGL function pointers by name into g_gl, through which callers then make their GL
// calls. gl_api_load walks s_entries, collects the pointers in a local table and publishes it only
// when complete. It needs a current context, and gl_api_has_version needs a successful load before
// it, since it queries the version through g_gl.
GlApi g_gl;

struct GlEntry {
  const char *name;
  size_t offset; // of the slot inside GlApi
};

// GetError becomes the name glGetError and the offset of GlApi::GetError, so a member must be
// named as the GL function without its gl prefix.
#define GL_ENTRY(member) {"gl" #member, offsetof(GlApi, member)}
static const GlEntry s_entries[] = {
    GL_ENTRY(GetError), GL_ENTRY(GetIntegerv), GL_ENTRY(GetString), GL_ENTRY(Enable),
    GL_ENTRY(Disable), GL_ENTRY(BlendFunc), GL_ENTRY(Viewport), GL_ENTRY(ClearColor), GL_ENTRY(Clear),
    GL_ENTRY(DrawArrays), GL_ENTRY(ReadPixels), GL_ENTRY(PixelStorei), GL_ENTRY(Finish),
    GL_ENTRY(GenTextures), GL_ENTRY(DeleteTextures), GL_ENTRY(BindTexture),
    GL_ENTRY(ActiveTexture), GL_ENTRY(TexImage2D), GL_ENTRY(TexSubImage2D),
    GL_ENTRY(TexParameteri), GL_ENTRY(GenerateMipmap), GL_ENTRY(GenFramebuffers),
    GL_ENTRY(DeleteFramebuffers), GL_ENTRY(BindFramebuffer), GL_ENTRY(FramebufferTexture2D),
    GL_ENTRY(CheckFramebufferStatus), GL_ENTRY(GenBuffers), GL_ENTRY(DeleteBuffers),
    GL_ENTRY(BindBuffer), GL_ENTRY(BufferData), GL_ENTRY(GenVertexArrays),
    GL_ENTRY(DeleteVertexArrays), GL_ENTRY(BindVertexArray), GL_ENTRY(VertexAttribPointer),
    GL_ENTRY(EnableVertexAttribArray), GL_ENTRY(DisableVertexAttribArray),
    GL_ENTRY(CreateShader), GL_ENTRY(ShaderSource), GL_ENTRY(CompileShader),
    GL_ENTRY(GetShaderiv), GL_ENTRY(GetShaderInfoLog), GL_ENTRY(DeleteShader),
    GL_ENTRY(CreateProgram), GL_ENTRY(AttachShader), GL_ENTRY(LinkProgram),
    GL_ENTRY(GetProgramiv), GL_ENTRY(GetProgramInfoLog), GL_ENTRY(DeleteProgram),
    GL_ENTRY(UseProgram), GL_ENTRY(GetUniformLocation), GL_ENTRY(GetAttribLocation),
    GL_ENTRY(Uniform1i), GL_ENTRY(Uniform1f), GL_ENTRY(Uniform2f), GL_ENTRY(Uniform4f),
    GL_ENTRY(UniformMatrix4fv),
};
#undef GL_ENTRY

// Compares totals only: a new slot without an entry stops the build, but an entry listed twice
// could hide a missing one.
static_assert(sizeof(s_entries) / sizeof(s_entries[0]) * sizeof(void (*)(void)) == sizeof(GlApi),
              "every slot of GlApi has an entry");

bool gl_api_load(const char **missing) {
  GlApi table;
  memset(&table, 0, sizeof table);
  for (const GlEntry &entry : s_entries) {
    void *proc = SDL_GL_GetProcAddress(entry.name);
    if (!proc) {
      if (missing) *missing = entry.name;
      // Also drops the pointers of an earlier successful load.
      memset(&g_gl, 0, sizeof g_gl);
      return false;
    }
    // Copied as bytes because the slots have different function pointer types; this relies on void
    // * and function pointers having the same size.
    memcpy(reinterpret_cast<char *>(&table) + entry.offset, &proc, sizeof proc);
  }
  g_gl = table;
  return true;
}

bool gl_api_has_version(int major, int minor) {
  if (!g_gl.GetIntegerv) return false;
  GLint have_major = 0, have_minor = 0;
  g_gl.GetIntegerv(GL_MAJOR_VERSION, &have_major);
  g_gl.GetIntegerv(GL_MINOR_VERSION, &have_minor);
  // A 4.1 context satisfies a request for 3.3, while 3.2 does not.
  return have_major > major || (have_major == major && have_minor >= minor);
}
