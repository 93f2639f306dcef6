#version 330 core
// Copies its input: the filter and scale of the preset decide the look.
#include "quad.glsl"
#if defined(FRAGMENT)
in vec2 vTexCoord;
out vec4 FragColor;
uniform sampler2D Texture;
void main()
{
    FragColor = vec4(texture(Texture, vTexCoord).rgb, 1.0);
}
#endif
