#pragma once
// Declarations of nanovg's GL3 back end (nvgCreateGL3, nvgDeleteGL3, NVG_ANTIALIAS, ...) without
// its implementation; the GL headers come first because nanovg_gl.h expects them.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "nanovg.h"
#define NANOVG_GL3 1
#include "nanovg_gl.h"

// Each call is drawn with a lean program of ours that gives nanovg's pixels (on by default);
// off draws with nanovg's own program, for comparing the two.
void ostrelNanovgLeanPrograms(NVGcontext* ctx, bool on);
// How many uniform bindings were drawn with a lean program so far.
long ostrelNanovgLeanCalls(NVGcontext* ctx);
