#pragma once
// nanovg's GL framebuffer utilities (nanovg_gl_utils.h), declared; QelNanoGLUtils.cpp holds them.
// The GL back end's declarations come first: the utilities use its types.
#include "ostrel_nanovg_gl.h"
// (after)
#include "nanovg_gl_utils.h"
