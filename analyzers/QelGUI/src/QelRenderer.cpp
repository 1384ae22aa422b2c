/*
 * Draws a list of rectangles as instances of one quad with OpenGL. Objects become CPU-side records
 * and size changes become a projection and a resolution block; two flags mark them as changed, and
 * the next frame uploads them. GL objects are made in the first frame of a context and made again
 * when the target's context generation changes. The target is held weakly, so sizes and frames are
 * ignored before one is assigned and after it is gone.
 */
#include "QelRenderer.h"

// Must precede the GL headers: glext.h declares its function prototypes only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include "Log.h"
#include "QelColor.h"
#include "QelShaderLibrary.h"

namespace {

const ostrel::log::Logger kLog("QelGUI", "QelRenderer");

// prepareGpu ties the program's blocks to these binding points, and each frame binds the buffers
// to the same ones.
constexpr GLuint kResolutionBinding = 2;
constexpr GLuint kProjectionBinding = 3;

// Compiles one named function of the shader table; 0 and *error filled on failure.
GLuint compile(const std::string& name, QelShaderStage stage, std::string* error) {
    const QelShaderFunction* f = qelShaderFunction(name);
    if (!f) {
        *error = "no function named \"" + name + "\" in the shader library";
        return 0;
    }
    // Checked before any GL object is made, so a swapped name gives this message instead of a
    // compiler log.
    if (f->stage != stage) {
        *error = "\"" + name + "\" is not a " +
                 (stage == QelShaderStage::vertex ? "vertex" : "fragment") + " function";
        return 0;
    }
    const GLuint shader = glCreateShader(stage == QelShaderStage::vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &f->source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    // A longer log is cut to 1023 characters and its terminator.
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    *error = "\"" + name + "\" does not compile: " + log;
    glDeleteShader(shader);
    return 0;
}

// Links the two compiled functions; 0 and *error filled on failure.
GLuint link(GLuint vertex, GLuint fragment, std::string* error) {
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    *error = std::string("the shader functions do not link: ") + log;
    // A failed program is deleted here, so the caller has only the two shaders left to free.
    glDeleteProgram(program);
    return 0;
}

}  // namespace

// GL objects of one context.
struct QelRenderer::Gpu {
    // The target's context generation when the objects were made; a different value there means
    // these names no longer apply.
    uint64_t generation = 0;
    GLuint program = 0, vertexArray = 0, vertexBuffer = 0, instanceBuffer = 0;
    GLuint resolutionBuffer = 0, projectionBuffer = 0;

    // The context that owns the objects must be current. Names that are still 0, as after a failed
    // shader build, are skipped.
    void release() {
        if (program) glDeleteProgram(program);
        if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
        const GLuint buffers[] = {vertexBuffer, instanceBuffer, resolutionBuffer, projectionBuffer};
        for (GLuint b : buffers)
            if (b) glDeleteBuffers(1, &b);
    }
};

// The corners are in triangle strip order: the first three form one triangle, the last three the
// other, sharing the diagonal from (1, -1) to (-1, 1).
QelRenderer::QelRenderer()
    : vertexes_{{{{-1, -1, 0, 1}}, {{1, -1, 0, 1}}, {{-1, 1, 0, 1}}, {{1, 1, 0, 1}}}} {}

QelRenderer::~QelRenderer() { releaseGpu(); }

void QelRenderer::releaseGpu() {
    if (!gpu_) return;
    QelRenderTarget* view = render_view();
    // Objects of a context that is gone went with it.
    if (view && view->contextGeneration() == gpu_->generation && view->makeContextCurrent()) {
        gpu_->release();
        view->doneContextCurrent();
    }
    // Dropped even when nothing could be deleted, so the next frame starts from new objects.
    gpu_.reset();
}

// The weak reference leads to a shared cell with the target's address; once the cell has expired
// the result is null, so callers must test it.
QelRenderTarget* QelRenderer::render_view() const {
    auto alive = view_.lock();
    return alive ? *alive : nullptr;
}

void QelRenderer::assign(QelRenderTarget& view) {
    // Done while view_ still refers to the old target, whose context is needed for deleting.
    // Assigning the same target again keeps the objects.
    if (render_view() != &view) releaseGpu();
    view_ = view.weakReference();
    // The hooks run after view_ is set, because an override such as QelOnRequestRenderer's looks
    // the target up through render_view.
    prepare_noty();
    prepare_renderer();
}

// Changes the assigned target, so a call before assign has no effect and is not remembered.
void QelRenderer::make_trasparent() {
    QelRenderTarget* view = render_view();
    if (!view) return;
    view->setClearColor(QColor::fromRgbF(0, 0, 0, 0));
    view->setOpaque(false);
}

void QelRenderer::add_object(QelRendererObjRef object) {
    objects.push_back(std::move(object));
    update_instances();
}

void QelRenderer::add_objects(const std::vector<QelRendererObjRef>& list) {
    objects.insert(objects.end(), list.begin(), list.end());
    update_instances();
}

// The records are copies: after changing objects or a field of one directly, call this or the next
// frames still show the old values.
void QelRenderer::update_instances() {
    std::vector<QelViewInfo> records;
    records.reserve(objects.size());
    // List order is drawing order. With the depth test off, later objects are blended over earlier
    // ones.
    for (const QelRendererObjRef& o : objects) {
        const QRectF& f = o->frame;
        records.push_back({{float(f.x()), float(f.y()), float(f.width()), float(f.height())},
                           {float(qel::red(o->bg_color)), float(qel::green(o->bg_color)),
                            float(qel::blue(o->bg_color)), float(qel::alpha(o->bg_color))}});
    }
    instances_ = std::move(records);
    instancesChanged_ = true;
}

void QelRenderer::size_did_change(QelRenderTarget& view, QSizeF size) { updated_size(view, size); }

// The arguments are ignored; sizes are read from the assigned target, so the projection works in
// points even when a caller passes pixels.
void QelRenderer::updated_size(QelRenderTarget&, QSizeF) {
    QelRenderTarget* view = render_view();
    if (!view) return;
    const QSizeF frame = view->frameSize();
    // An empty frame would divide by zero, so the last projection stays; the resolution below is
    // still refreshed.
    if (frame.width() > 0 && frame.height() > 0) {
        const double aspect = frame.width() / frame.height();
        const float w = float(frame.width());
        const float h = w / float(aspect);
        // Column by column, as GLSL reads a mat4. For a 200 x 100 frame x becomes 2x/200 - 1 and y
        // becomes 1 - 2y/100, so (0, 0) goes to (-1, 1) and (200, 100) to (1, -1).
        projection_ = {2 / w, 0, 0, 0,  //
                       0, -2 / h, 0, 0,  //
                       0, 0, -1, 0,      //
                       -1, 1, -0.0f, 1};
    }
    const QSizeF layer = view->layerSize();
    resolution_.fill(0);
    resolution_[0] = float(layer.width());
    resolution_[1] = float(layer.height());
    resolution_[2] = float(view->contentsScale());
    uniformsChanged_ = true;
}

// Returns whether there is a program to draw with; the target's context must be current. A failure
// is kept too, as a Gpu with program 0, so broken shaders are not compiled again in each frame.
// New shader names therefore take effect only once gpu_ has been dropped.
bool QelRenderer::prepareGpu(QelRenderTarget& view) {
    if (gpu_ && gpu_->generation != view.contextGeneration()) gpu_.reset();  // its context is gone
    if (gpu_) return gpu_->program != 0;

    gpu_ = std::make_unique<Gpu>();
    gpu_->generation = view.contextGeneration();
    std::string error;
    const GLuint vs = compile(vertex_shader, QelShaderStage::vertex, &error);
    const GLuint fs = vs ? compile(fragment_shader, QelShaderStage::fragment, &error) : 0;
    const GLuint program = vs && fs ? link(vs, fs, &error) : 0;
    // After linking, the program keeps what it needs, and an attached shader is freed together
    // with it.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (!program) {
        // The same error is logged once, even when another context fails in the same way.
        if (error != error_) kLog.error("%s: cannot draw: %s", render_name.c_str(), error.c_str());
        error_ = error;
        return false;
    }
    error_.clear();
    gpu_->program = program;
    // Blocks the compiler dropped (a shader that does not read them) have no index.
    const GLuint resolutionBlock = glGetUniformBlockIndex(program, "QelResolution");
    if (resolutionBlock != GL_INVALID_INDEX) glUniformBlockBinding(program, resolutionBlock, kResolutionBinding);
    const GLuint projectionBlock = glGetUniformBlockIndex(program, "QelProjection");
    if (projectionBlock != GL_INVALID_INDEX) glUniformBlockBinding(program, projectionBlock, kProjectionBinding);

    glGenVertexArrays(1, &gpu_->vertexArray);
    glBindVertexArray(gpu_->vertexArray);
    glGenBuffers(1, &gpu_->vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, gpu_->vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertexes_, vertexes_.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(QelVertex), nullptr);

    glGenBuffers(1, &gpu_->instanceBuffer);
    // glVertexAttribPointer records the buffer bound at the time of the call, so the instance
    // buffer has to be bound before the loop. Its storage can come later: frames refill the same
    // buffer and leave the attributes alone.
    glBindBuffer(GL_ARRAY_BUFFER, gpu_->instanceBuffer);
    for (GLuint attribute : {1u, 2u}) {
        glEnableVertexAttribArray(attribute);
        glVertexAttribPointer(attribute, 4, GL_FLOAT, GL_FALSE, sizeof(QelViewInfo),
                              reinterpret_cast<const void*>(attribute == 1 ? 0 : offsetof(QelViewInfo, bgcolor)));
        // Advances once per instance instead of once per vertex, so all four corners read the same
        // record.
        glVertexAttribDivisor(attribute, 1);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    glGenBuffers(1, &gpu_->resolutionBuffer);
    glGenBuffers(1, &gpu_->projectionBuffer);
    instancesChanged_ = uniformsChanged_ = true;  // a new context has none of the data yet
    return true;
}

void QelRenderer::render_instanced_base() {
    QelRenderTarget* view = render_view();
    if (!view) return;
    // Without a drawable nothing is presented, and the changed flags stay set for the next frame.
    if (!view->beginDrawable()) return;

    if (prepareGpu(*view)) {
        Gpu& g = *gpu_;
        if (instancesChanged_) {
            glBindBuffer(GL_ARRAY_BUFFER, g.instanceBuffer);
            // Allocates new storage at the current length, so the list may grow, shrink or become
            // empty.
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(instances_.size() * sizeof(QelViewInfo)),
                         instances_.empty() ? nullptr : instances_.data(), GL_DYNAMIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            instancesChanged_ = false;
        }
        if (uniformsChanged_) {
            glBindBuffer(GL_UNIFORM_BUFFER, g.resolutionBuffer);
            glBufferData(GL_UNIFORM_BUFFER, sizeof resolution_, resolution_.data(), GL_DYNAMIC_DRAW);
            glBindBuffer(GL_UNIFORM_BUFFER, g.projectionBuffer);
            glBufferData(GL_UNIFORM_BUFFER, sizeof projection_, projection_.data(), GL_DYNAMIC_DRAW);
            glBindBuffer(GL_UNIFORM_BUFFER, 0);
            uniformsChanged_ = false;
        }

        glUseProgram(g.program);
        glEnable(GL_BLEND);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // Alpha uses the colour factors as well, so half-transparent blue over an opaque pixel
        // leaves alpha 0.5 * 0.5 + 1 * 0.5 = 0.75.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glBindBufferBase(GL_UNIFORM_BUFFER, kResolutionBinding, g.resolutionBuffer);
        glBindBufferBase(GL_UNIFORM_BUFFER, kProjectionBinding, g.projectionBuffer);
        for (size_t i = 0; i < fragment_buffers.size(); ++i)
            glBindBufferBase(GL_UNIFORM_BUFFER, GLuint(kQelFragmentBufferBase + i), fragment_buffers[i]);
        for (size_t i = 0; i < fragment_texture_buffers.size(); ++i) {
            glActiveTexture(GLenum(GL_TEXTURE0 + i));
            glBindTexture(GL_TEXTURE_2D, fragment_texture_buffers[i]);
        }
        glActiveTexture(GL_TEXTURE0);
        for (size_t i = 0; i < fragment_sampler_states.size(); ++i)
            glBindSampler(GLuint(i), fragment_sampler_states[i]);

        // The hook runs with the program and fragment resources bound, even when there is no
        // object to draw.
        fragment_render(g.program);

        // Never more instances than records: objects replaced without update_instances would
        // otherwise read past the instance buffer.
        const size_t count = std::min(objects.size(), instances_.size());
        if (count > 0) {
            glBindVertexArray(g.vertexArray);
            glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(count));
            glBindVertexArray(0);
        }
        glUseProgram(0);
    }
    // Reached without a program too, which pairs each successful beginDrawable with a present and
    // shows just the clear.
    view->presentDrawable();
}

void QelOnRequestRenderer::prepare_renderer() {
    if (QelRenderTarget* view = render_view()) view->setEnableSetNeedsDisplay(true);
}

void QelOnRequestRenderer::updated_size(QelRenderTarget& view, QSizeF size) {
    // The base goes first, so the requested frame finds the new projection and resolution.
    QelRenderer::updated_size(view, size);
    if (QelRenderTarget* v = render_view()) v->setNeedsDisplay();
}
