/*
 * Gives nanovg a table of callbacks that append records to an NvgRecorder instead of calling a
 * graphics API. nanovg still does its own flattening and tessellation, and calls back during each
 * fill, stroke or glyph batch, so records stand in drawing order and exist before the frame ends.
 * Strings and the points as first given are not among what the callbacks receive; the linker's
 * wrappers note them beforehand and share them through pendingText_ and path_. The wrappers run
 * for every context in the program, so they first check that the context belongs to a recorder.
 */
#include "NvgRecorder.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

extern "C" {
float __real_nvgText(NVGcontext* ctx, float x, float y, const char* string, const char* end);
void __real_nvgTextBox(NVGcontext* ctx, float x, float y, float breakRowWidth, const char* string,
                       const char* end);
// These declarations give the wrappers C linkage, which the definitions of the two text wrappers
// further down take over without repeating extern "C". The linker could not match a C++ mangled
// name.
float __wrap_nvgText(NVGcontext* ctx, float x, float y, const char* string, const char* end);
void __wrap_nvgTextBox(NVGcontext* ctx, float x, float y, float breakRowWidth, const char* string,
                       const char* end);
void __real_nvgBeginPath(NVGcontext* ctx);
void __real_nvgMoveTo(NVGcontext* ctx, float x, float y);
void __real_nvgLineTo(NVGcontext* ctx, float x, float y);
void __wrap_nvgBeginPath(NVGcontext* ctx);
void __wrap_nvgMoveTo(NVGcontext* ctx, float x, float y);
void __wrap_nvgLineTo(NVGcontext* ctx, float x, float y);
}

namespace ostrel::testing {

// Static functions with the signatures NVGparams asks for. The void pointer is userPtr, which the
// constructor sets to the recorder; as a nested type this may reach the recorder's private
// members.
struct NvgRecorder::Backend {
    static NvgRecorder* self(void* p) { return static_cast<NvgRecorder*>(p); }

    // nanovg takes zero as failure and would give up creating the context.
    static int create(void*, void*) { return 1; }
    // Ids count up from 1 and are not reused, since 0 means no image to nanovg. The pixels are
    // ignored. The first record is nanovg's own font atlas, made while the context is being
    // created.
    static int createTexture(void* p, int type, int w, int h, int flags, const unsigned char*) {
        auto* r = self(p);
        NvgImageRecord img;
        img.id = r->nextImage_++;
        img.type = type;
        img.width = w;
        img.height = h;
        img.flags = flags;
        r->images_.push_back(img);
        return img.id;
    }
    // Deleted images stay in the list for tests to inspect but are skipped here, so a second
    // delete, an update or a size query on one returns 0.
    static NvgImageRecord* find(NvgRecorder* r, int image) {
        for (auto& i : r->images_)
            if (i.id == image && !i.deleted) return &i;
        return nullptr;
    }
    static int deleteTexture(void* p, int image) {
        if (auto* i = find(self(p), image)) {
            i->deleted = true;
            return 1;
        }
        return 0;
    }
    static int updateTexture(void* p, int image, int, int, int, int, const unsigned char*) {
        if (auto* i = find(self(p), image)) {
            ++i->updates;
            return 1;
        }
        return 0;
    }
    static int textureSize(void* p, int image, int* w, int* h) {
        if (auto* i = find(self(p), image)) {
            *w = i->width;
            *h = i->height;
            return 1;
        }
        return 0;
    }
    static void viewport(void*, float, float, float) {}
    static void cancel(void*) {}
    static void flush(void* p) { ++self(p)->flushes_; }

    static NvgScissorRecord scissorOf(const NVGscissor* s) {
        NvgScissorRecord r;
        // nanovg marks "no scissor" with negative extents. An extent of zero is a real scissor
        // that clips everything, so it counts as active.
        if (s && s->extent[0] >= 0 && s->extent[1] >= 0) {
            r.active = true;
            std::copy(s->xform, s->xform + 6, r.xform.begin());
            r.halfWidth = s->extent[0];
            r.halfHeight = s->extent[1];
        }
        return r;
    }
    // Fills in what the record kinds share; bounds and counts are left to the callers, which
    // derive them differently.
    static NvgDrawRecord base(NvgDrawRecord::Kind kind, const NVGpaint* paint, const NVGscissor* s) {
        NvgDrawRecord d;
        d.kind = kind;
        d.innerColor = paint->innerColor;
        d.outerColor = paint->outerColor;
        d.image = paint->image;
        std::copy(paint->xform, paint->xform + 6, d.paintXform.begin());
        d.feather = paint->feather;
        d.scissor = scissorOf(s);
        return d;
    }
    // Bounds of the tessellated vertices, so a stroke's include its width and any antialiasing
    // fringe.
    static NvgRect pathBounds(const NVGpath* paths, int npaths, bool stroke) {
        float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
        for (int i = 0; i < npaths; ++i) {
            const NVGvertex* v = stroke ? paths[i].stroke : paths[i].fill;
            int n = stroke ? paths[i].nstroke : paths[i].nfill;
            for (int k = 0; k < n; ++k) {
                x0 = std::min(x0, v[k].x);
                y0 = std::min(y0, v[k].y);
                x1 = std::max(x1, v[k].x);
                y1 = std::max(y1, v[k].y);
            }
        }
        // The limits are still crossed only when no vertex was seen; the result is then an empty
        // rectangle at the origin.
        if (x0 > x1) return {};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    static int vertexTotal(const NVGpath* paths, int npaths, bool stroke) {
        int n = 0;
        for (int i = 0; i < npaths; ++i) n += stroke ? paths[i].nstroke : paths[i].nfill;
        return n;
    }
    static void fill(void* p, NVGpaint* paint, NVGcompositeOperationState, NVGscissor* s, float,
                     const float* bounds, const NVGpath* paths, int npaths) {
        auto d = base(NvgDrawRecord::Fill, paint, s);
        // nanovg passes minimum and maximum corners, the record keeps a size: 10, 20, 90, 60
        // becomes x 10, y 20, w 80, h 40.
        d.bounds = {bounds[0], bounds[1], bounds[2] - bounds[0], bounds[3] - bounds[1]};
        d.pathCount = npaths;
        d.vertexCount = vertexTotal(paths, npaths, false);
        // A copy, not a move: the same path may be stroked after it is filled, and both records
        // need the points.
        if (self(p)->recordPaths_) d.points = self(p)->path_;
        self(p)->draws_.push_back(d);
    }
    static void stroke(void* p, NVGpaint* paint, NVGcompositeOperationState, NVGscissor* s, float,
                       float width, const NVGpath* paths, int npaths) {
        auto d = base(NvgDrawRecord::Stroke, paint, s);
        d.bounds = pathBounds(paths, npaths, true);
        d.strokeWidth = width;
        d.pathCount = npaths;
        d.vertexCount = vertexTotal(paths, npaths, true);
        if (self(p)->recordPaths_) d.points = self(p)->path_;
        self(p)->draws_.push_back(d);
    }
    static void triangles(void* p, NVGpaint* paint, NVGcompositeOperationState, NVGscissor* s,
                          const NVGvertex* verts, int nverts, float) {
        auto* r = self(p);
        // One text can arrive in several batches, for instance one for each row of a text box. The
        // vertex counts add up, while colour, image and scissor are those of the last batch.
        // Returning early also keeps the list from growing while a text is pending.
        if (r->pendingText_ >= 0) {  // glyphs of the text being recorded: colour it, keep one record
            auto& t = r->draws_[size_t(r->pendingText_)];
            t.innerColor = paint->innerColor;
            t.outerColor = paint->outerColor;
            t.image = paint->image;
            t.scissor = scissorOf(s);
            t.vertexCount += nverts;
            return;
        }
        auto d = base(NvgDrawRecord::Triangles, paint, s);
        float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
        for (int k = 0; k < nverts; ++k) {
            x0 = std::min(x0, verts[k].x);
            y0 = std::min(y0, verts[k].y);
            x1 = std::max(x1, verts[k].x);
            y1 = std::max(y1, verts[k].y);
        }
        if (nverts > 0) d.bounds = {x0, y0, x1 - x0, y1 - y0};
        d.vertexCount = nverts;
        r->draws_.push_back(d);
    }
    static void destroy(void*) {}

    // Opens a text record before nanovg draws the string. Its colours, image and scissor stay at
    // their defaults until triangles() fills them in, so a text that yields no glyphs keeps a
    // vertex count of 0.
    static void beginText(NVGcontext* ctx, float x, float y, const char* string, const char* end) {
        NVGparams* params = nvgInternalParams(ctx);
        // The address of the fill callback identifies a recorder's context. This must come before
        // the cast, as another back end's userPtr points to some other type.
        if (params->renderFill != &Backend::fill) return;  // a real context: nothing to record
        auto* r = self(params->userPtr);
        NvgDrawRecord d;
        d.kind = NvgDrawRecord::Text;
        d.text = end ? std::string(string, size_t(end - string)) : std::string(string);
        d.textX = x;
        d.textY = y;
        nvgCurrentTransform(ctx, d.transform.data());
        // Stays zero if nanovg has no font set, since nvgTextBounds then returns without writing.
        float b[4] = {0, 0, 0, 0};
        nvgTextBounds(ctx, x, y, string, end, b);
        d.bounds = {b[0], b[1], b[2] - b[0], b[3] - b[1]};
        r->draws_.push_back(d);
        // An index, unlike a pointer, does not depend on where the vector keeps its elements.
        r->pendingText_ = int(r->draws_.size()) - 1;
    }
    // The recorder behind ctx while it records paths, else null (a real context, or paths off).
    static NvgRecorder* pathRecorder(NVGcontext* ctx) {
        NVGparams* params = nvgInternalParams(ctx);
        if (params->renderFill != &Backend::fill) return nullptr;
        auto* r = self(params->userPtr);
        return r->recordPaths_ ? r : nullptr;
    }
    static void beginPath(NVGcontext* ctx) {
        if (auto* r = pathRecorder(ctx)) r->path_.clear();
    }
    static void pathPoint(NVGcontext* ctx, float x, float y, bool move) {
        if (auto* r = pathRecorder(ctx)) r->path_.push_back({x, y, move});
    }

    // Has to follow the real text call; until it runs, triangles() adds whatever arrives to the
    // pending text.
    static void endText(NVGcontext* ctx) {
        NVGparams* params = nvgInternalParams(ctx);
        if (params->renderFill != &Backend::fill) return;
        self(params->userPtr)->pendingText_ = -1;
    }
};

// nanovg copies the table, so a local is enough, but it keeps userPtr: the recorder must stay at
// one address, which the deleted copy operations ensure.
NvgRecorder::NvgRecorder(int flags) {
    NVGparams params{};
    params.userPtr = this;
    // Bit 1 is the only flag looked at; it decides whether nanovg adds antialiasing fringes, and
    // with them more vertices.
    params.edgeAntiAlias = (flags & 1) ? 1 : 0;
    params.renderCreate = &Backend::create;
    params.renderCreateTexture = &Backend::createTexture;
    params.renderDeleteTexture = &Backend::deleteTexture;
    params.renderUpdateTexture = &Backend::updateTexture;
    params.renderGetTextureSize = &Backend::textureSize;
    params.renderViewport = &Backend::viewport;
    params.renderCancel = &Backend::cancel;
    params.renderFlush = &Backend::flush;
    params.renderFill = &Backend::fill;
    params.renderStroke = &Backend::stroke;
    params.renderTriangles = &Backend::triangles;
    params.renderDelete = &Backend::destroy;
    // Calls create and createTexture before it returns, so the members those use must already be
    // initialised. They are, by their default initialisers.
    vg_ = nvgCreateInternal(&params, nullptr);
}

// Deleting the context calls deleteTexture for the font atlas, which writes to images_; that works
// because members outlive the destructor's body. vg_ is null if creation failed.
NvgRecorder::~NvgRecorder() {
    if (vg_) nvgDeleteInternal(vg_);
}

void NvgRecorder::beginFrame(float width, float height, float pixelRatio) {
    nvgBeginFrame(vg_, width, height, pixelRatio);
}

void NvgRecorder::endFrame() { nvgEndFrame(vg_); }

std::vector<NvgDrawRecord> NvgRecorder::ofKind(NvgDrawRecord::Kind kind) const {
    std::vector<NvgDrawRecord> out;
    for (const auto& d : draws_)
        if (d.kind == kind) out.push_back(d);
    return out;
}

std::vector<std::string> NvgRecorder::texts() const {
    std::vector<std::string> out;
    for (const auto& d : draws_)
        if (d.kind == NvgDrawRecord::Text) out.push_back(d.text);
    return out;
}

// The pointer leads into draws_, so it holds only until the next drawing call or clear().
const NvgDrawRecord* NvgRecorder::findText(const std::string& text) const {
    for (const auto& d : draws_)
        if (d.kind == NvgDrawRecord::Text && d.text == text) return &d;
    return nullptr;
}

// Returns -1 both when no font file is found and when nanovg cannot load it, so callers test for a
// value of at least 0.
int NvgRecorder::loadTestFont() {
    std::string path = fontFilePath("sans");
    if (path.empty()) return -1;
    return nvgCreateFont(vg_, "sans", path.c_str());
}

std::string fontFilePath(const char* pattern) {
    std::string result;
    if (!FcInit()) return result;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (!pat) return result;
    // fontconfig expects both substitutions before a match. It then picks the nearest installed
    // font, so the file may be of another family than the pattern names.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    if (match) {
        FcChar8* file = nullptr;
        // The string belongs to the match, so it is copied before the pattern is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            result = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return result;
}

}  // namespace ostrel::testing

using ostrel::testing::NvgRecorder;

float __wrap_nvgText(NVGcontext* ctx, float x, float y, const char* string, const char* end) {
    NvgRecorder::Backend::beginText(ctx, x, y, string, end);
    float advance = __real_nvgText(ctx, x, y, string, end);
    NvgRecorder::Backend::endText(ctx);
    return advance;
}

// The whole string makes one record, however many rows it breaks into, because all rows are drawn
// between beginText and endText.
void __wrap_nvgTextBox(NVGcontext* ctx, float x, float y, float breakRowWidth, const char* string,
                       const char* end) {
    NvgRecorder::Backend::beginText(ctx, x, y, string, end);
    __real_nvgTextBox(ctx, x, y, breakRowWidth, string, end);
    NvgRecorder::Backend::endText(ctx);
}

extern "C" void __wrap_nvgBeginPath(NVGcontext* ctx) {
    NvgRecorder::Backend::beginPath(ctx);
    __real_nvgBeginPath(ctx);
}

// Notes the point as the caller gave it; the real function applies the transform.
extern "C" void __wrap_nvgMoveTo(NVGcontext* ctx, float x, float y) {
    NvgRecorder::Backend::pathPoint(ctx, x, y, true);
    __real_nvgMoveTo(ctx, x, y);
}

extern "C" void __wrap_nvgLineTo(NVGcontext* ctx, float x, float y) {
    NvgRecorder::Backend::pathPoint(ctx, x, y, false);
    __real_nvgLineTo(ctx, x, y);
}
