// The preset button as Qt widgets under the offscreen platform: its menu as QActions, its title
// and accessibility, the save dialog over its window, and a PNG of the normal look in the build
// tree (preset_button.png).
#include "PresetMenuButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "MainQueue.h"
#include "MenuTestUnit.h"
#include "QtTestApp.h"
#include "TempDir.h"

namespace {

using ostrel::app::panels::PresetMenuButton;
using ostrel::app::panels::testing::MenuUnit;
using namespace ostrel::au;

QApplication& app() { return ostrel::testing::qtTestApp<QApplication>(); }

// Searches depth first and returns the first match in menu order, submenus included, or null when
// nothing matches. Qt shows the part of an action's text after a tab in the shortcut column, so
// "History\t5 s" is also found under the plain name "History".
QAction* actionNamed(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text || a->text().section(QLatin1Char('\t'), 0, 0) == text) return a;
        if (a->menu())
            if (QAction* inner = actionNamed(a->menu(), text)) return inner;
    }
    return nullptr;
}

// Looks at children of any depth and skips hidden dialogs, because a closed one can stay a child
// until the event loop deletes it.
QDialog* openDialog(QWidget* over) {
    for (QDialog* d : over->findChildren<QDialog*>())
        if (d->isVisible()) return d;
    return nullptr;
}

QPushButton* dialogButton(QDialog* d, const QString& text) {
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Members are destroyed in reverse order: the window goes first and takes its child buttons with
// it, while the unit, the preset folder and the queue are still there.
struct Button : ::testing::Test {
    ostrel::platform::ScopedDrainableMainQueue queue;
    ostrel::testing::TempDir dir;
    std::shared_ptr<MenuUnit> unit;
    std::unique_ptr<QWidget> window;

    void SetUp() override {
        app();
        window = std::make_unique<QWidget>();
        unit = std::make_shared<MenuUnit>();
        // User presets go to a folder of this test's own, so no test sees presets saved by
        // another.
        unit->userPresetStore().setFolder((dir / "presets").string());
        window->resize(400, 300);
        window->setStyleSheet(QStringLiteral("background: #1e2430;"));
    }
};

TEST_F(Button, TheMenuIsBuiltFromTheUnitEachTimeItOpens) {
    auto* button = new PresetMenuButton(unit, false, window.get());
    EXPECT_EQ(button->text(), "Preset");
    EXPECT_EQ(button->accessibleName(), "Preset");
    EXPECT_EQ(button->accessibleDescription(), "");
    EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);

    // Called by hand so that the actions can be read without a popup having to open.
    button->rebuildMenu();
    QMenu* menu = button->presetMenu();
    ASSERT_TRUE(menu);
    // value(0) gives null on an empty menu instead of failing inside Qt, so the assertion below
    // can report it.
    QAction* section = menu->actions().value(0);
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->isSeparator());
    EXPECT_EQ(section->text(), "Factory Presets");
    QAction* loud = actionNamed(menu, "Loud");
    ASSERT_TRUE(loud);
    EXPECT_FALSE(loud->isChecked());
    ASSERT_TRUE(actionNamed(menu, "Save Preset\u2026"));
    QAction* history = actionNamed(menu, "History");
    ASSERT_TRUE(history && history->menu());
    EXPECT_EQ(history->text(), "History\t5 s");  // the current choice beside the name

    // A choice from the menu retitles the button at once; no queue.drain() is needed, unlike a
    // change made on the unit itself.
    loud->trigger();
    EXPECT_EQ(button->text(), "Loud");
    EXPECT_EQ(button->accessibleDescription(), "Loud");
    // The check mark is set when the menu is built, so the menu is built again and the action
    // looked up anew, not read through the old pointer.
    button->rebuildMenu();
    EXPECT_TRUE(actionNamed(button->presetMenu(), "Loud")->isChecked());
}

TEST_F(Button, SizeAndLongTitles) {
    auto* button = new PresetMenuButton(unit, false, window.get());
    EXPECT_GE(button->sizeHint().width(), 44);
    EXPECT_GE(button->sizeHint().height(), 32);
    unit->factory_[0]->name = "A preset with a name far too long for any button to show whole";
    unit->setCurrentPreset(unit->factory_[0]);
    // The unit's change notice waits on the main queue; the button takes the new title only when
    // the queue is drained.
    queue.drain();
    EXPECT_LE(button->sizeHint().width(), 220);
    // Only the visible text is cut, ending in an ellipsis (U+2026); the accessible description
    // keeps the whole name.
    EXPECT_TRUE(button->text().contains(QChar(0x2026))) << button->text().toStdString();
    EXPECT_TRUE(button->text().startsWith("A preset"));
    EXPECT_EQ(button->accessibleDescription(), QString::fromStdString(unit->factory_[0]->name));
}

TEST_F(Button, SavingThroughTheDialogOverTheWindow) {
    auto* button = new PresetMenuButton(unit, false, window.get());
    button->move(20, 20);
    // The window has to be visible before the save item is triggered, or no dialog is presented.
    window->show();
    button->rebuildMenu();
    actionNamed(button->presetMenu(), "Save Preset\u2026")->trigger();
    // The dialog is already open when trigger() returns and does not block, so the test can fill
    // it in from here.
    QDialog* dialog = openDialog(window.get());
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->placeholderText(), "Preset name");
    bool titled = false;
    for (QLabel* l : dialog->findChildren<QLabel*>()) titled |= l->text() == "Save Preset";
    EXPECT_TRUE(titled);
    // The blanks around the name must be gone from the stored preset.
    field->setText("  Warm ");
    QPushButton* save = dialogButton(dialog, "Save");
    ASSERT_TRUE(save);
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_EQ(unit->userPresets().size(), 1u);
    EXPECT_EQ(unit->userPresets()[0]->name, "Warm");
    EXPECT_EQ(unit->userPresets()[0]->number, -1);
    EXPECT_EQ(button->text(), "Warm");
    QTest::qWait(10);  // the closed dialog goes

    // Deleting it asks first; the title falls back to "Preset".
    button->rebuildMenu();
    QMenu* menu = button->presetMenu();
    QAction* del = actionNamed(menu, "Delete Preset");
    ASSERT_TRUE(del && del->menu());
    // The delete submenu lists the user presets, so its entry 0 is "Warm", the only one saved.
    del->menu()->actions().value(0)->trigger();
    dialog = openDialog(window.get());
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialogButton(dialog, "Delete"), Qt::LeftButton);
    EXPECT_TRUE(unit->userPresets().empty());
    EXPECT_EQ(button->text(), "Preset");
}

TEST_F(Button, WithoutAWindowShownTheAlertsAreNotShown) {
    auto* button = new PresetMenuButton(unit, false, window.get());  // the window is not shown
    button->rebuildMenu();
    actionNamed(button->presetMenu(), "Save Preset\u2026")->trigger();
    EXPECT_EQ(openDialog(window.get()), nullptr);
    EXPECT_TRUE(unit->userPresets().empty());
}

TEST_F(Button, TheBareButtonHasNoTitleButItsValue) {
    // True selects the bare look: no text on the button, but the preset's name is still there for
    // accessibility.
    auto* button = new PresetMenuButton(unit, true, window.get());
    unit->setCurrentPreset(unit->factory_[1]);
    queue.drain();
    EXPECT_EQ(button->text(), "");
    EXPECT_EQ(button->accessibleDescription(), "Loud");
}

TEST_F(Button, TheNormalLookIsALightOutlineWithTheTitle) {
    auto* button = new PresetMenuButton(unit, false, window.get());
    unit->setCurrentPreset(unit->factory_[1]);
    queue.drain();
    // The window has no layout, so the button must be given its size here, once the title that the
    // size depends on is set.
    button->resize(button->sizeHint());
    button->move(40, 40);
    window->show();
    QTest::qWait(10);
    // The grab starts 20 pixels left of and above the button, so the button's corner lies at (20,
    // 20) in the image with a margin of 20 all round.
    const QImage image = window->grab(QRect(20, 20, button->width() + 40, button->height() + 40)).toImage();
    ASSERT_TRUE(image.save("preset_button.png"));
    const int w = button->width(), h = button->height();
    const auto bright = [](QRgb p) { return qRed(p) + qGreen(p) + qBlue(p); };
    // Brightness is the sum of the three channels, 0 to 765. Pixel (5, 5) lies in the margin,
    // where the window's #1e2430 gives 30 + 36 + 48 = 114; the outline must then exceed 174 and
    // the title 414.
    const int background = bright(image.pixel(5, 5));
    // The outline at the middle of the top and bottom edges, lighter than the window behind.
    EXPECT_GT(bright(image.pixel(20 + w / 2, 20)), background + 60);
    EXPECT_GT(bright(image.pixel(20 + w / 2, 20 + h - 1)), background + 60);
    // Inside it, the button is clear: the window's colour, where no text lies.
    EXPECT_NEAR(bright(image.pixel(20 + 4, 20 + h / 2)), background, 12);
    // The title's white somewhere along its middle row.
    int brightest = 0;
    // Ten pixels are left out at each end so that the outline's sides cannot pass for the title.
    for (int x = 20 + 10; x < 20 + w - 10; ++x) brightest = std::max(brightest, bright(image.pixel(x, 20 + h / 2)));
    EXPECT_GT(brightest, background + 300);
}

}  // namespace
