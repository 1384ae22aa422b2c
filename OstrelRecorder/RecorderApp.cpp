#include "RecorderApp.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QUrl>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "AppActivation.h"
#include "AppIdentity.h"
#include "ContentView.h"
#include "DesktopFiles.h"
#include "KelvaneAccount.h"
#include "KelvaneDirectUpdates.h"
#include "KelvaneSignInGate.h"
#include "Log.h"
#include "OstrelSupportChatView.h"
#include "OstrelSupportSheet.h"
#include "QtMainQueue.h"
#include "QuitSignals.h"
#include "QtRecorderPresenter.h"
#include "RecorderModel.h"
#include "RecorderPanelContainer.h"
#include "SingleInstance.h"
#include "UrlSchemeRegistration.h"

#ifndef OSTREL_RECORDER_VERSION
#define OSTREL_RECORDER_VERSION "0.0.0"
#endif

namespace ostrel::recorder {
namespace {

const ostrel::log::Logger kLog("org.ostrel.recorder", "RecorderApp");

// The program's name in its menus: the identity's title, else the application's own name.
QString programName() {
    const std::string title = AppIdentity::title();
    return QString::fromStdString(title.empty() ? std::string(RecorderApp::kName) : title);
}

// The visible dialogs over `window`: its sheets.
QList<QDialog*> sheetsOver(const QWidget* window) {
    QList<QDialog*> sheets;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w);
            d && d->isVisible() && d->parentWidget() && d->parentWidget()->window() == window)
            sheets.push_back(d);
    return sheets;
}

}  // namespace

// The window manager's close of the window while a sheet is open over it. Qt lets no close
// through to a window that a modal sheet blocks, so the close never reaches closeEvent; on X11 it
// arrives as the WM_DELETE_WINDOW message, which is taken here and turned into the window's own
// close (which ends the sheet first). Without X11 nothing is installed.
class RecorderWindow::CloseWhileSheet final : public QAbstractNativeEventFilter {
public:
    explicit CloseWhileSheet(RecorderWindow& window) : window_(window) {
        auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection()) return;
        connection_ = x11->connection();
        protocols_ = atom("WM_PROTOCOLS");
        deleteWindow_ = atom("WM_DELETE_WINDOW");
        if (protocols_ && deleteWindow_) qApp->installNativeEventFilter(this);
    }
    ~CloseWhileSheet() override {
        if (qApp) qApp->removeNativeEventFilter(this);
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (m->format != 32 || m->type != protocols_ || m->data.data32[0] != deleteWindow_)
            return false;
        if (!window_.windowHandle() || m->window != xcb_window_t(window_.windowHandle()->winId()))
            return false;
        if (sheetsOver(&window_).isEmpty()) return false;  // Qt's own close serves
        QPointer<RecorderWindow> w(&window_);
        QMetaObject::invokeMethod(
            &window_,
            [w] {
                if (w) w->close();
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    xcb_atom_t atom(const char* name) const {
        const auto cookie = xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
        if (!reply) return 0;
        const xcb_atom_t a = reply->atom;
        std::free(reply);
        return a;
    }

    RecorderWindow& window_;
    xcb_connection_t* connection_ = nullptr;
    xcb_atom_t protocols_ = 0, deleteWindow_ = 0;
};

// Ctrl+Q in a sheet: the window's shortcuts do not reach a window a sheet blocks, so the key is
// taken from the sheet and handed to the Quit item (and through it to whoever reroutes it).
class RecorderWindow::QuitKey final : public QObject {
public:
    explicit QuitKey(RecorderWindow& window) : window_(window) { qApp->installEventFilter(this); }
    ~QuitKey() override {
        if (qApp) qApp->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress ||
            !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Quit))
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        QWidget* top = widget ? widget->window() : nullptr;
        if (!top || top == &window_ || !sheetsOver(&window_).contains(qobject_cast<QDialog*>(top)))
            return false;
        window_.quit_->trigger();
        return true;
    }

private:
    RecorderWindow& window_;
};

std::vector<std::string> RecorderApp::urlArguments(const std::vector<std::string>& arguments,
                                                   const std::string& scheme) {
    std::vector<std::string> urls;
    if (scheme.empty()) return urls;
    for (const std::string& a : arguments)
        if (platform::SingleInstance::acceptsUrl(a, scheme)) urls.push_back(a);
    return urls;
}

RecorderWindow::RecorderWindow(std::shared_ptr<RecorderModel> model, bool gate)
    : content_(new ContentView(std::move(model))) {
    setWindowTitle(QString::fromStdString(AppIdentity::title()));
    quitApplication = [] { QCoreApplication::quit(); };
    const QString name = programName();
    // The program's menu first: the update bundle puts "Check for Updates…" at its index 1, after
    // "About", and reroutes its Quit item (by its role) so that sheets end before the quit.
    program_ = menuBar()->addMenu(name);
    QAction* about = program_->addAction("About " + name);
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] { showAbout(); });
    program_->addSeparator();
    quit_ = program_->addAction("Quit " + name);
    quit_->setMenuRole(QAction::QuitRole);
    quit_->setShortcut(QKeySequence::Quit);
    connect(quit_, &QAction::triggered, this, [this] { quitEndingSheets(); });
    // The Help menu holds the support chat's item after the standard ones (here there are none).
    help_ = menuBar()->addMenu("Help");
    help_->addAction(support::OstrelSupportMenuItem(help_));
    // The menu bar stands on the window's dark colour (ContentView gives it to the window): its
    // names in the strip's light text.
    QPalette bar = menuBar()->palette();
    const auto colors = ContentView::backgroundColors();
    bar.setColor(QPalette::Window, colors[0]);
    bar.setColor(QPalette::Button, colors[0]);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        bar.setColor(role, QColor(255, 255, 255, 217));
    menuBar()->setPalette(bar);
    menuBar()->setAutoFillBackground(true);
    closeWhileSheet_ = std::make_unique<CloseWhileSheet>(*this);
    quitKey_ = std::make_unique<QuitKey>(*this);
    QWidget* root = content_;
    if (gate) {
        auto* g = account::kelvaneSignInGate(content_, AppIdentity::appSlug(), AppIdentity::urlScheme(),
                                             Qt::AlignTop | Qt::AlignRight);
        // The update bundle, started by the gate each time it comes on screen (once per process).
        g->startUpdates = [this] { updates::KelvaneDirectUpdates::start(menuBar()); };
        root = g;
    }
    setCentralWidget(root);
    support::ostrelSupportSheet(this);
    resize(1000, 640);
}

RecorderWindow::~RecorderWindow() = default;

void RecorderWindow::endSheets() {
    for (QDialog* sheet : sheetsOver(this)) {
        sheet->reject();
        // A sheet that keeps itself open (a sign-in the gate requires) still ends with the window.
        if (sheet->isVisible()) sheet->hide();
    }
}

void RecorderWindow::closeEvent(QCloseEvent* event) {
    endSheets();
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && quitApplication)
        QMetaObject::invokeMethod(qApp, quitApplication, Qt::QueuedConnection);
}

void RecorderWindow::quitEndingSheets() {
    endSheets();
    if (quitApplication) QMetaObject::invokeMethod(qApp, quitApplication, Qt::QueuedConnection);
}

void RecorderWindow::showAbout() {
    auto* box = new QMessageBox(this);
    const QString name = programName();
    box->setWindowTitle("About " + name);
    box->setText("<b>" + name.toHtmlEscaped() + "</b> " +
                 QCoreApplication::applicationVersion().toHtmlEscaped());
    box->setInformativeText("Records every take, automatically.");
    box->setStandardButtons(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

int RecorderApp::main(int argc, char** argv) {
    // Without a GPU, Mesa's software rasteriser draws the window, by default with a thread per
    // core. For the few small rectangles a frame of this window repaints, those threads cost
    // several times the CPU of one (taken from the cores the recording runs on) and finish no
    // sooner, so one draws, unless the user chose otherwise. Set before any GL is loaded.
    setenv("LP_NUM_THREADS", "1", 0);
    QApplication app(argc, argv);
    // Before the settings, the account service and the support chat are first used.
    QCoreApplication::setOrganizationName(kOrganisation);
    QCoreApplication::setApplicationName(kName);
    QCoreApplication::setApplicationVersion(OSTREL_RECORDER_VERSION);
    QGuiApplication::setApplicationDisplayName(QString::fromStdString(AppIdentity::title()));
    QGuiApplication::setDesktopFileName(kInstanceName);
    platform::ScopedQtMainQueue mainQueue;

    std::vector<std::string> arguments;
    for (const QString& a : QCoreApplication::arguments().mid(1)) arguments.push_back(a.toStdString());
    const std::string scheme = AppIdentity::urlScheme();
    const std::vector<std::string> urls = urlArguments(arguments, scheme);

    QPointer<RecorderWindow> window;
    // Logout, a service manager or Ctrl-C end the program as its Quit does: the take is finished
    // and the JACK client closed (a killed client holds up the server's other clients for seconds).
    platform::QuitSignals quitSignals([&window](int signal) {
        kLog.notice("quitting on %s", sigabbrev_np(signal));
        if (window)
            window->quitEndingSheets();
        else
            QCoreApplication::quit();
    });
    platform::SingleInstance instance({.name = kInstanceName, .scheme = scheme.empty() ? kInstanceName : scheme});
    const auto role = instance.start(urls, [&window](const std::vector<std::string>& received) {
        kLog.notice("a later start handed over %zu URL(s)", received.size());
        for (const std::string& url : received) account::KelvaneAccount::shared().handleOpenURL(url);
        if (window) {  // the user started the program again: bring its window forward
            window->showNormal();
            window->raise();
            window->activateWindow();
        }
    });
    if (role == platform::SingleInstance::Role::forwarded) return 0;
    if (role == platform::SingleInstance::Role::alone)
        kLog.error("runs without receiving URLs of later starts: %s", instance.problem().c_str());
    // The desktop starts this very program for its scheme's URLs (the web sign-in's callback).
    if (!scheme.empty()) {
        const auto registered = platform::registerUrlSchemeHandler(
            {.id = kInstanceName,
             .name = AppIdentity::title(),
             .scheme = scheme,
             .program = QCoreApplication::applicationFilePath().toStdString()});
        if (!registered.ok)
            kLog.error("not the handler of its URL scheme: %s", registered.problem.c_str());
    }

    RecorderModel::Environment environment = RecorderModel::systemEnvironment();
    if (const char* demo = std::getenv("OSTREL_DEMO_INPUT")) environment.demoInput = demo;
    environment.reveal = [&window](const std::filesystem::path& file) {
        // The item selected in the file manager, else its folder opened; else the user hears why.
        showInFileManager({file}, [&window, file](DesktopShown shown) {
            if (shown != DesktopShown::nothing || !window) return;
            window->content()->panel()->presenter().presentError(
                "Cannot show in the file manager",
                "Nothing on this desktop opens the folder " + folderToOpen(file).string() + ".");
        });
    };
    auto model = std::make_shared<RecorderModel>(std::move(environment));

    const auto activation = QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp,
                                             [](Qt::ApplicationState state) {
                                                 if (state == Qt::ApplicationActive)
                                                     platform::AppActivation::shared().post();
                                             });
    window = new RecorderWindow(model, true);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    // A URL this first start was given (the desktop started it for its scheme).
    for (const std::string& url : urls) account::KelvaneAccount::shared().handleOpenURL(url);

    const int status = app.exec();
    QObject::disconnect(activation);
    delete window;
    model.reset();
    return status;
}

}  // namespace ostrel::recorder
