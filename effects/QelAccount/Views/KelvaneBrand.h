#pragma once
// The brand layer of the account sheets: the application's name and icon, the vector brand
// mark, and the coloured header band with its two backdrops (the animated signature, variant
// "A", or three faded icon copies, variant "B"; a long press on the band switches them).
//
// The marks and backdrops are plain values that draw onto a Canvas at its origin; the header is
// a widget. Main thread only.
#include <QImage>
#include <QSizeF>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "KelvaneCanvas.h"
#include "KelvaneFonts.h"
#include "KelvaneSignature.h"

namespace ostrel::account {

class KelvaneAccount;

// The application's Info dictionary and its images. A program states its dictionary at start
// with setMainInfo(); until then it holds "CFBundleName" (the Qt application's name) and, when
// the program gave one, "CFBundleDisplayName" (its display name). Images are the application's
// asset catalogue: "<name>.png" on the Qt search path "assets" (QDir::addSearchPath), which a
// program points at its resources or a folder.
struct KelvaneBundle {
    static nlohmann::json mainInfo();
    static void setMainInfo(nlohmann::json info);
    // The named image, or a null image when there is none (or the name is not a plain name).
    static QImage image(const QString& name);
};

struct KelvaneHeader {
    // The name the header shows: "CFBundleDisplayName" when it is a non-empty text, else
    // "CFBundleName" the same way, else "Ostrel Music".
    static std::string appName();
    static std::string appName(const nlohmann::json& info);
};

// The brand mark: a violet rounded square with a gold dot over a white bar, designed on a
// 64 × 64 grid. Square, `size` points.
struct KelvaneMark {
    double size = 64;
    static QColor base();  // 0x4B3FC4
    static QColor gold();  // 0xF2C46D
    void draw(Canvas& canvas) const;
};

// The application's icon, clipped to a rounded square of radius 0.225 × size; the brand mark
// when the application has no icon.
struct KelvaneAppIcon {
    double size = 72;
    static constexpr double kCornerFraction = 0.225;

    // The icon image, looked up once per process (lookUp over the main dictionary).
    static const std::optional<QImage>& uiImage();
    // The lookup: the last name of CFBundleIcons.CFBundlePrimaryIcon.CFBundleIconFiles, else
    // its CFBundleIconName, else "AppIcon"; the first that `named` yields an image for.
    static std::optional<QImage> lookUp(const nlohmann::json& info, const std::function<QImage(const QString&)>& named);

    void draw(Canvas& canvas) const { draw(canvas, uiImage()); }
    void draw(Canvas& canvas, const std::optional<QImage>& icon) const;
};

// Variant "B": three faded copies of the icon (or accent squares without one), desaturated and
// tinted with `accent`, stepping in from the right edge of the band; side 1.6 × the band's height,
// corner radius 40 points whatever the side.
struct KelvaneGlyphBackdrop {
    QColor accent;
    static constexpr double kOpacities[3] = {0.22, 0.14, 0.08};

    void draw(Canvas& canvas, QSizeF size) const { draw(canvas, size, KelvaneAppIcon::uiImage()); }
    void draw(Canvas& canvas, QSizeF size, const std::optional<QImage>& icon) const;
    // The icon with its saturation taken out, multiplied by `accent`; alpha kept.
    static QImage tinted(const QImage& icon, const QColor& accent);
};

// Variant "A": the application's signature picture. Animated, a frame is drawn at the given time
// value (seconds since 2001-01-01 00:00:00 UTC) reduced modulo 10000; still, always at time 0.
struct KelvaneSignatureBackdrop {
    KelvaneSignature style;
    bool animated = true;
    void draw(Canvas& canvas, QSizeF size, double timeValue) const;
};

// The coloured band at the top of the sign-in and account sheets: the application's icon (72
// points) and name over the signature's background, the backdrop of the stored variant and a
// fade from the left. A long press (0.5 s, at most 10 points of travel) switches the variant
// stored under "KelvaneHeaderVariant" for every header at once.
class KelvaneAppHeader final : public QWidget {
public:
    static constexpr const char* kVariantKey = "KelvaneHeaderVariant";
    static constexpr double kLongPressSeconds = 0.5;
    static constexpr double kLongPressTravel = 10;  // points
    static constexpr int kFrameIntervalMs = 34;     // at most 30 frames a second

    // Reads `account.app` at every paint and keeps the variant in `account`'s user defaults.
    explicit KelvaneAppHeader(KelvaneAccount& account, QWidget* parent = nullptr);
    ~KelvaneAppHeader() override;

    // The system's reduce-motion setting, as the owner reads it: the signature stands still.
    void setReduceMotion(bool reduce);
    bool reduceMotion() const { return reduceMotion_; }
    // The stored variant ("A" when none is stored); anything but "B" shows the signature.
    std::string variant() const;
    // True while frames are being scheduled (variant "A", motion allowed, on screen).
    bool animationRunning() const { return frameTimer_.isActive(); }
    // Frames drawn into the kept picture of the band so far (each animation step, and every
    // change of size, pixel ratio, colours, variant or motion).
    int framesDrawn() const { return framesDrawn_; }

    // Seconds since 2001-01-01 00:00:00 UTC, for animation frames and the long press; the system
    // clock unless a test sets its own.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
    static double systemTimeValue();

    // Draws the band as it shows at `size`.
    void draw(Canvas& canvas, QSizeF size) const;
    // The band's height for a width: 24 + the taller of the icon and the name + 24.
    double bandHeight(double width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Layout {
        QRectF icon, text;
        FittedText name;
    };
    // What a kept frame of the band was drawn for; another value draws it again.
    struct FrameKey {
        QSize pixels;
        qreal ratio = 0;
        std::string slug, variant;
        bool still = false;
        bool operator==(const FrameKey&) const = default;
    };
    Layout layoutFor(QSizeF size) const;
    // The band in two layers: the background and the (animated) backdrop, and what lies over
    // them and stays the same from frame to frame (the fade, the icon, the name).
    void drawBackdrop(Canvas& canvas, QSizeF size) const;
    void drawPicture(Canvas& canvas, QSizeF size) const;  // the backdrop without the background
    void drawOverlay(Canvas& canvas, QSizeF size) const;
    FrameKey frameKey() const;
    // Draws the band at the clock's time into the kept frame and returns the rectangle (in
    // points) where it differs from the frame it replaces; the whole band when that frame was
    // drawn for another key.
    QRect drawFrame();
    void animationStep();
    void toggleVariant();
    void longPressTick();
    void cancelPress();
    void variantChanged();
    void updateAnimation();

    KelvaneAccount& account_;
    bool reduceMotion_ = false;
    std::function<double()> clock_;
    QTimer frameTimer_;
    QTimer pressTimer_;
    bool pressing_ = false;
    double pressStart_ = 0;
    QPointF pressPosition_;
    QString name_;
    // The overlay as painted for the last size, pixel ratio and colours: an animation frame
    // paints the backdrop and this picture, not the icon and text again.
    QImage overlay_;
    QRgb overlayBackground_ = 0;
    // The whole band as last drawn (opaque), and the buffer the next frame is drawn into. A paint
    // only copies from it; the animation's timer draws the next frame and repaints what changed.
    QImage frame_, spare_;
    // The signature's still layer, for a picture that has one, and the slug it was drawn for.
    QImage still_;
    std::string stillSlug_;
    std::optional<FrameKey> frameKey_;
    int framesDrawn_ = 0;
};

}  // namespace ostrel::account
