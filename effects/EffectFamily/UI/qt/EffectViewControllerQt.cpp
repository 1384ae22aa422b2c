/*
 * Builds the widget tree on the first view() call and connects it to the scene. view() creates the
 * root, the base class's viewDidLoad() calls back into loadView(), and the scene receives a Chrome
 * that places the menus and the preset button. The scene owns the Chrome while chrome_ only
 * borrows it, and the widgets are held through QPointers because Qt parents may delete them first.
 */
#include "EffectViewControllerQt.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

#include "PanelMenuOverlay.h"
#include "PresetMenuButton.h"
#include "QelNanoVGView.h"
#include "QelNanoTraitObserver.h"

namespace ostrel::effects {

namespace {

using TraitObserver = QelNanoTraitObserver;

}  // namespace

// The scene's chrome: the kit's menu overlay and the bare preset button over the vector view.
class EffectViewControllerQt::Chrome final : public EffectSceneChrome {
public:
    explicit Chrome(QelNanoVGView* view) : view_(view) {}
    void updateMenus(KMPanel* panel, float x, float y) override {
        menus_.update(panel, view_.data(), x, y);
    }
    void clearMenus() override { menus_.clear(); }
    bool hasPresetButton() const override { return !button.isNull(); }
    void placePresetButton(const QelRect& f) override {
        // Each value is rounded on its own, halves away from zero: x 10.4, y 5.5, width 99.6,
        // height 24.2 become 10, 6, 100, 24.
        const QRect r(int(std::lround(f.x)), int(std::lround(f.y)), int(std::lround(f.width)),
                      int(std::lround(f.height)));
        if (button && button->geometry() != r) button->setGeometry(r);
    }
    QPointer<app::panels::PresetMenuButton> button;

private:
    QPointer<QelNanoVGView> view_;
    app::panels::PanelMenuOverlay menus_;
};

EffectViewControllerQt::~EffectViewControllerQt() {
    // The order matters: the loop is stopped while its view still exists, then the scene lets go
    // of the chrome, then the root takes its child widgets with it. If the host already deleted
    // the root, root_ is null and the delete does nothing.
    releaseView();
    scene()->setChrome(nullptr);
    delete root_.data();
}

QWidget* EffectViewControllerQt::view() {
    if (!root_) {
        // root_ must be set before viewDidLoad(), because loadView() builds inside it.
        root_ = new QWidget;
        viewDidLoad();
    }
    return root_;
}

QelNanoVGView* EffectViewControllerQt::nanoView() const {
    // The cast holds because loadView() stores nothing but a QelNanoVGView in nano_.
    return static_cast<QelNanoVGView*>(nano_.data());
}

QWidget* EffectViewControllerQt::presetButton() const {
    return chrome_ ? chrome_->button.data() : nullptr;
}

QelNanoFrameLoop* EffectViewControllerQt::loadView() {
    QWidget* root = root_;
    float top[3], bottom[3];
    KMPanelBackgroundColors(top, bottom);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(bottom[0], bottom[1], bottom[2], 1));
    root->setPalette(palette);
    root->setAutoFillBackground(true);  // opaque
    auto* nano = new QelNanoVGView(root);
    nano_ = nano;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(nano);
    new TraitObserver(root, nano);
    auto chrome = std::make_unique<Chrome>(nano);
    // The raw pointer is taken before the move, which leaves the unique_ptr empty.
    chrome_ = chrome.get();
    scene()->setChrome(std::move(chrome));
    return &nano->loop();
}

bool EffectViewControllerQt::makePresetButton(const std::shared_ptr<au::AUAudioUnit>& unit) {
    if (!root_ || !chrome_) return false;
    auto* button = new app::panels::PresetMenuButton(unit, true, nano_ ? nano_.data() : root_.data());
    // The callback holds a QPointer, so it yields null rather than a dangling widget once the root
    // is gone.
    QPointer<QWidget> presenter = root_;
    button->presenter = [presenter]() -> QWidget* { return presenter.data(); };
    // Qt keeps a child hidden when it is added to an already visible parent, so it needs its own
    // show().
    button->show();
    chrome_->button = button;
    return true;
}

bool EffectViewControllerQt::viewInWindow() const {
    // An unparented root is its own window(), so visibility decides.
    return root_ && root_->window() && root_->window()->isVisible();
}

}  // namespace ostrel::effects
