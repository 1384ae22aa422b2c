/*
 * Resolves font requests to a file and face index through fontconfig, opens faces with FreeType
 * and loads them into nanovg. A QelFont is only a description; faceOf() opens its file on first
 * need and keeps the face. loadFace() prefers font data rebuilt from the face's tables by
 * sfntData() and otherwise gives nanovg the file itself. The library, the face map and the system
 * choices are process-wide statics without a lock, so calls must stay on one thread.
 */
#include "QelNanoVGFonts.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "QelFreeType.h"
#include "QelSfnt.h"

namespace qel {

FT_Library freeType() {
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
        return lib;
    }();
    return library;
}

// The key leaves out the size, so fonts of different sizes from one file share a face and callers
// must set the size they need before loading glyphs. The map keeps the face: callers must not free
// it.
FT_Face faceOf(const QelFont& font) {
    static std::map<std::pair<std::string, int>, FT_Face> faces;
    if (!font.valid() || !freeType()) return nullptr;
    auto key = std::make_pair(font.file, font.faceIndex);
    if (auto it = faces.find(key); it != faces.end()) return it->second;
    FT_Face face = nullptr;
    if (FT_New_Face(freeType(), font.file.c_str(), font.faceIndex, &face) != 0) face = nullptr;
    faces.emplace(key, face);  // a failure is remembered too
    return face;
}

}  // namespace qel

namespace {

struct FcMatch {
    std::string family, postScriptName, file;
    int index = 0;
};

std::string fcString(FcPattern* p, const char* object) {
    FcChar8* s = nullptr;
    return FcPatternGetString(p, object, 0, &s) == FcResultMatch && s
               ? std::string(reinterpret_cast<char*>(s))
               : "";
}

// The substitutions modify `pattern`, which the caller still owns and destroys. fontconfig returns
// the nearest font rather than an exact one, so callers that need a certain face must check the
// result.
std::optional<FcMatch> fcMatch(FcPattern* pattern) {
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    if (!found) return std::nullopt;
    FcMatch m;
    m.family = fcString(found, FC_FAMILY);
    m.postScriptName = fcString(found, FC_POSTSCRIPT_NAME);
    m.file = fcString(found, FC_FILE);
    int index = 0;
    // The upper 16 bits select a named instance of a variable font, so only the lower ones are the
    // face index: 0x20001 gives 1.
    if (FcPatternGetInteger(found, FC_INDEX, 0, &index) == FcResultMatch) m.index = index & 0xFFFF;
    FcPatternDestroy(found);
    if (m.file.empty()) return std::nullopt;
    return m;
}

bool initFontconfig() {
    static bool ok = FcInit() == FcTrue;
    return ok;
}

QelFont fontFrom(const FcMatch& m, double size, QelFontWeight weight) {
    QelFont f;
    f.family = m.family;
    f.postScriptName = m.postScriptName;
    f.file = m.file;
    f.faceIndex = m.index;
    f.size = size;
    f.weight = weight;
    return f;
}

bool startsWithAvenir(const std::string& family) { return family.rfind("Avenir", 0) == 0; }

}  // namespace

// The system font's vertical metrics per unit of font size.
QelAvenirMatch QelNanoVGFonts::systemMatch() {
    QelAvenirMatch m;
    FT_Face face = qel::faceOf(QelFont::system(100));
    if (!face || face->units_per_EM == 0) return m;
    const double upem = face->units_per_EM;
    m.ascent = face->ascender / upem;
    m.descent = -face->descender / upem;
    // FreeType's descender is negative, so the subtraction gives the full glyph height. With 1000
    // units per em, ascender 950, descender -250 and height 1250, the leading is 50 / 1000 = 0.05;
    // a tighter line spacing gives 0.
    m.leading = std::max(0.0, (face->height - (face->ascender - face->descender)) / upem);
    return m;
}

std::optional<std::vector<uint8_t>> QelNanoVGFonts::sfntData(const QelFont& font,
                                                             const QelAvenirMatch* match) {
    FT_Face face = qel::faceOf(font);
    if (!face || !FT_IS_SFNT(face)) return std::nullopt;
    FT_ULong count = 0;
    // With a null tag FreeType reports only the number of tables. Tables that cannot be read in
    // the loop below are left out, and the rest still go to qelSfntBuild().
    if (FT_Sfnt_Table_Info(face, 0, nullptr, &count) != 0 || count == 0) return std::nullopt;
    std::vector<QelSfntTable> tables;
    for (FT_UInt i = 0; i < count; ++i) {
        FT_ULong tag = 0, length = 0;
        if (FT_Sfnt_Table_Info(face, i, &tag, &length) != 0) continue;
        QelSfntTable t;
        t.tag = uint32_t(tag);
        t.data.resize(length);
        FT_ULong got = length;
        if (length > 0 && FT_Load_Sfnt_Table(face, tag, 0, t.data.data(), &got) != 0) continue;
        tables.push_back(std::move(t));
    }
    return qelSfntBuild(std::move(tables), match);
}

// --- QelFont

QelFont QelFont::named(const std::string& postScriptName, double size) {
    if (!initFontconfig() || postScriptName.empty()) return {};
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_POSTSCRIPT_NAME,
                       reinterpret_cast<const FcChar8*>(postScriptName.c_str()));
    auto m = fcMatch(p);
    FcPatternDestroy(p);
    // Rejects the substitute fontconfig offers when the face is not installed. The empty font
    // returned instead is what lets QelAvenir fall back to the system font.
    if (!m || strcasecmp(m->postScriptName.c_str(), postScriptName.c_str()) != 0) return {};
    return fontFrom(*m, size, QelFontWeight::regular);
}

QelFont QelFont::system(double size, QelFontWeight weight) {
    // Chosen once per weight, so every view of the process draws with the same face.
    static std::map<int, FcMatch> chosen;
    auto it = chosen.find(int(weight));
    if (it == chosen.end()) {
        FcMatch m;
        if (initFontconfig()) {
            FcPattern* p = FcPatternCreate();
            FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
            // The weight is taken on the OpenType scale and converted to fontconfig's own, where
            // 700 becomes 200.
            FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(int(weight)));
            FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
            if (auto found = fcMatch(p)) m = *found;
            FcPatternDestroy(p);
        }
        // A failed match is stored as well, so the lookup is not repeated for that weight. Size is
        // not part of the key; fontFrom() applies it on each call.
        it = chosen.emplace(int(weight), m).first;
    }
    return fontFrom(it->second, size, weight);
}

QelFont QelFont::monospacedDigitSystem(double size, QelFontWeight weight) {
    QelFont f = system(size, weight);
    f.monospacedDigits = true;
    return f;
}

// --- QelAvenir

std::string QelAvenir::faceName(QelFontWeight weight, bool condensed) {
    std::string name = condensed ? "AvenirNextCondensed" : "AvenirNext";
    // Each test catches what the earlier ones let through: weights lighter than medium share
    // Regular, and those from bold upward share Bold. A condensed semibold gives
    // "AvenirNextCondensed-DemiBold".
    if (weight < QelFontWeight::medium)
        name += "-Regular";
    else if (weight < QelFontWeight::semibold)
        name += "-Medium";
    else if (weight < QelFontWeight::bold)
        name += "-DemiBold";
    else
        name += "-Bold";
    return name;
}

QelFont QelAvenir::font(QelFontWeight weight, bool condensed, double size) {
    return font(weight, condensed, size, size);
}

QelFont QelAvenir::font(QelFontWeight weight, bool condensed, double size, double fallbackSize) {
    QelFont f = QelFont::named(faceName(weight, condensed), size);
    if (!f.valid()) return QelFont::system(fallbackSize, weight);
    f.weight = weight;
    return f;
}

QelFontWeight QelAvenir::digitsFaceWeight(double size, QelFontWeight weight) {
    return size < 11 ? std::max(weight, QelFontWeight::medium) : weight;
}

double QelAvenir::digitsFaceSize(double size, bool matchSystemWidth) {
    if (!matchSystemWidth || !(size > 10)) return size;
    // The factor falls evenly from 1 at size 10 to 0.95 at 12, so there is no jump at either end.
    // Size 11 gives 11 * 0.975 = 10.725, rounded to 10.7.
    const double f = size >= 12 ? 0.95 : 1 - 0.025 * (size - 10);
    return std::round(size * f * 10) / 10;
}

QelFont QelAvenir::digits(double size, QelFontWeight weight, bool condensed,
                          bool matchSystemWidth) {
    const QelFontWeight faceWeight = digitsFaceWeight(size, weight);
    QelFont f =
        QelFont::named(faceName(faceWeight, condensed), digitsFaceSize(size, matchSystemWidth));
    if (f.valid() && startsWithAvenir(f.family)) {
        f.weight = faceWeight;
        f.monospacedDigits = true;
        return f;
    }
    // The fallback uses the requested size and weight, since the adjustments above are meant for
    // the Avenir face only.
    return QelFont::monospacedDigitSystem(size, weight);
}

// --- QelNanoVGFonts

int QelNanoVGFonts::faceIndex(const QelFont& font, const std::string& file) {
    FT_Library lib = qel::freeType();
    if (!lib) return 0;
    FT_Face probe = nullptr;
    // Index -1 opens no particular face and only reports how many the file holds.
    if (FT_New_Face(lib, file.c_str(), -1, &probe) != 0) return 0;
    const FT_Long faces = probe->num_faces;
    FT_Done_Face(probe);
    for (FT_Long i = 0; i < faces; ++i) {
        FT_Face face = nullptr;
        if (FT_New_Face(lib, file.c_str(), i, &face) != 0) continue;
        const char* ps = FT_Get_Postscript_Name(face);
        // The name belongs to the face, so it must be compared before FT_Done_Face() frees it.
        const bool same = ps && font.postScriptName == ps;
        FT_Done_Face(face);
        if (same) return int(i);
    }
    return 0;
}

int QelNanoVGFonts::loadFace(NVGcontext* vg, const char* name, const QelFont& font) {
    if (!vg || !name || !font.valid()) return -1;
    std::optional<QelAvenirMatch> match;
    if (startsWithAvenir(font.family)) match = QelNanoVGFonts::systemMatch();
    auto data = sfntData(font, match ? &*match : nullptr);
    if (data && data->size() >= 13) {
        // nanovg takes the buffer and frees it with the context (or at once when it refuses it).
        auto* copy = static_cast<unsigned char*>(std::malloc(data->size()));
        if (copy) {
            std::memcpy(copy, data->data(), data->size());
            const int id = nvgCreateFontMem(vg, name, copy, int(data->size()), 1);
            if (id >= 0) return id;
        }
    }
    // Reached when the tables cannot be rebuilt or nanovg refuses them. The file is then loaded
    // unchanged, without the metrics from systemMatch().
    return nvgCreateFontAtIndex(vg, name, font.file.c_str(), faceIndex(font, font.file));
}

int QelNanoVGFonts::addSystemFallback(NVGcontext* vg, int id) {
    int fallback = nvgFindFont(vg, kSystemFallbackName);
    // The fallback is found by name after the first load, so one context holds a single copy. The
    // size of 12 has no effect, because loadFace() does not use it.
    if (fallback < 0) fallback = loadFace(vg, kSystemFallbackName, QelFont::system(12));
    // A font is not added as its own fallback; its id is returned as it is.
    if (fallback < 0 || fallback == id) return fallback;
    return nvgAddFallbackFontId(vg, id, fallback) ? fallback : -1;
}
