#pragma once
// The frame comparer's offscreen images on OpenGL 3: nanovg framebuffers (nanovg_gl_utils.h)
// with an 8-bit stencil, sampled texel for pixel. Drawing into one saves and restores the
// framebuffer and viewport that were bound, so the view's own framebuffer (which changes with its
// size) is never assumed.
#include "QelNanoDamage.h"

class QelNanoGLLayers : public QelNanoDamage::LayerHost {
public:
    void* createLayer(NVGcontext* vg, int w, int h, int* image) override;
    void beginLayer(void* layer, NVGcolor clear) override;
    void endLayer(void* layer) override;
    void deleteLayer(void* layer) override;
    // A framebuffer blit, which a software rasteriser turns into a plain copy of the rows.
    bool copyLayer(void* layer, QelRect pixels) override;
    // One texel-for-pixel quad with a shader that only fetches and blends: nanovg's own shader
    // works out gradients, scissors and edges for every pixel, several times the cost.
    bool blendLayer(void* layer, QelRect pixels) override;
    ~QelNanoGLLayers() override;

    int layersCreated() const { return created_; }
    // Pixels blended by blendLayer so far.
    double pixelsBlended() const { return blended_; }

private:
    int savedFramebuffer_ = 0;
    int savedViewport_[4]{};
    int created_ = 0;
    double blended_ = 0;
    unsigned program_ = 0, vertexArray_ = 0;
    bool programFailed_ = false;
};
