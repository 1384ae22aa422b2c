// The signals that ask a program to end, taken on the main thread: each once, then the default
// action again; a signal the program was started to ignore stays ignored; the earlier handlers
// come back with the object; one instance at a time.
#include "QuitSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <csignal>
#include <vector>

#include "QtTestApp.h"

namespace ostrel::platform {
namespace {

// Turns the event loop until `done` holds or `ms` have passed. The default `done` never holds, so
// a call without it waits out the whole time, as a check that nothing more arrives needs.
void runEventsFor(
    int ms, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// With a null new action, sigaction only reads the current one, so asking changes nothing.
void (*disposition(int signal))(int) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

TEST(QuitSignals, EachSignalReachesTheMainThreadOnceAndThenEndsTheProgramAsBefore) {
    ostrel::testing::qtTestApp<QCoreApplication>();
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        std::vector<int> seen;
        QuitSignals quit([&](int s) { seen.push_back(s); });
        ASSERT_TRUE(quit.ok());
        ASSERT_EQ(raise(signal), 0);
        EXPECT_TRUE(seen.empty()) << "taken at the event loop's next turn, not in the handler";
        runEventsFor(2000, [&] { return !seen.empty(); });
        // Keeps the loop turning after the first arrival, so that a second delivery of the same
        // signal would show up in `seen`.
        runEventsFor(50);
        EXPECT_EQ(seen, std::vector<int>{signal});
        // Checked while `quit` still lives: the delivery itself brought the default action back,
        // not the destructor.
        EXPECT_EQ(disposition(signal), SIG_DFL) << "a second signal would end the program at once";
    }
}

void earlierHandler(int) {}

TEST(QuitSignals, AnIgnoredSignalStaysIgnoredAndTheEarlierHandlersComeBack) {
    ostrel::testing::qtTestApp<QCoreApplication>();
    struct sigaction earlier {};
    earlier.sa_handler = earlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction savedTerm {
    }, savedHup{};
    sigaction(SIGTERM, &earlier, &savedTerm);
    std::signal(SIGHUP, SIG_IGN);  // as under nohup
    sigaction(SIGHUP, nullptr, &savedHup);
    {
        std::vector<int> seen;
        QuitSignals quit([&](int s) { seen.push_back(s); });
        ASSERT_TRUE(quit.ok());
        EXPECT_NE(disposition(SIGTERM), earlierHandler);
        // The system discards an ignored signal, so there is nothing to wait for and the loop runs
        // its full 200 ms.
        ASSERT_EQ(raise(SIGHUP), 0);
        runEventsFor(200);
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
    }
    EXPECT_EQ(disposition(SIGTERM), earlierHandler);
    EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
    // Signal actions belong to the whole process; without these two resets, later tests would
    // start with this test's handlers.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

TEST(QuitSignals, OneAtATimeAndARefusedSecondLeavesTheFirstInPlace) {
    ostrel::testing::qtTestApp<QCoreApplication>();
    std::vector<int> seen;
    QuitSignals first([&](int s) { seen.push_back(s); });
    EXPECT_TRUE(first.ok());
    {
        // It is destroyed before the raise below, so its end must not remove the first one's
        // handlers either: SIGTERM's default action would then end the test process.
        QuitSignals second([](int) { ADD_FAILURE() << "the refused one took a signal"; });
        EXPECT_FALSE(second.ok());
    }
    ASSERT_EQ(raise(SIGTERM), 0);
    runEventsFor(2000, [&] { return !seen.empty(); });
    EXPECT_EQ(seen, std::vector<int>{SIGTERM});
}

}  // namespace
}  // namespace ostrel::platform
