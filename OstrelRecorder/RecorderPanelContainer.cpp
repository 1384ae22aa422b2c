/*
 * Lays a vector view over the whole widget and joins it to the recorder: the constructor ties
 * host, scene, presenter and chrome together and only then hands the scene to the view. From there
 * the scene places the native menus and the preset button through Chrome, while the view's mouse
 * and wheel events pass an event filter here first. The filter either consumes an event, for a
 * native menu, a file drag or list scrolling, or lets it through to the view. What lies under the
 * pointer is asked of the scene.
 */
#include "RecorderPanelContainer.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

#include <QDialog>

#include "OstrelSupportChatView.h"
#include "OstrelSupportSheet.h"
#include "PanelMenuOverlay.h"
#include "QelNanoVGView.h"
#include "QtMenus.h"
#include "QtRecorderPresenter.h"
#include "RecorderModel.h"
#include "RecorderPanelHost.h"
#include "RecorderPanelScene.h"

namespace ostrel::recorder {
namespace {

QColor bottomColor() {
    const auto [top, bottom] = RecorderPanelScene::background();
    return QColor::fromRgbF(bottom[0], bottom[1], bottom[2]);
}

}  // namespace

// The menu overlay and the preset button, placed by the scene after every frame.
class RecorderPanelContainer::Chrome final : public RecorderSceneChrome {
public:
    Chrome(QelNanoVGView* view, QToolButton* preset) : view_(view), preset_(preset) {}
    ~Chrome() override { menus_.clear(); }
    void updateMenus(KMPanel* panel, QelPoint origin) override {
        menus_.update(panel, view_, float(origin.x), float(origin.y));
    }
    void placePresetButton(std::optional<QelRect> frame) override { placeOverPanel(preset_, frame); }

private:
    QPointer<QelNanoVGView> view_;
    QPointer<QToolButton> preset_;
    app::panels::PanelMenuOverlay menus_;
};

RecorderPanelContainer::RecorderPanelContainer(const std::shared_ptr<RecorderModel>& model, QWidget* parent)
    : QWidget(parent),
      nanoView_(new QelNanoVGView(this)),
      scene_(std::make_shared<RecorderPanelScene>()),
      presetButton_(new QToolButton(nanoView_)),
      model_(model) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, bottomColor());
    setPalette(p);
    nanoView_->setGeometry(rect());

    presenter_ = std::make_shared<QtRecorderPresenter>(this);
    chrome_ = std::make_shared<Chrome>(nanoView_, presetButton_);
    // Without a model the scene gets no host here, and the preset menu stays empty because model_
    // never locks.
    if (model) {
        host_ = std::make_shared<RecorderModelPanelHost>(*model);
        scene_->setHost(host_);
        model->setScene(scene_);
        model->setPanelView(presenter_);
    }
    scene_->setChrome(chrome_);
    scene_->setPresenter(presenter_);
    nanoView_->setScene(scene_);

    presetButton_->setAccessibleName("Preset");
    presetButton_->setPopupMode(QToolButton::InstantPopup);
    presetButton_->setStyleSheet("QToolButton { background: transparent; border: none; }"
                                 "QToolButton::menu-indicator { image: none; }");
    presetButton_->setCursor(Qt::PointingHandCursor);
    auto* menu = new QMenu(presetButton_);
    // Built anew on each opening, so the entries follow the model's present state; without the
    // clear they would pile up.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        fillPresetMenu(menu);
    });
    presetButton_->setMenu(menu);
    // A new child widget sits at the view's top left corner, so it stays out of sight until the
    // scene gives it a place.
    presetButton_->hide();

    nanoView_->installEventFilter(this);
    // Without tracking, Qt sends moves only while a button is down, and the view would get no
    // hover moves.
    nanoView_->setMouseTracking(true);
}

RecorderPanelContainer::~RecorderPanelContainer() {
    // The scene is shared and can outlive this widget, so it lets go of the chrome first. The view
    // and the button are deleted later, by QWidget's destructor, so both still exist while the
    // chrome goes.
    scene_->setChrome({});
    chrome_.reset();
}

void RecorderPanelContainer::fillPresetMenu(QMenu* menu) {
    const auto model = model_.lock();
    if (!model) return;
    fillMenu(menu, model->presetMenu().entries, [](const std::string& role, QObject* parent) -> QAction* {
        return role == "support" ? support::OstrelSupportMenuItem(parent) : nullptr;
    });
}

QMenu* RecorderPanelContainer::takeMenu(QPoint point) {
    const ControlRect bounds{0, 0, double(nanoView_->width()), double(nanoView_->height())};
    const std::optional<Menu> menu = scene_->contextMenu({double(point.x()), double(point.y())}, bounds);
    if (!menu) return nullptr;
    return popupMenu(*menu, this);
}

void RecorderPanelContainer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    nanoView_->setWantsDisplayLink(true);
    nanoView_->updateVisibility("start");
    nanoView_->setNeedsWarmup();
}

void RecorderPanelContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    nanoView_->setGeometry(rect());
    nanoView_->setNeedsWarmup();
}

bool RecorderPanelContainer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != nanoView_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::ContextMenu: {
            auto* e = static_cast<QContextMenuEvent*>(event);
            if (QMenu* menu = takeMenu(e->pos())) menu->popup(e->globalPos());
            return true;  // over no take: no menu
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::RightButton) return true;  // the take menu's, not the panel's
            // The second press of a double click arrives as its own event type, so it does not arm
            // a file drag.
            if (event->type() == QEvent::MouseButtonPress && e->button() == Qt::LeftButton) {
                pressAt_ = e->position().toPoint();
                pressOnTake_ = scene_->take({double(pressAt_.x()), double(pressAt_.y())}).has_value();
            }
            if (event->type() == QEvent::MouseButtonRelease) pressOnTake_ = false;
            return false;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!pressOnTake_ || !(e->buttons() & Qt::LeftButton)) return false;
            const QPoint moved = e->position().toPoint() - pressAt_;
            // A vertical move scrolls the list (the panel's); a sideways one drags the take out.
            if (std::abs(moved.y()) > 8) {
                // Given up for the rest of this press: a later sideways move must not turn a
                // scroll into a drag.
                pressOnTake_ = false;
                return false;
            }
            // With a start distance of 10 this asks for 20 pixels: a move of 25 across and 3 down
            // starts a drag, while 25 across and 9 down has already become a scroll.
            if (std::abs(moved.x()) < QApplication::startDragDistance() * 2) return false;
            // Cleared before the files are asked for, so one press makes at most one attempt at a
            // drag.
            pressOnTake_ = false;
            const auto files = scene_->dragItems({double(pressAt_.x()), double(pressAt_.y())});
            if (files.empty()) return false;
            // The view was given the press earlier, so that touch is cancelled before the drag
            // takes over the mouse.
            nanoView_->loop().touchCancelled();
            dragFilesOut(nanoView_, files);
            return true;
        }
        case QEvent::Wheel: {
            auto* e = static_cast<QWheelEvent*>(event);
            const QPointF at = e->position();
            scene_->scrollWheel({at.x(), at.y()}, wheelPoints(*e));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace ostrel::recorder
