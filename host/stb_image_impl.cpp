// The one translation unit that carries stb_image's implementation (lookup-texture images).
// Only the decoders are built here; every user includes <stb/stb_image.h> for the surface.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
