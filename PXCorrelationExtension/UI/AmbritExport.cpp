// The image export: the band display drawn apart from the view, written and handed on.
#include "AmbritExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Files.h"
#include "Log.h"
#include "QelNanoVGFonts.h"

namespace ostrel::ambrit {

namespace {

// Paints the band display into an image of fixed size, stores it as a new PNG file and hands its
// path on. exportScene runs the chain: it gathers view, scale and labels from the scene, renders,
// finds a folder, writes, and then calls the given callback or the desktop's opener. A failure to
// find the folder or to write ends the chain with an empty result, so nothing is opened. Colours,
// number texts and ticks come from AmbritScene's static helpers.
constexpr double kDpi = 72;  // one point a pixel

QColor qcolor(NVGcolor c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }
QColor white(double a) { return QColor::fromRgbF(1, 1, 1, a); }
QColor black(double a) { return QColor::fromRgbF(0, 0, 0, a); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The Avenir Next face of that weight by name, else the system face of that weight at the
// fallback size, as the vector view host picks them; the family is registered with Qt from the
// face's own file the first time.
QFont face(QelFontWeight weight, double size, double fallbackSize) {
    const QelFont f = QelAvenir::font(weight, false, size, fallbackSize);
    // Keyed by font file and kept between calls, so a file is registered once and not again for
    // each font. The table has no lock, so calls must not overlap.
    static QHash<QString, QString> families;
    QFont font;
    if (f.valid()) {
        const QString file = qs(f.file);
        auto it = families.find(file);
        if (it == families.end()) {
            // A file that Qt cannot load yields no names. The font's own family name is stored
            // instead, and the load is not tried again.
            const QStringList names =
                QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(file));
            it = families.insert(file, names.isEmpty() ? qs(f.family) : names.first());
        }
        font.setFamily(*it);
    }
    // The number is passed to Qt as it stands, so both weight scales must agree.
    font.setWeight(QFont::Weight(int(weight)));
    font.setPointSizeF(f.size);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Each font gives a size for the named face and a slightly larger one for the fallback, such as 19
// and 20.
struct Fonts {
    QFont title = face(QelFontWeight::semibold, 26.6, 28);
    QFont date = face(QelFontWeight::medium, 19, 20);
    QFont value = face(QelFontWeight::medium, 14.3, 15);
    QFont edge = face(QelFontWeight::medium, 17.1, 18);
    // Only for deciding which edge labels fit; they are drawn in the medium weight.
    QFont edgeMeasure = face(QelFontWeight::regular, 17.1, 18);
    QFont all = face(QelFontWeight::semibold, 17.1, 18);
    QFont overall = face(QelFontWeight::semibold, 19, 20);
};

// Places text by corner or middle on top of Qt's baseline drawing. Measuring and painting both
// refer to the same image, so its resolution governs both.
class Painter {
public:
    explicit Painter(QImage& image) : image_(image), p_(&image) {
        p_.setRenderHint(QPainter::Antialiasing);
        p_.setRenderHint(QPainter::TextAntialiasing);
    }
    QPainter& operator*() { return p_; }
    QSizeF size(const QString& text, const QFont& font) const {
        // Measured against the image, not the screen: at 72 dots per inch a 20 point font is 20
        // pixels, and the screen's resolution would put centred text out of place.
        return QFontMetricsF(font, &image_).size(Qt::TextSingleLine, text);
    }
    // Top-left at (x, y).
    void text(const QString& t, const QFont& font, QColor color, double x, double y) {
        p_.setFont(font);
        p_.setPen(color);
        const QFontMetricsF m(font, &image_);
        // Qt draws from the baseline, so the ascent turns the given top into one.
        p_.drawText(QPointF(x, y + m.ascent()), t);
    }
    void centred(const QString& t, const QFont& font, QColor color, double x, double y) {
        const QSizeF s = size(t, font);
        text(t, font, color, x - s.width() / 2, y - s.height() / 2);
    }
    void leftMiddle(const QString& t, const QFont& font, QColor color, double x, double y) {
        text(t, font, color, x, y - size(t, font).height() / 2);
    }
    void rightMiddle(const QString& t, const QFont& font, QColor color, double x, double y) {
        const QSizeF s = size(t, font);
        text(t, font, color, x - s.width(), y - s.height() / 2);
    }
    void fill(const QRectF& r, QColor color) { p_.fillRect(r, color); }

private:
    QImage& image_;
    QPainter p_;
};

}  // namespace

// Paints in layers, each over the ones before: background, heading, plot area, tick lines, bands,
// edge labels, and the overall meter at the right. Range and ticks must belong to the given view,
// as nothing here checks them against it.
QImage AmbritExport::render(const AmbritModel& model, AmbritView view, AmbritScene::Range range,
                            const std::vector<AmbritScene::Tick>& ticks, const std::string& preset,
                            const std::string& bandsLabel, const std::string& timeLabel,
                            const QDateTime& now) {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    // Qt stores resolution per metre: 72 / 0.0254 is about 2834.6, rounded to 2835. It is set
    // before any text is measured, because font sizes in points depend on it.
    const int dpm = int(std::lround(kDpi / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(Qt::transparent);
    const Fonts fonts;
    Painter p(image);
    const QRectF P = plot();
    const float lo = range.lo, hi = range.hi, base = range.base;
    // Maps a value to a height with hi at the top, after clamping it, so nothing leaves the plot.
    // In a range of -1 to 1, 0.5 lands a quarter of the way down. hi must be greater than lo,
    // since their difference is the divisor.
    auto yOf = [&](float v) {
        const float t = (hi - std::clamp(v, lo, hi)) / (hi - lo);
        return P.top() + P.height() * double(t);
    };

    QLinearGradient background(0, 0, 0, kHeight);
    background.setColorAt(0, qcolor(AmbritScene::background0()));
    background.setColorAt(1, qcolor(AmbritScene::background1()));
    (*p).fillRect(QRectF(0, 0, kWidth, kHeight), background);

    const std::string middot = " \xC2\xB7 ";
    const std::string title = "Ambrit" + middot + preset + middot +
                              AmbritParam::viewNames()[size_t(int(view))] + middot + bandsLabel +
                              middot + timeLabel;
    p.leftMiddle(qs(title), fonts.title, white(0.9), 60, 50);
    // The medium date and time: month name, day, year, and the time with its seconds.
    const QString date = QLocale().toString(now, QStringLiteral("MMM d, yyyy, hh:mm:ss"));
    p.rightMiddle(date, fonts.date, white(0.6), kWidth - 60, 50);

    p.fill(P, black(0.16));
    for (const AmbritScene::Tick& t : ticks) {
        // Compared with a tolerance because both are floats; the base line is drawn thicker and
        // brighter.
        const bool atBase = std::fabs(t.value - base) < 0.0001f;
        p.fill(QRectF(P.left(), yOf(t.value), P.width(), atBase ? 2 : 1),
               white(atBase ? 0.35 : 0.1));
        p.rightMiddle(QString::fromUtf8(t.label), fonts.date, white(0.6), P.left() - 14,
                      yOf(t.value));
    }

    const int n = model.count;
    if (n > 0) {
        const double slot = P.width() / n;
        // A slot of 50 leaves a gap of 9 and a bar of 41; a slot of 6 leaves 1 and 5. Below 2 the
        // bar is held at 1 wide so that it does not vanish.
        const double gap = slot >= 8 ? 0.18 * slot : 1;
        const double bw = std::max(1.0, slot - gap);
        const double baseY = yOf(base);
        for (int i = 0; i < n; ++i) {
            const AmbritBand& b = model.bands[size_t(i)];
            // The warning tint fills the whole slot, so neighbouring flagged bands join up, while
            // the bar is set in by half the gap.
            const double xi = P.left() + i * slot, bx = xi + gap / 2;
            if (b.warn)
                p.fill(QRectF(xi, P.top(), slot, P.height()),
                       QColor::fromRgbF(0.95, 0.25, 0.22, 0.14));
            // The colour follows correlation in every view, since the gradient spans -1 to 1 and
            // decibel values would not fit it. The height still follows the view's own value.
            const float c = view == AmbritView::correlation ? b.value : b.corr;
            const double vy = yOf(b.value);
            // y grows downwards, so the smaller y is the top whichever side of the base the value
            // is on. A value at the base still gets a sliver 2 high.
            p.fill(QRectF(bx, std::min(baseY, vy), bw, std::max(2.0, std::fabs(vy - baseY))),
                   qcolor(AmbritScene::gradient(c, b.active ? 1.0f : 0.3f)));
            // NaN means that the band holds no low mark; the check keeps it out of yOf.
            if (!std::isnan(b.holdLo)) p.fill(QRectF(bx, yOf(b.holdLo) - 1.5, bw, 3), Qt::white);
            if (const std::optional<float> r = model.referenceValue(i, view))
                p.fill(QRectF(bx, yOf(*r) - 1.5, bw, 3), QColor::fromRgbF(0.4, 0.85, 1.0, 1));
            // Numbers appear only where the slot is wide enough to hold them, and sit beyond the
            // bar's end: above it from the base upwards, below it otherwise.
            if (slot >= 44 && b.active)
                p.centred(qs(AmbritScene::format(b.value, view)), fonts.value, white(0.85),
                          bx + (slot - gap) / 2, b.value >= base ? vy - 14 : vy + 14);
        }
        // Right end of the last label drawn; minus infinity lets the first one through.
        double last = -std::numeric_limits<double>::infinity();
        // n bands have n + 1 edges: the lower edge of each, then the upper edge of the last one.
        for (int k = 0; k <= n; ++k) {
            const float f = k < n ? model.bands[size_t(k)].lo : model.bands[size_t(n - 1)].hi;
            const double x = P.left() + k * slot;
            const QString text = qs(AmbritScene::hz(f));
            const double wr = p.size(text, fonts.edgeMeasure).width();
            // Labels 40 wide with last at 60: one centred at 100 starts at 80, past 70, so it is
            // drawn and last becomes 120. One at 140 would start at 120, not past 130, and is
            // skipped together with its tick mark.
            if (!(x - wr / 2 > last + 10)) continue;  // too close to the last one drawn
            p.centred(text, fonts.edge, white(0.6), x, P.bottom() + 22);
            p.fill(QRectF(x, P.bottom(), 1, 6), white(0.35));
            last = x + wr / 2;
        }
        p.leftMiddle("Hz", fonts.edge, white(0.5), P.right() + 20, P.bottom() + 22);
    }

    p.centred("ALL", fonts.all, white(0.6), P.right() + 110, P.top() - 20);
    p.fill(QRectF(P.right() + 98, P.top(), 24, P.height()), black(0.3));
    // Without bands the column stays empty and gets no number.
    if (n > 0) {
        // A fixed scale from -1 at the bottom to +1 at the top, whatever the band range.
        const double o = model.overall;
        // An overall value of 0.5 gives a quarter of the height from the top, and the bar runs
        // from there to the middle, which stands for 0.
        const double oy = P.top() + P.height() * (1 - o) / 2, mid = P.top() + P.height() / 2;
        p.fill(QRectF(P.right() + 100, std::min(mid, oy), 20, std::max(2.0, std::fabs(oy - mid))),
               qcolor(AmbritScene::zoneColor(float(o), 1)));
        char text[32];
        std::snprintf(text, sizeof text, "%+.2f", o);
        QString value = QString::fromUtf8(text);
        value.replace(QLatin1Char('-'), QChar(0x2212));
        p.centred(value, fonts.overall, Qt::white, P.right() + 110, P.bottom() + 22);
    }
    p.rightMiddle("Ostrel Music", fonts.edge, white(0.4), kWidth - 60, kHeight - 30);
    return image;
}

// Uses UTC, so the name does not depend on the local time zone. Colons are replaced because some
// file systems refuse them. The name is exact only to the second, so write adds a number when it
// is taken.
QString AmbritExport::fileName(const QDateTime& time) {
    QString iso = time.toUTC().toString(Qt::ISODate);  // 2026-12-26T18:48:33Z
    iso.replace(QLatin1Char(':'), QLatin1Char('-'));
    return QStringLiteral("Ambrit ") + iso + QStringLiteral(".png");
}

namespace {

const ostrel::log::Logger kLog("org.ostrel.ambrit", "export");
constexpr int kMaxNames = 100;  // exports within one second

// A folder of this user's that nobody else may enter, not a link.
bool isPrivateFolder(const std::filesystem::path& folder) {
    return ostrel::files::ownFolderFault(folder, /*othersMayEnter=*/false) ==
           ostrel::files::FolderFault::none;
}

// An unset, empty or relative value counts as absent.
std::optional<std::filesystem::path> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

// Encodes the whole PNG in memory before touching the disk, so a failed encoding leaves no file
// behind.
std::optional<QString> AmbritExport::write(const QImage& image, const QString& folder,
                                           const QDateTime& time) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    for (int n = 1; n <= kMaxNames; ++n) {
        QString name = fileName(time);
        // The first try uses the plain name; the second puts " 2" before the four characters of
        // the extension, and so on up to the limit.
        if (n > 1) name.insert(name.size() - 4, QStringLiteral(" %1").arg(n));
        const QString path = QDir(folder).filePath(name);
        const QByteArray native = QFile::encodeName(path);
        // Only a file made here and now: O_EXCL neither replaces nor follows what is at the name.
        const int fd =
            ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   ostrel::files::kPrivateFileMode);
        if (fd < 0) {
            // Only a taken name is worth another try; other errors end the attempt at once.
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        const int error = ostrel::files::writeAll(fd, png.constData(), size_t(png.size()));
        // Closing comes first in the condition so that it happens even when writing failed. A
        // failed close counts as well, because a write error may only surface there, and the
        // incomplete file is then removed.
        if (::close(fd) != 0 || error != 0) {
            ::unlink(native.constData());  // ours: made above, in a folder of the caller's
            return std::nullopt;
        }
        return path;
    }
    return std::nullopt;
}

// Prefers a folder inside the session's runtime directory, if that is private to the user, and
// otherwise uses the cache directory. Either way the folder is created when needed and then
// checked before its path is returned.
std::optional<QString> AmbritExport::exportFolder() {
    std::filesystem::path folder;
    if (const auto runtime = absoluteEnv("XDG_RUNTIME_DIR"); runtime && isPrivateFolder(*runtime)) {
        folder = *runtime / "ostrel-ambrit";
    } else {
        const auto cache = ostrel::files::cacheHome();
        if (!cache) return std::nullopt;
        folder = *cache / "ostrel" / "Ambrit";
    }
    // A nonzero result is the system error number, which the log turns into words.
    if (const int error =
            ostrel::files::makeDirectories(folder, ostrel::files::kPrivateFolderMode)) {
        kLog.error("No folder for exports: cannot make %s: %s", folder.c_str(),
                   std::strerror(error));
        return std::nullopt;
    }
    // Checked even after a successful creation, because the folder may have existed before with
    // another owner or wider access.
    if (!isPrivateFolder(folder)) {
        kLog.error(
            "No folder for exports: %s is not a folder of this user's that only they may enter",
            folder.c_str());
        return std::nullopt;
    }
    return QFile::decodeName(QByteArray(folder.c_str()));
}

std::optional<QString> AmbritExport::exportScene(const AmbritScene& scene,
                                                 const std::function<void(const QString&)>& open) {
    const AmbritView view = scene.currentView();
    // Read once and used for both range and ticks, so the lines match the bars.
    const int scale = scene.params.intValue(kParamScale);
    const QImage image =
        render(scene.model, view, AmbritScene::range(view, scale), AmbritScene::ticks(view, scale),
               scene.presetLabel(), scene.bandsLabel(), scene.timeLabel());
    const std::optional<QString> folder = exportFolder();
    if (!folder) return std::nullopt;
    const std::optional<QString> path = write(image, *folder, QDateTime::currentDateTimeUtc());
    if (!path) return std::nullopt;
    // A given callback takes the place of the desktop's opener. The opener's result is not looked
    // at: a returned path means the file was written, not that it was shown.
    if (open)
        open(*path);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(*path));
    return path;
}

}  // namespace ostrel::ambrit
