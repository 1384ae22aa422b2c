#pragma once
// A nanovg context whose back end records what would be drawn instead of drawing it, so panel
// code can be checked headless: every fill, stroke, text and image, with its paint and scissor.
// Texts are caught at nvgText/nvgTextBox (test programs link with --wrap for both), so a record
// holds the string itself; its colour comes from the glyph triangles nanovg then emits. Path points
// are caught the same way at nvgBeginPath/nvgMoveTo/nvgLineTo, when asked for (recordPaths).
#include <array>
#include <string>
#include <vector>

#include "nanovg.h"

namespace ostrel::testing {

struct NvgRect {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const { return px >= x && px <= x + w && py >= y && py <= y + h; }
};

struct NvgScissorRecord {
    bool active = false;          // false: no scissor set
    std::array<float, 6> xform{};  // scissor transform (centre is xform[4], xform[5])
    float halfWidth = 0, halfHeight = 0;
};

// One point of a recorded path, as the drawing code gave it to nvgMoveTo or nvgLineTo (its own
// units, before the transform).
struct NvgPathPoint {
    float x = 0, y = 0;
    bool move = false;  // starts a sub-path
};

struct NvgDrawRecord {
    enum Kind { Fill, Stroke, Triangles, Text } kind = Fill;
    NVGcolor innerColor{};        // paint's inner colour: the solid colour of a plain fill
    NVGcolor outerColor{};
    int image = 0;                // paint image, 0 for none
    std::array<float, 6> paintXform{};  // paint transform
    float feather = 0;            // paint feather: a linear gradient's length (at least 1)
    NvgScissorRecord scissor;
    NvgRect bounds;               // device-space bounds of the geometry (for a text: its bounds)
    float strokeWidth = 0;
    int pathCount = 0;
    int vertexCount = 0;
    std::string text;             // Text only
    float textX = 0, textY = 0;   // Text only: the position handed to nvgText
    std::array<float, 6> transform{};  // Text only: the current transform
    // Fill and Stroke, only while recordPaths is on: the points given to nvgMoveTo and nvgLineTo
    // since the last nvgBeginPath (shapes such as nvgRect and nvgCircle add none).
    std::vector<NvgPathPoint> points;
};

struct NvgImageRecord {
    int id = 0;
    int type = 0;  // NVG_TEXTURE_ALPHA or NVG_TEXTURE_RGBA
    int width = 0, height = 0;
    int flags = 0;
    bool deleted = false;
    int updates = 0;
};

class NvgRecorder {
public:
    // flags as for nvgCreateGL3 (NVG_ANTIALIAS, NVG_STENCIL_STROKES)
    explicit NvgRecorder(int flags = 1 /* NVG_ANTIALIAS */);
    ~NvgRecorder();
    NvgRecorder(const NvgRecorder&) = delete;
    NvgRecorder& operator=(const NvgRecorder&) = delete;

    NVGcontext* context() const { return vg_; }

    // Convenience frame bracket for tests.
    void beginFrame(float width, float height, float pixelRatio = 1.0f);
    void endFrame();

    const std::vector<NvgDrawRecord>& draws() const { return draws_; }
    const std::vector<NvgImageRecord>& images() const { return images_; }
    int flushCount() const { return flushes_; }
    void clear() { draws_.clear(); }
    // Off by default, so that a frame records without allocating once the record list has
    // grown: keep each path's move-to and line-to points in its fill and stroke records.
    void recordPaths(bool on) { recordPaths_ = on; }

    std::vector<NvgDrawRecord> ofKind(NvgDrawRecord::Kind kind) const;
    std::vector<std::string> texts() const;
    // The first text record equal to `text`, or nullptr.
    const NvgDrawRecord* findText(const std::string& text) const;

    // A font for text tests: a system sans face found through fontconfig, loaded as "sans".
    int loadTestFont();

    // Used by the back end callbacks.
    struct Backend;

private:
    friend struct Backend;
    NVGcontext* vg_ = nullptr;
    std::vector<NvgDrawRecord> draws_;
    std::vector<NvgImageRecord> images_;
    int nextImage_ = 1;
    int flushes_ = 0;
    int pendingText_ = -1;  // index of the text record awaiting its glyph triangles
    bool recordPaths_ = false;
    std::vector<NvgPathPoint> path_;  // the current path's points while recordPaths_
};

// The path of an installed font file matching a fontconfig pattern ("sans", "DejaVu Sans:bold").
std::string fontFilePath(const char* pattern);

}  // namespace ostrel::testing
