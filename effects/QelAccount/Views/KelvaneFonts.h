#pragma once
// Fonts and text fitting of the account and brand views. The brand face is Avenir Next; where
// it is not installed, each weight falls back to the system face that the vector view host
// chooses for that weight (fontconfig's sans-serif, once per process), so every view of the
// suite draws with the same face. Sizes are in points (the views' unit, a logical pixel).
// Main thread only.
#include <QFont>
#include <QString>
#include <QStringList>
#include <string>

#include "QelNanoVGFonts.h"

namespace ostrel::account {

struct Font {
    // The Avenir Next face of a weight, matched by equality with the named weights:
    // ultraLight, thin, light and regular "AvenirNext-Regular", medium "AvenirNext-Medium",
    // semibold "AvenirNext-DemiBold", any other weight (bold, heavy, black, values between the
    // named ones) "AvenirNext-Bold". Unlike QelAvenir::faceName, which ranks a weight by range.
    static std::string avenirFace(QelFontWeight weight);

    // The face named `face` at `points`; the system face of `fallbackWeight` when that face is
    // not installed.
    static QFont custom(const std::string& face, double points, QelFontWeight fallbackWeight);
    // custom(avenirFace(weight), points, the weight of that face).
    static QFont avenir(QelFontWeight weight, double points);
    // The system face of `weight` at `points`.
    static QFont system(double points, QelFontWeight weight);

    // The size in points that `font` was made with.
    static double points(const QFont& font);
};

// Text laid out in a width: its lines and the font they take.
struct FittedText {
    QFont font;         // the font as given, or shrunk
    QStringList lines;  // at most the lines asked for; the last one elided when the text is cut
    double lineHeight = 0;
    double width = 0;   // the widest line's advance
    double height() const { return lineHeight * lines.size(); }
};

// Lays `text` out in at most `maxLines` lines of at most `width` points, wrapped at word
// boundaries. When it does not fit, the font shrinks (down to `minScale` of its size, 1 for
// none); when it still does not fit, the last line ends in an ellipsis. Never more lines,
// never wider than `width` (a single word wider than the line is broken before the ellipsis).
FittedText fitText(const QString& text, const QFont& font, double width, int maxLines, double minScale);

// A fixed text of the views: a key of the application's default string table, shown as
// written when there is no translation.
QString localized(const char* key);

}  // namespace ostrel::account
