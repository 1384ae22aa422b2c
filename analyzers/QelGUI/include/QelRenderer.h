#pragma once
// An instanced-quad renderer: a list of rectangles, each with its own frame and fill colour,
// drawn as instances of one quad in a single draw call per frame (OpenGL 3.3 core,
// glDrawArraysInstanced over a 4-vertex triangle strip with the instance attributes at divisor
// 1). The shader functions come by name from the library's shader table ("qel_view_vert",
// "qel_view_frag" by default).
//
// What stays on the CPU side until a frame uploads it: the instance records, made by
// update_instances, and the projection and resolution uniforms, made by updated_size. GL objects
// (program, vertex array, buffers) are made in the target's context on the first frame, and
// again after the target's context was replaced.
//
// Buffers of a frame (vertex attribute locations 0..2, uniform block bindings 2 and 3):
//   vertex buffer       4 QelVertex, the unit quad (-1,-1) (1,-1) (-1,1) (1,1) in strip order
//   instance buffer     one QelViewInfo per object, object order (attributes 1 frame, 2 colour)
//   resolution          block QelResolution: layer width, height (points), contents scale, 0,
//                       then 32 bytes of zero
//   projection          block QelProjection: a column-major 4x4 matrix, zero until sized
// Fragment resources: fragment_buffers[i] at uniform block binding kQelFragmentBufferBase + i,
// fragment_texture_buffers[i] (2D textures) at texture unit i, fragment_sampler_states[i] at
// sampler unit i.
//
// Main thread only, with the target's context current inside its frame.
#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "QelGUIExport.h"
#include "QelRenderTarget.h"

// Records shared with the shaders: plain floats, 16-byte aligned.
struct alignas(16) QelVertex {
    float position[4];  // x, y, z, w
};
struct alignas(16) QelViewInfo {
    float frame[4];    // x, y, width, height in view points, origin top left
    float bgcolor[4];  // red, green, blue, alpha, 0..1, not premultiplied
};
static_assert(sizeof(QelVertex) == 16 && sizeof(QelViewInfo) == 32);

inline constexpr unsigned kQelFragmentBufferBase = 8;

// One rectangle to draw. Changes show after the next update_instances.
class QELGUI_API QelRendererObj {
public:
    QRectF frame;                                   // all zero at creation
    QColor bg_color{QColor::fromRgbF(1, 0, 0, 1)};  // opaque red at creation
};
using QelRendererObjRef = std::shared_ptr<QelRendererObj>;

class QELGUI_API QelRenderer {
public:
    QelRenderer();
    virtual ~QelRenderer();
    QelRenderer(const QelRenderer&) = delete;
    QelRenderer& operator=(const QelRenderer&) = delete;

    std::string render_name = "QelRenderer";  // informative only
    // Read once, when the first frame makes the program.
    std::string vertex_shader = "qel_view_vert";
    std::string fragment_shader = "qel_view_frag";
    // Drawn in order. Code that replaces the list directly calls update_instances before the
    // next frame; until then a frame draws no more instances than there are records.
    std::vector<QelRendererObjRef> objects;
    // GL names owned by the caller, bound for every frame.
    std::vector<unsigned> fragment_buffers, fragment_texture_buffers, fragment_sampler_states;

    // The target assigned (held weakly): null when none, or once it is destroyed.
    QelRenderTarget* render_view() const;
    const std::array<QelVertex, 4>& vertexes() const { return vertexes_; }
    // The instance records; empty means there is no instance buffer.
    const std::vector<QelViewInfo>& instances_buffer() const { return instances_; }
    const std::array<float, 12>& resolution_buffer() const { return resolution_; }
    const std::array<float, 16>& projection_buffer() const { return projection_; }
    // Why frames draw nothing (a shader function not in the table, a compile or link failure);
    // empty while they draw.
    const std::string& error() const { return error_; }

    // Stores the view weakly, then calls prepare_noty and prepare_renderer.
    virtual void assign(QelRenderTarget& view);
    // Hooks for subclasses; empty here.
    virtual void prepare_noty() {}
    virtual void prepare_renderer() {}
    // Called in each frame after the fragment resources are bound, with the program in use.
    virtual void fragment_render(unsigned program) {}
    // Do nothing; nothing calls them.
    virtual void renderer_didEnterBackground() {}
    virtual void renderer_willEnterForeground() {}

    // Clear colour (0, 0, 0, 0) and a non-opaque view; nothing without a view.
    virtual void make_trasparent();

    virtual void add_object(QelRendererObjRef object);
    virtual void add_objects(const std::vector<QelRendererObjRef>& list);
    // Rebuilds the instance records from objects, colours through QelUtility's component getters.
    virtual void update_instances();

    // The view's size callback: calls updated_size.
    virtual void size_did_change(QelRenderTarget& view, QSizeF size);
    // Refreshes the projection and resolution from the assigned view (the arguments are not
    // read): x' = 2x / w - 1, y' = 1 - 2y / h, z negated, for a view of w x h points. A view
    // without area leaves the projection as it was. Nothing without a view.
    virtual void updated_size(QelRenderTarget& view, QSizeF size);

    // Draws one frame into the assigned view: nothing without a view or a drawable.
    virtual void render_instanced_base();

private:
    struct Gpu;
    bool prepareGpu(QelRenderTarget& view);
    void releaseGpu();

    std::weak_ptr<QelRenderTarget*> view_;
    std::array<QelVertex, 4> vertexes_;
    std::vector<QelViewInfo> instances_;
    std::array<float, 12> resolution_{};
    std::array<float, 16> projection_{};
    bool instancesChanged_ = true, uniformsChanged_ = true;
    std::string error_;
    std::unique_ptr<Gpu> gpu_;
};

// Draws only on request: the view asks for a frame after every size update.
class QELGUI_API QelOnRequestRenderer : public QelRenderer {
public:
    void prepare_renderer() override;
    void updated_size(QelRenderTarget& view, QSizeF size) override;
};
