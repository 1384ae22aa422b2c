// The renderer drawing headless into an EGL surfaceless context, checked by pixel probes on the
// image it leaves (also written as qelgui_renderer.png beside the test in the build tree).
#include "QelRenderer.h"

#include <gtest/gtest.h>

#include <cstring>

// Has to stand before the GL headers, or glext.h leaves out the prototypes called below.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "GlOffscreen.h"
#include "QelExports.h"

using ostrel::testing::GlOffscreen;
using ostrel::testing::RgbaImage;

namespace {

// A render target over the offscreen framebuffer: the stand-in for a view on screen.
class OffscreenTarget : public QelRenderTarget {
public:
    OffscreenTarget(GlOffscreen& gl, double scale) : gl_(gl), scale_(scale) {}

    // Qt counts 0 x 0 as a valid size, so a test can set an empty view; only the
    // default-constructed size falls back to the framebuffer.
    QSizeF frameSize() const override { return size_.isValid() ? size_ : QSizeF(gl_.width() / scale_, gl_.height() / scale_); }
    double contentsScale() const override { return scale_; }
    bool beginDrawable() override {
        // Refuses before touching the framebuffer, as a view that cannot be drawn now would.
        if (!hasDrawable) return false;
        const QColor c = clearColor();
        gl_.beginFrame(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF()));
        return true;
    }
    void presentDrawable() override {
        gl_.endFrame();
        ++presented;
    }
    // Only counts the requests and draws nothing, so tests decide when a frame runs.
    void setNeedsDisplay() override { ++needsDisplay; }
    // Raising generation makes the renderer believe it has a new context, although the real one
    // stays the same.
    uint64_t contextGeneration() const override { return generation; }

    bool hasDrawable = true;
    int presented = 0, needsDisplay = 0;
    uint64_t generation = 1;
    QSizeF size_;  // invalid: the framebuffer's size in points

private:
    GlOffscreen& gl_;
    double scale_;
};

// An offscreen framebuffer and its target; attach assigns a renderer and sizes it.
struct Headless {
    // Declared before view, because members are built in this order and the target keeps a
    // reference to it.
    GlOffscreen gl;
    OffscreenTarget view;
    Headless(int width, int height, double scale = 1) : gl(width, height), view(gl, scale) {}
    void attach(QelRenderer& r) {
        r.assign(view);
        // The empty size does no harm: the renderer reads its sizes from the assigned view.
        r.updated_size(view, {});
    }
};

QelRendererObjRef rect(double x, double y, double w, double h, QColor color) {
    auto o = std::make_shared<QelRendererObj>();
    o->frame = QRectF(x, y, w, h);
    o->bg_color = color;
    return o;
}

// Where the projection takes a point of the view.
std::array<float, 2> project(const std::array<float, 16>& m, float x, float y) {
    // Column-major: m[12] and m[13] are the translation. For a 200 point width, x = 200 gives 0.01
    // * 200 - 1 = 1.
    return {m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]};
}

// Allows a difference of 1 per channel, since values such as 0.5 * 255 = 127.5 may round either
// way.
void expectPixel(const RgbaImage& img, int x, int y, int r, int g, int b, int a) {
    const auto p = img.at(x, y);
    EXPECT_NEAR(p.r, r, 1) << x << "," << y;
    EXPECT_NEAR(p.g, g, 1) << x << "," << y;
    EXPECT_NEAR(p.b, b, 1) << x << "," << y;
    EXPECT_NEAR(p.a, a, 1) << x << "," << y;
}

}  // namespace

TEST(QelRenderer, AFreshRendererHasItsNamesAndNothingToDraw) {
    QelRenderer r;
    EXPECT_EQ(r.render_name, "QelRenderer");
    EXPECT_EQ(r.vertex_shader, "qel_view_vert");
    EXPECT_EQ(r.fragment_shader, "qel_view_frag");
    EXPECT_TRUE(r.objects.empty());
    EXPECT_TRUE(r.instances_buffer().empty());
    EXPECT_EQ(r.render_view(), nullptr);
    // The projection stays zero until a size update with an assigned view.
    for (float v : r.projection_buffer()) EXPECT_EQ(v, 0);
    const float quad[4][4] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {-1, 1, 0, 1}, {1, 1, 0, 1}};
    // The quad is uploaded as raw bytes, so it must be 4 corners of 4 floats without padding.
    static_assert(sizeof(r.vertexes()) == 64);
    EXPECT_EQ(std::memcmp(r.vertexes().data(), quad, 64), 0);
    // The uniform arrays are copied whole into std140 blocks: three vec4 make 48 bytes and one
    // mat4 makes 64.
    static_assert(sizeof(r.resolution_buffer()) == 48 && sizeof(r.projection_buffer()) == 64);
}

TEST(QelRenderer, ObjectsBecomeInstanceRecordsInOrder) {
    QelRenderer r;
    // The second colour is given in HSV, so the record is right only if its channels were
    // converted to RGB.
    r.add_objects({rect(10, 20, 30, 40, QColor::fromRgbF(0.25, 0.5, 0.75, 1)), rect(1, 2, 3, 4, QColor::fromHsvF(0, 1, 1, 0.5))});
    // Two records of 8 floats, 32 bytes each.
    ASSERT_EQ(r.instances_buffer().size() * sizeof(QelViewInfo), 64u);
    const float want[16] = {10, 20, 30, 40, 0.25f, 0.5f, 0.75f, 1,  // first object first
                            1, 2, 3, 4, 1, 0, 0, 0.5f};             // colours in RGB
    const float* blob = reinterpret_cast<const float*>(r.instances_buffer().data());
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(blob[i], want[i], 1e-4) << i;

    // A fresh object's record, and changes showing only after update_instances.
    QelRenderer fresh;
    auto o = std::make_shared<QelRendererObj>();
    fresh.add_object(o);
    // This reference points into the record vector and must not be used after update_instances,
    // which replaces it; the later checks index again.
    const QelViewInfo& v = fresh.instances_buffer()[0];
    // A default object has an empty frame and opaque red.
    const float record[8] = {0, 0, 0, 0, 1, 0, 0, 1};
    EXPECT_EQ(std::memcmp(&v, record, 32), 0);
    // Changes the shared object but not the record copied from it, so the old 0 is still there
    // until the update.
    o->frame = QRectF(5, 5, 5, 5);
    EXPECT_EQ(fresh.instances_buffer()[0].frame[0], 0);
    fresh.update_instances();
    EXPECT_EQ(fresh.instances_buffer()[0].frame[0], 5);

    fresh.objects.clear();
    fresh.update_instances();
    EXPECT_TRUE(fresh.instances_buffer().empty());  // no records, no instance buffer
}

TEST(QelRenderer, TheProjectionMapsViewPointsToClipSpace) {
    GlOffscreen gl(400, 200);
    ASSERT_TRUE(gl.ok()) << gl.error();
    OffscreenTarget view(gl, 2);  // 200 x 100 points
    QelRenderer r;
    r.updated_size(view, {});  // no view assigned yet: nothing
    for (float v : r.projection_buffer()) EXPECT_EQ(v, 0);

    r.assign(view);
    // Passes pixels, yet the results below are in points, because the renderer asks the view for
    // its size.
    r.size_did_change(view, QSizeF(400, 200));
    const auto topLeft = project(r.projection_buffer(), 0, 0);
    const auto bottomRight = project(r.projection_buffer(), 200, 100);
    EXPECT_FLOAT_EQ(topLeft[0], -1);
    EXPECT_FLOAT_EQ(topLeft[1], 1);
    EXPECT_FLOAT_EQ(bottomRight[0], 1);
    EXPECT_FLOAT_EQ(bottomRight[1], -1);
    EXPECT_EQ(r.projection_buffer()[10], -1);  // z negated
    EXPECT_EQ(r.projection_buffer()[15], 1);
    const std::array<float, 12> resolution = {200, 100, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(r.resolution_buffer(), resolution);

    // A view without area keeps the last projection instead of dividing by zero.
    const auto before = r.projection_buffer();
    // A valid size without area, so the view does not fall back to the framebuffer.
    view.size_ = QSizeF(0, 0);
    r.updated_size(view, {});
    EXPECT_EQ(r.projection_buffer(), before);
}

TEST(QelRenderer, DrawsOneRedRectangleHeadless) {
    GlOffscreen gl(200, 100);
    ASSERT_TRUE(gl.ok()) << gl.error();
    OffscreenTarget view(gl, 1);
    QelRenderer r;
    // Comes before make_trasparent, which acts on the assigned view.
    r.assign(view);
    r.make_trasparent();
    EXPECT_FALSE(view.isOpaque());
    // Without a size update the projection would be all zeros and no rectangle would appear.
    r.size_did_change(view, QSizeF(200, 100));
    r.add_object(rect(40, 20, 60, 30, QColor::fromRgbF(1, 0, 0, 1)));
    // A half-transparent blue one over its right half, blended as ordinary alpha.
    r.add_object(rect(70, 30, 100, 40, QColor::fromRgbF(0, 0, 1, 0.5)));
    r.render_instanced_base();
    EXPECT_EQ(view.presented, 1);
    EXPECT_EQ(r.error(), "");
    const RgbaImage img = gl.read();
    ASSERT_TRUE(img.writePng("qelgui_renderer.png"));

    // Red covers x 40 to 100 and y 20 to 50, blue x 70 to 170 and y 30 to 70; the probes lie
    // inside, just outside and in the overlap.
    expectPixel(img, 50, 30, 255, 0, 0, 255);    // red, inside
    expectPixel(img, 41, 21, 255, 0, 0, 255);    // just inside its top-left corner
    expectPixel(img, 38, 30, 0, 0, 0, 0);        // just left of it: clear
    expectPixel(img, 50, 18, 0, 0, 0, 0);        // just above it
    expectPixel(img, 150, 90, 0, 0, 0, 0);       // far away
    // Alpha blends with the same factors: 0.5 * 0.5 + 1 * 0.5 over red, 0.5 * 0.5 over clear.
    expectPixel(img, 85, 40, 128, 0, 128, 191);  // blue at 0.5 over red
    // Over the transparent clear, blue is 0.5 * 255 = 127.5 and alpha 0.25 * 255 = 63.75, both
    // rounded.
    expectPixel(img, 150, 60, 0, 0, 128, 64);    // blue at 0.5 over clear
}

TEST(QelRenderer, PointsBecomePixelsAtTheContentsScale) {
    Headless h(200, 100, 2);  // 100 x 50 points
    ASSERT_TRUE(h.gl.ok()) << h.gl.error();
    // Declared after h and so destroyed first, while its view still exists for releasing the GL
    // objects.
    QelRenderer r;
    h.attach(r);
    r.add_object(rect(10, 10, 20, 10, QColor(Qt::green)));
    r.render_instanced_base();
    const RgbaImage img = h.gl.read();
    expectPixel(img, 21, 21, 0, 255, 0, 255);  // (10, 10) points is (20, 20) pixels
    // The far corner, (30, 20) points, is at (60, 40) pixels, so this is the last pixel inside and
    // the next two probes lie just past each edge.
    expectPixel(img, 59, 39, 0, 255, 0, 255);
    expectPixel(img, 61, 30, 0, 0, 0, 255);    // beyond x = 30 points: the opaque black clear
    expectPixel(img, 40, 41, 0, 0, 0, 255);
}

TEST(QelRenderer, FramesAreSkippedWithoutAViewOrADrawable) {
    GlOffscreen gl(64, 64);
    ASSERT_TRUE(gl.ok()) << gl.error();
    // Outlives the view in the inner block, which is how the weak reference gets tested.
    QelRenderer r;
    r.render_instanced_base();  // no view: nothing at all
    r.make_trasparent();
    {
        OffscreenTarget view(gl, 1);
        r.assign(view);
        view.hasDrawable = false;
        r.render_instanced_base();
        // A refused drawable must not be presented.
        EXPECT_EQ(view.presented, 0);
        view.hasDrawable = true;
        r.render_instanced_base();  // the next frame tries again
        EXPECT_EQ(view.presented, 1);
    }
    EXPECT_EQ(r.render_view(), nullptr);  // held weakly
    // With the view destroyed, a frame has to return before touching any target.
    r.render_instanced_base();
}

TEST(QelRenderer, ObjectsReplacedWithoutAnUpdateDrawOnlyTheRecordsThereAre) {
    Headless h(100, 50);
    ASSERT_TRUE(h.gl.ok()) << h.gl.error();
    QelRenderer r;
    h.attach(r);
    r.add_object(rect(0, 0, 10, 10, QColor(Qt::white)));
    // Now there are two objects but one record, and the draw count is the smaller number, 1.
    r.objects.push_back(rect(50, 0, 10, 10, QColor(Qt::white)));  // no update_instances
    r.render_instanced_base();
    const RgbaImage img = h.gl.read();
    expectPixel(img, 5, 5, 255, 255, 255, 255);
    // The second rectangle has no record, so its place shows the clear.
    expectPixel(img, 55, 5, 0, 0, 0, 255);
}

TEST(QelRenderer, AMissingShaderFunctionDrawsNothingAndSaysWhy) {
    Headless h(64, 64);
    ASSERT_TRUE(h.gl.ok()) << h.gl.error();
    struct Case {
        const char *vertex, *fragment, *error;
    };
    // A name that is not in the table, then a wrong stage on either side. In the last case the
    // vertex function compiles before the fragment lookup fails.
    const Case cases[] = {
        {"qel_view_nope", "qel_view_frag", "no function named \"qel_view_nope\" in the shader library"},
        {"qel_view_frag", "qel_view_frag", "\"qel_view_frag\" is not a vertex function"},
        {"qel_view_vert", "qel_view_vert", "\"qel_view_vert\" is not a fragment function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // A new renderer for each case, since a failed build is remembered for its context.
        QelRenderer r;
        r.vertex_shader = c.vertex;
        r.fragment_shader = c.fragment;
        // The shader names are set before the first frame, which is when they are compiled.
        h.attach(r);
        r.add_object(rect(0, 0, 64, 64, QColor(Qt::white)));
        r.render_instanced_base();
        EXPECT_EQ(r.error(), c.error);
        expectPixel(h.gl.read(), 32, 32, 0, 0, 0, 255);  // only the clear
    }
}

TEST(QelRenderer, ANewContextGetsNewObjects) {
    Headless h(32, 32);
    ASSERT_TRUE(h.gl.ok()) << h.gl.error();
    QelRenderer r;
    h.attach(r);
    r.add_object(rect(0, 0, 32, 32, QColor(Qt::blue)));
    r.render_instanced_base();
    h.view.generation = 2;  // as after the view moved to another window
    // The white clear wipes out the first frame's blue, so blue at the centre proves that the
    // second frame drew with new objects and uploaded the records again.
    h.view.setClearColor(QColor(Qt::white));
    r.render_instanced_base();
    expectPixel(h.gl.read(), 16, 16, 0, 0, 255, 255);
}

TEST(QelRenderer, FragmentResourcesAreBoundBeforeTheHookRunsInEachFrame) {
    // Records what is bound when the hook runs.
    class Probe : public QelRenderer {
    public:
        int calls = 0;
        GLint program = 0, buffer = 0, texture = 0, sampler = 0;
        void fragment_render(unsigned p) override {
            ++calls;
            glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            // Becomes -1 when the bound program is not the one passed in, which fails the check
            // for a positive value below.
            program = program == GLint(p) ? program : -1;
            // The second entry of each list is probed, which shows that the index reaches the
            // binding point and not just the first slot.
            glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, kQelFragmentBufferBase + 1, &buffer);
            glActiveTexture(GL_TEXTURE1);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
            // Puts back the texture unit that was active when the hook was called.
            glActiveTexture(GL_TEXTURE0);
            glGetIntegeri_v(GL_SAMPLER_BINDING, 1, &sampler);
        }
    };
    Headless h(16, 16);
    ASSERT_TRUE(h.gl.ok()) << h.gl.error();
    GLuint buffers[2], textures[2], samplers[2];
    glGenBuffers(2, buffers);
    glGenTextures(2, textures);
    glGenSamplers(2, samplers);
    for (GLuint b : buffers) {
        // Generating only reserves a name; the first bind creates the object, for the buffers here
        // and the textures below.
        glBindBuffer(GL_UNIFORM_BUFFER, b);
        glBufferData(GL_UNIFORM_BUFFER, 16, nullptr, GL_STATIC_DRAW);
    }
    for (GLuint t : textures) glBindTexture(GL_TEXTURE_2D, t);
    // Unbound again, so a texture found by the hook can only have been bound by the renderer.
    glBindTexture(GL_TEXTURE_2D, 0);
    Probe r;
    r.fragment_buffers = {buffers[0], buffers[1]};
    r.fragment_texture_buffers = {textures[0], textures[1]};
    r.fragment_sampler_states = {samplers[0], samplers[1]};
    h.attach(r);
    // No objects were added: the hook must run in each frame even when there is nothing to draw.
    r.render_instanced_base();
    r.render_instanced_base();
    EXPECT_EQ(r.calls, 2);
    EXPECT_GT(r.program, 0);
    EXPECT_EQ(r.buffer, GLint(buffers[1]));
    EXPECT_EQ(r.texture, GLint(textures[1]));
    EXPECT_EQ(r.sampler, GLint(samplers[1]));
}

TEST(QelOnRequestRenderer, DrawsOnRequestAndAsksForAFrameAfterEachSizeUpdate) {
    GlOffscreen gl(32, 32);
    ASSERT_TRUE(gl.ok()) << gl.error();
    OffscreenTarget view(gl, 1);
    QelOnRequestRenderer r;
    EXPECT_FALSE(view.enableSetNeedsDisplay());
    r.assign(view);
    EXPECT_TRUE(view.enableSetNeedsDisplay());
    // Assigning switches the mode but asks for no frame; the size update does that.
    EXPECT_EQ(view.needsDisplay, 0);
    r.size_did_change(view, QSizeF(32, 32));
    EXPECT_EQ(view.needsDisplay, 1);
    // The base update has run as well: x = 32 in a 32 point wide view maps to 2 - 1 = 1.
    EXPECT_FLOAT_EQ(project(r.projection_buffer(), 32, 32)[0], 1);

    QelRenderer continuous;  // the plain renderer leaves the mode alone
    OffscreenTarget other(gl, 1);
    continuous.assign(other);
    continuous.updated_size(other, {});
    EXPECT_FALSE(other.enableSetNeedsDisplay());
    EXPECT_EQ(other.needsDisplay, 0);
}

// Guards the visible interface: the listed methods must be exported, while a function shared only
// between the library's own sources must not be.
TEST(QelGUILibrary, ExportsOnlyItsOwnInterface) {
    const auto symbols = qel::testing::ownExports({"Qel"});
    for (const char* name : {"QelRenderer::render_instanced_base()", "QelOnRequestRenderer::updated_size(",
                             "QelRenderView::paintGL()", "QelFPS::getFPS("})
        EXPECT_TRUE(qel::testing::exports(symbols, name)) << name;
    EXPECT_FALSE(qel::testing::exports(symbols, "qelShaderFunction"));  // the shader table stays inside
}
