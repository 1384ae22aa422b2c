#pragma once
// What changed between two frames, found from what they hand nanovg's back end, so that a frame
// repaints only that, and the frame's unchanging bottom drawn once into an image.
//
// It sits between a nanovg context and its back end (the context's render callbacks are wrapped
// for the object's life). While a frame is recorded, its fills, strokes and triangles are kept
// with their vertices instead of drawn. At the frame's end every kept call has its device-pixel
// bounds and a hash of everything that decides its pixels (paint, image and the image's updates,
// scissor, blending, vertices); the surface is cut into tiles, each tile hashes the calls that
// touch it in order, and the tiles whose hash differs from the last frame's are the damage,
// merged into a few rectangles. The kept calls are then played to the real back end: once for a
// whole frame, or once per rectangle, clipped to it. Pixels outside the damage are the last
// frame's, and inside it the same calls draw them: a damage-only frame equals a whole one.
//
// The images: the calls that have not changed for a few frames and that no changing call drawn
// before them overlaps (a panel's background, grids, scales, labels) are drawn once, in their
// order, into an opaque image of the surface's size, the underlay; of the rest, the unchanging
// calls that no changing call drawn after them overlaps (labels, frames and scales over a moving
// display) go into a transparent image, the overlay. Both are kept when the host offers images
// (LayerHost). A frame then plays the underlay, the changing calls and the overlay, in every
// rectangle. At every pixel the calls that reach it are still played in the scene's order (the
// overlay only holds calls of nanovg's usual blending, whose grouping changes no more than the
// last bit of a colour). An image is drawn again when one of its calls changes or an overlap
// with a changing call begins, or the size or scale changes.
//
// Without a host for images the calls are all played (the recording test back end sees every
// call as the scene made it). Main thread only; the context must be current while recording and
// playing, as for drawing.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "QelNanoGeometry.h"
#include "nanovg.h"

class QelNanoDamage {
public:
    // Offscreen images of the surface's size for the underlay. Each call comes with the context
    // current; the image is a nanovg image of the context, premultiplied and flipped in y as GL
    // framebuffers are.
    class LayerHost {
    public:
        virtual ~LayerHost() = default;
        // A layer of w x h device pixels and its nanovg image, or nullptr.
        virtual void* createLayer(NVGcontext* vg, int w, int h, int* image) = 0;
        // Drawing goes into the layer, cleared to `clear` first...
        virtual void beginLayer(void* layer, NVGcolor clear) = 0;
        // ... and back onto the surface.
        virtual void endLayer(void* layer) = 0;
        virtual void deleteLayer(void* layer) = 0;
        // Copies the layer's pixels in `pixels` (device pixels, origin top-left) onto the same
        // pixels of the surface being drawn, at once (before the calls the back end still holds);
        // false when it cannot, and the layer is drawn as an image instead. Only for the opaque
        // underlay, which a copy reproduces exactly.
        virtual bool copyLayer(void* layer, QelRect pixels) { return false; }
        // Draws the layer's pixels in `pixels` over the same pixels of the surface, premultiplied
        // (one, one minus source alpha), at once, as drawing it as an image would; false when it
        // cannot. The back end holds no calls then.
        virtual bool blendLayer(void* layer, QelRect pixels) { return false; }
    };

    // Wraps `vg`'s back end until destroyed. `layers` may be null (no underlay).
    QelNanoDamage(NVGcontext* vg, LayerHost* layers);
    ~QelNanoDamage();
    QelNanoDamage(const QelNanoDamage&) = delete;
    QelNanoDamage& operator=(const QelNanoDamage&) = delete;

    // Between the two, the context's frames are kept instead of drawn (one frame at a time).
    void beginRecording();
    void endRecording();
    bool recording() const { return recording_; }

    // The kept frame's damage against the last played frame, for a surface of w x h device
    // pixels: rectangles in device pixels (origin top-left), at most `capacity`; the whole
    // surface when there is no last frame or its size differs; 0 when nothing changed.
    int damage(int w, int h, QelRect* rects, int capacity);
    // Before playing (and before the caller narrows the GL viewport to a rectangle): decides
    // which calls the images stand for, and draws them when they must.
    void prepare(int w, int h);
    // Plays the kept frame to the back end: the whole surface, or one rectangle of it (device
    // pixels) in a viewport of that rectangle's size (the caller sets the GL viewport to it).
    // playWhole(false) plays every call as drawn straight, without the images (for a test to
    // compare with).
    void playWhole(bool images = true);
    // Optional, after prepare and before the first playRegion: copies the underlay into every
    // rectangle at once, and playRegion then leaves it. A software rasteriser ends the drawing
    // it has gathered before a copy, and waking its threads for that costs more than the copy.
    void copyUnderlay(const QelRect* pixels, int count);
    void playRegion(QelRect pixels);
    // After the last play: the kept frame becomes the last frame.
    void commit();
    // The next frame is compared with nothing (the surface no longer holds the last one).
    void forget() { lastTiles_.clear(); }

    // The colour the surface is cleared to, which the underlay's image starts from.
    void setBackground(NVGcolor c) { background_ = c; }
    // After prepare: whether a region's play starts by replacing all its pixels with the kept
    // underlay (opaque, as it starts from an opaque background), so the region needs no clear.
    bool coversRegions() const { return under_.valid && background_.a >= 1; }

    // Calls in the last frame, those each image stands for, and how often each was drawn.
    int callCount() const { return callCount_; }
    int imageUpdates() const { return imageUpdates_; }  // since the context was wrapped
    int underlayCalls() const { return under_.valid ? int(under_.hashes.size()) : 0; }
    int underlayDraws() const { return under_.draws; }
    bool hasUnderlay() const { return under_.valid; }
    int overlayCalls() const { return over_.valid ? int(over_.hashes.size()) : 0; }
    int overlayDraws() const { return over_.draws; }

    // The back end's callbacks (the wrapper's own), public for the C callbacks.
    struct Wrap;

private:
    class Unwrapped;
    struct Call {
        enum Type : uint8_t { fill, stroke, triangles } type = fill;
        NVGpaint paint{};
        NVGcompositeOperationState op{};
        NVGscissor scissor{};
        float fringe = 0, strokeWidth = 0;
        float bounds[4]{};
        int path0 = 0, paths = 0;  // into paths_
        int vert0 = 0, verts = 0;  // triangles: into verts_
        float box[4]{};            // device pixels: x0, y0, x1, y1
        uint64_t hash = 0;
        uint8_t image = 0;  // the image that stands for it this frame (kUnder, kOver), or 0
    };
    struct PathRef {
        NVGpath path{};
        int fill0 = 0, stroke0 = 0;  // into verts_
    };

    void keep(Call&& c, const NVGpath* paths, int npaths, const NVGvertex* verts, int nverts);
    void finishCall(Call& c);
    void play(const Call& c, float tx, float ty);
    static constexpr uint8_t kUnder = 1, kOver = 2;
    // One kept image and the calls it stands for, in the order they were marked.
    struct Image {
        void* layer = nullptr;
        int id = 0, w = 0, h = 0;
        bool valid = false;
        std::vector<uint64_t> hashes;
        std::vector<QelRect> boxes;  // device pixels its calls reach; elsewhere it holds nothing
        float ratio = 0;
        int draws = 0;
        uint64_t lastProposal = 0;
    };
    bool marks(uint8_t kind, const std::vector<uint64_t>* sequence);
    void decide(Image& image, uint8_t kind, int w, int h);
    void drawInto(Image& image, uint8_t kind, int w, int h);
    void drawImage(const Image& image, float tx, float ty);
    // Blends the overlay over the part of `pixels` its calls reach, if any.
    void blendOverlay(QelRect pixels, float tx, float ty);
    void dropImage(Image& image);
    uint64_t imageGeneration(int image) const;

    NVGcontext* vg_;
    LayerHost* layers_;
    NVGparams inner_{};  // the wrapped back end
    bool recording_ = false;
    int callCount_ = 0;  // of the last frame recorded
    int imageUpdates_ = 0;
    float viewW_ = 0, viewH_ = 0, ratio_ = 1;

    std::vector<Call> calls_;
    std::vector<PathRef> paths_;
    std::vector<NVGvertex> verts_;
    std::vector<NVGpath> scratchPaths_;
    std::vector<NVGvertex> scratchVerts_;
    std::vector<int> deferredDeletes_;
    std::vector<std::pair<int, uint64_t>> generations_;  // image id, updates so far
    int tileW_ = 0, tileH_ = 0, tilesX_ = 0, tilesY_ = 0;
    std::vector<uint64_t> tiles_, lastTiles_;

    // Frames in a row each call's hash was seen.
    std::unordered_map<uint64_t, int> seen_, seenNext_;
    std::vector<QelRect> above_;  // scratch: boxes of the calls that stay out of an image
    Image under_, over_;
    bool underlayCopied_ = false;  // by copyUnderlay, for this frame
    NVGcolor background_{{{0, 0, 0, 1}}};
};
