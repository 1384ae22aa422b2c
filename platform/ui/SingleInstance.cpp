/*
 * Decides by a file lock whether this process is the running copy; a start that finds the lock
 * held sends its URLs over a local socket to the holder. start() checks the name and the folder,
 * tries the lock, and ends in listen(), forward() or becomeAlone(), which settle the role. On the
 * listening side the event loop carries data from acceptPending() through read() to the handler,
 * while forward() blocks on its socket and needs no event loop. Both sides filter URLs through
 * acceptsUrl(), so the receiver does not depend on the sender's check.
 */
#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Files.h"
#include "Log.h"

namespace ostrel::platform {

namespace {

const log::Logger kLog("org.ostrel.platform", "single-instance");

// The hand-over: one URL per line, then an empty line; the running copy answers "ok\n" once it
// has read the message, and closes.
constexpr char kReply[] = "ok\n";
constexpr size_t kMaxUrls = 64;
// Room for the largest full message: 64 URLs of 16384 bytes with a line break each, plus the
// closing empty line, is 64 * 16385 + 1 = 1048641 bytes.
constexpr size_t kMaxMessageBytes = kMaxUrls * (SingleInstance::kMaxUrlBytes + 1) + 1;
constexpr int kConnectionTimeout_ms = 5000;  // a connection that sends no whole message by then is dropped
constexpr int kRetryPause_ms = 20;

// The folder the lock and the socket live in, or the reason there is none.
std::optional<std::filesystem::path> runtimeFolder(const SingleInstance::Options& options, std::string& problem) {
    std::filesystem::path folder;
    if (options.runtimeFolder) {
        folder = *options.runtimeFolder;
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        folder = xdg;
    } else {
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    }
    // This holds for a folder given in the options too: a relative one is refused, with no fall
    // back to the environment.
    if (folder.empty() || !folder.is_absolute()) {
        problem = "no runtime folder (XDG_RUNTIME_DIR is not set to an absolute path)";
        return std::nullopt;
    }
    // Anyone else who may enter it could stand in for the running copy or read what it is sent.
    switch (files::ownFolderFault(folder, /*othersMayEnter=*/false)) {
    case files::FolderFault::none:
        return folder;
    case files::FolderFault::unreadable:
    case files::FolderFault::notAFolder:
        problem = "the runtime folder " + folder.string() + " is not a folder";
        return std::nullopt;
    case files::FolderFault::otherOwner:
    case files::FolderFault::othersMayWrite:
    case files::FolderFault::othersMayEnter:
        break;
    }
    problem = "the runtime folder " + folder.string() + " is not private to this user";
    return std::nullopt;
}

// The name becomes part of two file names, so a slash, which could lead out of the folder, is
// refused.
bool usableName(const std::string& name) {
    return !name.empty() && name.size() <= 100 && name.find('/') == std::string::npos && name.front() != '.';
}

// The kernel supplies the peer's user id, so the answer does not rest on anything the peer sends.
// A failed query counts as another user.
bool peerIsThisUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::geteuid();
}

}  // namespace

struct SingleInstance::Impl {
    Options options;
    Role role = Role::alone;
    std::string problem;
    std::filesystem::path folder;
    int lockFd = -1;
    std::unique_ptr<QLocalServer> server;
    Handler handler;

    // Empty until start() has found a usable folder, since only then is the folder set.
    std::filesystem::path socketPath() const {
        return folder.empty() ? std::filesystem::path() : folder / (options.name + ".socket");
    }

    // The common way out for failures: it keeps the reason for problem(), logs it and returns the
    // role, so that callers can return its result directly.
    Role becomeAlone(std::string why) {
        problem = std::move(why);
        kLog.error("Running without receiving URLs: %s", problem.c_str());
        return role = Role::alone;
    }

    Role listen() {
        const QString path = QString::fromStdString(socketPath().string());
        // The lock is ours, so a socket file left there belongs to a copy that is gone.
        QLocalServer::removeServer(path);
        server = std::make_unique<QLocalServer>();
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server->listen(path)) {
            const std::string why = "cannot listen on " + socketPath().string() + ": " + server->errorString().toStdString();
            server.reset();
            return becomeAlone(why);
        }
        QObject::connect(server.get(), &QLocalServer::newConnection, [this] { acceptPending(); });
        return role = Role::primary;
    }

    void acceptPending() {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            if (!peerIsThisUser(*socket)) {
                kLog.error("Connection from another user dropped");
                // The deleteLater() on disconnect is not connected yet at this point, so the
                // socket has to be released explicitly.
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // Collects the message across several readyRead signals. The lambda below shares
            // ownership, so each connection has its own buffer for as long as that signal stays
            // connected.
            auto buffer = std::make_shared<QByteArray>();
            QPointer<QLocalSocket> guarded(socket);
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // With the socket as context the timer does nothing once the socket is deleted, which
            // is the normal end of a finished hand-over.
            QTimer::singleShot(kConnectionTimeout_ms, socket, [guarded] {
                if (!guarded) return;
                kLog.error("A later start sent no whole message in time: dropped");
                guarded->abort();
            });
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, guarded, buffer] {
                if (guarded) read(*guarded, *buffer);
            });
        }
    }

    void read(QLocalSocket& socket, QByteArray& buffer) {
        buffer += socket.readAll();
        // A start without URLs sends a lone line break, which has no "\n\n" to find, hence the
        // separate case. For "a:b\n\n" the end is 3, and left(3) gives "a:b".
        const qsizetype end = buffer.startsWith('\n') ? 0 : buffer.indexOf("\n\n");
        if (end < 0) {
            // The limit is tested only while the end of the message has not been seen, so that an
            // endless message cannot keep growing the buffer.
            if (size_t(buffer.size()) > kMaxMessageBytes) {
                kLog.error("A later start sent too much: dropped");
                socket.abort();
            }
            return;
        }
        std::vector<std::string> urls;
        size_t refused = 0, lines = 0;
        for (const QByteArray& line : buffer.left(end).split('\n')) {
            if (line.isEmpty()) continue;
            const std::string url = line.toStdString();
            // Lines are counted before the URL is judged, so refused ones use up the allowance
            // too: the 65th non-empty line is refused even when it is well-formed.
            if (++lines <= kMaxUrls && acceptsUrl(url, options.scheme))
                urls.push_back(url);
            else
                ++refused;
        }
        if (refused) kLog.error("%zu forwarded address(es) refused: not well-formed %s URLs", refused, options.scheme.c_str());
        buffer.clear();
        socket.write(kReply);
        socket.flush();
        socket.disconnectFromServer();
        // Runs after the reply has been flushed, so a slow handler does not keep the later start
        // waiting. An empty list is passed on as well.
        if (handler) handler(urls);
    }

    Role forward(const std::vector<std::string>& urls) {
        QByteArray message;
        // An accepted URL holds no control characters, so it cannot contain the line break that
        // separates the entries. URLs that fail the check are left out without a log line.
        for (const auto& url : urls)
            if (acceptsUrl(url, options.scheme)) message += QByteArray::fromStdString(url) + '\n';
        message += '\n';

        const QString path = QString::fromStdString(socketPath().string());
        QElapsedTimer clock;
        clock.start();
        // One time budget covers connecting, writing and reading: if connecting took 1200 of 5000
        // ms, 3800 ms remain for the rest. It stops at 0, because a negative timeout would make Qt
        // wait without limit.
        auto remaining = [&] { return std::max(0, options.forwardTimeout_ms - int(clock.elapsed())); };
        QLocalSocket socket;
        // The running copy may hold the lock and not listen yet.
        for (;;) {
            socket.connectToServer(path);
            if (socket.waitForConnected(remaining())) break;
            if (remaining() == 0) return becomeAlone("the running copy does not answer on " + socketPath().string());
            // Puts the socket back into the unconnected state, from which connectToServer() can be
            // tried again.
            socket.abort();
            QThread::msleep(kRetryPause_ms);
        }
        socket.write(message);
        while (socket.bytesToWrite() > 0 && remaining() > 0) socket.waitForBytesWritten(remaining());
        QByteArray reply;
        while (!reply.contains('\n') && remaining() > 0) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(remaining())) break;
            reply += socket.readAll();
        }
        reply += socket.readAll();
        // The whole reply must match: a timeout, a cut-off "ok" or extra bytes all count as a
        // failed hand-over.
        if (reply != kReply) return becomeAlone("the running copy did not take the hand-over");
        return role = Role::forwarded;
    }
};

SingleInstance::SingleInstance(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

SingleInstance::~SingleInstance() {
    if (impl_->server) {
        // The server goes before the lock. Closing it removes the socket file, and if the lock
        // were released first, that could hit the file of a copy that had just started.
        impl_->server->close();
        impl_->server.reset();
    }
    if (impl_->lockFd >= 0) ::close(impl_->lockFd);  // releases the lock
}

SingleInstance::Role SingleInstance::start(const std::vector<std::string>& urls, Handler handler) {
    Impl& d = *impl_;
    d.handler = std::move(handler);
    if (!usableName(d.options.name)) return d.becomeAlone("the program name \"" + d.options.name + "\" cannot name a socket");
    auto folder = runtimeFolder(d.options, d.problem);
    if (!folder) return d.becomeAlone(d.problem);
    d.folder = *folder;

    const std::filesystem::path lockPath = d.folder / (d.options.name + ".lock");
    // Close-on-exec matters because a flock belongs to the open file description: a child program
    // that inherited it would keep the lock after this process ended.
    d.lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (d.lockFd < 0) return d.becomeAlone("cannot open " + lockPath.string() + ": " + std::strerror(errno));
    if (::flock(d.lockFd, LOCK_EX | LOCK_NB) == 0) return d.listen();
    // Saved at once, because close() may overwrite errno.
    const int error = errno;
    ::close(d.lockFd);
    // Keeps the destructor from closing the same descriptor number a second time.
    d.lockFd = -1;
    // EWOULDBLOCK means that another copy holds the lock; other errors say nothing about a running
    // copy, so there is nobody to forward to.
    if (error != EWOULDBLOCK) return d.becomeAlone("cannot lock " + lockPath.string() + ": " + std::strerror(error));
    return d.forward(urls);
}

SingleInstance::Role SingleInstance::role() const { return impl_->role; }
const std::string& SingleInstance::problem() const { return impl_->problem; }
std::filesystem::path SingleInstance::socketPath() const { return impl_->socketPath(); }

bool SingleInstance::acceptsUrl(const std::string& url, const std::string& scheme) {
    if (scheme.empty() || url.empty() || url.size() > kMaxUrlBytes) return false;
    // Printable ASCII only: no spaces, line breaks or other controls, no raw non-ASCII bytes.
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f) return false;
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    // The letter case is ignored on both sides: "OSTREL:x" passes for the scheme "ostrel", and so
    // does "ostrel:x" for "Ostrel".
    return parsed.isValid() && parsed.scheme().compare(QString::fromStdString(scheme), Qt::CaseInsensitive) == 0;
}

}  // namespace ostrel::platform
