#pragma once
// Headless GL for pixel tests: a Mesa EGL surfaceless context (llvmpipe in CI) with an OpenGL 3.3
// core context, rendering into a framebuffer object with an 8-bit stencil, and a nanovg GL3
// context on top. Pixels are read back top row first as RGBA and can be written as PNG.
#include <cstdint>
#include <string>
#include <vector>

#include "nanovg.h"

namespace ostrel::testing {

struct RgbaImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4, top row first

    struct Pixel {
        uint8_t r, g, b, a;
    };
    Pixel at(int x, int y) const {
        const uint8_t* p = &pixels[size_t(y * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // PNG through stb_image_write; false when the file cannot be written.
    bool writePng(const std::string& path) const;
};

class GlOffscreen {
public:
    // Creates the EGL context and a width x height framebuffer; ok() tells whether it worked
    // and error() why not.
    GlOffscreen(int width, int height);
    ~GlOffscreen();
    GlOffscreen(const GlOffscreen&) = delete;
    GlOffscreen& operator=(const GlOffscreen&) = delete;

    bool ok() const { return vg_ != nullptr; }
    const std::string& error() const { return error_; }
    NVGcontext* context() const { return vg_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Clears to the colour and begins a nanovg frame of the framebuffer's size.
    void beginFrame(float r = 0, float g = 0, float b = 0, float a = 1);
    void endFrame();
    RgbaImage read() const;

private:
    int width_, height_;
    std::string error_;
    void* display_ = nullptr;
    void* context_ = nullptr;
    unsigned fbo_ = 0, color_ = 0, depthStencil_ = 0;
    NVGcontext* vg_ = nullptr;
};

}  // namespace ostrel::testing
