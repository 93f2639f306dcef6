// Vertex stage shared by the shipped passes: the unit quad mapped to clip space, with the
// pass's texture coordinates handed on. Included by each pass; compiled with VERTEX only.
#if defined(VERTEX)
in vec4 VertexCoord;
in vec4 TexCoord;
out vec2 vTexCoord;
uniform mat4 MVPMatrix;
void main()
{
    gl_Position = MVPMatrix * VertexCoord;
    vTexCoord = TexCoord.xy;
}
#endif
