#pragma once
// The small building blocks of the sign-in sheet: the border of its text fields, the e-mail
// field's input hints, and three buttons (the accent row button and the Apple and Google
// provider buttons). None keeps state of its own: the caller says whether the button's
// operation runs (`busy`) and what a click does (`action`), and enables or disables it; a busy
// button does not disable itself.
//
// Buttons draw through Canvas (draw() paints what paintEvent shows) and follow the platform's
// plain style: no chrome of the system, dimmed while pressed or disabled. Main thread only.
#include <QAbstractButton>
#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "KelvaneCanvas.h"
#include "KelvaneFonts.h"

class QLineEdit;

namespace ostrel::account {

// An indeterminate progress indicator: eight spokes, the brightest stepping round once a second.
struct KelvaneSpinner {
    static constexpr double kSize = 20;  // points, the platform's default
    static QColor defaultColor();        // the platform's grey
    // `step` 0 ... 7 names the brightest spoke.
    static void draw(Canvas& canvas, QPointF centre, double size, const QColor& color, int step);
};

// A text field framed for the sheet: 10 points of inset left and right, at least 32 high, a
// rounded outline (radius 8, 1 point, the secondary colour at 40 %); nothing filled.
class FieldBorder final : public QWidget {
public:
    explicit FieldBorder(QWidget* field, QWidget* parent = nullptr);
    QWidget* field() const { return field_; }
    void draw(Canvas& canvas, QSizeF size) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* field_;
};

// An e-mail address field: e-mail characters, no automatic capitals. Autocorrection stays as
// it was; a field that must not correct switches it off itself.
struct EmailFieldTraits {
    static void apply(QLineEdit& field);
};

// What the three buttons share: the action, the busy state and its spinner, the plain style.
class KelvaneButton : public QAbstractButton {
public:
    std::function<void()> action;

    void setBusy(bool busy);
    bool busy() const { return busy_; }
    // The button as it shows at `size`, the plain style's dimming included.
    void draw(Canvas& canvas, QSizeF size) const;

protected:
    KelvaneButton(std::function<void()> action, bool busy, QWidget* parent);
    virtual void drawLabel(Canvas& canvas, QSizeF size) const = 0;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    int spinnerStep() const;

private:
    void updateSpinner();
    bool busy_ = false;
    QTimer spinnerTimer_;
    QElapsedTimer spinnerClock_;
};

// A title on the accent colour (radius 8), white, semibold 15, 12 points of inset, at least 32
// high, as wide as its title. While busy the title stays laid out but invisible under a
// spinner, so the button keeps its size.
class RowButton final : public KelvaneButton {
public:
    RowButton(QString title, bool busy, std::function<void()> onClick, QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void drawLabel(Canvas& canvas, QSizeF size) const override;

private:
    QString title_;
};

// The two web sign-in buttons: a leading mark (a spinner while busy) and the provider's text on
// one line, shrinking to 80 % and then cut with an ellipsis; as wide as offered, at least 32
// high, the whole rectangle pressable.
class ProviderButton : public KelvaneButton {
public:
    struct Look {
        QString text;
        QColor fill, foreground, spinner;
        std::optional<QColor> border;  // a 1-point outline
        double markWidth, markHeight;  // the leading mark's box, points
    };
    // Where the row's parts land at a width.
    struct Layout {
        QRectF mark, text;
        FittedText label;
    };
    Layout layoutFor(QSizeF size) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr double kTextPoints = 13, kMinScale = 0.8, kInset = 8, kSpacing = 6, kRadius = 6;

protected:
    ProviderButton(Look look, bool busy, std::function<void()> onClick, QWidget* parent);
    void drawLabel(Canvas& canvas, QSizeF size) const override;
    virtual void drawMark(Canvas& canvas, const QRectF& box) const = 0;

private:
    Look look_;
};

// "Continue with Apple": black, white text, the Apple logo.
class AppleSignInButton final : public ProviderButton {
public:
    explicit AppleSignInButton(bool busy, std::function<void()> onClick, QWidget* parent = nullptr);

protected:
    void drawMark(Canvas& canvas, const QRectF& box) const override;
};

// "Continue with Google": white with a grey outline, dark grey text, the four-colour G (16 points).
class GoogleSignInButton final : public ProviderButton {
public:
    static QColor textColor();  // 60, 64, 67
    static QColor border();     // 218, 220, 224
    explicit GoogleSignInButton(bool busy, std::function<void()> onClick, QWidget* parent = nullptr);

protected:
    void drawMark(Canvas& canvas, const QRectF& box) const override;
};

// The platform's secondary text colour (the palette's text at 60 %) and accent colour.
QColor secondaryColor(const QPalette& palette);
QColor accentColor(const QPalette& palette);

}  // namespace ostrel::account
