// Handing files to the desktop on a private session bus (the test runs under dbus-run-session):
// a fake file manager serving org.freedesktop.FileManager1 is asked to select the files; without
// it the folder is opened; a desktop where nothing takes them makes the presenter say so; the
// desktop's opener is a stand-in xdg-open on PATH; the export chooser's first folder.
#include "DesktopFiles.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDialog>
#include <QLabel>
#include <QStandardPaths>
#include <cstdlib>
#include <fstream>

#include "QtRecorderPresenter.h"
#include "QtTestApp.h"
#include "QtWaitFor.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace ostrel::recorder {
namespace {

namespace fs = std::filesystem;

// Runs the Qt wait until `done` holds and returns false when `ms` runs out first. The file
// manager's and the opener's answers come through the event loop, so a plain sleep here would
// never see them.
bool until(const std::function<bool()>& done, int ms = 5000) {
    return ostrel::testing::qtWaitFor(done, ms);
}

// A file manager on its own connection to the session bus, as a desktop's runs in its own process.
class FakeFileManager final : public QDBusVirtualObject {
public:
    // The connection has its own name, so calls made on sessionBus() travel over the bus as they
    // would between two processes. The object is registered before the service name is claimed:
    // once a caller can find the name, something is there to answer. If the object can't be
    // registered, the name is not claimed at all.
    FakeFileManager()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-file-manager")) {
        registered = bus_.registerVirtualObject("/org/freedesktop/FileManager1", this) &&
                     bus_.registerService("org.freedesktop.FileManager1");
    }
    // Gives the name back, so that a later test in the same process finds no file manager, and
    // drops the named connection, so that another fake can open a fresh one under that name.
    ~FakeFileManager() override {
        bus_.unregisterService("org.freedesktop.FileManager1");
        bus_.unregisterObject("/org/freedesktop/FileManager1");
        QDBusConnection::disconnectFromBus("fake-file-manager");
    }
    QString introspect(const QString&) const override { return {}; }
    // Returning false tells Qt the call was not handled here, and the caller gets an error; true
    // means a reply was sent.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.FileManager1" ||
            message.member() != "ShowItems")
            return false;
        const auto args = message.arguments();
        // A call with another number of arguments is still answered but not recorded, so the
        // test's check on the size of `shown` catches it.
        if (args.size() == 2) shown.push_back(args[0].toStringList());
        // ShowItems returns nothing, yet the empty reply matters: it is how the caller learns that
        // the files were taken.
        connection.send(message.createReply());
        return true;
    }

    bool registered = false;
    std::vector<QStringList> shown;

private:
    QDBusConnection bus_;
};

// The opener's calls, answering `takes`.
struct Opener {
    bool takes = true;
    std::vector<QUrl> opened;
    // The returned function keeps a pointer to this Opener, which must therefore outlive it. It
    // reads `takes` at the time of the call and answers before returning, with no event loop
    // needed.
    UrlOpener fn() {
        return [this](const QUrl& url, std::function<void(bool)> done) {
            opened.push_back(url);
            done(takes);
        };
    }
};

class Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ostrel::testing::qtTestApp<QApplication>(); }
    ostrel::testing::TempDir dir{"ostrel-desktop"};
    // `take` is built from `dir` and `files` from `take`, so these members must stay declared in
    // this order.
    fs::path take = dir / "Take 1";
    std::vector<fs::path> files{take / "Take 1 1.wav", take / "Take 1 2.wav"};
    Opener opener;

    // A failed assertion here keeps the test body from running, so a missing bus is reported once
    // and not as a series of timeouts.
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no private session bus";
        fs::create_directories(take);
        for (const auto& f : files) std::ofstream(f) << "RIFF";
    }
    // The form expected on the bus and on the opener's command line: spaces are percent-encoded,
    // so "Take 1 1.wav" ends in Take%201%201.wav.
    QString url(const fs::path& p) const {
        return QUrl::fromLocalFile(QString::fromStdString(p.string())).toString(QUrl::FullyEncoded);
    }
    // An answer that never comes leaves the result empty, which equals no DesktopShown value, so
    // the callers' comparisons fail without a check of their own on the wait.
    std::optional<DesktopShown> show(const std::vector<fs::path>& items) {
        std::optional<DesktopShown> result;
        showInFileManager(
            items, [&](DesktopShown s) { result = s; }, opener.fn(), 2000);
        until([&] { return result.has_value(); });
        return result;
    }
};

TEST_F(Desktop, TheFileManagerIsAskedToSelectEveryFile) {
    FakeFileManager fm;
    ASSERT_TRUE(fm.registered);
    EXPECT_EQ(show(files), DesktopShown::selected);
    ASSERT_EQ(fm.shown.size(), 1u);
    // Together with the size check above: both files go in one call, in the order given.
    EXPECT_EQ(fm.shown[0], (QStringList{url(files[0]), url(files[1])}));
    EXPECT_TRUE(opener.opened.empty()) << "no folder opened besides";
}

// No FakeFileManager is created here, so the service name has no owner on the private bus and the
// fallback to the opener is what runs.
TEST_F(Desktop, WithoutAFileManagerTheFolderIsOpenedAndWithoutAnyOpenerNothingIs) {
    struct Case {
        fs::path item;
        bool takes;
        DesktopShown shown;
        fs::path opened;
    };
    const Case cases[] = {
        {files[0], true, DesktopShown::folderOpened, take},  // a file: its folder
        {take, true, DesktopShown::folderOpened, take},      // a folder: itself
        {files[0], false, DesktopShown::nothing, take},      // nothing on the desktop opens folders
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.string());
        opener = {c.takes, {}};
        EXPECT_EQ(show({c.item}), c.shown);
        // The opener records the URL before it answers, so a refusal also counts as one attempt;
        // the last case thus shows that the folder was tried once and not retried.
        ASSERT_EQ(opener.opened.size(), 1u);
        EXPECT_EQ(opener.opened[0].toLocalFile().toStdString(), c.opened.string());
    }
}

TEST_F(Desktop, TheOpenerIsXdgOpenAndItsFailureMeansNothingTookTheFile) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path log = dir / "opened.txt";
    const fs::path script = bin / "xdg-open";
    struct Case {
        const char* body;
        bool taken;
    };
    // LOG stands for the log's path, which is known only at run time and is put in below. It sits
    // in single quotes so that the shell takes the path as one word.
    const Case cases[] = {
        {"echo \"$1\" >> '"
         "LOG"
         "'; exit 0",
         true},
        {"exit 3", false},  // xdg-open: no program for it
        {nullptr, false},   // no xdg-open at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body ? c.body : "none");
        // Clears the script of the case before, so that the last case really finds none; removing
        // a file that isn't there is no error.
        fs::remove(script);
        if (c.body) {
            std::string body = c.body;
            if (const auto at = body.find("LOG"); at != std::string::npos)
                body.replace(at, 3, log.string());
            // The temporary stream closes at the end of this statement. It has to: Linux refuses
            // to execute a file that is still open for writing.
            std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
            fs::permissions(script, fs::perms::owner_all);
        }
        // PATH holds just this folder, which keeps the machine's real xdg-open out. The scripts
        // still run, as /bin/sh is named in full and echo and exit are built into the shell.
        const ostrel::testing::ScopedEnv path("PATH", bin.c_str());
        std::optional<bool> taken;
        openWithDesktop(QUrl::fromLocalFile(QString::fromStdString(files[0].string())),
                        [&](bool t) { taken = t; });
        ASSERT_TRUE(until([&] { return taken.has_value(); }));
        EXPECT_EQ(*taken, c.taken);
    }
    // Of the scripts, just the first case's writes to the log, so its first line is the argument
    // xdg-open was given there.
    std::ifstream in(log);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, url(files[0]).toStdString());
}

TEST_F(Desktop, AShareNothingTakesIsSaidInAnAlert) {
    QWidget over;
    over.resize(300, 200);
    over.show();
    QtRecorderPresenter presenter(&over);
    opener.takes = false;
    presenter.openUrl = opener.fn();
    // One file goes straight to the opener, while two are first offered to the file manager and
    // then fall back to their folder. Both ways end in the refusal.
    for (const std::vector<fs::path>& shared : {std::vector<fs::path>{files[0]}, files}) {
        SCOPED_TRACE(shared.size());
        presenter.presentShare(shared, std::nullopt);  // no file manager on this bus: the folder
        ASSERT_TRUE(until([&] { return presenter.current() && presenter.current()->isVisible(); }));
        EXPECT_EQ(presenter.current()->windowTitle(), "Cannot share");
        presenter.current()->close();
        // current() turns null when the dialog is destroyed. Without this wait the next pass could
        // take the old dialog for its own.
        until([&] { return !presenter.current(); });
    }
}

TEST_F(Desktop, TheExportChooserStartsInMusicElseDocumentsThenWhereTheUserChoseLast) {
    const fs::path home = dir / "home";
    fs::create_directories(home / "Documents");
    const ostrel::testing::ScopedEnv homeEnv("HOME", home.c_str());
    // Qt looks up the user's folders in user-dirs.dirs under the config folder. Pointing that at
    // an empty place keeps the machine's own settings out, and the defaults under HOME apply.
    const ostrel::testing::ScopedEnv config("XDG_CONFIG_HOME", (home / ".config").c_str());
    QWidget over;
    QtRecorderPresenter presenter(&over);
    QString started;
    QString answer;
    presenter.chooseFolder = [&](const QString& start, std::function<void(const QString&)> chosen) {
        started = start;
        chosen(answer);
    };
    // The last chosen folder is kept for the whole process, so the steps must run in this order:
    // Documents and Music can be seen only before a folder has been chosen. This first call
    // answers with an empty string, and the next one starting in Music shows that it was not
    // remembered.
    presenter.presentExport({files[0]});
    EXPECT_EQ(started.toStdString(), (home / "Documents").string()) << "no Music folder";
    fs::create_directories(home / "Music");
    answer = QString::fromStdString((dir / "Exports").string());
    fs::create_directories(dir / "Exports");
    presenter.presentExport({files[0]});
    EXPECT_EQ(started.toStdString(), (home / "Music").string());
    EXPECT_TRUE(fs::exists(dir / "Exports" / "Take 1 1.wav")) << "exported";
    presenter.presentExport({files[1]});
    EXPECT_EQ(started.toStdString(), (dir / "Exports").string()) << "the folder chosen last";
}

}  // namespace
}  // namespace ostrel::recorder
