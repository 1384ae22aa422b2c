#pragma once
// The view host's loggers and frame signposts. Everything here runs on the main thread.
//
// Signposts mark the phases of a frame ("tick", "draw", "beginFrame", "encode", "flush") as
// trace spans in the "frame" category. They cost one relaxed load when tracing is off, which is
// the default; OSTREL_SIGNPOSTS=1 in the environment (or qelSignpostsSetEnabled) turns them on,
// and each closed span is then written as a debug line "<name> <duration> ms".
#include <atomic>
#include <cstdint>

#include "Log.h"

namespace qel {

inline constexpr const char* kLogSubsystem = "com.ostrel.qelnanovg";

const ostrel::log::Logger& viewLog();   // category "QelNanoVGView"
const ostrel::log::Logger& frameLog();  // category "frame"

// Tracing switch for the signposts; read once from OSTREL_SIGNPOSTS at first use.
bool signpostsEnabled();
void setSignpostsEnabled(bool on);

// Observer of closed spans, for tests and profiling tools; nullptr removes it.
using SignpostObserver = void (*)(void* context, const char* name, uint64_t beginTicks,
                                  uint64_t endTicks);
void setSignpostObserver(SignpostObserver observer, void* context);

// One signpost interval: opened by begin(), closed by end() or the destructor.
class Signpost {
public:
    explicit Signpost(const char* name) : name_(name) { begin(); }
    ~Signpost() { end(); }
    Signpost(const Signpost&) = delete;
    Signpost& operator=(const Signpost&) = delete;

    void begin();
    void end();

private:
    const char* name_;
    uint64_t begin_ = 0;
    bool open_ = false;
};

}  // namespace qel
