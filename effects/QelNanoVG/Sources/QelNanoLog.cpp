/*
 * Times spans of work and reports each one when it closes, to an installed observer and, with
 * tracing on, to the debug log. Both switches are process-wide state consulted at begin and again
 * at end.
 */
#include "QelNanoLog.h"

#include <cstdlib>
#include <cstring>

#include "HostTime.h"

namespace qel {
namespace {

constexpr ostrel::log::Logger kViewLog{kLogSubsystem, "QelNanoVGView"};
constexpr ostrel::log::Logger kFrameLog{kLogSubsystem, "frame"};

// 0 unknown (environment not read yet), 1 off, 2 on.
std::atomic<int> gEnabled{0};
SignpostObserver gObserver = nullptr;
void* gObserverContext = nullptr;

}  // namespace

const ostrel::log::Logger& viewLog() { return kViewLog; }
const ostrel::log::Logger& frameLog() { return kFrameLog; }

bool signpostsEnabled() {
    int state = gEnabled.load(std::memory_order_relaxed);
    if (state == 0) {
        const char* env = std::getenv("OSTREL_SIGNPOSTS");
        // Unset, empty and exactly "0" mean off; other text, even "00", means on.
        state = env && *env && std::strcmp(env, "0") != 0 ? 2 : 1;
        gEnabled.store(state, std::memory_order_relaxed);
    }
    return state == 2;
}

// Called before the first query, this leaves the environment unread, since the state is no longer
// 0.
void setSignpostsEnabled(bool on) { gEnabled.store(on ? 2 : 1, std::memory_order_relaxed); }

void setSignpostObserver(SignpostObserver observer, void* context) {
    gObserver = observer;
    gObserverContext = context;
}

void Signpost::begin() {
    open_ = signpostsEnabled() || gObserver;
    if (open_) begin_ = ostrel::platform::hostTime();
}

void Signpost::end() {
    // Makes the destructor harmless after an explicit end().
    if (!open_) return;
    open_ = false;
    const uint64_t now = ostrel::platform::hostTime();
    if (gObserver) gObserver(gObserverContext, name_, begin_, now);
    // The factor takes ticks as nanoseconds: 2,500,000 prints as 2.500 ms.
    if (signpostsEnabled()) kFrameLog.debug("%s %.3f ms", name_, double(now - begin_) * 1e-6);
}

}  // namespace qel
