#version 330 core
// TV look, first pass: the composite signal's limited bandwidth, modelled as colour that
// bleeds sideways further than brightness does. Runs at twice the source width.
#pragma parameter COLOR_BLEED "Colour bleed" 1.5 0.0 4.0
#include "quad.glsl"
#if defined(FRAGMENT)
in vec2 vTexCoord;
out vec4 FragColor;
uniform sampler2D Texture;
uniform vec2 TextureSize;
#ifdef PARAMETER_UNIFORM
uniform float COLOR_BLEED;
#else
#define COLOR_BLEED 1.5
#endif

const mat3 to_yiq = mat3(0.299, 0.596, 0.211, 0.587, -0.274, -0.523, 0.114, -0.322, 0.312);
const mat3 to_rgb = mat3(1.0, 1.0, 1.0, 0.956, -0.272, -1.106, 0.621, -0.647, 1.703);

void main()
{
    vec2 step = vec2(1.0 / TextureSize.x, 0.0);
    vec3 luma = vec3(0.0);
    vec3 chroma = vec3(0.0);
    float luma_total = 0.0;
    float chroma_total = 0.0;
    for (int i = -3; i <= 3; i++) {
        vec3 yiq = to_yiq * texture(Texture, vTexCoord + step * float(i)).rgb;
        float x = float(i);
        float wl = exp(-x * x * 2.0);
        float wc = exp(-x * x / (1.0 + COLOR_BLEED * COLOR_BLEED));
        luma += yiq * wl;
        chroma += yiq * wc;
        luma_total += wl;
        chroma_total += wc;
    }
    vec3 yiq = vec3(luma.x / luma_total, chroma.yz / chroma_total);
    FragColor = vec4(clamp(to_rgb * yiq, 0.0, 1.0), 1.0);
}
#endif
