/*
 * Hands URLs and files to the Linux desktop and reports asynchronously what became of them. A
 * request to show items goes first to the file manager over the session bus; a missing bus or an
 * error reply leads to the folder of the first item, opened through the caller's opener or
 * xdg-open. The objects that wait for an answer have no parent and delete themselves once their
 * process or call has ended.
 */
#include "DesktopFiles.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <memory>

namespace ostrel::recorder {
namespace fs = std::filesystem;

namespace {

constexpr char kService[] = "org.freedesktop.FileManager1";
constexpr char kPath[] = "/org/freedesktop/FileManager1";

QUrl fileUrl(const fs::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); }

void openFolder(const fs::path& item, const UrlOpener& open,
                std::function<void(DesktopShown)> done) {
    // Narrows the opener's yes or no to the two outcomes left once selecting has failed, so
    // selected is never reported from here.
    auto answer = [done = std::move(done)](bool taken) {
        if (done) done(taken ? DesktopShown::folderOpened : DesktopShown::nothing);
    };
    const QUrl url = fileUrl(folderToOpen(item));
    if (open)
        open(url, std::move(answer));
    else
        openWithDesktop(url, std::move(answer));
}

}  // namespace

void openWithDesktop(const QUrl& url, std::function<void(bool)> done, int patience_ms) {
    // The process object lives until xdg-open ends (deleting it would end the program it runs);
    // the answer is given once, at its end or when patience runs out.
    auto* process = new QProcess;
    // Shared by the copies of give held in the three connections below, so whichever fires first
    // uses up the one answer.
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    auto give = [answer](bool taken) {
        if (!*answer) return;
        // Emptied before the call, so that a callback which leads back here finds nothing left to
        // call.
        auto once = std::move(*answer);
        *answer = nullptr;
        once(taken);
    };
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, give](QProcess::ProcessError e) {
                         // Only a failed start is handled here, since finished never follows it; a
                         // crash also emits finished, which reports and deletes there.
                         if (e != QProcess::FailedToStart) return;
                         give(false);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, give](int code, QProcess::ExitStatus status) {
                         give(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    // With the process as context, the timer's call is dropped once the process is deleted. A
    // program still running at 5000 ms counts as taken, and a later exit code of 3 changes
    // nothing.
    QTimer::singleShot(patience_ms, process, [give] { give(true); });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start("xdg-open", {url.toString(QUrl::FullyEncoded)});
}

fs::path folderToOpen(const fs::path& item) {
    std::error_code ec;
    // The error_code overload does not throw: a missing item counts as no folder, so /a/b.wav
    // gives /a either way.
    return fs::is_directory(item, ec) ? item : item.parent_path();
}

void showInFileManager(const std::vector<fs::path>& items, std::function<void(DesktopShown)> done,
                       UrlOpener open, int timeout_ms) {
    // With no items, done runs before this function returns.
    if (items.empty()) {
        if (done) done(DesktopShown::nothing);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return openFolder(items.front(), open, std::move(done));
    QStringList uris;
    for (const fs::path& item : items) uris << fileUrl(item).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "ShowItems");
    call << uris << QString();       // no start-up notification id
    call.setAutoStartService(true);  // a file manager the bus starts on demand counts as there
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeout_ms));
    // Copied because items is the caller's reference and may be gone when the reply arrives.
    const fs::path first = items.front();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, first, done = std::move(done), open = std::move(open)]() mutable {
                         watcher->deleteLater();
                         // A timeout arrives as an error too, so a silent file manager also ends
                         // in the folder being opened.
                         if (watcher->isError()) return openFolder(first, open, std::move(done));
                         if (done) done(DesktopShown::selected);
                     });
}

}  // namespace ostrel::recorder
