// nanovg's GL framebuffer utilities, built once (the header holds their code).
#include <cstdlib>
#include <cstring>

#include "ostrel_nanovg_gl.h"
// (after, with their code)
#define NANOVG_GL_IMPLEMENTATION 1
#include "nanovg_gl_utils.h"
