/*
 * Opens an OpenGL context that needs no window, lets nanovg draw into it and reads the pixels
 * back. The constructor sets up display, context, framebuffer and nanovg in that order and returns
 * at the first failure with the reason in error_, so vg_ is non-null only when all of it worked. A
 * picture takes beginFrame(), drawing, endFrame(), then read(), on the thread that constructed the
 * object, because the context is current there.
 */
#include "GlOffscreen.h"

#include <algorithm>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "ostrel_nanovg_gl.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace ostrel::testing {

bool RgbaImage::writePng(const std::string& path) const {
    if (width <= 0 || height <= 0) return false;
    // The last argument is the byte distance between rows: 160 pixels wide gives 640.
    return stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4) != 0;
}

GlOffscreen::GlOffscreen(int width, int height) : width_(width), height_(height) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        error_ = "eglGetPlatformDisplayEXT missing";
        return;
    }
    EGLDisplay dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) {
        error_ = "no surfaceless EGL display";
        return;
    }
    display_ = dpy;
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error_ = "eglBindAPI(OpenGL) failed";
        return;
    }
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    eglChooseConfig(dpy, configAttribs, &config, 1, &count);
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // When no config matched, the context is made without one, which is enough here because no EGL
    // surface is ever created.
    EGLContext ctx = eglCreateContext(dpy, count > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                                      contextAttribs);
    if (ctx == EGL_NO_CONTEXT) {
        error_ = "no OpenGL 3.3 core context";
        return;
    }
    context_ = ctx;
    // With no surface bound there is no default framebuffer to draw on, so all rendering goes to
    // fbo_.
    if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
        error_ = "eglMakeCurrent failed";
        return;
    }
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glGenRenderbuffers(1, &color_);
    glBindRenderbuffer(GL_RENDERBUFFER, color_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
    // nanovg fills non-convex shapes through the stencil buffer, and NVG_STENCIL_STROKES below
    // uses it for strokes too.
    glGenRenderbuffers(1, &depthStencil_);
    glBindRenderbuffer(GL_RENDERBUFFER, depthStencil_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              depthStencil_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error_ = "framebuffer incomplete";
        return;
    }
    vg_ = nvgCreateGL3(NVG_ANTIALIAS | NVG_STENCIL_STROKES);
    if (!vg_) error_ = "nvgCreateGL3 failed";
}

GlOffscreen::~GlOffscreen() {
    // GL objects go first, while their context is still current. Members left at zero or null by a
    // constructor that stopped early are skipped.
    if (vg_) nvgDeleteGL3(vg_);
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (color_) glDeleteRenderbuffers(1, &color_);
    if (depthStencil_) glDeleteRenderbuffers(1, &depthStencil_);
    if (display_) {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_) eglDestroyContext(display_, context_);
        eglTerminate(display_);
    }
}

void GlOffscreen::beginFrame(float r, float g, float b, float a) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, width_, height_);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // A pixel ratio of 1 makes one nanovg unit one framebuffer pixel.
    nvgBeginFrame(vg_, float(width_), float(height_), 1.0f);
}

void GlOffscreen::endFrame() {
    // nanovg queues the drawing and issues its GL calls only here; glFinish() then waits until
    // they are done.
    nvgEndFrame(vg_);
    glFinish();
}

RgbaImage GlOffscreen::read() const {
    RgbaImage img;
    img.width = width_;
    img.height = height_;
    img.pixels.resize(size_t(width_) * size_t(height_) * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<uint8_t> rows(img.pixels.size());
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    const size_t stride = size_t(width_) * 4;
    // With a height of 80, output row 0 is copied from GL row 79 and row 79 from GL row 0.
    for (int y = 0; y < height_; ++y)  // GL's first row is the bottom one
        std::copy_n(&rows[size_t(height_ - 1 - y) * stride], stride, &img.pixels[size_t(y) * stride]);
    return img;
}

}  // namespace ostrel::testing
