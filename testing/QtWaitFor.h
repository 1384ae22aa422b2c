#pragma once
// Runs Qt's event loop in 5 ms steps until `done` holds or `timeoutMs` has passed, and tells
// whether it holds: for tests of windows, whose frames and events arrive through the loop.
#include <QElapsedTimer>
#include <QTest>

#include <functional>

namespace ostrel::testing {

inline bool qtWaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) QTest::qWait(5);
    return done();
}

}  // namespace ostrel::testing
