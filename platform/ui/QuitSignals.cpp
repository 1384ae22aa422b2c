#include "QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace ostrel::platform {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGHUP, SIGINT};

// The pipe's write end, for the handler: all a handler may do is write(2).
std::atomic<int> writeEnd{-1};

void onSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) (void)!::write(fd, &number, 1);
    errno = saved;
}

}  // namespace

struct QuitSignals::Listener {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<struct sigaction, kSignals.size()> previous{};
    std::array<bool, kSignals.size()> installed{};

    ~Listener() {
        for (size_t k = 0; k < kSignals.size(); ++k)
            if (installed[k]) ::sigaction(kSignals[k], &previous[k], nullptr);
        int own = fds[1];  // only this one's pipe: a refused second instance leaves the first's
        if (own >= 0) writeEnd.compare_exchange_strong(own, -1);
        notifier.reset();
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

QuitSignals::QuitSignals(std::function<void(int)> quit) : listener_(std::make_unique<Listener>()) {
    Listener& l = *listener_;
    if (writeEnd.load() >= 0 || ::pipe2(l.fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    writeEnd.store(l.fds[1]);
    l.notifier = std::make_unique<QSocketNotifier>(l.fds[0], QSocketNotifier::Read);
    const int readEnd = l.fds[0];
    QObject::connect(l.notifier.get(), &QSocketNotifier::activated, l.notifier.get(),
                     [readEnd, quit = std::move(quit)] {
                         unsigned char numbers[16];
                         const ssize_t n = ::read(readEnd, numbers, sizeof numbers);
                         for (ssize_t k = 0; k < n; ++k) quit(numbers[k]);
                     });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Once each: the default action comes back, so a second signal ends a program stuck ending.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (size_t k = 0; k < kSignals.size(); ++k) {
        // A signal the program was started to ignore (SIGHUP under nohup) stays ignored.
        if (::sigaction(kSignals[k], nullptr, &l.previous[k]) != 0) return;
        if (l.previous[k].sa_handler == SIG_IGN) continue;
        if (::sigaction(kSignals[k], &action, nullptr) != 0) return;
        l.installed[k] = true;
    }
    ok_ = true;
}

QuitSignals::~QuitSignals() = default;

}  // namespace ostrel::platform
