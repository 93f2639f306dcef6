#version 330 core
// CRT look: each source line drawn as a bright beam that fades towards its edges, colours
// softened horizontally, and a three-stripe aperture mask over the output columns.
#pragma parameter SCANLINE_WEIGHT "Scanline darkness" 0.55 0.0 1.0
#pragma parameter MASK_STRENGTH "Aperture mask strength" 0.25 0.0 1.0
#pragma parameter BRIGHTNESS "Brightness boost" 1.15 0.5 2.0
#include "quad.glsl"
#if defined(FRAGMENT)
in vec2 vTexCoord;
out vec4 FragColor;
uniform sampler2D Texture;
uniform vec2 TextureSize;
uniform vec2 OutputSize;
#ifdef PARAMETER_UNIFORM
uniform float SCANLINE_WEIGHT;
uniform float MASK_STRENGTH;
uniform float BRIGHTNESS;
#else
#define SCANLINE_WEIGHT 0.55
#define MASK_STRENGTH 0.25
#define BRIGHTNESS 1.15
#endif

vec3 fetch(vec2 texel)
{
    return texture(Texture, (texel + 0.5) / TextureSize).rgb;
}

void main()
{
    vec2 pos = vTexCoord * TextureSize - 0.5;
    vec2 base = floor(pos);
    vec2 f = pos - base;
    // Horizontal: a soft blend between neighbouring texels.
    float w = smoothstep(0.0, 1.0, f.x);
    vec3 line0 = mix(fetch(base), fetch(base + vec2(1.0, 0.0)), w);
    vec3 line1 = mix(fetch(base + vec2(0.0, 1.0)), fetch(base + vec2(1.0, 1.0)), w);
    // Vertical: two beams, each brightest at its line's centre.
    float d0 = f.y;
    float d1 = 1.0 - f.y;
    float beam0 = exp(-d0 * d0 * 6.0 * SCANLINE_WEIGHT * 2.0);
    float beam1 = exp(-d1 * d1 * 6.0 * SCANLINE_WEIGHT * 2.0);
    vec3 color = line0 * beam0 + line1 * beam1;
    // Aperture mask: one of red, green and blue favoured per output column.
    float column = mod(floor(vTexCoord.x * OutputSize.x), 3.0);
    vec3 mask = vec3(1.0 - MASK_STRENGTH);
    if (column < 1.0) mask.r = 1.0;
    else if (column < 2.0) mask.g = 1.0;
    else mask.b = 1.0;
    FragColor = vec4(clamp(color * mask * BRIGHTNESS, 0.0, 1.0), 1.0);
}
#endif
