/*
 * Opens the update dialogs with handmade results, with no feed or network involved, and reads the
 * texts back from the widgets by object name or type. Each show call makes its dialog the one that
 * dialog() returns, and closing it brings that back to null once the event loop has run. A
 * recording launcher stands in for the browser, so a test can tell which address would have been
 * opened. Feed text must appear literally in each of the dialogs.
 */
#include "UpdateDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "QtTestApp.h"
#include "RecordingUrlLauncher.h"

namespace ostrel::update {
namespace {

class UpdateDialogsTest : public ::testing::Test {
protected:
    // The window has to be shown and active before a dialog opens, because the first test expects
    // the dialog to have it as its parent.
    void SetUp() override {
        window.show();
        QApplication::setActiveWindow(&window);
    }

    static UpdateCheckResult found(const std::string& link) {
        UpdateCheckResult r;
        r.outcome = UpdateCheckResult::Outcome::updateAvailable;
        r.currentVersion = "1.5";
        // version and displayVersion differ on purpose: the sentence in the dialog must say 2.0,
        // so using 2.0.0 there would be noticed. The notes hold a tag that must survive as
        // characters.
        r.item = {.title = "",
                  .version = "2.0.0",
                  .displayVersion = "2.0",
                  .link = link,
                  .notes = "Loop recording.\n<b>not markup</b>",
                  .signature = ""};
        return r;
    }

    // Members are built in this order, and a QMainWindow may only be made once the QApplication
    // exists, so this one has to come first.
    QApplication& app = ostrel::testing::qtTestApp<QApplication>();
    QMainWindow window;
    platform::testing::RecordingUrlLauncher launcher;
    // Declared last and so destroyed first, while the launcher it points to and the parent window
    // still exist.
    UpdateDialogs dialogs{"Ostrel Recorder", &launcher};
};

TEST_F(UpdateDialogsTest, ANewerVersionShowsItsNotesAndOpensItsPage) {
    dialogs.showUpdateFound(found("https://www.example.com/download"));
    QDialog* d = dialogs.dialog();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->parentWidget(), &window);
    EXPECT_EQ(d->windowModality(), Qt::WindowModal);
    EXPECT_EQ(d->findChild<QLabel*>("headline")->text(),
              "A new version of Ostrel Recorder is available!");
    EXPECT_EQ(d->findChild<QLabel*>("versions")->text(),
              "Ostrel Recorder 2.0 is now available—you have 1.5.");
    // Had the notes been taken as HTML, the tags would be gone from the plain text; they must come
    // back unchanged.
    EXPECT_EQ(d->findChild<QPlainTextEdit*>("notes")->toPlainText(),
              "Loop recording.\n<b>not markup</b>");
    QPushButton* download = d->findChild<QPushButton*>("download");
    ASSERT_TRUE(download && download->isEnabled());

    // The look, for a person to check: written into the build tree. The notes field is white on
    // the dialog's grey, with dark text.
    const QImage look = d->grab().toImage();
    look.save("update-found-dialog.png");
    const QRect notes = d->findChild<QPlainTextEdit*>("notes")->geometry();
    // Compares the middle of the notes field with a point near the dialog's corner, which shows
    // the dialog's own background.
    EXPECT_NE(look.pixelColor(notes.center()), look.pixelColor(2, 2));
    bool dark = false;
    // Looks through the top left of the notes field, 22 rows of 118 pixels, where the first line
    // begins, and stops at the first pixel with a lightness under 100 of 255. Not finding one
    // would mean the text is missing or too pale.
    for (int y = notes.top() + 2; y < notes.top() + 24 && !dark; ++y)
        for (int x = notes.left() + 2; x < notes.left() + 120 && !dark; ++x)
            dark = look.pixelColor(x, y).lightness() < 100;
    EXPECT_TRUE(dark);
    download->click();
    EXPECT_EQ(launcher.opened, std::vector<std::string>{"https://www.example.com/download"});
    // The dialog is let go of through the event loop, so the test waits for null instead of
    // checking right after the click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogs.dialog(); }));
}

TEST_F(UpdateDialogsTest, OnlyAWebPageIsOpened) {
    // The dialog still opens for a link that is not a web page, so the user learns of the version;
    // only the download button is disabled.
    dialogs.showUpdateFound(found("file:///usr/bin/sh"));
    QPushButton* download = dialogs.dialog()->findChild<QPushButton*>("download");
    EXPECT_FALSE(download->isEnabled());
    dialogs.dialog()->findChild<QPushButton*>("later")->click();
    EXPECT_TRUE(launcher.opened.empty());
}

TEST_F(UpdateDialogsTest, UpToDateAndErrorsSayWhatHappened) {
    UpdateCheckResult r;
    r.currentVersion = "1.5";
    dialogs.showUpToDate(r);
    auto* box = qobject_cast<QMessageBox*>(dialogs.dialog());
    // qobject_cast gives null for any other kind of dialog, so this also checks that a message box
    // was used.
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "You’re up to date!");
    EXPECT_EQ(box->informativeText(), "Ostrel Recorder 1.5 is the newest version available.");

    // The same result is reused with only the error filled in. The first box is left open, to show
    // that a new dialog takes the place of the old one.
    r.error = "The update server answered with HTTP status 404.";
    dialogs.showError(r);  // replaces the one before
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box || !box->isVisible(); }));
    auto* error = qobject_cast<QMessageBox*>(dialogs.dialog());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "The check for updates failed.");
    EXPECT_EQ(error->informativeText(), "The update server answered with HTTP status 404.");
    error->reject();
}

// A feed's text in a dialog is shown as it stands, in every dialog: no markup, no link to click.
TEST_F(UpdateDialogsTest, EveryTextOfEveryDialogIsPlainTextWithoutLinks) {
    const std::string markup = "<b>Bold</b> <a href=\"https://attacker.example.com/\">here</a>";
    UpdateCheckResult failed;
    failed.currentVersion = "1.5";
    // The markup sits inside a longer sentence, as it would if a parser quoted the feed in its
    // error. The other two results carry it in the version fields that their dialogs show.
    failed.error = "The update information is not readable (line 1: " + markup + ").";
    UpdateCheckResult newer = found("https://www.example.com/download");
    newer.item.displayVersion = markup;
    UpdateCheckResult upToDate;
    upToDate.currentVersion = markup;
    struct Case {
        const char* name;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"error", [&] { dialogs.showError(failed); }},
        {"update found", [&] { dialogs.showUpdateFound(newer); }},
        {"up to date", [&] { dialogs.showUpToDate(upToDate); }},
    };
    for (const auto& c : cases) {
        c.show();
        QDialog* d = dialogs.dialog();
        ASSERT_TRUE(d) << c.name;
        // Becomes true when at least one label holds the markup unaltered. Without it, a dialog
        // that left the text out would pass the checks on format and links.
        bool shown = false;
        // findChildren goes through all levels, so the labels a QMessageBox makes for itself are
        // checked too.
        for (QLabel* label : d->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;  // the icon
            EXPECT_EQ(label->textFormat(), Qt::PlainText)
                << c.name << ": " << label->text().toStdString();
            EXPECT_FALSE(label->openExternalLinks())
                << c.name << ": " << label->text().toStdString();
            shown = shown || label->text().contains(QString::fromStdString(markup));
        }
        EXPECT_TRUE(shown) << c.name << ": the text is shown as it stands";
        if (std::string(c.name) == "error") {
            // The look, for a person to check: the markup in the box as characters.
            d->grab().toImage().save("update-error-dialog-plain.png");
        }
        // Each dialog is closed and waited for before the next case, so dialog() cannot return the
        // previous one.
        d->reject();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogs.dialog(); })) << c.name;
    }
    EXPECT_TRUE(launcher.opened.empty());
}

}  // namespace
}  // namespace ostrel::update
