// nanovg's GL3 back end, built once for every user of the GL view and the offscreen tests.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "nanovg.h"
#define NANOVG_GL3_IMPLEMENTATION 1
#include "nanovg_gl.h"
