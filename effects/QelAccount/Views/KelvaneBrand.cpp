/*
 * Works out the application's name and icon, and draws both in a coloured band over an animated or
 * a static backdrop. The name comes from a dictionary the program may state, and the icon from
 * that dictionary and the asset images. The band is a widget that renders off screen: a timer or a
 * changed key makes drawFrame() compose the next frame from kept layers, compare it with the last
 * one and swap the two, and painting only copies the result. The chosen variant lives in the
 * account's user defaults, not in the widget, so a long press stores it and then tells every live
 * header to read it again. State the dictionary before the first header or icon is used, because
 * both lookups are kept.
 */
#include "KelvaneBrand.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "KelvaneAccount.h"
#include "UserDefaults.h"

namespace ostrel::account {

// ---- Bundle

namespace {

// Held inside a function so that it exists before its first use, whatever the order of static
// initialisation. The optional tells "nothing stated yet" from a stated but empty dictionary.
std::optional<nlohmann::json>& statedInfo() {
    static std::optional<nlohmann::json> info;
    return info;
}

// Missing key, value of another type and non-object `info` all come back as an empty string, so
// callers need one test only.
std::string nonEmptyText(const nlohmann::json& info, const char* key) {
    if (!info.is_object()) return {};
    auto it = info.find(key);
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

nlohmann::json KelvaneBundle::mainInfo() {
    // A stated dictionary replaces the Qt names entirely; the two are not merged. If it lacks both
    // name keys, the header falls through to its fixed name.
    if (statedInfo()) return *statedInfo();
    nlohmann::json info = nlohmann::json::object();
    const QString name = QCoreApplication::applicationName();
    if (!name.isEmpty()) info["CFBundleName"] = name.toStdString();
    // Qt answers the application's name when no display name was given.
    const QString display = QGuiApplication::applicationDisplayName();
    // Qt's substitute is left out, so the display name key is present only when it says something
    // different from the name.
    if (!display.isEmpty() && display != name) info["CFBundleDisplayName"] = display.toStdString();
    return info;
}

// Affects later calls of mainInfo() only: headers already built keep their name, and an icon
// already looked up stays.
void KelvaneBundle::setMainInfo(nlohmann::json info) { statedInfo() = std::move(info); }

QImage KelvaneBundle::image(const QString& name) {
    // The name must be that of a file directly under the search path. "a/b" or ".x" gives a null
    // image, which the icon lookup treats as not found and moves on.
    if (name.isEmpty() || name.startsWith('.') || name.contains('/') || name.contains('\\')) return {};
    return QImage("assets:" + name + ".png");
}

// An empty display name counts as absent: {"CFBundleDisplayName": "", "CFBundleName": "Foo"} gives
// "Foo".
std::string KelvaneHeader::appName(const nlohmann::json& info) {
    if (auto v = nonEmptyText(info, "CFBundleDisplayName"); !v.empty()) return v;
    if (auto v = nonEmptyText(info, "CFBundleName"); !v.empty()) return v;
    return "Ostrel Music";
}

std::string KelvaneHeader::appName() { return appName(KelvaneBundle::mainInfo()); }

// ---- Mark and icon

QColor KelvaneMark::base() { return rgbColor(0x4B3FC4); }
QColor KelvaneMark::gold() { return rgbColor(0xF2C46D); }

void KelvaneMark::draw(Canvas& canvas) const {
    // Grid units to points: at size 72, u is 1.125 and the corner radius 15 becomes 16.875. The
    // dot (26 + 12 / 2) and the bar (26.5 + 11 / 2) are both centred on x = 32.
    const double u = size / 64;
    canvas.fill(CanvasShape::rounded({0, 0, size, size}, 15 * u), base());
    canvas.fill(CanvasShape::ellipse({26 * u, 11 * u, 12 * u, 12 * u}), gold());
    canvas.fill(CanvasShape::rounded({26.5 * u, 27 * u, 11 * u, 25 * u}, 5.5 * u), Qt::white);
}

std::optional<QImage> KelvaneAppIcon::lookUp(const nlohmann::json& info,
                                             const std::function<QImage(const QString&)>& named) {
    // Turns a null image into nullopt, so that each candidate below either returns or falls
    // through to the next.
    auto load = [&](const std::string& name) -> std::optional<QImage> {
        QImage image = named(QString::fromStdString(name));
        if (image.isNull()) return std::nullopt;
        return image;
    };
    // With a non-object `info` this is the end iterator, so the nested lookups are skipped and
    // only "AppIcon" is tried.
    const auto icons = info.is_object() ? info.find("CFBundleIcons") : info.end();
    if (icons != info.end() && icons->is_object()) {
        const auto primary = icons->find("CFBundlePrimaryIcon");
        if (primary != icons->end() && primary->is_object()) {
            const auto files = primary->find("CFBundleIconFiles");
            // One entry that is not a string discards the whole list. An empty list passes all_of,
            // which is why emptiness is tested separately before back().
            const bool allTexts = files != primary->end() && files->is_array() &&
                                  std::all_of(files->begin(), files->end(), [](const auto& e) { return e.is_string(); });
            if (allTexts && !files->empty())
                if (auto image = load(files->back().template get<std::string>())) return image;
            const auto name = primary->find("CFBundleIconName");
            if (name != primary->end() && name->is_string())
                if (auto image = load(name->template get<std::string>())) return image;
        }
    }
    return load("AppIcon");
}

const std::optional<QImage>& KelvaneAppIcon::uiImage() {
    // A miss is kept as well: if the asset search path is set only after the first call, the mark
    // goes on being drawn until the process ends.
    static const std::optional<QImage> image = lookUp(KelvaneBundle::mainInfo(), KelvaneBundle::image);
    return image;
}

void KelvaneAppIcon::draw(Canvas& canvas, const std::optional<QImage>& icon) const {
    canvas.save();
    // The clip also rounds the fallback mark, whose own corners (15/64 of its size, about 0.234)
    // are slightly rounder than the clip's 0.225.
    canvas.clip(CanvasShape::rounded({0, 0, size, size}, kCornerFraction * size));
    if (icon)
        canvas.drawImage({0, 0, size, size}, *icon);
    else
        KelvaneMark{size}.draw(canvas);
    canvas.restore();
}

// ---- Backdrops

QImage KelvaneGlyphBackdrop::tinted(const QImage& icon, const QColor& accent) {
    // Unpremultiplied on purpose: with premultiplied pixels the luminance would already be scaled
    // by alpha, and half-transparent edges would come out too dark.
    QImage out = icon.convertToFormat(QImage::Format_ARGB32);
    const double ar = accent.redF(), ag = accent.greenF(), ab = accent.blueF();
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            // Rec. 709 luminance: what full desaturation leaves of a colour.
            const double l = 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
            // The three weights add up to 1, so white becomes exactly the accent and black stays
            // black. Pure red has luminance 54.2, which an accent channel of 0.5 turns into 27.
            line[x] = qRgba(int(std::lround(l * ar)), int(std::lround(l * ag)), int(std::lround(l * ab)), qAlpha(p));
        }
    }
    return out;
}

void KelvaneGlyphBackdrop::draw(Canvas& canvas, QSizeF size, const std::optional<QImage>& icon) const {
    const double W = size.width(), side = 1.6 * size.height();
    if (side <= 0) return;
    // The tinted icon is kept while the icon and the accent stay the same (the header repaints
    // on every change of its size or state).
    static qint64 cachedKey = -1;
    static QRgb cachedAccent = 0;
    static QImage cached;
    // cacheKey() changes when the image's content does, so a replaced icon is tinted anew. There
    // is one slot for the process: headers with different accents drawn in turn tint again each
    // time.
    if (icon && (icon->cacheKey() != cachedKey || accent.rgba() != cachedAccent)) {
        cached = tinted(*icon, accent);
        cachedKey = icon->cacheKey();
        cachedAccent = accent.rgba();
    }
    for (int i = 0; i < 3; ++i) {
        // For a band 120 high the side is 192, and the left edges lie 182.4, 263.04 and 343.68
        // points in from the right edge, with tops at -34.56, -11.52 and 11.52. The squares
        // overhang the band, so the caller has to clip.
        const QRectF frame(W - side * (0.95 + 0.42 * i), side * (0.12 * i - 0.18), side, side);
        // Saved for each copy because opacity multiplies and clips intersect: without the restore,
        // the second copy would be fainter than its table value and cut to the first one's frame.
        canvas.save();
        canvas.setOpacity(kOpacities[i]);
        if (icon) {
            canvas.clip(CanvasShape::rounded(frame, 40));
            canvas.drawImage(frame, cached);
        } else {
            canvas.fill(CanvasShape::rounded(frame, 40), accent);
        }
        canvas.restore();
    }
}

void KelvaneSignatureBackdrop::draw(Canvas& canvas, QSizeF size, double timeValue) const {
    // The reduction keeps the time small enough for fine steps in the drawing; a still picture
    // ignores `timeValue` altogether.
    const double t = animated ? std::fmod(timeValue, 10000.0) : 0.0;
    KelvaneSignature::draw(style.slug, canvas, size, t, style.accent, style.second);
}

// ---- Header

namespace {

constexpr double kIconSize = 72, kSpacing = 16, kLeading = 24, kTrailing = 56, kVertical = 24;
constexpr double kNamePoints = 21, kNameMinScale = 0.6;
constexpr int kNameLines = 2;

// Every header on screen, so that a variant switched in one shows in all at once.
std::vector<KelvaneAppHeader*>& liveHeaders() {
    // Holds plain pointers without ownership. The constructor adds and the destructor removes, so
    // each entry is a living widget.
    static std::vector<KelvaneAppHeader*> headers;
    return headers;
}

}  // namespace

KelvaneAppHeader::KelvaneAppHeader(KelvaneAccount& account, QWidget* parent)
    : QWidget(parent), account_(account), clock_(systemTimeValue), name_(QString::fromStdString(KelvaneHeader::appName())) {
    liveHeaders().push_back(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The name is painted rather than held in a label, so accessibility tools have to be given it
    // separately.
    setAccessibleName(name_);
    // The band paints every pixel of itself, opaque: nothing behind it is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    frameTimer_.setInterval(kFrameIntervalMs);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { animationStep(); });
    pressTimer_.setSingleShot(true);
    connect(&pressTimer_, &QTimer::timeout, this, [this] { longPressTick(); });
}

// Without this, the next variant switch would call into a destroyed widget.
KelvaneAppHeader::~KelvaneAppHeader() { std::erase(liveHeaders(), this); }

double KelvaneAppHeader::systemTimeValue() {
    // 978307200 s from the Unix epoch to 2001-01-01 00:00:00 UTC.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
}

// Read from the defaults on each call rather than cached, which is what lets other headers pick up
// a switch. Unknown stored text is returned as it is and acts like "A".
std::string KelvaneAppHeader::variant() const { return account_.defaults().stringForKey(kVariantKey).value_or("A"); }

// The flag is part of the frame key, so the repaint asked for here draws a new frame, at time 0
// when motion is reduced.
void KelvaneAppHeader::setReduceMotion(bool reduce) {
    reduceMotion_ = reduce;
    updateAnimation();
    update();
}

// Call after a change to any of the three conditions. A running timer is left alone, since
// starting it again would restart its interval and delay the next frame.
void KelvaneAppHeader::updateAnimation() {
    const bool wanted = variant() != "B" && !reduceMotion_ && isVisible();
    if (wanted && !frameTimer_.isActive())
        frameTimer_.start();
    else if (!wanted)
        frameTimer_.stop();
}

KelvaneAppHeader::Layout KelvaneAppHeader::layoutFor(QSizeF size) const {
    Layout l;
    const double textX = kLeading + kIconSize + kSpacing;
    // At width 540 the text starts at 112 and gets 540 - 112 - 56 = 372 points. A band narrower
    // than the margins gives 0, not a negative width.
    const double textWidth = std::max(0.0, size.width() - textX - kTrailing);
    l.name = fitText(name_, Font::avenir(QelFontWeight::semibold, kNamePoints), textWidth, kNameLines, kNameMinScale);
    const double midY = size.height() / 2;
    l.icon = QRectF(kLeading, midY - kIconSize / 2, kIconSize, kIconSize);
    l.text = QRectF(textX, midY - l.name.height() / 2, textWidth, l.name.height());
    return l;
}

double KelvaneAppHeader::bandHeight(double width) const {
    // The height passed is irrelevant: the name is fitted by width alone, and only its height is
    // used here.
    const Layout l = layoutFor({width, 0});
    return 2 * kVertical + std::max(kIconSize, l.name.height());
}

QSize KelvaneAppHeader::sizeHint() const {
    // Offers at least 540 even before the widget has been given a size. A name no taller than the
    // icon makes the height 24 + 72 + 24 = 120.
    const int width = std::max(this->width(), 540);
    return {width, heightForWidth(width)};
}

QSize KelvaneAppHeader::minimumSizeHint() const {
    const int width = int(kLeading + kIconSize + kSpacing + kTrailing);
    return {width, heightForWidth(width)};
}

// Rounded up so that a fractional text height is not cut off.
int KelvaneAppHeader::heightForWidth(int width) const { return int(std::ceil(bandHeight(width))); }

// Draws the layers afresh without the kept images. drawFrame() composes the same layers from its
// caches, so a change to their order or content must be made in both places.
void KelvaneAppHeader::draw(Canvas& canvas, QSizeF size) const {
    canvas.save();
    canvas.clip(CanvasShape::rectangle(QRectF(QPointF(0, 0), size)));
    drawBackdrop(canvas, size);
    drawOverlay(canvas, size);
    canvas.restore();
}

void KelvaneAppHeader::drawBackdrop(Canvas& canvas, QSizeF size) const {
    canvas.fill(CanvasShape::rectangle(QRectF(QPointF(0, 0), size)),
                KelvaneSignature::style(account_.app).background);
    drawPicture(canvas, size);
}

// Leaves out the background so that drawFrame() can lay its own plain fill first.
void KelvaneAppHeader::drawPicture(Canvas& canvas, QSizeF size) const {
    const KelvaneSignature style = KelvaneSignature::style(account_.app);
    if (variant() == "B")
        KelvaneGlyphBackdrop{style.accent}.draw(canvas, size);
    else
        KelvaneSignatureBackdrop{style, !reduceMotion_}.draw(canvas, size, clock_());
}

void KelvaneAppHeader::drawOverlay(Canvas& canvas, QSizeF size) const {
    const KelvaneSignature style = KelvaneSignature::style(account_.app);
    const QRectF band(QPointF(0, 0), size);
    // Fades the picture out behind the icon and name: 85 % background at the left edge, none at
    // the right.
    canvas.fillGradient(CanvasShape::rectangle(band), band.topLeft(),
                        withOpacity(style.background, 0.85), band.topRight(),
                        withOpacity(style.background, 0));

    // Nothing here may depend on the time: drawFrame() keeps this layer from one animation frame
    // to the next.
    const Layout l = layoutFor(size);
    canvas.save();
    canvas.translate(l.icon.x(), l.icon.y());
    KelvaneAppIcon{kIconSize}.draw(canvas);
    canvas.restore();
    for (int i = 0; i < l.name.lines.size(); ++i)
        canvas.drawText(QRectF(l.text.x(), l.text.y() + i * l.name.lineHeight, l.text.width(),
                               l.name.lineHeight),
                        Qt::AlignLeft | Qt::AlignVCenter, l.name.lines[i], l.name.font, Qt::white);
}

KelvaneAppHeader::FrameKey KelvaneAppHeader::frameKey() const {
    const qreal dpr = devicePixelRatioF();
    // Sizes in device pixels: 540 × 120 points at ratio 1.5 are 810 × 180.
    return {(QSizeF(size()) * dpr).toSize(), dpr, account_.app, variant(), reduceMotion_};
}

QRect KelvaneAppHeader::drawFrame() {
    const FrameKey key = frameKey();
    // An empty widget leaves the kept frame and its key untouched.
    if (key.pixels.isEmpty()) return {};
    const QRgb background = KelvaneSignature::style(account_.app).background.rgba();
    // The overlay again only when the size, the pixel ratio or the colours changed.
    if (overlay_.size() != key.pixels || overlay_.devicePixelRatio() != key.ratio ||
        overlayBackground_ != background) {
        // Neither the name nor the icon is in the test above, because the name is set at
        // construction and the icon is looked up once per process.
        overlay_ = QImage(key.pixels, QImage::Format_ARGB32_Premultiplied);
        overlay_.setDevicePixelRatio(key.ratio);
        overlay_.fill(Qt::transparent);
        QPainter p(&overlay_);
        KelvanePainterCanvas overlayCanvas(p);
        drawOverlay(overlayCanvas, size());
        overlayBackground_ = background;
    }
    // After a resize only this buffer is replaced; the other one comes round through the swap and
    // is replaced by the next frame.
    if (spare_.size() != key.pixels) spare_ = QImage(key.pixels, QImage::Format_RGB32);
    // Set on every frame, since a buffer of the right pixel size may have been used at another
    // ratio.
    spare_.setDevicePixelRatio(key.ratio);
    // The background by a plain fill (the painter would share a fill this wide out over threads),
    // then the picture, then the kept overlay.
    spare_.fill(background);
    {
        QPainter p(&spare_);
        KelvanePainterCanvas canvas(p);
        canvas.save();
        canvas.clip(CanvasShape::rectangle(QRectF(rect())));
        const KelvaneSignature style = KelvaneSignature::style(account_.app);
        // The same reduction as in KelvaneSignatureBackdrop::draw(), which the still and moving
        // layers bypass.
        const double t = reduceMotion_ ? 0.0 : std::fmod(clock_(), 10000.0);
        // No value means the picture has no separate still layer to show, or the variant is "B";
        // the whole picture is then drawn afresh.
        const std::optional<QRect> shown =
            key.variant != "B" ? KelvaneSignature::stillShown(style.slug, size(), t, key.ratio)
                               : std::nullopt;
        if (shown) {
            // The picture's still part from its kept layer, as far as this frame shows it.
            if (still_.size() != key.pixels || still_.devicePixelRatio() != key.ratio ||
                stillSlug_ != style.slug) {
                still_ = QImage(key.pixels, QImage::Format_ARGB32_Premultiplied);
                still_.setDevicePixelRatio(key.ratio);
                still_.fill(Qt::transparent);
                QPainter sp(&still_);
                KelvanePainterCanvas stillCanvas(sp);
                KelvaneSignature::drawStill(style.slug, stillCanvas, size(), style.accent,
                                            style.second);
                stillSlug_ = style.slug;
            }
            // `shown` is in device pixels and the painter works in points, hence the division: x =
            // 100 at ratio 2 clips at 50. The clip must be gone again before the moving part is
            // drawn.
            p.save();
            p.setClipRect(QRectF(shown->x() / key.ratio, shown->y() / key.ratio,
                                 shown->width() / key.ratio, shown->height() / key.ratio),
                          Qt::IntersectClip);
            p.drawImage(QPointF(0, 0), still_);
            p.restore();
            KelvaneSignature::drawMoving(style.slug, canvas, size(), t, style.accent, style.second);
        } else {
            drawPicture(canvas, size());
        }
        canvas.restore();
        p.drawImage(QPointF(0, 0), overlay_);
    }
    ++framesDrawn_;

    QRect changed;
    // Pixels are comparable only between frames of one key; otherwise the whole band counts as
    // changed.
    if (frameKey_ == key && frame_.size() == spare_.size()) {
        // The bounding box of the pixels that differ, in device pixels.
        const int width = spare_.width(), height = spare_.height();
        int top = -1, bottom = -1, left = width, right = -1;
        for (int y = 0; y < height; ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(spare_.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(frame_.constScanLine(y));
            // Equal rows are skipped cheaply. In a row that differs, both scans below need no
            // bounds check, because a differing pixel is certain to stop them.
            if (std::memcmp(a, b, size_t(width) * sizeof(QRgb)) == 0) continue;
            int x0 = 0;
            while (a[x0] == b[x0]) ++x0;
            int x1 = width - 1;
            while (a[x1] == b[x1]) --x1;
            if (top < 0) top = y;
            bottom = y;
            left = std::min(left, x0);
            right = std::max(right, x1);
        }
        // Rounded outwards to whole points: device columns 11 to 13 at ratio 2 span 5.5 to 7 and
        // repaint 5 to 7. Identical frames leave `changed` empty, and no repaint is asked for.
        if (top >= 0)
            changed = QRectF(left / key.ratio, top / key.ratio, (right + 1 - left) / key.ratio,
                             (bottom + 1 - top) / key.ratio)
                          .toAlignedRect()
                          .intersected(rect());
    } else {
        changed = rect();
    }
    // The old frame becomes the next target, so a steady animation allocates no new band buffers.
    std::swap(frame_, spare_);
    frameKey_ = key;
    return changed;
}

void KelvaneAppHeader::animationStep() {
    if (!isVisible()) return;
    const QRect changed = drawFrame();
    // The paint that follows finds a matching key and merely copies the frame.
    if (!changed.isEmpty()) update(changed);
}

void KelvaneAppHeader::paintEvent(QPaintEvent*) {
    // A paint copies the kept frame; only a new size, pixel ratio, colour, variant or motion
    // setting draws the band first (the animation's steps draw it on their timer).
    if (frameKey_ != frameKey()) drawFrame();
    // Still null when the widget has had no drawable size so far.
    if (frame_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), frame_);
}

void KelvaneAppHeader::showEvent(QShowEvent*) { updateAnimation(); }
void KelvaneAppHeader::hideEvent(QHideEvent*) {
    // Otherwise a press under way could switch the variant while the band is hidden.
    cancelPress();
    frameTimer_.stop();
}

void KelvaneAppHeader::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressing_ = true;
    pressStart_ = clock_();
    pressPosition_ = event->position();
    pressTimer_.start(int(kLongPressSeconds * 1000));
}

void KelvaneAppHeader::mouseMoveEvent(QMouseEvent* event) {
    if (!pressing_) return;
    const QPointF d = event->position() - pressPosition_;
    // Straight-line distance from where the press began: (6, 8) is exactly 10 and still counts,
    // (6, 9) cancels. Moving back does not revive the press.
    if (std::hypot(d.x(), d.y()) > kLongPressTravel) cancelPress();
}

void KelvaneAppHeader::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // The timer may be late; the press counts by how long it lasted.
    if (pressing_ && clock_() - pressStart_ >= kLongPressSeconds) toggleVariant();
    cancelPress();
}

void KelvaneAppHeader::longPressTick() {
    if (!pressing_) return;
    // The timer may also fire early by this clock: with 0.25 s still to go it is started again for
    // 250 ms. The minimum of 1 ms avoids a zero-length wait.
    const double left = kLongPressSeconds - (clock_() - pressStart_);
    if (left > 0) {
        pressTimer_.start(std::max(1, int(std::ceil(left * 1000))));
        return;
    }
    // Cleared before the switch, so that the release event finds no press to count.
    pressing_ = false;
    toggleVariant();
}

void KelvaneAppHeader::cancelPress() {
    pressing_ = false;
    pressTimer_.stop();
}

void KelvaneAppHeader::toggleVariant() {
    // Stored before anyone is told, because variantChanged() carries no value and each header
    // reads the defaults itself.
    account_.defaults().setString(kVariantKey, variant() == "B" ? "A" : "B");
    for (KelvaneAppHeader* h : liveHeaders()) h->variantChanged();
}

void KelvaneAppHeader::variantChanged() {
    // Starts the timer for the signature and stops it for "B", whose picture does not move; the
    // repaint then draws a frame under the new key.
    updateAnimation();
    update();
}

}  // namespace ostrel::account
