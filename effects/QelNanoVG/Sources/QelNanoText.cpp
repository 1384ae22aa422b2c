/*
 * Turns strings into nanovg images by laying glyphs out with FreeType and blending their coverage
 * into one buffer, then places those images on the frame's pixel grid. entry() sizes the face,
 * runs layOut() over the decoded text, rasterises the placed glyphs and uploads the result; the
 * caller passes the returned Entry to draw(), which fills the rectangle from quad(). measure()
 * runs the same layout at a fixed scale and makes no image. Users of one font file share its face,
 * so the size must be set before a layout and left alone until the glyphs are rendered.
 */
#include "QelNanoText.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "QelFreeType.h"

namespace {

constexpr int kMaxImageSide = 8191;

// Decodes UTF-8; invalid bytes become U+FFFD.
std::vector<char32_t> codepoints(const std::string& s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The leading one bits give the sequence length; 0 marks a stray continuation byte or an
        // impossible lead. For 0xC3 0xA9, 0xC3 >> 5 is 6, so len is 2, the mask 0x1F leaves 3, and
        // 3 << 6 | 0x29 is U+00E9.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + size_t(len) > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((cc >> 6) != 2) ok = false;
            cp = cp << 6 | (cc & 0x3F);
        }
        out.push_back(ok ? cp : 0xFFFD);
        i += ok ? size_t(len) : 1;
    }
    return out;
}

struct PlacedGlyph {
    FT_UInt index;
    long penX;  // whole pixels from the origin
};

struct Layout {
    std::vector<PlacedGlyph> glyphs;
    long advancePx = 0;
    // Ink bounds in pixels, y up from the baseline; empty when nothing is inked.
    long inkMinX = 0, inkMaxX = 0, inkMinY = 0, inkMaxY = 0;
    bool inked = false;
};

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Lays the string out as one line with the face at its current size: glyph origins on whole
// pixels, advances from the unhinted outlines, kerning from the face.
bool layOut(FT_Face face, const std::vector<char32_t>& text, bool monospacedDigits, Layout& out) {
    long digitAdvance = 0;
    // The widest digit sets the column width. If no digit loads, digitAdvance stays 0 and digits
    // keep their own advances.
    if (monospacedDigits) {
        for (char32_t d = U'0'; d <= U'9'; ++d) {
            if (FT_Load_Char(face, d, FT_LOAD_DEFAULT) == 0)
                digitAdvance =
                    std::max(digitAdvance, std::lround(face->glyph->linearHoriAdvance / 65536.0));
        }
    }
    long pen = 0;
    FT_UInt previous = 0;
    for (char32_t c : text) {
        const FT_UInt index = FT_Get_Char_Index(face, c);
        // Index 0 means the face lacks the character, so it takes no part in kerning. Offsets are
        // in 1/64 pixel: -40 is -0.625 and moves the pen back by 1.
        if (previous && index && FT_HAS_KERNING(face)) {
            FT_Vector k{};
            if (FT_Get_Kerning(face, previous, index, FT_KERNING_UNFITTED, &k) == 0)
                pen += std::lround(k.x / 64.0);
        }
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0) return false;
        long advance = std::lround(face->glyph->linearHoriAdvance / 65536.0);
        long shift = 0;
        if (monospacedDigits && isDigit(c) && digitAdvance > 0) {
            // Centres a narrow digit in its column: with digitAdvance 9 and advance 6 the glyph
            // moves 1 right and the pen still moves 9.
            shift = (digitAdvance - advance) / 2;
            advance = digitAdvance;
        }
        FT_BBox box;
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && box.xMax > box.xMin &&
            box.yMax > box.yMin) {
            // Box edges are in 1/64 pixel and widen outward to whole pixels: xMin -10 becomes -1,
            // xMax 130 becomes (130 + 63) >> 6 = 3.
            const long x0 = pen + shift + (box.xMin >> 6),
                       x1 = pen + shift + ((box.xMax + 63) >> 6);
            const long y0 = box.yMin >> 6, y1 = (box.yMax + 63) >> 6;
            if (!out.inked) {
                out.inkMinX = x0, out.inkMaxX = x1, out.inkMinY = y0, out.inkMaxY = y1;
                out.inked = true;
            } else {
                out.inkMinX = std::min(out.inkMinX, x0), out.inkMaxX = std::max(out.inkMaxX, x1);
                out.inkMinY = std::min(out.inkMinY, y0), out.inkMaxY = std::max(out.inkMaxY, y1);
            }
        }
        out.glyphs.push_back({index, pen + shift});
        pen += advance;
        previous = index;
    }
    out.advancePx = pen;
    return true;
}

uint8_t toByte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

}  // namespace

QelNanoText::QelNanoText(std::string name, QelFont font, NVGcolor color)
    : uiFont_(std::move(font)), color_(color), name_(std::move(name)) {}

void QelNanoText::release(NVGcontext* vg) {
    if (vg)
        for (auto& [text, e] : cache_)
            if (e.image != 0) nvgDeleteImage(vg, e.image);
    cache_.clear();
}

void QelNanoText::clear() { cache_.clear(); }

double QelNanoText::measure(const QelFont& font, const std::string& text) {
    // Laid out at 16 pixels per point, so the whole-pixel glyph origins leave at most 1/32 point
    // of rounding per glyph.
    constexpr double kScale = 16;
    FT_Face face = qel::faceOf(font);
    if (text.empty() || !face || !(font.size > 0)) return 0;
    // At 72 dpi a point equals a pixel, so size 13 asks for 208 pixels, passed as 13312 in 1/64
    // units. An advance of 1000 pixels then measures 62.5 points.
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(font.size * kScale * 64)), 72, 72) != 0)
        return 0;
    Layout layout;
    if (!layOut(face, codepoints(text), font.monospacedDigits, layout)) return 0;
    return double(layout.advancePx) / kScale;
}

const QelNanoText::Entry* QelNanoText::entry(NVGcontext* vg, const std::string& text,
                                             double scale) {
    if (scale != cacheScale_) {
        release(vg);
        cacheScale_ = scale;
    }
    if (auto it = cache_.find(text); it != cache_.end())
        return it->second.image != 0 ? &it->second : nullptr;

    // References into an unordered_map survive later insertions, so `e` and the pointers handed
    // out earlier stay good while the cache grows.
    Entry& e = cache_[text];  // image 0 until it is made: failures are cached as they are
    FT_Face face = qel::faceOf(uiFont_);
    if (!vg || text.empty() || !face || !(scale > 0) || !(uiFont_.size > 0)) return nullptr;
    // The face is sized in pixels: one point is `scale` pixels.
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(uiFont_.size * scale * 64)), 72, 72) != 0)
        return nullptr;
    Layout layout;
    if (!layOut(face, codepoints(text), uiFont_.monospacedDigits, layout)) return nullptr;

    // Typographic bounds (advance w, ascent a, descent d) and ink bounds, in pixels.
    const double w = double(layout.advancePx);
    const double a = face->size->metrics.ascender / 64.0;
    const double d = -face->size->metrics.descender / 64.0;
    const double inkMinX = layout.inked ? double(layout.inkMinX) : 0;
    const double inkMaxX = layout.inked ? double(layout.inkMaxX) : 0;
    const double inkMinY = layout.inked ? double(layout.inkMinY) : 0;
    const double inkMaxY = layout.inked ? double(layout.inkMaxY) : 0;
    // The box covers ink and typographic extent plus a 2-pixel margin on each side. With w 40, a
    // 12.5, d 3.2 and ink from -1 to 38 across and -3 to 12 up, left is -3, right 42, top 13 and
    // bottom -4: an image of 45 by 21 with baselineRow 15.
    const long left = long(std::floor(std::min(0.0, inkMinX))) - 2;
    const long right = long(std::ceil(std::max(inkMaxX, w))) + 2;
    const long top = long(std::ceil(std::max(inkMaxY, a)));
    const long bottom = long(std::floor(std::min(inkMinY, -d)));
    const long wpx = right - left, hpx = (top + 2) - (bottom - 2);
    if (wpx < 1 || hpx < 1 || wpx > kMaxImageSide || hpx > kMaxImageSide) return nullptr;

    // Premultiplied RGBA, rows top first; the pen starts -left pixels in and top + 2 down.
    std::vector<uint8_t> pixels(size_t(wpx) * size_t(hpx) * 4, 0);
    const long originX = -left, baselineRow = top + 2;
    const float cr = color_.r, cg = color_.g, cb = color_.b, ca = color_.a;
    for (const auto& g : layout.glyphs) {
        // The load flags match those in layOut(), so the bitmaps agree with the measured ink box.
        // A glyph that fails here is left out and the rest of the string is still drawn.
        if (FT_Load_Glyph(face, g.index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER) !=
            0)
            continue;
        const FT_Bitmap& bm = face->glyph->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
        const long x0 = originX + g.penX + face->glyph->bitmap_left;
        const long y0 = baselineRow - face->glyph->bitmap_top;
        for (unsigned row = 0; row < bm.rows; ++row) {
            const long y = y0 + long(row);
            if (y < 0 || y >= hpx) continue;
            for (unsigned col = 0; col < bm.width; ++col) {
                const long x = x0 + long(col);
                if (x < 0 || x >= wpx) continue;
                const float coverage = bm.buffer[long(row) * bm.pitch + col] / 255.0f;
                if (coverage <= 0) continue;
                uint8_t* p = &pixels[(size_t(y) * size_t(wpx) + size_t(x)) * 4];
                const float sa = ca * coverage, keep = 1 - sa;  // source over destination
                // Colour is scaled by sa before it is stored, as NVG_IMAGE_PREMULTIPLIED expects:
                // white at alpha 0.5 with full coverage on an empty pixel stores 128 in each of
                // the four bytes.
                p[0] = toByte(cr * sa + p[0] / 255.0f * keep);
                p[1] = toByte(cg * sa + p[1] / 255.0f * keep);
                p[2] = toByte(cb * sa + p[2] / 255.0f * keep);
                p[3] = toByte(sa + p[3] / 255.0f * keep);
            }
        }
    }
    const int image =
        nvgCreateImageRGBA(vg, int(wpx), int(hpx), NVG_IMAGE_PREMULTIPLIED, pixels.data());
    if (image == 0) return nullptr;
    e = {image, int(wpx), int(hpx), double(originX), double(baselineRow), w / scale};
    return &e;
}

double QelNanoText::baselineFromCentre(const QelNanoFrame& frame) const {
    FT_Face face = qel::faceOf(uiFont_);
    if (!face || face->units_per_EM == 0) return 0;
    const double k = uiFont_.size / face->units_per_EM;
    const double ascender = face->ascender * k, descender = face->descender * k,
                 lineHeight = face->height * k;
    const double pr = frame.pixelRatio > 0 ? frame.pixelRatio : 1;
    const double L = std::ceil(lineHeight * pr) / pr;
    // A box of height L is centred on the line, and the face's ascent and descent are centred
    // within it. With ascender 10, descender -3 and L 13.5 this is 10 - 6.75 + 0.25 = 3.5, half
    // the sum of ascender and descender.
    return ascender - L / 2 + (L - (ascender - descender)) / 2;
}

double QelNanoText::lineHeight(const QelNanoFrame& frame) const {
    const double p = frame.pixelRatio > 0 ? frame.pixelRatio : 1;
    FT_Face face = qel::faceOf(uiFont_);
    const double h = face && face->units_per_EM ? face->height * uiFont_.size / face->units_per_EM
                                                : uiFont_.size * 1.2;
    return std::ceil(h * p) / p;
}

QelRect QelNanoText::quad(const Entry& e, double x, double y, const QelNanoFrame& frame) {
    const double s = frame.pixelRatio > 0 ? frame.pixelRatio : 1;
    // The origin is rounded before the image offset is taken off, so image pixels land on frame
    // pixels when the entry was made at this ratio. For x 10.3, ratio 2 and originX 3: 21 - 3 = 18
    // pixels, or 9 points.
    QelRect q{(std::round(x * s) - e.originX) / s, (std::round(y * s) - e.baseline) / s, e.wpx / s,
              e.hpx / s};
    if (frame.hasHinge && q.intersects(frame.hingeRect)) {
        const QelRect& band = frame.hingeRect;
        // The quad moves across the band's short side, towards the side its own centre lies on;
        // equal centres go past the band. A band from 400 to 420 pushes a quad at y 395, 20 high,
        // up to 380.
        if (band.width >= band.height)
            q.y = band.midY() > q.midY() ? band.minY() - q.height : band.maxY();
        else
            q.x = band.midX() > q.midX() ? band.minX() - q.width : band.maxX();
    }
    return q;
}

void QelNanoText::draw(NVGcontext* vg, const Entry& e, double x, double y,
                       const QelNanoFrame& frame) {
    if (e.image == 0) return;
    const QelRect q = quad(e, x, y, frame);
    const float qx = float(q.x), qy = float(q.y), qw = float(q.width), qh = float(q.height);
    nvgBeginPath(vg);
    nvgRect(vg, qx, qy, qw, qh);
    nvgFillPaint(vg, nvgImagePattern(vg, qx, qy, qw, qh, 0, e.image, 1));
    nvgFill(vg);
}
