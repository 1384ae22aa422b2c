#include "QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace ostrel::platform {

QtMainQueue::QtMainQueue() = default;

void QtMainQueue::async(Work work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // A queued call on the application object: it runs on the application's thread, in order.
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

bool QtMainQueue::isMainThread() const {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace ostrel::platform
