/*
 * Filters, formats and delivers log lines. The Logger methods all end in logv, which drops lines
 * below the process-wide minimum level, formats the rest and hands them to the installed sink, or
 * to stderr if there is none. The sink is guarded by a mutex, the level is an atomic.
 */
#include "Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ostrel::log {
namespace {

struct SinkSlot {
    Sink sink = nullptr;
    void* context = nullptr;
};

std::mutex g_sinkMutex;  // sinks change rarely (tests); lines from several threads stay whole
SinkSlot g_sink;

// Names must match exactly: "error" gives Error, while "Error" or "3" falls back to Info.
Level initialLevel() {
    const char* env = std::getenv("OSTREL_LOG_LEVEL");
    if (env == nullptr) return Level::Info;
    for (int l = 0; l <= int(Level::Fault); ++l)
        if (std::strcmp(env, levelName(Level(l))) == 0) return Level(l);
    return Level::Info;
}

std::atomic<int>& minimumLevel() {
    // Set up on first use, so logging works even during static initialisation; the environment is
    // read just once.
    static std::atomic<int> level{int(initialLevel())};
    return level;
}

}  // namespace

const char* levelName(Level level) {
    switch (level) {
        case Level::Debug: return "debug";
        case Level::Info: return "info";
        case Level::Notice: return "notice";
        case Level::Error: return "error";
        case Level::Fault: return "fault";
    }
    return "info";
}

// Function and context change together under the lock. As logv holds it while calling the sink,
// the old sink is no longer running once this returns.
void setSink(Sink sink, void* context) {
    std::lock_guard lock(g_sinkMutex);
    g_sink = {sink, context};
}

void resetSink() { setSink(nullptr, nullptr); }

void setMinimumLevel(Level level) { minimumLevel().store(int(level), std::memory_order_relaxed); }

void Logger::logv(Level level, const char* format, va_list args) const {
    if (int(level) < minimumLevel().load(std::memory_order_relaxed)) return;
    // Longer messages are cut to 1023 characters and the terminator.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    // Held through the sink call, so a sink must not log or change the sink: the mutex is not
    // recursive.
    std::lock_guard lock(g_sinkMutex);
    if (g_sink.sink != nullptr) {
        g_sink.sink(g_sink.context, level, subsystem_, category_, buffer);
        return;
    }
    std::fprintf(stderr, "%s[%s] %s: %s\n", subsystem_, category_, levelName(level), buffer);
}

void Logger::log(Level level, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    logv(level, format, args);
    va_end(args);
}

#define OSTREL_LOG_LEVEL_FN(name, level)               \
    void Logger::name(const char* format, ...) const { \
        va_list args;                                  \
        va_start(args, format);                        \
        logv(level, format, args);                     \
        va_end(args);                                  \
    }
OSTREL_LOG_LEVEL_FN(debug, Level::Debug)
OSTREL_LOG_LEVEL_FN(info, Level::Info)
OSTREL_LOG_LEVEL_FN(notice, Level::Notice)
OSTREL_LOG_LEVEL_FN(error, Level::Error)
OSTREL_LOG_LEVEL_FN(fault, Level::Fault)
#undef OSTREL_LOG_LEVEL_FN

const Logger& defaultLog() {
    static const Logger logger("default", "default");
    return logger;
}

}  // namespace ostrel::log
