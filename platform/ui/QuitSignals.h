#pragma once
// The signals that ask a desktop program to end (SIGTERM from the session's logout or a service
// manager, SIGHUP when its terminal goes, SIGINT from Ctrl-C), taken on the Qt main thread, so
// that the program ends as its own Quit does: files finished, clients closed.
//
//     QApplication app(argc, argv);
//     ostrel::platform::QuitSignals quit([&] { window->quitEndingSheets(); });
//
// Each signal is taken once: a second one while the program is still ending ends it at once, as
// it would without this. One instance at a time; needs a QCoreApplication.
#include <functional>
#include <memory>

namespace ostrel::platform {

class QuitSignals {
public:
    // `quit` runs on the main thread, at the event loop's next turn, with the signal's number.
    explicit QuitSignals(std::function<void(int signal)> quit);
    ~QuitSignals();  // the earlier handlers again
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the handlers could not be installed (the signals then end the program as before).
    bool ok() const { return ok_; }

private:
    struct Listener;
    std::unique_ptr<Listener> listener_;
    bool ok_ = false;
};

}  // namespace ostrel::platform
