#pragma once
// The common frame of the account sheets: the privacy link at their foot, the round close
// button over the header (also the Escape key), a container that scrolls its content only when
// it does not fit, the sheet's fitted height, and a reader of the window a view lives in (the
// web sign-in's anchor). Main thread only.
#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "KelvaneCanvas.h"

class QDialog;
class QShortcut;

namespace ostrel::account {

// The open-URL action of the views: a web address opens in the system browser.
using KelvaneOpenURL = std::function<void(const QUrl&)>;
void openInBrowser(const QUrl& url);

// "Privacy Policy": a plain text button (the brand face, 11 points, the secondary colour) as wide
// as its column, 4 points below what stands above it; a click opens `url`.
class KelvanePrivacyLink final : public QAbstractButton {
public:
    explicit KelvanePrivacyLink(QUrl url, KelvaneOpenURL openURL = openInBrowser, QWidget* parent = nullptr);
    const QUrl& url() const { return url_; }
    void draw(Canvas& canvas, QSizeF size) const;
    QSize sizeHint() const override;
    // Where a click counts: the title, not the empty width around it nor the inset above it.
    QRectF titleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QUrl url_;
    KelvaneOpenURL openURL_;
};

// A white disc with a dark cross and a soft shadow in a 44-point square (all of it pressable),
// 6 points of inset all round; a click or the Escape key anywhere in its window runs `action`,
// whatever the window itself does with Escape. Accessibility label "Close".
class KelvaneCloseButton final : public QAbstractButton {
public:
    static constexpr double kFrame = 44, kInset = 6, kSymbolPoints = 26;
    explicit KelvaneCloseButton(std::function<void()> action, QWidget* parent = nullptr);
    void draw(Canvas& canvas, QSizeF size) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The 44-point frame; the inset around it is outside the button.
    bool hitButton(const QPoint& pos) const override;

private:
    std::function<void()> action_;
    QShortcut* escape_;
};

// Shows its content as it is when it fits the offered height, and in a vertical scroll view
// with visible scroll bars when it does not. The content is always exactly as wide as the view
// and as tall as it needs at that width, at the top: the scroll range is what does not fit,
// never blank space below the content.
class KelvaneFittingScroll final : public QScrollArea {
public:
    explicit KelvaneFittingScroll(QWidget* content, QWidget* parent = nullptr);
    // True when the content is taller than the height offered (it scrolls).
    bool scrolls() const;
    // The content's height at `width`: a sheet fitted to it shows it whole where the screen allows.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int contentHeight(int width) const;
    void fit();
};

// The account sheet's size: the form-sheet width and a height fitted to its content (within
// the screen), kept fitted as the content's layout changes.
struct FittedSheet {
    static constexpr int kFormWidth = 540;
    static void apply(QDialog& sheet);
    // The height that fits `sheet`'s content at the form width.
    static int fittedHeight(const QDialog& sheet);
};

// Reports the window its widget lives in: at each move to another window, and nothing (null)
// when it leaves its window, on the next turn of the event loop, never during the change that
// caused it. Place it, invisible, anywhere in the view that needs its window.
class WindowReader final : public QWidget {
public:
    explicit WindowReader(std::function<void(QWidget*)> onWindow, QWidget* parent = nullptr);
    // The window now (null when the reader is not inside one).
    QWidget* currentWindow() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moved();
    std::function<void(QWidget*)> onWindow_;
    std::vector<QPointer<QWidget>> watched_;
    QPointer<QWidget> reported_;
    bool reportedOnce_ = false;
};

}  // namespace ostrel::account
