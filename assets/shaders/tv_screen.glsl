#version 330 core
// TV look, second pass: soft scanlines, a little phosphor persistence from the previous
// frame, and the darker corners of a curved tube.
#pragma parameter SCANLINE_DEPTH "Scanline depth" 0.3 0.0 1.0
#pragma parameter PERSISTENCE "Phosphor persistence" 0.2 0.0 0.9
#pragma parameter VIGNETTE "Corner darkening" 0.35 0.0 1.0
#include "quad.glsl"
#if defined(FRAGMENT)
in vec2 vTexCoord;
out vec4 FragColor;
uniform sampler2D Texture;
uniform vec2 TextureSize;
uniform sampler2D PrevTexture;
uniform vec2 OrigTextureSize;
#ifdef PARAMETER_UNIFORM
uniform float SCANLINE_DEPTH;
uniform float PERSISTENCE;
uniform float VIGNETTE;
#else
#define SCANLINE_DEPTH 0.3
#define PERSISTENCE 0.2
#define VIGNETTE 0.35
#endif

void main()
{
    vec3 color = texture(Texture, vTexCoord).rgb;
    vec3 previous = texture(PrevTexture, vTexCoord).rgb;
    color = max(color, previous * PERSISTENCE);
    float line = fract(vTexCoord.y * OrigTextureSize.y);
    color *= 1.0 - SCANLINE_DEPTH * (0.5 - 0.5 * cos(line * 6.2831853));
    vec2 centred = vTexCoord * 2.0 - 1.0;
    color *= 1.0 - VIGNETTE * dot(centred, centred) * 0.5;
    FragColor = vec4(clamp(color, 0.0, 1.0), 1.0);
}
#endif
