/*
 * Keeps offscreen images as nanovg framebuffers and puts rectangles of them onto whichever
 * framebuffer is bound, either by a plain copy or by blending. A layer travels as an opaque
 * pointer to a heap struct, from createLayer until deleteLayer frees it. beginLayer and endLayer
 * work as a pair around the drawing and share one saved state, so pairs must not nest. The blend
 * program is built on first use and kept, and the GL calls need the owning context to be current.
 */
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
    // The image id is written only on success, and it belongs to the framebuffer.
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
    // A clear obeys the scissor, so one left on would leave part of the layer uncleared. endLayer
    // does not turn it back on.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(c.r, c.g, c.b, c.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void QelNanoGLLayers::endLayer(void*) {
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(savedFramebuffer_));
    glViewport(savedViewport_[0], savedViewport_[1], savedViewport_[2], savedViewport_[3]);
}

// The framebuffer takes its nanovg image with it, so this must run while the nanovg context still
// exists.
void QelNanoGLLayers::deleteLayer(void* layer) {
    auto* l = static_cast<Layer*>(layer);
    nvgluDeleteFramebuffer(l->fb);
    delete l;
}

bool QelNanoGLLayers::copyLayer(void* layer, QelRect pixels) {
    auto* l = static_cast<Layer*>(layer);
    const int x0 = int(pixels.x), w = int(pixels.width), h = int(pixels.height);
    // With a layer 100 high, a rectangle at y 10 and 20 high starts at GL row 70. The same numbers
    // serve as the destination, so the target must be as high as the layer.
    const int y0 = l->h - int(pixels.y) - h;  // GL counts rows from the bottom
    GLint drawn = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    // The layer cannot be copied onto itself; false tells the caller that nothing was drawn.
    if (GLuint(drawn) == l->fb->fbo) return false;
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    // A blit is clipped by the scissor too, so it is off for the copy and restored after.
    if (scissor) glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, l->fb->fbo);
    glBlitFramebuffer(x0, y0, x0 + w, y0 + h, x0, y0, x0 + w, y0 + h, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    if (scissor) glEnable(GL_SCISSOR_TEST);
    return true;
}

namespace {

// Returns 0 when compiling fails, with the shader object already deleted.
GLuint compile(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// A triangle over the whole viewport; each pixel takes the layer's texel at the same place.
constexpr const char* kVertex = R"(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";
// gl_FragCoord counts from the framebuffer's corner, not the viewport's, so a moved viewport still
// fetches the matching texel.
constexpr const char* kFragment = R"(#version 330 core
uniform sampler2D layer;
out vec4 color;
void main() { color = texelFetch(layer, ivec2(gl_FragCoord.xy), 0); }
)";

}  // namespace

QelNanoGLLayers::~QelNanoGLLayers() {
    if (program_) glDeleteProgram(program_);
    if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
}

bool QelNanoGLLayers::blendLayer(void* layer, QelRect pixels) {
    // A failed build is remembered, so it is not tried again on each call.
    if (programFailed_) return false;
    if (!program_) {
        const GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
        const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragment);
        GLint linked = 0;
        if (vs && fs) {
            program_ = glCreateProgram();
            glAttachShader(program_, vs);
            glAttachShader(program_, fs);
            glLinkProgram(program_);
            glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        }
        // The linked program no longer needs the shader objects; while attached they are only
        // marked for deletion.
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        if (!linked) {
            if (program_) glDeleteProgram(program_);
            program_ = 0;
            programFailed_ = true;
            return false;
        }
        glGenVertexArrays(1, &vertexArray_);
        glUseProgram(program_);
        glUniform1i(glGetUniformLocation(program_, "layer"), 0);  // texture unit 0, for good
    }
    auto* l = static_cast<Layer*>(layer);
    // The viewport is the rectangle's; the scissor keeps the triangle's overhang out.
    const int x0 = int(pixels.x), w = int(pixels.width), h = int(pixels.height);
    const int y0 = l->h - int(pixels.y) - h;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glViewport(x0, y0, w, h);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, y0, w, h);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_BLEND);
    // The layer's colours are premultiplied: 0.5 at half alpha over 0.2 gives 0.5 + 0.2 * 0.5 =
    // 0.6.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, l->fb->texture);
    // The core profile draws nothing without a vertex array bound, even though this one has no
    // attributes.
    glBindVertexArray(vertexArray_);
    // Vertex ids 0, 1 and 2 become the corners (-1, -1), (3, -1) and (-1, 3), which cover the
    // viewport.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    blended_ += pixels.width * pixels.height;
    // nanovg sets what it uses at each flush; this leaves nothing else behind.
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return true;
}
