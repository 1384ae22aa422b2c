// The main window on a private X server with the JACK test server: the strip's three variants
// as screenshots, the Inputs and Export menus opening from the strip, a tone device armed and
// recorded through the window's own model showing its take in the panel's list, "Support…" from
// the panel's options opening the support sheet, a second start of the program handing its
// URL to the first, the program drawing its window on one software rasteriser thread, and the
// program ending on a logout's SIGTERM as its Quit does.
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMainWindow>
#include <QProcess>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ContentView.h"
#include "FakeKeychain.h"
#include "Files.h"
#include "JackTestSupport.h"
#include "KelvaneAccount.h"
#include "OstrelSupport.h"
#include "OstrelSupportChatView.h"
#include "OstrelSupportSheet.h"
#include "PanelFrame.h"
#include "ProxyTrap.h"
#include "QelNanoVGView.h"
#include "QtMainQueue.h"
#include "QtTestApp.h"
#include "RecorderApp.h"
#include "RecorderModel.h"
#include "RecorderPanel.h"
#include "RecorderPanelContainer.h"
#include "RecorderPanelScene.h"
#include "RecorderWindowFixture.h"
#include "QtWaitFor.h"
#include "TempDir.h"
#include "UserDefaults.h"

namespace ostrel::recorder {
namespace {

namespace fs = std::filesystem;
using audio::testing::ToneOptions;
using audio::testing::ToneProcess;
using audio::testing::uniqueName;

// Runs the event loop until `done` holds.
bool until(const std::function<bool()>& done, double seconds = 10) {
    return ostrel::testing::qtWaitFor(done, int(seconds * 1000));
}

fs::path outputFolder() {
    const fs::path dir = fs::path(OSTREL_WINDOW_PNG_DIR);
    fs::create_directories(dir);
    return dir;
}

class Window : public RecorderWindowFixture {
protected:
    static void SetUpTestSuite() { startApplication("OstrelRecorderTest"); }

    Window() : RecorderWindowFixture("ostrel-window") {}

    std::unique_ptr<QMainWindow> window;
    ContentView* content = nullptr;

    void TearDown() override {
        window.reset();
        RecorderWindowFixture::TearDown();
    }

    void open(int width, int height = 560) {
        RecorderModel::Environment e = modelEnvironment();
        e.player = TakePlayer::Options{uniqueName("window-player"), true, false};
        model = std::make_shared<RecorderModel>(std::move(e));
        window = std::make_unique<QMainWindow>();
        content = new ContentView(model, account.get());
        window->setCentralWidget(content);
        window->resize(width, height);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(150);
    }
    QImage shot(const std::string& name) {
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        image.save(QString::fromStdString((outputFolder() / name).string()));
        return image;
    }
};

// Within `tolerance` of the colour on each channel.
::testing::AssertionResult near(QRgb pixel, int r, int g, int b, int tolerance = 6) {
    if (std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
        std::abs(qBlue(pixel) - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << qRed(pixel) << ", " << qGreen(pixel) << ", " << qBlue(pixel)
                                         << ") is not near (" << r << ", " << g << ", " << b << ")";
}

// The brightest pixel of a rectangle, as the sum of its channels.
int brightest(const QImage& image, QRect r) {
    int best = 0;
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            best = std::max(best, qRed(p) + qGreen(p) + qBlue(p));
        }
    return best;
}

TEST_F(Window, TheStripDropsTheTitleThenTheNamesAsTheWindowNarrows) {
    OSTREL_REQUIRE_JACK();
    struct Case {
        int width;
        ContentView::Strip strip;
        const char* png;
    };
    open(1000);
    const int fullNeeds = [&] {
        for (int w = 200; w < 1000; ++w)
            if (content->stripFor(w) == ContentView::Strip::full) return w;
        return 1000;
    }();
    const int regularNeeds = [&] {
        for (int w = 200; w < 1000; ++w)
            if (content->stripFor(w) != ContentView::Strip::compact) return w;
        return 1000;
    }();
    ASSERT_LT(regularNeeds, fullNeeds);
    const Case cases[] = {
        {1000, ContentView::Strip::full, "recorder-window-full.png"},
        {fullNeeds - 1, ContentView::Strip::regular, "recorder-window-regular.png"},
        {regularNeeds - 1, ContentView::Strip::compact, "recorder-window-compact.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        window->resize(c.width, 560);
        QTest::qWait(200);
        EXPECT_EQ(content->strip(), c.strip);
        EXPECT_EQ(content->titleLabel()->isVisible(), c.strip == ContentView::Strip::full);
        EXPECT_EQ(content->inputsButton()->accessibleName(), "Inputs");
        EXPECT_EQ(content->exportButton()->accessibleName(), "Export");
        const QImage image = shot(c.png);
        const QPoint origin = content->mapTo(window.get(), QPoint(0, 0));
        // The gradient's top behind the strip, the panel's bottom colour at the window's foot.
        EXPECT_TRUE(near(image.pixel(origin.x() + content->width() / 2 - 40, origin.y() + 3), 22, 47, 50, 8));
        EXPECT_TRUE(near(image.pixel(origin.x() + 2, image.height() - 2), 7, 19, 21, 8));
        // The strip's menus draw in light lines; the account button in the top-right corner.
        const QRect inputs(content->inputsButton()->mapTo(window.get(), QPoint(0, 0)), content->inputsButton()->size());
        EXPECT_GT(brightest(image, inputs), 450) << "the Inputs label";
        const QRect accountRect(content->accountButton()->mapTo(window.get(), QPoint(0, 0)),
                                content->accountButton()->size());
        EXPECT_GT(brightest(image, accountRect), 450) << "the account button";
        EXPECT_GT(accountRect.left(), image.width() - 60);
        // The panel is drawn below the strip: its title line holds light text.
        const QRect panel(content->panel()->mapTo(window.get(), QPoint(0, 0)), content->panel()->size());
        EXPECT_GT(brightest(image, panel.adjusted(0, 0, 0, -panel.height() / 2)), 400) << "the panel drew";
    }
    EXPECT_TRUE(account->buttonInToolbar()) << "the window shows its own account button";
}

TEST_F(Window, ATakeRecordedThroughTheWindowsModelShowsInTheList) {
    OSTREL_REQUIRE_JACK();
    ToneProcess tone(uniqueName("window-tone"), ToneOptions{.channels = 1, .frequencyHz = 440, .levelDb = -12,
                                                            .burstFrames = 24000, .periodFrames = 96000});
    ASSERT_TRUE(tone.running());
    defaults.setStringArray("inputDevices", {tone.name()});
    defaults.setData("tracks", encodeTracks({{0, 1, std::nullopt}}));
    defaults.setFloat("param.threshold", -30);
    defaults.setFloat("param.silence", 0.3);
    defaults.setFloat("param.preroll", 0);
    defaults.setFloat("param.minTake", 0);
    open(1000, 620);
    ASSERT_TRUE(until([&] { return model->inputName() == tone.name(); })) << "the window's appearance probed";

    model->perform(1, -1, 1.0f);  // ARM, as the panel's button does
    ASSERT_TRUE(model->running()) << model->noteText().value_or("");
    ASSERT_TRUE(until([&] { return !model->library().takes().empty(); }, 20)) << "a take was kept";
    model->perform(1, -1, 0.0f);
    ASSERT_TRUE(until([&] { return !model->running(); }, 10));

    // The takes list shows it: the panel's last frame drew a row for take 0.
    auto* panel = static_cast<app::panels::recorder::RecorderPanel*>(
        app::panels::PanelFrame::from(content->panel()->scene()->panel()));
    KMRecorderPanelShowTab(content->panel()->scene()->panel(), 1);
    content->panel()->scene()->setNeedsFrame();
    ASSERT_TRUE(until([&] { return !panel->rowHits.empty(); }, 5));
    EXPECT_EQ(panel->rowHits[0].index, 0);
    // The window shows the frames the view drew: the picture once the new tab has settled, no
    // frame drawn for a while.
    QelNanoVGView* view = content->panel()->nanoView();
    int drawn = -1;
    ASSERT_TRUE(until([&] {
        const int now = view->loop().framesRendered();
        const bool still = now == drawn && !view->needsFrame();
        drawn = now;
        if (!still) QTest::qWait(250);
        return still;
    }, 10));
    shot("recorder-window-take.png");

    // The Export menu offers it; its first item shares the selected take.
    QMenu menu;
    content->fillExportMenu(&menu);
    ASSERT_FALSE(menu.actions().isEmpty());
    EXPECT_EQ(menu.actions()[0]->text(), "Share Selected Take…");
    EXPECT_TRUE(menu.actions()[0]->isEnabled());
}

TEST_F(Window, SupportFromThePanelsOptionsOpensTheSheet) {
    OSTREL_REQUIRE_JACK();
    // The support service's stores under this test's folder.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    open(900);
    auto* sheet = new support::OstrelSupportSheet(window.get(), support::OstrelSupport::shared(), account.get());
    QMenu options;
    content->panel()->fillPresetMenu(&options);
    QAction* supportItem = nullptr;
    for (QAction* a : options.actions())
        if (a->text() == "Support…") supportItem = a;
    ASSERT_NE(supportItem, nullptr);
    supportItem->trigger();
    ASSERT_TRUE(until([&] { return sheet->dialog() && sheet->dialog()->isVisible(); }, 5));
    QTest::qWait(200);
    const QImage image = sheet->dialog()->grab().toImage();
    image.save(QString::fromStdString((outputFolder() / "recorder-support-sheet.png").string()));
    EXPECT_GT(image.width(), 100);
    sheet->dialog()->close();
    EXPECT_TRUE(until([&] { return !support::OstrelSupport::shared().isPresented(); }, 5));
}

// A copy of the program as a user starts it, in a home of its own. No JACK server for it unless
// a test names one: the test server may still be held up by a client some other test killed,
// which the server has not yet found dead. Nothing leaves the machine: no update checks, the
// account's addresses at a dead end of the loopback (the launch sheet's icons, its
// configuration), any other request into the trap.
struct ProgramCopies {
    ostrel::testing::TempDir dir{"ostrel-program"};
    fs::path runtime = dir / "run";
    ostrel::testing::ProxyTrap trap;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    ProgramCopies() {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        env.insert("HOME", QString::fromStdString(dir.path().string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((dir / "data").string()));
        env.insert("OSTREL_LOG_LEVEL", "info");
        env.insert("JACK_DEFAULT_SERVER", QString::fromStdString("ostrel-nobody-" + std::to_string(::getpid())));
        env.insert("JACK_NO_START_SERVER", "1");
        platform::UserDefaults settings{settingsFile()};
        settings.setBool("OstrelUpdater.automaticChecks", false);
        const std::string nowhere = trap.deadEndOrigin();
        settings.setString("KelvaneAccount.serviceURL", nowhere);
        for (const char* key : {"KelvaneAccount.catalogueURL", "KelvaneAccount.storeURL", "KelvaneAccount.privacyURL"})
            settings.setString(key, nowhere + "/");
        for (const auto& [name, value] : trap.environment())
            env.insert(QString::fromStdString(name), QString::fromStdString(value));
    }

    // The program's own store (UserDefaults::standard under XDG_CONFIG_HOME).
    fs::path settingsFile() const {
        return dir / "config" / RecorderApp::kOrganisation / (std::string(RecorderApp::kName) + ".ini");
    }
};

void endCopy(QProcess& copy) {
    copy.terminate();
    if (!copy.waitForFinished(5000)) {
        copy.kill();
        copy.waitForFinished(2000);
    }
}

TEST(SecondStart, HandsItsURLToTheRunningCopyAndEnds) {
    ProgramCopies copies;
    ASSERT_TRUE(copies.trap.ok());
    const QProcessEnvironment& env = copies.env;
    const fs::path& runtime = copies.runtime;

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::SeparateChannels);
    first.start(OSTREL_RECORDER_PROGRAM, {});
    ASSERT_TRUE(first.waitForStarted(5000));
    // The running copy listens once its socket exists.
    const fs::path socket = runtime / "ostrel-recorder.socket";
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(socket)) << first.readAllStandardError().toStdString();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(OSTREL_RECORDER_PROGRAM, {"ostrel-recorder://auth/callback?code=1234"});
    ASSERT_TRUE(second.waitForFinished(10000)) << "first copy:\n" << first.readAllStandardError().toStdString()
                                               << "second copy:\n" << second.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0);

    std::string log;
    for (int i = 0; i < 200 && log.find("handed over 1 URL(s)") == std::string::npos; ++i) {
        first.waitForReadyRead(50);
        log += first.readAllStandardError().toStdString();
    }
    EXPECT_NE(log.find("a later start handed over 1 URL(s)"), std::string::npos) << log;
    EXPECT_EQ(log.find("code=1234"), std::string::npos) << "the callback's code is never logged";
    EXPECT_EQ(first.state(), QProcess::Running) << "the first copy runs on";
    endCopy(first);
    EXPECT_TRUE(copies.trap.requests().empty()) << "reached beyond the loopback:" << copies.trap.report();
}

std::string fileBytes(const fs::path& file) {
    std::string bytes;
    files::readRegularFile(file, bytes, size_t(1) << 30, files::Links::Refuse);
    return bytes;
}

// The data chunk's size as a WAV file's header states it, and the bytes the file holds after it.
std::pair<uint64_t, uint64_t> wavData(const fs::path& file) {
    const std::string bytes = fileBytes(file);
    const auto word = [&](size_t at) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = v << 8 | uint8_t(bytes[at + size_t(k)]);
        return v;
    };
    for (size_t at = 12; bytes.rfind("RIFF", 0) == 0 && at + 8 <= bytes.size();) {
        const uint32_t size = word(at + 4);
        if (bytes.compare(at, 4, "data") == 0) return {size, bytes.size() - at - 8};
        at += 8 + size + (size & 1);
    }
    return {0, 0};
}

TEST(Program, EndsAsItsQuitDoesOnTheSignalOfALogoutKeepingTheTakeAndClosingItsClient) {
    OSTREL_REQUIRE_JACK();
    ToneProcess tone(uniqueName("quit-tone"), ToneOptions{.channels = 2, .frequencyHz = 440, .levelDb = -12});
    ASSERT_TRUE(tone.running());
    ProgramCopies copies;
    ASSERT_TRUE(copies.trap.ok());
    QProcessEnvironment env = copies.env;
    env.insert("JACK_DEFAULT_SERVER", std::getenv("JACK_DEFAULT_SERVER"));
    {
        platform::UserDefaults settings{copies.settingsFile()};
        settings.setStringArray("inputDevices", {tone.name()});
        settings.setBool("rearmOnLaunch", true);  // records the tone from the start
    }
    QProcess copy;
    copy.setProcessEnvironment(env);
    copy.start(OSTREL_RECORDER_PROGRAM, {});
    ASSERT_TRUE(copy.waitForStarted(5000));

    // Recording: a track file that grows.
    const fs::path recordings = copies.dir / "Documents" / "Recordings";
    fs::path track;
    for (int i = 0; i < 1000 && copy.state() == QProcess::Running; ++i) {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(recordings, ec))
            if (e.path().extension() == ".wav" && fs::file_size(e.path(), ec) > 200000) track = e.path();
        if (!track.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(track.empty()) << "no take recorded:\n" << copy.readAllStandardError().toStdString();

    ASSERT_EQ(::kill(pid_t(copy.processId()), SIGTERM), 0);
    ASSERT_TRUE(copy.waitForFinished(15000)) << "still running after SIGTERM";
    const std::string log = copy.readAllStandardError().toStdString();
    EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit) << "ended by the signal itself:\n" << log;
    EXPECT_EQ(copy.exitCode(), 0) << log;
    EXPECT_NE(log.find("quitting on TERM"), std::string::npos) << log;

    // The take is finished as at a Quit: the header counts every byte, and the engine wrote the
    // sidecar (the launch's recovery did not).
    const auto [stated, held] = wavData(track);
    EXPECT_GT(stated, 200000u);
    EXPECT_EQ(stated, held) << track;
    const std::string sidecar = fileBytes(track.parent_path() / ".take.json");
    EXPECT_FALSE(sidecar.empty()) << "no sidecar in " << track.parent_path();
    EXPECT_EQ(sidecar.find("recovered"), std::string::npos) << sidecar;

    // Its JACK client is gone from the server, not left for the server to find dead: nothing is
    // connected to the tone any more.
    jack_client_t* probe = jack_client_open(uniqueName("quit-probe").c_str(), JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr);
    for (const char* port : {"out_1", "out_2"}) {
        jack_port_t* out = jack_port_by_name(probe, (tone.name() + ":" + port).c_str());
        ASSERT_NE(out, nullptr) << port;
        const char** connections = jack_port_get_all_connections(probe, out);
        EXPECT_EQ(connections, nullptr) << port << " still connected to " << (connections ? connections[0] : "");
        jack_free(connections);
    }
    jack_client_close(probe);
}

// The names of a process's threads that start with `prefix`.
std::vector<std::string> threadsNamed(qint64 pid, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::string name = fileBytes(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

TEST(Program, DrawsItsWindowOnOneSoftwareRasteriserThreadUnlessTheUserChoseHowMany) {
    struct Case {
        const char* chosen;  // LP_NUM_THREADS as the user set it, or none
        size_t threads;
    };
    for (const Case& c : {Case{nullptr, 1}, Case{"3", 3}}) {
        SCOPED_TRACE(c.chosen ? c.chosen : "not set");
        ProgramCopies copies;
        ASSERT_TRUE(copies.trap.ok());
        QProcessEnvironment env = copies.env;
        env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        env.remove("LP_NUM_THREADS");
        if (c.chosen) env.insert("LP_NUM_THREADS", c.chosen);
        QProcess copy;
        copy.setProcessEnvironment(env);
        copy.start(OSTREL_RECORDER_PROGRAM, {});
        ASSERT_TRUE(copy.waitForStarted(5000));
        // The rasteriser starts all its threads with the window's first GL context.
        std::vector<std::string> threads;
        for (int i = 0; i < 1000 && threads.empty() && copy.state() == QProcess::Running; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            threads = threadsNamed(copy.processId(), "llvmpipe-");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        threads = threadsNamed(copy.processId(), "llvmpipe-");
        EXPECT_EQ(threads.size(), c.threads) << copy.readAllStandardError().toStdString();
        endCopy(copy);
    }
}

}  // namespace
}  // namespace ostrel::recorder

namespace ostrel::recorder {
namespace {

TEST_F(Window, WithoutAJackServerTheWindowSaysSo) {
    const char* saved = std::getenv("JACK_DEFAULT_SERVER");
    const std::string previous = saved ? saved : "";
    setenv("JACK_DEFAULT_SERVER", ("ostrel-nobody-" + std::to_string(::getpid())).c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    open(800);
    const std::string idle = model->noteText().value_or("");
    model->perform(1, -1, 1.0f);
    QTest::qWait(300);
    const std::string armed = model->noteText().value_or("");
    std::printf("idle note: %s\narmed note: %s\n", idle.c_str(), armed.c_str());
    EXPECT_EQ(idle, "No JACK server: start one (jackd, or PipeWire's JACK), then ARM") << "before ARM";
    EXPECT_EQ(armed, idle);
    EXPECT_FALSE(model->running());
    shot("recorder-window-no-server.png");
    if (saved)
        setenv("JACK_DEFAULT_SERVER", previous.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace ostrel::recorder
