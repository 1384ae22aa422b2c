// The overlay on a real (headless) X server: the kit's test panel in a QelNanoVGView, a click on
// its menu card's button opens the native menu, a click on an item reaches the panel, and the
// card shows the new value in the next frame.
#include "PanelMenuOverlay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <map>
#include <memory>

#include "KMTestPanel.h"
#include "QelNanoVGView.h"
#include "QtTestApp.h"
#include "QtWaitFor.h"

namespace {

using ostrel::app::panels::PanelMenuCalls;
using ostrel::app::panels::PanelMenuOverlay;

QApplication& app() { return ostrel::testing::qtTestApp<QApplication>(); }

using ostrel::testing::qtWaitFor;

// The frame in which the last choice went to the panel (the overlay's choose, wrapped).
int gFrames = 0;
int gChoiceFrame = -1;

PanelMenuCalls countingCalls() {
    PanelMenuCalls c = PanelMenuCalls::kit();
    c.choose = [](KMPanel* p, const char* id, int32_t i) {
        gChoiceFrame = gFrames;
        KMPanelMenuChoose(p, id, i);
    };
    return c;
}

// The test panel over the whole view, with its parameters in a map and the overlay after it.
struct PanelScene : QelNanoScene {
    KMPanel* panel = KMTestPanelCreate();
    PanelMenuOverlay menus{countingCalls()};
    QelNanoVGView* view = nullptr;
    std::map<uint32_t, float> values;
    std::map<uint32_t, int> editFrame;  // the frame of each parameter's last edit
    bool more = true;

    ~PanelScene() override {
        menus.clear();
        KMTestPanelDestroy(panel);
    }
    bool tick(QelNanoFrameLoop&) override { return more; }
    void draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) override {
        ++gFrames;
        KMPanelInput in{};
        in.x = float(ui.mx), in.y = float(ui.my);
        in.down = ui.down, in.pressed = ui.pressed, in.released = ui.released;
        KMPanelCallbacks cb{};
        cb.context = this;
        cb.value = [](void* c, uint32_t a) {
            auto& v = static_cast<PanelScene*>(c)->values;
            return v.count(a) ? v[a] : 0.f;
        };
        cb.edit = [](void* c, uint32_t a, float v, int32_t) {
            auto* s = static_cast<PanelScene*>(c);
            s->values[a] = v;
            s->editFrame[a] = gFrames;
        };
        for (float& o : cb.viewOptions) o = -1;
        cb.pixelRatio = float(frame.pixelRatio);
        more = KMTestPanelDraw(panel, vg, &in, &cb, nullptr, float(frame.bounds.width),
                               float(frame.bounds.height)) != 0;
        menus.update(panel, view, 0, 0);
    }
};

QToolButton* buttonFor(QWidget* view, const QString& key) {
    for (QToolButton* b : view->findChildren<QToolButton*>())
        if (b->accessibleName() == key && b->isVisible()) return b;
    return nullptr;
}

struct OverlayView : ::testing::Test {
    std::unique_ptr<QWidget> window;
    QelNanoVGView* view = nullptr;
    std::shared_ptr<PanelScene> scene = std::make_shared<PanelScene>();
    QToolButton* button = nullptr;

    void SetUp() override {
        app();
        window = std::make_unique<QWidget>();
        window->resize(720, 420);
        view = new QelNanoVGView(window.get());
        view->setGeometry(0, 0, 720, 420);
        scene->view = view;
        view->setScene(scene);
        window->show();
        ASSERT_TRUE(qtWaitFor([&] { return (button = buttonFor(view, "test.mode")) != nullptr; }, 5000))
            << "no button over the mode card";
    }
    void TearDown() override { window.reset(); }

    QAction* item(int i) const { return button->menu() ? button->menu()->actions().value(i) : nullptr; }
};

TEST_F(OverlayView, AClickOpensTheCardsMenuAndThePickShowsInTheNextFrame) {
    EXPECT_GE(button->width(), 44);
    EXPECT_GE(button->height(), 44);
    EXPECT_EQ(button->accessibleDescription(), "Stereo");
    ASSERT_TRUE(button->menu());
    const QList<QAction*> actions = button->menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[0]->isChecked());

    // The press opens the menu and waits in it; the item is clicked once the menu is up.
    bool picked = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible() || picked) return;
        QAction* side = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == "Side") side = a;
        if (!side) return;
        picked = true;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(side).center());
    });
    poll.start();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(qtWaitFor([&] { return picked; }, 5000)) << "the menu did not open";
    poll.stop();

    ASSERT_TRUE(qtWaitFor([&] { return scene->values[KMTestParamMode] == 2.f; }, 3000));
    EXPECT_EQ(scene->editFrame[KMTestParamMode], gChoiceFrame + 1);
    // The card's menu follows in the frame after: "Side" checked and named.
    ASSERT_TRUE(qtWaitFor([&] { return button->accessibleDescription() == "Side"; }, 3000));
    ASSERT_TRUE(button->menu());
    EXPECT_TRUE(button->menu()->actions()[2]->isChecked());
    EXPECT_FALSE(button->menu()->actions()[0]->isChecked());
}

// Drawn inside the action, not at some later turn of the event loop: also right after the window
// was composed, when Qt would turn the view's repaint into a posted update (a loaded machine
// gets there by handling a late update just before the choice).
TEST_F(OverlayView, AChoiceWhileTheDisplayLinkIsStoppedDrawsAtOnce) {
    view->setWantsDisplayLink(false);
    view->updateDisplayLink("test");
    ASSERT_TRUE(qtWaitFor([&] { return !view->loop().hasDisplayLink(); }, 2000));
    QTest::qWait(50);
    for (const int index : {1, 2}) {  // "Mid", "Side"
        SCOPED_TRACE(index);
        if (index == 2) window->repaint();  // composes the window now
        const int before = view->loop().framesRendered();
        ASSERT_TRUE(item(index));
        item(index)->trigger();
        EXPECT_GT(view->loop().framesRendered(), before);
        EXPECT_EQ(scene->values[KMTestParamMode], float(index));
    }
}

TEST_F(OverlayView, AnActionLeftOverAfterClearReachesNoPanel) {
    QPointer<QAction> late = item(2);
    ASSERT_TRUE(late);
    const int choiceFrame = gChoiceFrame;
    scene->menus.clear();  // the buttons go later; their actions are already cut off
    ASSERT_TRUE(late);
    late->trigger();
    EXPECT_EQ(gChoiceFrame, choiceFrame);
    QTest::qWait(50);
    EXPECT_NE(scene->values[KMTestParamMode], 2.f);
}

}  // namespace
