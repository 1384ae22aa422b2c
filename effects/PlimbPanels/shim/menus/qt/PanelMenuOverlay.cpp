/*
 * Puts the panel's menus on screen as Qt widgets: an invisible QToolButton with a QMenu is laid
 * over the view for each button the model asks for. An update hands the model the panel and a host
 * bound to the view; the model gets its buttons from that host, and a chosen action goes back
 * through the function passed along with the menu. View and buttons are held by QPointer, so Qt
 * may destroy either of them first.
 */
#include "PanelMenuOverlay.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QToolButton>
#include <cmath>

#include "QelNanoVGView.h"

namespace ostrel::app::panels {

namespace {

class ToolButton final : public PanelMenuButton {
public:
    ToolButton(QelNanoVGView* view, const std::string& label, bool singleSelection)
        : button_(new QToolButton(view)), singleSelection_(singleSelection) {
        button_->setObjectName(QStringLiteral("PanelMenuButton"));
        button_->setAccessibleName(QString::fromStdString(label));
        button_->setPopupMode(QToolButton::InstantPopup);
        button_->setAutoRaise(true);
        button_->setFocusPolicy(Qt::NoFocus);
        // Invisible: the panel draws the control; the button only takes the press.
        button_->setStyleSheet(QStringLiteral(
            "QToolButton { background: transparent; border: none; }"
            "QToolButton::menu-indicator { image: none; width: 0px; }"));
        button_->show();
        button_->raise();
    }
    ~ToolButton() override {
        // Later, not now: the button may be inside its own menu's event loop (a frame drawn
        // while the menu is open).
        if (button_) {
            // Hidden at once so it takes no more presses; the deletion waits until control is back
            // in the event loop.
            button_->hide();
            button_->deleteLater();
        }
    }

    void setFrame(const PanelMenuFrame& f) override {
        if (!button_) return;
        // Edges are rounded outward so the whole-pixel button covers all of the frame: x 10.4 with
        // w 20.3 gives left 10 and right 31 (30.7 rounded up), so 21 wide.
        const int left = int(std::floor(f.x)), top = int(std::floor(f.y));
        const int right = int(std::ceil(f.x + f.w)), bottom = int(std::ceil(f.y + f.h));
        button_->setGeometry(left, top, right - left, bottom - top);
    }

    void setAccessibilityValue(const std::optional<std::string>& value) override {
        if (!button_) return;
        // Qt's widgets have no value for a button; the description is where readers find it.
        const QString text = value ? QString::fromStdString(*value) : QString();
        button_->setAccessibleDescription(text);
        button_->setProperty("accessibilityValue", value ? QVariant(text) : QVariant());
    }

    void setMenu(const std::vector<PanelMenuEntry>& entries,
                 std::function<void(int32_t)> choose) override {
        if (!button_) return;
        auto* menu = new QMenu(button_);
        QActionGroup* group = singleSelection_ ? new QActionGroup(menu) : nullptr;
        if (group) group->setExclusive(true);
        for (const PanelMenuEntry& e : entries) {
            QAction* action = menu->addAction(QString::fromStdString(e.text));
            action->setCheckable(true);
            if (group) group->addAction(action);
            action->setChecked(e.checked);
            // The entry's own index, which differs from its place in the menu once items were left
            // out.
            const int32_t index = e.index;
            QObject::connect(action, &QAction::triggered, menu, [choose, index] { choose(index); });
        }
        // The old menu may be the one whose action led to this call, so it is replaced now and
        // deleted later.
        QMenu* old = button_->menu();
        button_->setMenu(menu);
        if (old) old->deleteLater();
    }

private:
    // The view is the parent and deletes the button with itself; this then reads null and the
    // methods above do nothing.
    QPointer<QToolButton> button_;
    bool singleSelection_ = false;
};

}  // namespace

class PanelMenuOverlay::Host final : public PanelMenuHost {
public:
    QPointer<QelNanoVGView> view;
    PanelMenuStyle style;

    std::unique_ptr<PanelMenuButton> makeButton(const std::string& key) override {
        if (!view) return nullptr;
        return std::make_unique<ToolButton>(view.data(), style.label ? style.label(key) : key,
                                            style.singleSelection);
    }
    void setNeedsFrame() override {
        if (view) view->setNeedsFrame();
    }
};

PanelMenuOverlay::PanelMenuOverlay(PanelMenuCalls calls, PanelMenuStyle style)
    : host_(std::make_unique<Host>()), model_(calls) {
    host_->style = std::move(style);
}

PanelMenuOverlay::~PanelMenuOverlay() { model_.clear(); }

void PanelMenuOverlay::clear() { model_.clear(); }

void PanelMenuOverlay::update(KMPanel* panel, QelNanoVGView* view, float originX, float originY) {
    if (host_->view.data() != view) {
        // The old buttons are children of the old view, so they go before host_ points at the new
        // one.
        model_.clear();
        host_->view = view;
    }
    if (!view) return;
    model_.update(panel, *host_, originX, originY);
}

}  // namespace ostrel::app::panels
