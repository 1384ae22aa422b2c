/*
 * Puts the drawn scene into a Qt widget tree and supplies the native pieces it asks for: pill
 * menus, the Escape key, a name dialog and the image export. The first call of view() builds the
 * tree, installs the scene's hooks and only then hands the scene to the vector view. From there
 * the appearance calls switch the frame loop on and off, while the scene calls back through the
 * hooks, which read its state and rebuild Qt objects from it. Closures that capture the controller
 * also carry a weak alive_ token and test it before touching a member.
 */
#include "AudioUnitSpectrumViewController.h"

#include <QEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>

#include "AmbritExport.h"
#include "AmbritScene.h"
#include "MainQueue.h"
#include "QelNanoEscapeView.h"
#include "QelNanoVGView.h"
#include "QelNanoTraitObserver.h"

namespace ostrel::ambrit {

namespace {

using TraitObserver = QelNanoTraitObserver;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The menu elements as Qt actions and submenus; an inline menu is a section of its parent.
void fill(QMenu* menu, const std::vector<AmbritMenuItem>& items) {
    // Inline menus recurse into the same QMenu, others into a new submenu. Action A followed by an
    // inline menu "Scale" holding B and C gives one flat menu: A, the section "Scale", B, C.
    for (const AmbritMenuItem& e : items) {
        if (e.kind == AmbritMenuItem::menu) {
            if (!e.inlineMenu) {
                fill(menu->addMenu(qs(e.title)), e.children);
                continue;
            }
            // An untitled section at the very top adds nothing, so a menu does not open with a
            // stray separator.
            if (!menu->isEmpty() || !e.title.empty()) {
                if (e.title.empty())
                    menu->addSeparator();
                else
                    menu->addSection(qs(e.title));
            }
            fill(menu, e.children);
            continue;
        }
        QAction* a = menu->addAction(qs(e.title));
        // An item is checkable just when it is checked, so the others stay plain actions that a
        // click cannot toggle.
        a->setCheckable(e.checked);
        a->setChecked(e.checked);
        a->setEnabled(!e.disabled);
        // The lambda owns a copy of perform, so the action works after the item tree it was built
        // from is replaced. With the menu as context object, the connection ends when the menu is
        // deleted.
        QObject::connect(a, &QAction::triggered, menu, [perform = e.perform] {
            if (perform) perform();
        });
    }
}

}  // namespace

// QPointer turns null when Qt deletes the widget, for instance along with its parent, so a null
// here means "not loaded" or "already gone".
struct AudioUnitSpectrumViewController::Views {
    QPointer<QWidget> view;
    QPointer<QelNanoVGView> nano;
    std::array<QPointer<QToolButton>, 5> pills;
    QPointer<QelNanoEscapeView> keyView;
};

AudioUnitSpectrumViewController::AudioUnitSpectrumViewController()
    : nano_scene_(std::make_shared<AmbritScene>()), views_(std::make_unique<Views>()) {}

AudioUnitSpectrumViewController::~AudioUnitSpectrumViewController() {
    // The loop stops while the view still exists. The hooks are cleared because scene() shares the
    // scene, which can outlive the controller, and because alive_ is still held during this body:
    // the token alone would not block a hook called while the view is being deleted.
    stop();
    nano_scene_->onPillButtonsChanged = nullptr;
    nano_scene_->onPanelOpenChanged = nullptr;
    nano_scene_->askPresetName = nullptr;
    nano_scene_->onExportImage = nullptr;
    delete views_->view.data();
}

bool AudioUnitSpectrumViewController::isViewLoaded() const { return !views_->view.isNull(); }

QelNanoVGView* AudioUnitSpectrumViewController::nanoView() const { return views_->nano.data(); }

QWidget* AudioUnitSpectrumViewController::view() {
    if (!views_->view) {
        // Stored before viewDidLoad runs, which reads it back as the root. If the widget was
        // deleted elsewhere, the next call builds a new one.
        views_->view = new QWidget;
        viewDidLoad();
    }
    return views_->view;
}

void AudioUnitSpectrumViewController::setAudioUnit(std::shared_ptr<au::AUAudioUnit> unit) {
    audioUnit_ = std::move(unit);
    std::weak_ptr<int> alive = alive_;
    // The block reads audioUnit_ when it runs, not when it is queued: setting A and then B before
    // the queue runs binds B both times.
    platform::mainQueue().async([this, alive] {
        if (alive.expired() || !isViewLoaded()) return;
        nano_scene_->bind(audioUnit_);
    });
}

void AudioUnitSpectrumViewController::viewDidLoad() {
    QWidget* root = views_->view;
    const NVGcolor b = AmbritScene::background1();
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(b.r, b.g, b.b, b.a));
    root->setPalette(palette);
    root->setAutoFillBackground(true);  // opaque
    auto* nano = new QelNanoVGView(root);
    views_->nano = nano;
    auto* layout = new QVBoxLayout(root);  // the vector view fills the view
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(nano);
    // Comes before setScene, so the buttons and hooks are in place if attaching or binding the
    // scene already reports changes.
    attachNativeViews();
    nano->setScene(nano_scene_);  // the view attaches the scene and asks for layout and a frame
    registerTraitObservers();
    if (audioUnit_) nano_scene_->bind(audioUnit_);
}

void AudioUnitSpectrumViewController::attachNativeViews() {
    QelNanoVGView* nano = views_->nano;
    AmbritScene& scene = *nano_scene_;
    // The pills are drawn by the scene; transparent buttons over them open their menus.
    for (size_t i = 0; i < 5; ++i) {
        auto* b = new QToolButton(nano);
        b->setObjectName(QStringLiteral("AmbritPill%1").arg(i));
        b->setAccessibleName(qs(scene.pillButtons[i].accessibilityLabel));
        b->setPopupMode(QToolButton::InstantPopup);
        // Opening a pill's menu by click leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(true);
        b->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; }"
                                        "QToolButton::menu-indicator { image: none; width: 0; }"));
        b->hide();
        views_->pills[i] = b;
    }
    std::weak_ptr<int> alive = alive_;
    scene.onPillButtonsChanged = [this, alive] {
        if (alive.expired()) return;
        const AmbritScene& s = *nano_scene_;
        for (size_t i = 0; i < 5; ++i) {
            QToolButton* b = views_->pills[i];
            if (!b) continue;
            const AmbritScene::PillButton& p = s.pillButtons[i];
            // Position rounds down and size rounds up, each on its own: x 10.6 with width 50.2
            // becomes x 10 with width 51.
            const QRect frame(int(std::floor(p.frame.x)), int(std::floor(p.frame.y)),
                              int(std::ceil(p.frame.width)), int(std::ceil(p.frame.height)));
            if (b->geometry() != frame) b->setGeometry(frame);
            b->setVisible(!p.hidden);
            // Without a menu in the scene's data the button keeps the one it has.
            if (!p.menu) continue;
            // The old menu may be the one whose action is running now: it goes later.
            if (QMenu* old = b->menu()) old->deleteLater();
            // Menus are built anew on each call, even when only a frame moved. The button is the
            // parent because setMenu does not take ownership.
            auto* menu = new QMenu(b);
            menu->setTitle(qs(p.menu->title));
            fill(menu, p.menu->children);
            b->setMenu(menu);
        }
    };
    // While the panel is open the key view takes Escape from the window.
    scene.onPanelOpenChanged = [this, alive](bool open) {
        if (alive.expired()) return;
        // Runs for opening and closing alike, so opening twice still leaves a single key view.
        delete views_->keyView.data();
        if (!open || !views_->nano) return;
        auto* key = new QelNanoEscapeView(views_->nano);
        key->onEscape = [this, alive] {
            if (!alive.expired()) nano_scene_->escape();
        };
        views_->keyView = key;
    };
    scene.askPresetName = [this, alive](std::function<void(const std::string&)> save) {
        if (alive.expired() || !views_->view) return;
        auto* dialog = new QInputDialog(views_->view);
        dialog->setObjectName(QStringLiteral("AmbritSavePreset"));
        dialog->setWindowTitle(QStringLiteral("Save Preset"));
        dialog->setLabelText(QString());
        dialog->setOkButtonText(QStringLiteral("Save"));
        dialog->setCancelButtonText(QStringLiteral("Cancel"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        if (auto* field = dialog->findChild<QLineEdit*>())
            field->setPlaceholderText(QStringLiteral("Name"));
        // The signal comes only when the dialog is accepted; on Cancel the callback is dropped
        // with the dialog. The callback has to live in the connection because open() returns at
        // once.
        QObject::connect(dialog, &QInputDialog::textValueSelected, dialog,
                         [save = std::move(save)](const QString& text) { save(text.toStdString()); });
        dialog->open();
    };
    scene.onExportImage = [this, alive] {
        if (!alive.expired()) AmbritExport::exportScene(*nano_scene_);
    };
}

QToolButton* AudioUnitSpectrumViewController::pillButton(size_t index) const {
    return index < 5 ? views_->pills[index].data() : nullptr;
}

void AudioUnitSpectrumViewController::registerTraitObservers() {
    if (views_->view) new TraitObserver(views_->view, views_->nano);
}

void AudioUnitSpectrumViewController::start() {
    QelNanoVGView* nano = nanoView();
    if (!nano) return;
    // Reached from both appearance calls and from each layout of a visible view, so anything added
    // here must bear being repeated.
    nano->setWantsDisplayLink(true);
    nano->updateVisibility("start");
    nano->setNeedsWarmup();
}

void AudioUnitSpectrumViewController::stop() {
    QelNanoVGView* nano = nanoView();
    if (!nano) return;
    // The wish is withdrawn first, so the update that follows acts on the new value.
    nano->setWantsDisplayLink(false);
    nano->updateDisplayLink("stop");
}

void AudioUnitSpectrumViewController::viewWillAppear() { start(); }

void AudioUnitSpectrumViewController::viewDidAppear() {
    start();
    if (QelNanoVGView* nano = nanoView()) nano->armFirstFrameWatchdog(0.5);
}

void AudioUnitSpectrumViewController::viewDidLayoutSubviews() {
    QelNanoVGView* nano = nanoView();
    if (!nano) return;
    // The vector view is a child of the root, so a live one means the root is there too.
    if (views_->view->isVisible()) {
        start();
        return;
    }
    // Not in a window: a frame all the same, drawn at once when the view counts as visible.
    nano->setNeedsFrame();
}

void AudioUnitSpectrumViewController::viewDidDisappear() { stop(); }

}  // namespace ostrel::ambrit
