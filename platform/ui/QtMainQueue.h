#pragma once
// The main queue of programs with a Qt event loop: posted work runs on the thread of the
// QCoreApplication, in the order it was posted, at the next turn of the event loop.
//
//     QApplication app(argc, argv);
//     ostrel::platform::ScopedQtMainQueue mainQueue;  // installed until it goes out of scope
//
// Any non-real-time thread may post (posting allocates and takes Qt's event-queue lock).
#include "MainQueue.h"

namespace ostrel::platform {

class QtMainQueue final : public MainQueue {
public:
    // Needs a QCoreApplication (or QApplication) to exist.
    QtMainQueue();

    // Work posted after the application object is gone is dropped.
    void async(Work work) override;
    bool isMainThread() const override;
};

// Installs a QtMainQueue as the process's main queue while it lives.
class ScopedQtMainQueue {
public:
    ScopedQtMainQueue() { setMainQueue(&queue_); }
    ~ScopedQtMainQueue() { setMainQueue(nullptr); }
    ScopedQtMainQueue(const ScopedQtMainQueue&) = delete;
    ScopedQtMainQueue& operator=(const ScopedQtMainQueue&) = delete;

    QtMainQueue& queue() { return queue_; }

private:
    QtMainQueue queue_;
};

}  // namespace ostrel::platform
