/*
 * Stands between nanovg and its render back end to find which parts of a frame changed and redraw
 * just those. The constructor swaps the context's callbacks for Wrap's; between beginRecording()
 * and endRecording() the drawing ones store calls instead of drawing. damage() compares per-tile
 * hashes with the last committed frame, prepare() may move long-unchanged calls into an underlay
 * and an overlay image, and playWhole() or playRegion() send the rest to the real back end.
 * commit() makes this frame's tiles the new reference and empties the recording, so it comes last.
 */
#include "QelNanoDamage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Device pixels a tile spans each way: small enough that a meter's damage stays near its size,
// large enough that hashing every call into its tiles stays cheap.
constexpr int kTile = 16;
// Frames the first calls must keep their hashes before they become the underlay, and the fewest
// calls worth an image.
constexpr int kStableFrames = 3;
constexpr int kImageMinCalls = 2;
// More damage than this share of the surface is drawn as one rectangle.
constexpr double kWholeShare = 0.6;
// Rectangles are merged while their union adds less than this share of the surface.
constexpr double kMergeShare = 0.08;

// The result depends on the order of the values mixed in, which matters here: the same overlapping
// calls in another order paint other pixels.
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 32);
}

// Reads through memcpy because the data need not be aligned for uint64_t. The 0 to 7 bytes left
// over are padded with zeros and their count goes into the top byte, so a tail of {1} and one of
// {1, 0} hash differently.
uint64_t hashBytes(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        h = mix(h, v);
        p += 8;
        n -= 8;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    return mix(h, tail ^ (uint64_t(n) << 56));
}

QelNanoDamage* self(void* u) { return static_cast<QelNanoDamage*>(u); }

}  // namespace

// The wrapped back end: every callback reaches the inner one with its own user pointer, except
// the drawing ones while a frame is recorded.
struct QelNanoDamage::Wrap {
    static int create(void* u, void* other) {
        return self(u)->inner_.renderCreate(self(u)->inner_.userPtr, other);
    }
    static int createTexture(void* u, int type, int w, int h, int flags, const unsigned char* d) {
        return self(u)->inner_.renderCreateTexture(self(u)->inner_.userPtr, type, w, h, flags, d);
    }
    // A deletion put off until commit() or the destructor is reported as done, so the caller sees
    // success while the texture still exists.
    static int deleteTexture(void* u, int image) {
        QelNanoDamage* s = self(u);
        if (s->recording_ || !s->calls_.empty()) {  // a kept call may still use it
            s->deferredDeletes_.push_back(image);
            return 1;
        }
        return s->inner_.renderDeleteTexture(s->inner_.userPtr, image);
    }
    // Goes through at once, even while recording, and raises the image's generation. finishCall()
    // mixes that number into the hash of calls that use the image, so new pixels under an
    // unchanged id still show up as damage.
    static int updateTexture(void* u, int image, int x, int y, int w, int h,
                             const unsigned char* d) {
        QelNanoDamage* s = self(u);
        ++s->imageUpdates_;
        auto it = std::find_if(s->generations_.begin(), s->generations_.end(),
                               [&](const auto& g) { return g.first == image; });
        if (it == s->generations_.end())
            s->generations_.push_back({image, 1});
        else
            ++it->second;
        return s->inner_.renderUpdateTexture(s->inner_.userPtr, image, x, y, w, h, d);
    }
    static int textureSize(void* u, int image, int* w, int* h) {
        return self(u)->inner_.renderGetTextureSize(self(u)->inner_.userPtr, image, w, h);
    }
    // While recording, the size is only kept for playWhole(). The ratio converts layout units to
    // device pixels and is divided by later, so zero or less becomes 1.
    static void viewport(void* u, float w, float h, float ratio) {
        QelNanoDamage* s = self(u);
        if (s->recording_) {
            s->viewW_ = w;
            s->viewH_ = h;
            s->ratio_ = ratio > 0 ? ratio : 1;
            return;
        }
        s->inner_.renderViewport(s->inner_.userPtr, w, h, ratio);
    }
    static void cancel(void* u) {
        QelNanoDamage* s = self(u);
        if (s->recording_) {
            s->calls_.clear();
            s->paths_.clear();
            s->verts_.clear();
            return;
        }
        s->inner_.renderCancel(s->inner_.userPtr);
    }
    // The flush that ends a nanovg frame has nothing to do while recording; the functions that
    // play calls flush for themselves.
    static void flush(void* u) {
        QelNanoDamage* s = self(u);
        if (!s->recording_) s->inner_.renderFlush(s->inner_.userPtr);
    }
    // nanovg reuses its path and vertex buffers, so a recorded call is copied whole, not pointed
    // to.
    static void fill(void* u, NVGpaint* paint, NVGcompositeOperationState op, NVGscissor* scissor,
                     float fringe, const float* bounds, const NVGpath* paths, int npaths) {
        QelNanoDamage* s = self(u);
        if (!s->recording_)
            return s->inner_.renderFill(s->inner_.userPtr, paint, op, scissor, fringe, bounds,
                                        paths, npaths);
        Call c;
        c.type = Call::fill;
        c.paint = *paint;
        c.op = op;
        c.scissor = *scissor;
        c.fringe = fringe;
        std::copy(bounds, bounds + 4, c.bounds);
        s->keep(std::move(c), paths, npaths, nullptr, 0);
    }
    static void stroke(void* u, NVGpaint* paint, NVGcompositeOperationState op, NVGscissor* scissor,
                       float fringe, float width, const NVGpath* paths, int npaths) {
        QelNanoDamage* s = self(u);
        if (!s->recording_)
            return s->inner_.renderStroke(s->inner_.userPtr, paint, op, scissor, fringe, width,
                                          paths, npaths);
        Call c;
        c.type = Call::stroke;
        c.paint = *paint;
        c.op = op;
        c.scissor = *scissor;
        c.fringe = fringe;
        c.strokeWidth = width;
        s->keep(std::move(c), paths, npaths, nullptr, 0);
    }
    static void triangles(void* u, NVGpaint* paint, NVGcompositeOperationState op,
                          NVGscissor* scissor, const NVGvertex* verts, int nverts, float fringe) {
        QelNanoDamage* s = self(u);
        if (!s->recording_)
            return s->inner_.renderTriangles(s->inner_.userPtr, paint, op, scissor, verts, nverts,
                                             fringe);
        Call c;
        c.type = Call::triangles;
        c.paint = *paint;
        c.op = op;
        c.scissor = *scissor;
        c.fringe = fringe;
        s->keep(std::move(c), nullptr, 0, verts, nverts);
    }
    static void destroy(void* u) { self(u)->inner_.renderDelete(self(u)->inner_.userPtr); }
};

// The original table is saved before the context's copy is overwritten: inner_ keeps the real user
// pointer, while the context now points to this object. The object must therefore stay at its
// address and be destroyed before the context, since the destructor writes the table back through
// vg_.
QelNanoDamage::QelNanoDamage(NVGcontext* vg, LayerHost* layers) : vg_(vg), layers_(layers) {
    NVGparams* p = nvgInternalParams(vg_);
    inner_ = *p;
    p->userPtr = this;
    p->renderCreate = &Wrap::create;
    p->renderCreateTexture = &Wrap::createTexture;
    p->renderDeleteTexture = &Wrap::deleteTexture;
    p->renderUpdateTexture = &Wrap::updateTexture;
    p->renderGetTextureSize = &Wrap::textureSize;
    p->renderViewport = &Wrap::viewport;
    p->renderCancel = &Wrap::cancel;
    p->renderFlush = &Wrap::flush;
    p->renderFill = &Wrap::fill;
    p->renderStroke = &Wrap::stroke;
    p->renderTriangles = &Wrap::triangles;
    p->renderDelete = &Wrap::destroy;
}

QelNanoDamage::~QelNanoDamage() {
    // The order counts: textures whose deletion was put off go through the saved back end, then
    // the context gets its own parameters back, and only then are the layers deleted, because the
    // layer code needs those parameters in place.
    recording_ = false;
    calls_.clear();
    for (int image : deferredDeletes_) inner_.renderDeleteTexture(inner_.userPtr, image);
    *nvgInternalParams(vg_) = inner_;
    if (layers_)
        for (Image* image : {&under_, &over_})
            if (image->layer) layers_->deleteLayer(image->layer);
}

// The context's own back end for the span of a scope: nanovg's GL utilities read the GL back end
// from the context's parameters.
class QelNanoDamage::Unwrapped {
public:
    // Keeps whatever parameters are installed and puts them back on every way out of the scope,
    // including the early return in drawInto().
    explicit Unwrapped(QelNanoDamage& d) : d_(d), wrapped_(*nvgInternalParams(d.vg_)) {
        *nvgInternalParams(d_.vg_) = d_.inner_;
    }
    ~Unwrapped() { *nvgInternalParams(d_.vg_) = wrapped_; }
    Unwrapped(const Unwrapped&) = delete;
    Unwrapped& operator=(const Unwrapped&) = delete;

private:
    QelNanoDamage& d_;
    NVGparams wrapped_;
};

// `hashes` and `boxes` keep their old contents; they are not read while `valid` is false, and
// drawInto() clears them before use.
void QelNanoDamage::dropImage(Image& image) {
    if (image.layer && layers_) {
        Unwrapped own(*this);
        layers_->deleteLayer(image.layer);
    }
    image.layer = nullptr;
    image.id = image.w = image.h = 0;
    image.valid = false;
}

// 0 stands for an image with no update on record. The first update gives 1 and so already changes
// the hash.
uint64_t QelNanoDamage::imageGeneration(int image) const {
    for (const auto& g : generations_)
        if (g.first == image) return g.second;
    return 0;
}

// --- Recording

void QelNanoDamage::beginRecording() {
    // Calls of a frame that was never committed are dropped here. lastTiles_ is left alone, so the
    // comparison is still with the last committed frame.
    calls_.clear();
    paths_.clear();
    verts_.clear();
    recording_ = true;
}

// Boxes and hashes wait until now because ratio_ and the image generations are then settled: a
// texture updated after a call was recorded still changes that call's hash.
void QelNanoDamage::endRecording() {
    recording_ = false;
    callCount_ = int(calls_.size());
    for (Call& c : calls_) finishCall(c);
}

// Stores start indexes, not pointers, because verts_ may move as it grows. A path with 4 fill and
// 10 stroke vertices added at 100 gets fill0 = 100 and stroke0 = 104. The pointers copied inside
// the path are of no use afterwards; play() sets them anew from these indexes.
void QelNanoDamage::keep(Call&& c, const NVGpath* paths, int npaths, const NVGvertex* verts,
                         int nverts) {
    c.path0 = int(paths_.size());
    c.paths = npaths;
    for (int k = 0; k < npaths; ++k) {
        PathRef r;
        r.path = paths[k];
        r.fill0 = int(verts_.size());
        verts_.insert(verts_.end(), paths[k].fill, paths[k].fill + paths[k].nfill);
        r.stroke0 = int(verts_.size());
        verts_.insert(verts_.end(), paths[k].stroke, paths[k].stroke + paths[k].nstroke);
        paths_.push_back(r);
    }
    c.vert0 = int(verts_.size());
    c.verts = nverts;
    if (nverts > 0) verts_.insert(verts_.end(), verts, verts + nverts);
    calls_.push_back(std::move(c));
}

// The call's device-pixel bounds (its vertices, a fill's cover quad, within its scissor) and the
// hash of what decides its pixels.
void QelNanoDamage::finishCall(Call& c) {
    // The box starts inside out, so a call that adds no points fails the x1 >= x0 test below and
    // ends up empty.
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    uint64_t h = mix(0x51ed2701u, c.type);
    auto take = [&](const NVGvertex* v, int n) {
        for (int k = 0; k < n; ++k) {
            x0 = std::min(x0, v[k].x);
            y0 = std::min(y0, v[k].y);
            x1 = std::max(x1, v[k].x);
            y1 = std::max(y1, v[k].y);
        }
        h = hashBytes(h, v, sizeof(NVGvertex) * size_t(n));
    };
    for (int k = 0; k < c.paths; ++k) {
        const PathRef& r = paths_[size_t(c.path0 + k)];
        take(verts_.data() + r.fill0, r.path.nfill);
        take(verts_.data() + r.stroke0, r.path.nstroke);
        // The vertices alone do not say how they are filled, so the counts and the convex and
        // closed flags belong to the hash too.
        const int shape[4] = {r.path.nfill, r.path.nstroke, r.path.convex, r.path.closed};
        h = hashBytes(h, shape, sizeof shape);
    }
    take(verts_.data() + c.vert0, c.verts);
    if (c.type == Call::fill) {
        x0 = std::min(x0, c.bounds[0]);
        y0 = std::min(y0, c.bounds[1]);
        x1 = std::max(x1, c.bounds[2]);
        y1 = std::max(y1, c.bounds[3]);
        h = hashBytes(h, c.bounds, sizeof c.bounds);
    }
    // A negative extent is nanovg's mark for no scissor; the box is then left uncut.
    if (c.scissor.extent[0] > -0.5f) {
        // The scissor's axis-aligned bounds; its edge fades over about a pixel.
        const float* m = c.scissor.xform;
        // Half the width and height of the box round a possibly rotated scissor. Extents of 10 and
        // 5 turned by 90 degrees have m = {0, 1, -1, 0}, giving ex = 0 * 10 + 1 * 5 = 5 and ey =
        // 10.
        const float ex =
            std::fabs(m[0]) * c.scissor.extent[0] + std::fabs(m[2]) * c.scissor.extent[1];
        const float ey =
            std::fabs(m[1]) * c.scissor.extent[0] + std::fabs(m[3]) * c.scissor.extent[1];
        x0 = std::max(x0, m[4] - ex - 1);
        y0 = std::max(y0, m[5] - ey - 1);
        x1 = std::min(x1, m[4] + ex + 1);
        y1 = std::min(y1, m[5] + ey + 1);
    }
    // Antialiasing reaches a pixel past the geometry. A call that reaches no pixel (no
    // vertices, or scissored away) has an empty box.
    const float r = ratio_, far = 1e6f;
    if (x1 >= x0 && y1 >= y0) {
        // Scaled, rounded outwards and widened by a pixel: x from 10.2 to 20.4 at ratio 2 becomes
        // floor(20.4) - 1 = 19 to ceil(40.8) + 1 = 42. The clamp keeps the conversions to int in
        // damage() within range.
        c.box[0] = std::clamp(std::floor(x0 * r) - 1, -far, far);
        c.box[1] = std::clamp(std::floor(y0 * r) - 1, -far, far);
        c.box[2] = std::clamp(std::ceil(x1 * r) + 1, -far, far);
        c.box[3] = std::clamp(std::ceil(y1 * r) + 1, -far, far);
    } else {
        c.box[0] = c.box[1] = c.box[2] = c.box[3] = 0;
    }
    // Raw bytes are hashed, so 0 and -0 count as different. That can cost a needless redraw but
    // does not miss a change.
    h = hashBytes(h, &c.paint, sizeof c.paint);
    h = hashBytes(h, &c.op, sizeof c.op);
    h = hashBytes(h, &c.scissor, sizeof c.scissor);
    const float f[2] = {c.fringe, c.strokeWidth};
    h = hashBytes(h, f, sizeof f);
    if (c.paint.image != 0) h = mix(h, imageGeneration(c.paint.image));
    c.hash = h;
}

// --- Damage

int QelNanoDamage::damage(int w, int h, QelRect* rects, int capacity) {
    tileW_ = w;
    tileH_ = h;
    // Rounded up, so a partial tile at the edge counts: 100 pixels give (100 + 15) / 16 = 7 tiles,
    // the last one only 4 pixels wide.
    tilesX_ = (w + kTile - 1) / kTile;
    tilesY_ = (h + kTile - 1) / kTile;
    const size_t n = size_t(std::max(0, tilesX_ * tilesY_));
    tiles_.assign(n, 0x2545f4914f6cdd1dull);
    for (const Call& c : calls_) {
        // Each call is mixed, in drawing order, into the tiles its box touches, so a tile's hash
        // changes when a call there is added, removed, altered or reordered. The far edge rounds
        // up: a box from 19 to 42 covers tiles 1 and 2, from 19 / 16 = 1 up to (42 + 15) / 16 = 3.
        // An empty box gives 0 to 0 and touches none.
        const int tx0 = std::clamp(int(c.box[0]) / kTile, 0, tilesX_);
        const int ty0 = std::clamp(int(c.box[1]) / kTile, 0, tilesY_);
        const int tx1 = std::clamp((int(c.box[2]) + kTile - 1) / kTile, 0, tilesX_);
        const int ty1 = std::clamp((int(c.box[3]) + kTile - 1) / kTile, 0, tilesY_);
        for (int ty = ty0; ty < ty1; ++ty)
            for (int tx = tx0; tx < tx1; ++tx) {
                uint64_t& t = tiles_[size_t(ty * tilesX_ + tx)];
                t = mix(t, c.hash);
            }
    }
    // Checked only after the tiles are filled, so that commit() has a proper reference even when
    // no rectangles are wanted.
    if (capacity < 1) return 0;
    // With no earlier frame, or another number of tiles, there is nothing to compare with and the
    // whole surface is damaged.
    if (lastTiles_.size() != tiles_.size() || n == 0) {
        rects[0] = {0, 0, double(w), double(h)};
        return 1;
    }

    // Runs of changed tiles in each row, grown downwards while the next row has the same run.
    struct Run {
        int x0, x1, y0, y1;  // tiles, half open
    };
    std::vector<Run> runs;
    std::vector<int> open;  // runs that reach the previous row
    size_t changed = 0;
    for (int ty = 0; ty < tilesY_; ++ty) {
        std::vector<int> next;
        int tx = 0;
        while (tx < tilesX_) {
            const size_t i = size_t(ty * tilesX_ + tx);
            if (tiles_[i] == lastTiles_[i]) {
                ++tx;
                continue;
            }
            int end = tx;
            while (end < tilesX_ &&
                   tiles_[size_t(ty * tilesX_ + end)] != lastTiles_[size_t(ty * tilesX_ + end)])
                ++end;
            changed += size_t(end - tx);
            // Only a run with the same start and end is continued: tiles 2 to 4 changed in rows 5
            // and 6 make one run, while 2 to 5 in row 6 starts a second. Runs are kept by index
            // because `runs` may move as it grows.
            auto grown = std::find_if(open.begin(), open.end(), [&](int k) {
                return runs[size_t(k)].x0 == tx && runs[size_t(k)].x1 == end;
            });
            if (grown != open.end()) {
                runs[size_t(*grown)].y1 = ty + 1;
                next.push_back(*grown);
            } else {
                runs.push_back({tx, end, ty, ty + 1});
                next.push_back(int(runs.size() - 1));
            }
            tx = end;
        }
        open = std::move(next);
    }
    if (runs.empty()) return 0;
    if (double(changed) > kWholeShare * double(n)) {
        rects[0] = {0, 0, double(w), double(h)};
        return 1;
    }
    // Each rectangle plays every call that reaches it, and a software rasteriser pays for each
    // call it draws about what it pays for a few thousand pixels: merge the pair whose union
    // adds the least area while that adds little, and always until they fit.
    auto area = [](const Run& r) { return double(r.x1 - r.x0) * double(r.y1 - r.y0); };
    auto unite = [](const Run& a, const Run& b) {
        return Run{std::min(a.x0, b.x0), std::max(a.x1, b.x1), std::min(a.y0, b.y0),
                   std::max(a.y1, b.y1)};
    };
    // The loop below tries every pair again for each merge, so a large number of runs is cut down
    // first.
    if (runs.size() > 64) {  // a scattered frame: one rectangle round all of it
        Run all = runs[0];
        for (const Run& r : runs) all = unite(all, r);
        runs.assign(1, all);
    }
    const double cheap = kMergeShare * double(n);  // tiles
    while (runs.size() > 1) {
        size_t bi = 0, bj = 1;
        double best = 1e300;
        for (size_t i = 0; i < runs.size(); ++i)
            for (size_t j = i + 1; j < runs.size(); ++j) {
                // The tiles the union adds: two 2 by 2 runs side by side, 3 tiles apart, unite to
                // 7 by 2, so the cost is 14 - 4 - 4 = 6. It can be negative, as earlier merges can
                // make runs overlap.
                const double cost = area(unite(runs[i], runs[j])) - area(runs[i]) - area(runs[j]);
                if (cost < best) {
                    best = cost;
                    bi = i;
                    bj = j;
                }
            }
        if (int(runs.size()) <= capacity && best > cheap) break;
        // bj is greater than bi, so erasing it does not shift the united run.
        runs[bi] = unite(runs[bi], runs[bj]);
        runs.erase(runs.begin() + long(bj));
    }
    int count = 0;
    for (const Run& r : runs) {
        const double x0 = r.x0 * kTile, y0 = r.y0 * kTile;
        // Edge tiles may reach past the surface, so the end is cut: at w = 100, tile 6 would end
        // at 112 and ends at 100.
        const double x1 = std::min(w, r.x1 * kTile), y1 = std::min(h, r.y1 * kTile);
        rects[count++] = {x0, y0, x1 - x0, y1 - y0};
    }
    return count;
}

// --- The images

static bool sameBlend(const NVGcompositeOperationState& op) {
    // Source-over with premultiplied colour can be grouped: calls drawn into a transparent image
    // which is then laid over the rest give the same picture, apart from rounding. The overlay
    // depends on this.
    return op.srcRGB == NVG_ONE && op.dstRGB == NVG_ONE_MINUS_SRC_ALPHA && op.srcAlpha == NVG_ONE &&
           op.dstAlpha == NVG_ONE_MINUS_SRC_ALPHA;
}

// Marks the calls an image of `kind` stands for: with `sequence`, exactly those hashes in that
// order (false when the frame does not hold them so); without, every call seen unchanged long
// enough. The underlay walks from the first call and takes one that no earlier call left out
// overlaps; the overlay walks back from the last, past the underlay's calls, and takes one that
// no later call left out overlaps, of the usual blending only.
bool QelNanoDamage::marks(uint8_t kind, const std::vector<uint64_t>* sequence) {
    above_.clear();
    size_t next = 0;
    const size_t n = calls_.size();
    for (size_t s = 0; s < n; ++s) {
        Call& c = calls_[kind == kUnder ? s : n - 1 - s];
        // The overlay passes over the underlay's calls without noting their boxes: they are drawn
        // beneath it in any case, so they cannot block it.
        if (c.image != 0 && c.image != kind) continue;
        const QelRect box{c.box[0], c.box[1], c.box[2] - c.box[0], c.box[3] - c.box[1]};
        bool join;
        if (sequence) {
            // A mismatch does not fail at once: the call is left out and the same hash is looked
            // for further on. Only reaching the end of the sequence makes the result true.
            join = next < sequence->size() && (*sequence)[next] == c.hash;
        } else {
            auto it = seen_.find(c.hash);
            join = it != seen_.end() && it->second >= kStableFrames &&
                   (kind == kUnder || sameBlend(c.op));
        }
        // Joining an image moves a call before (underlay) or after (overlay) all calls left out,
        // which is harmless only where they do not overlap. With calls A, B, C where B is new and
        // C overlaps B, the underlay takes A but not C, since B would otherwise end up on top of
        // C.
        for (size_t k = 0; join && k < above_.size(); ++k)
            if (above_[k].intersects(box)) join = false;
        c.image = join ? kind : 0;
        if (join)
            ++next;
        else
            above_.push_back(box);
    }
    return !sequence || next == sequence->size();
}

void QelNanoDamage::decide(Image& image, uint8_t kind, int w, int h) {
    // An image is kept only for the same size, ratio and calls. A failed check leaves some marks
    // behind, but the next marks() for this kind sets them all again.
    if (image.valid && image.w == w && image.h == h && image.ratio == ratio_ &&
        marks(kind, &image.hashes))
        return;
    image.valid = false;
    // A new image once the same one is proposed two frames running, so that calls whose
    // overlaps change every frame do not draw an image every frame.
    marks(kind, nullptr);
    // The ratio is scaled before it is cut to an integer so that fractions count: 1.25 becomes
    // 5120.
    uint64_t proposal = mix(mix(kind, uint64_t(w) << 32 | uint32_t(h)), uint64_t(ratio_ * 4096));
    int count = 0;
    for (const Call& c : calls_)
        if (c.image == kind) {
            proposal = mix(proposal, c.hash);
            ++count;
        }
    const bool settled = proposal == image.lastProposal;
    image.lastProposal = proposal;
    // Calls that stay the same from their first frame join in the third, when their count reaches
    // kStableFrames. That proposal is new, so the image is drawn in the fourth at the earliest.
    if (settled && count >= kImageMinCalls) drawInto(image, kind, w, h);
    // Without a usable image, also when no layer could be created, the marks must go: the play
    // functions skip marked calls, and nothing would be drawn in their place.
    if (!image.valid)
        for (Call& c : calls_)
            if (c.image == kind) c.image = 0;
}

void QelNanoDamage::prepare(int w, int h) {
    underlayCopied_ = false;
    seenNext_.clear();
    // Counts the frames in a row that hold each hash. Only this frame's hashes enter the new map,
    // so a call that misses one frame starts again at 1 and old hashes do not pile up. Equal calls
    // within a frame count once, since both read the old map.
    for (const Call& c : calls_) {
        auto it = seen_.find(c.hash);
        seenNext_[c.hash] = it == seen_.end() ? 1 : it->second + 1;
    }
    seen_.swap(seenNext_);
    for (Call& c : calls_) c.image = 0;
    if (!layers_) return;
    // The underlay chooses first, and the overlay picks from what it left.
    decide(under_, kUnder, w, h);
    decide(over_, kOver, w, h);
}

void QelNanoDamage::drawInto(Image& image, uint8_t kind, int w, int h) {
    // A layer of the right size is used again and only redrawn. A new one is created with the
    // context's own back end in place.
    if (!image.layer || image.w != w || image.h != h) {
        dropImage(image);
        Unwrapped own(*this);
        image.layer = layers_->createLayer(vg_, w, h, &image.id);
        if (!image.layer) return;
        image.w = w;
        image.h = h;
    }
    // The order marked in, which the next frames are checked against.
    image.hashes.clear();
    image.boxes.clear();
    const size_t n = calls_.size();
    for (size_t s = 0; s < n; ++s) {
        const Call& c = calls_[kind == kUnder ? s : n - 1 - s];
        if (c.image != kind) continue;
        image.hashes.push_back(c.hash);
        image.boxes.push_back({c.box[0], c.box[1], c.box[2] - c.box[0], c.box[3] - c.box[1]});
    }
    image.ratio = ratio_;
    // The underlay starts from the surface's own colour, the overlay from nothing.
    layers_->beginLayer(image.layer, kind == kUnder ? background_ : nvgRGBAf(0, 0, 0, 0));
    inner_.renderViewport(inner_.userPtr, float(w / ratio_), float(h / ratio_), ratio_);
    // Both kinds are played in the frame's drawing order, although the overlay's hashes were
    // stored backwards, because later calls must still paint over earlier ones.
    for (const Call& c : calls_)
        if (c.image == kind) play(c, 0, 0);
    inner_.renderFlush(inner_.userPtr);
    layers_->endLayer(image.layer);
    image.valid = true;
    ++image.draws;
}

// One copy of an image over the whole surface (texel for pixel), premultiplied over what is
// there.
void QelNanoDamage::drawImage(const Image& image, float tx, float ty) {
    const float W = float(image.w / ratio_), H = float(image.h / ratio_);
    NVGpaint paint{};
    paint.xform[0] = paint.xform[3] = 1;
    paint.extent[0] = W;
    paint.extent[1] = H;
    paint.innerColor = paint.outerColor = nvgRGBAf(1, 1, 1, 1);
    paint.image = image.id;
    NVGscissor scissor{};
    scissor.extent[0] = scissor.extent[1] = -1;
    // Two triangles over the whole surface, shifted so that (tx, ty) falls on the origin. v runs
    // from 1 at the top to 0 at the bottom, because the layer's rows are stored bottom up.
    const NVGvertex quad[6] = {{0 - tx, 0 - ty, 0, 1}, {W - tx, H - ty, 1, 0},
                               {W - tx, 0 - ty, 1, 1}, {0 - tx, 0 - ty, 0, 1},
                               {0 - tx, H - ty, 0, 0}, {W - tx, H - ty, 1, 0}};
    NVGcompositeOperationState op{NVG_ONE, NVG_ONE_MINUS_SRC_ALPHA, NVG_ONE,
                                  NVG_ONE_MINUS_SRC_ALPHA};
    inner_.renderTriangles(inner_.userPtr, &paint, op, &scissor, quad, 6, 1.0f / ratio_);
}

// --- Playing

void QelNanoDamage::play(const Call& c, float tx, float ty) {
    NVGpaint paint = c.paint;
    NVGscissor scissor = c.scissor;
    // Gradients, images and clip edges are placed by these transforms, so they move along with the
    // vertices and stay fixed to the shape.
    paint.xform[4] -= tx;
    paint.xform[5] -= ty;
    scissor.xform[4] -= tx;
    scissor.xform[5] -= ty;
    const bool moved = tx != 0 || ty != 0;
    const NVGvertex* base = verts_.data();
    if (moved) {
        // Only this call's vertices, moved.
        scratchVerts_.clear();
        auto add = [&](int first, int n) {
            for (int k = 0; k < n; ++k) {
                NVGvertex v = verts_[size_t(first + k)];
                v.x -= tx;
                v.y -= ty;
                scratchVerts_.push_back(v);
            }
        };
        for (int k = 0; k < c.paths; ++k) {
            const PathRef& r = paths_[size_t(c.path0 + k)];
            add(r.fill0, r.path.nfill);
            add(r.stroke0, r.path.nstroke);
        }
        add(c.vert0, c.verts);
    }
    if (c.type == Call::triangles) {
        const NVGvertex* v = moved ? scratchVerts_.data() : base + c.vert0;
        inner_.renderTriangles(inner_.userPtr, &paint, c.op, &scissor, v, c.verts, c.fringe);
        return;
    }
    // Pointers into scratchVerts_ are taken only now that it is complete, since growing could have
    // moved it. `at` follows the order in which the vertices were added: each path's fill, then
    // its stroke.
    scratchPaths_.resize(size_t(c.paths));
    size_t at = 0;
    for (int k = 0; k < c.paths; ++k) {
        const PathRef& r = paths_[size_t(c.path0 + k)];
        NVGpath p = r.path;
        if (moved) {
            p.fill = scratchVerts_.data() + at;
            at += size_t(p.nfill);
            p.stroke = scratchVerts_.data() + at;
            at += size_t(p.nstroke);
        } else {
            p.fill = verts_.data() + r.fill0;
            p.stroke = verts_.data() + r.stroke0;
        }
        scratchPaths_[size_t(k)] = p;
    }
    if (c.type == Call::fill) {
        const float b[4] = {c.bounds[0] - tx, c.bounds[1] - ty, c.bounds[2] - tx, c.bounds[3] - ty};
        inner_.renderFill(inner_.userPtr, &paint, c.op, &scissor, c.fringe, b, scratchPaths_.data(),
                          c.paths);
    } else {
        inner_.renderStroke(inner_.userPtr, &paint, c.op, &scissor, c.fringe, c.strokeWidth,
                            scratchPaths_.data(), c.paths);
    }
}

void QelNanoDamage::playWhole(bool images) {
    inner_.renderViewport(inner_.userPtr, viewW_, viewH_, ratio_);
    // The underlay goes down first, by a direct copy if the host can do it and otherwise as a
    // textured quad. With `images` false every call is played, marked or not.
    if (images && under_.valid &&
        !layers_->copyLayer(under_.layer, {0, 0, double(under_.w), double(under_.h)}))
        drawImage(under_, 0, 0);
    for (const Call& c : calls_)
        if (!images || c.image == 0) play(c, 0, 0);
    // Flushed before the overlay, because the back end may hold the calls back until then and the
    // host's blend has to land on top of them.
    inner_.renderFlush(inner_.userPtr);
    if (images && over_.valid) blendOverlay({0, 0, double(over_.w), double(over_.h)}, 0, 0);
}

void QelNanoDamage::blendOverlay(QelRect pixels, float tx, float ty) {
    // The bounds of its calls within the rectangle (nothing else of it is drawn there).
    double x0 = pixels.maxX(), y0 = pixels.maxY(), x1 = pixels.x, y1 = pixels.y;
    for (const QelRect& box : over_.boxes) {
        const QelRect r = box.intersection(pixels);
        if (r.isEmpty()) continue;
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.maxX());
        y1 = std::max(y1, r.maxY());
    }
    // No call of the overlay reaches the rectangle, so there is nothing to blend.
    if (x1 <= x0 || y1 <= y0) return;
    if (layers_->blendLayer(over_.layer, {x0, y0, x1 - x0, y1 - y0})) return;
    // The fallback relies on the viewport the caller set, and flushes itself because the caller's
    // flush has already happened.
    drawImage(over_, tx, ty);
    inner_.renderFlush(inner_.userPtr);
}

void QelNanoDamage::playRegion(QelRect px) {
    const float r = ratio_;
    // The viewport is only as large as the region, and everything is shifted by the region's
    // corner in layout units: a region at pixel 32 at ratio 2 has tx = 16.
    inner_.renderViewport(inner_.userPtr, float(px.width / r), float(px.height / r), r);
    const float tx = float(px.x / r), ty = float(px.y / r);
    const float x0 = float(px.x), y0 = float(px.y);
    const float x1 = float(px.maxX()), y1 = float(px.maxY());
    if (under_.valid && !underlayCopied_ && !layers_->copyLayer(under_.layer, px))
        drawImage(under_, tx, ty);
    for (const Call& c : calls_) {
        if (c.image != 0) continue;
        // Compared in device pixels; a box that only touches the region's edge does not reach it.
        if (c.box[2] <= x0 || c.box[0] >= x1 || c.box[3] <= y0 || c.box[1] >= y1) continue;
        play(c, tx, ty);
    }
    inner_.renderFlush(inner_.userPtr);
    if (over_.valid) blendOverlay(px, tx, ty);
}

void QelNanoDamage::copyUnderlay(const QelRect* pixels, int count) {
    // The host copies into every rectangle or none (it refuses only into the layer itself).
    underlayCopied_ = layers_ && under_.valid && count > 0;
    for (int k = 0; k < count && underlayCopied_; ++k)
        underlayCopied_ = layers_->copyLayer(under_.layer, pixels[k]);
}

void QelNanoDamage::commit() {
    // damage() must have run for this frame: after the swap tiles_ holds older hashes, and a
    // second swap without it would bring those back as the reference.
    lastTiles_.swap(tiles_);
    calls_.clear();
    paths_.clear();
    verts_.clear();
    // With the calls gone, nothing refers to these textures any more. Their generations go too, so
    // a new texture that gets the same id starts from 0.
    for (int image : deferredDeletes_) {
        inner_.renderDeleteTexture(inner_.userPtr, image);
        generations_.erase(std::remove_if(generations_.begin(), generations_.end(),
                                          [&](const auto& g) { return g.first == image; }),
                           generations_.end());
    }
    deferredDeletes_.clear();
}
