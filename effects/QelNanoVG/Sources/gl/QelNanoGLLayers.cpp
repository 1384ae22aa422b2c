#include "QelNanoGLLayers.h"

#include "QelNanoGLUtils.h"
#include "ostrel_nanovg_gl.h"

namespace {

struct Layer {
    NVGLUframebuffer* fb = nullptr;
    int w = 0, h = 0;
};

}  // namespace

void* QelNanoGLLayers::createLayer(NVGcontext* vg, int w, int h, int* image) {
    if (w <= 0 || h <= 0) return nullptr;
    NVGLUframebuffer* fb = nvgluCreateFramebuffer(vg, w, h, NVG_IMAGE_NEAREST);
    if (!fb) return nullptr;
    ++created_;
    *image = fb->image;
    return new Layer{fb, w, h};
}

void QelNanoGLLayers::beginLayer(void* layer, NVGcolor c) {
    auto* l = static_cast<Layer*>(layer);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer_);
    glGetIntegerv(GL_VIEWPORT, savedViewport_);
    glBindFramebuffer(GL_FRAMEBUFFER, l->fb->fbo);
    glViewport(0, 0, l->w, l->h);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(c.r, c.g, c.b, c.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void QelNanoGLLayers::endLayer(void*) {
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(savedFramebuffer_));
    glViewport(savedViewport_[0], savedViewport_[1], savedViewport_[2], savedViewport_[3]);
}

void QelNanoGLLayers::deleteLayer(void* layer) {
    auto* l = static_cast<Layer*>(layer);
    nvgluDeleteFramebuffer(l->fb);
    delete l;
}
