#pragma once
// Fonts for nanovg. A QelFont names one face of an installed font file, found by name through
// fontconfig; text images measure and rasterise from that file (FreeType), and loadFace hands
// nanovg a font rebuilt from the same face's tables, so what is measured is what is drawn.
// The Avenir Next faces, where they are not installed, resolve to a system face chosen once per
// process, so every view uses the same one. Main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nanovg.h"

struct QelAvenirMatch;

// Font weights, on the 100 ... 900 scale of OpenType.
enum class QelFontWeight : int {
    ultraLight = 100,
    thin = 200,
    light = 300,
    regular = 400,
    medium = 500,
    semibold = 600,
    bold = 700,
    heavy = 800,
    black = 900,
};

struct QelFont {
    std::string family;          // family name as the face gives it
    std::string postScriptName;  // of the face
    std::string file;            // the face's font file
    int faceIndex = 0;           // the face inside the file (font collections)
    double size = 12;            // points
    QelFontWeight weight = QelFontWeight::regular;
    bool monospacedDigits = false;  // digits share one advance (numeric readouts)

    bool valid() const { return !file.empty(); }
    QelFont withSize(double points) const {
        QelFont f = *this;
        f.size = points;
        return f;
    }

    // The installed face with this PostScript name, or an invalid font when there is none
    // (fontconfig's nearest match does not count).
    static QelFont named(const std::string& postScriptName, double size);
    // The system face of that weight (the desktop's sans-serif), chosen once per weight.
    static QelFont system(double size, QelFontWeight weight = QelFontWeight::regular);
    // The system face with monospaced digits.
    static QelFont monospacedDigitSystem(double size,
                                         QelFontWeight weight = QelFontWeight::regular);
};

struct QelAvenir {
    // "AvenirNext" or "AvenirNextCondensed" with "-Regular" below medium, "-Medium" below
    // semibold, "-DemiBold" below bold, else "-Bold".
    static std::string faceName(QelFontWeight weight, bool condensed);
    // The Avenir face of that weight at `size`, or the system face of that weight when the face
    // is not installed.
    static QelFont font(QelFontWeight weight, bool condensed, double size);
    // The same, with the system face at `fallbackSize` when the face is not installed (the
    // designs size their fallbacks apart from the Avenir sizes).
    static QelFont font(QelFontWeight weight, bool condensed, double size, double fallbackSize);
    // A font with monospaced digits for numeric readouts: an Avenir face (medium at least below
    // size 11, shrunk to the system font's width when asked), else the system face.
    static QelFont digits(double size, QelFontWeight weight, bool condensed, bool matchSystemWidth);

    // The steps of digits(), for callers and tests.
    static QelFontWeight digitsFaceWeight(double size, QelFontWeight weight);
    static double digitsFaceSize(double size, bool matchSystemWidth);
};

struct QelNanoVGFonts {
    // Font name under which the system fallback face is registered, once per context.
    static constexpr const char* kSystemFallbackName = "qel-system-fallback";

    // Registers the face of `font` under `name`; the nanovg font id, or -1. The face is rebuilt
    // into a standalone font file in memory (Avenir faces adjusted to the system font), which
    // nanovg owns and frees with the context; when that fails the file is loaded by path at the
    // face's index.
    static int loadFace(NVGcontext* vg, const char* name, const QelFont& font);
    // Gives font `id` the system fallback face (registered on first use); the fallback's id, or
    // -1 when it cannot be registered or nanovg refuses it. Asking for the fallback itself adds
    // nothing.
    static int addSystemFallback(NVGcontext* vg, int id);
    // Index of the face named like `font` inside `file`; 0 when none matches.
    static int faceIndex(const QelFont& font, const std::string& file);
    // The face's tables rebuilt into a standalone font file (QelSfnt.h), or nothing when the
    // face cannot be read or has no outlines nanovg can use.
    static std::optional<std::vector<uint8_t>> sfntData(const QelFont& font,
                                                        const QelAvenirMatch* match);
    // The Avenir adjustment made from the system face's metrics.
    static QelAvenirMatch systemMatch();
};
