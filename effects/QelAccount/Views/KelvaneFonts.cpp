/*
 * Picks the views' fonts and fits text into a given width and number of lines. A named face goes
 * through custom, which falls back to the system face, and both end in qtFont, where the size is
 * converted to Qt's points. fitText wraps the text at full size, then searches for a smaller
 * scale, and as a last resort cuts the text; layOut measures each attempt and fits judges it.
 */
#include "KelvaneFonts.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QTextLayout>

namespace ostrel::account {

namespace {

// Qt sizes fonts in typographic points of the device's logical resolution; the views' point is
// a logical pixel.
double logicalDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 0;
    return dpi > 0 ? dpi : 96;
}

// Works from the suffix. The hyphen matters: "AvenirNext-DemiBold" does not end in "-Bold", so it
// cannot be taken for bold. A name with none of these endings counts as regular.
QelFontWeight faceWeight(const std::string& face) {
    if (face.ends_with("-Medium")) return QelFontWeight::medium;
    if (face.ends_with("-DemiBold")) return QelFontWeight::semibold;
    if (face.ends_with("-Bold")) return QelFontWeight::bold;
    return QelFontWeight::regular;
}

QFont qtFont(const QelFont& face, double points, QelFontWeight weight) {
    QFont f;
    // Installed faces, fontconfig's as much as Qt's: the family finds the face Qt draws with.
    if (face.valid()) f.setFamily(QString::fromStdString(face.family));
    f.setWeight(QFont::Weight(int(weight)));
    // A size of 14 at 96 dpi becomes 10.5 typographic points; Font::points reverses this with the
    // same dpi.
    f.setPointSizeF(points * 72.0 / logicalDpi());
    return f;
}

struct LaidLine {
    int start = 0, length = 0;
    double width = 0;
};

std::vector<LaidLine> layOut(const QString& text, const QFont& font, double width, QTextOption::WrapMode mode) {
    std::vector<LaidLine> lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(mode);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.push_back({line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout.endLayout();
    return lines;
}

// The line count alone is not enough: with WordWrap a word wider than the line stays whole and
// overflows, which only the natural width shows. The 0.01 absorbs rounding.
bool fits(const std::vector<LaidLine>& lines, double width, int maxLines) {
    if (int(lines.size()) > maxLines) return false;
    for (const auto& l : lines)
        if (l.width > width + 0.01) return false;
    return true;
}

QFont scaled(const QFont& font, double scale) {
    QFont f = font;
    f.setPointSizeF(font.pointSizeF() * scale);
    return f;
}

FittedText finish(const QString& text, const QFont& font, const std::vector<LaidLine>& lines) {
    FittedText out;
    out.font = font;
    const QFontMetricsF metrics(font);
    out.lineHeight = metrics.lineSpacing();
    for (const auto& l : lines) {
        out.lines.push_back(text.mid(l.start, l.length).trimmed());
        out.width = std::max(out.width, l.width);
    }
    return out;
}

}  // namespace

std::string Font::avenirFace(QelFontWeight weight) {
    switch (weight) {
        case QelFontWeight::ultraLight:
        case QelFontWeight::thin:
        case QelFontWeight::light:
        case QelFontWeight::regular: return "AvenirNext-Regular";
        case QelFontWeight::medium: return "AvenirNext-Medium";
        case QelFontWeight::semibold: return "AvenirNext-DemiBold";
        default: return "AvenirNext-Bold";
    }
}

QFont Font::custom(const std::string& face, double points, QelFontWeight fallbackWeight) {
    const QelFont named = QelFont::named(face, points);
    if (named.valid()) return qtFont(named, points, faceWeight(face));
    return system(points, fallbackWeight);
}

QFont Font::avenir(QelFontWeight weight, double points) {
    const std::string face = avenirFace(weight);
    // Weights that share a face also share its fallback: thin asks for "AvenirNext-Regular" and so
    // falls back to the regular system face, not a thin one.
    return custom(face, points, faceWeight(face));
}

QFont Font::system(double points, QelFontWeight weight) { return qtFont(QelFont::system(points, weight), points, weight); }

double Font::points(const QFont& font) { return font.pointSizeF() * logicalDpi() / 72.0; }

FittedText fitText(const QString& text, const QFont& font, double width, int maxLines, double minScale) {
    // At least one line, so that the cut below has a last line to elide into; a scale above zero,
    // because Qt rejects a point size of zero.
    maxLines = std::max(maxLines, 1);
    width = std::max(width, 0.0);
    minScale = std::clamp(minScale, 0.01, 1.0);
    const QString oneLine = QString(text).replace('\n', ' ');
    auto lines = layOut(oneLine, font, width, QTextOption::WordWrap);
    if (fits(lines, width, maxLines)) return finish(oneLine, font, lines);

    // The largest scale that fits, to a hundredth of the size.
    QFont smallest = scaled(font, minScale);
    auto smallLines = layOut(oneLine, smallest, width, QTextOption::WordWrap);
    if (minScale < 1 && fits(smallLines, width, maxLines)) {
        // Bisection in which lo is a scale known to fit and hi one that failed, starting with the
        // full size. From 0.8 to 1 the gap of 0.2 is halved five times, to 0.00625.
        double lo = minScale, hi = 1;
        while (hi - lo > 0.01) {
            const double mid = (lo + hi) / 2;
            if (fits(layOut(oneLine, scaled(font, mid), width, QTextOption::WordWrap), width, maxLines))
                lo = mid;
            else
                hi = mid;
        }
        const QFont f = scaled(font, lo);
        return finish(oneLine, f, layOut(oneLine, f, width, QTextOption::WordWrap));
    }

    // Cut: the first lines as they wrap, the rest elided into the last one.
    auto cut = layOut(oneLine, smallest, width, QTextOption::WrapAtWordBoundaryOrAnywhere);
    FittedText out = finish(oneLine, smallest, {});
    const QFontMetricsF metrics(smallest);
    for (int i = 0; i < int(cut.size()) && i < maxLines; ++i) {
        const bool last = i == maxLines - 1;
        // The last line takes all the remaining text, not just its own wrapped part, so elidedText
        // has something to cut. If breaking inside a word made everything fit, the text stays
        // whole and no ellipsis appears.
        const QString piece = last ? oneLine.mid(cut[i].start).trimmed() : oneLine.mid(cut[i].start, cut[i].length).trimmed();
        const QString shown = last ? metrics.elidedText(piece, Qt::ElideRight, width) : piece;
        out.lines.push_back(shown);
        out.width = std::max(out.width, metrics.horizontalAdvance(shown));
    }
    return out;
}

QString localized(const char* key) { return QCoreApplication::translate("Localizable", key); }

}  // namespace ostrel::account
