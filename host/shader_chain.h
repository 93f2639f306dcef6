// The shader preset render chain: draws one frame through a loaded GlslPreset. Each pass
// renders the previous pass's output (the first the frame texture) into its own texture; the
// last pass draws into the rectangle of the framebuffer bound at the call. With history in
// use the frame record comes back naming another texture, possibly of size 0: the caller
// uploads the next frame into whatever texture the record names, allocating its image when
// the record's size differs from the frame's.
#pragma once
#include "host/shader_preset.h"

// Needs the preset's context current with a vertex array bound.
void glsl_preset_render(GlslPreset *preset, GlslFrameTexture *frame, int x, int y, int width, int height);
