#include "RecorderApp.h"

#include <cstdlib>

#include <QApplication>
#include <QDesktopServices>
#include <QMenuBar>
#include <QUrl>

#include "AppActivation.h"
#include "AppIdentity.h"
#include "ContentView.h"
#include "KelvaneAccount.h"
#include "KelvaneDirectUpdates.h"
#include "KelvaneSignInGate.h"
#include "Log.h"
#include <QDialog>

#include "OstrelSupportChatView.h"
#include "OstrelSupportSheet.h"
#include "QtMainQueue.h"
#include "RecorderModel.h"
#include "SingleInstance.h"
#include "UrlSchemeRegistration.h"

#ifndef OSTREL_RECORDER_VERSION
#define OSTREL_RECORDER_VERSION "0.0.0"
#endif

namespace ostrel::recorder {
namespace {

const ostrel::log::Logger kLog("org.ostrel.recorder", "RecorderApp");

}  // namespace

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
    // The Help menu holds the support chat's item after the standard ones (here there are none).
    help_ = menuBar()->addMenu("Help");
    help_->addAction(support::OstrelSupportMenuItem(help_));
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

int RecorderApp::main(int argc, char** argv) {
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
    environment.reveal = [](const std::filesystem::path& file) {
        // The file manager opened on the item's folder.
        const std::filesystem::path folder = std::filesystem::is_directory(file) ? file : file.parent_path();
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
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
