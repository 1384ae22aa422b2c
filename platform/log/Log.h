#pragma once
// The log layer: one Logger per class, named by subsystem (the product) and category (the class).
// Lines go to stderr as "subsystem[category] level: message". Formats are printf-style.
// Logging formats and writes: never call it on an audio thread.
#include <cstdarg>
#include <string>

namespace ostrel::log {

enum class Level { Debug = 0, Info = 1, Notice = 2, Error = 3, Fault = 4 };

// Where finished lines go. The default writes to stderr; tests install a capturing sink.
using Sink = void (*)(void* context, Level level, const char* subsystem, const char* category,
                      const char* message);
void setSink(Sink sink, void* context);  // nullptr restores stderr
void resetSink();

// Lines below this level are dropped; OSTREL_LOG_LEVEL (debug, info, notice, error, fault) sets
// the start value, info when unset.
void setMinimumLevel(Level level);

class Logger {
public:
    // Both texts must outlive the logger (string literals in practice).
    constexpr Logger(const char* subsystem, const char* category)
        : subsystem_(subsystem), category_(category) {}

    void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void notice(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void fault(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void log(Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    void logv(Level level, const char* format, va_list args) const;

    const char* subsystem() const { return subsystem_; }
    const char* category() const { return category_; }

private:
    const char* subsystem_;
    const char* category_;
};

// The default log, for code that has no subsystem of its own.
const Logger& defaultLog();

const char* levelName(Level level);

}  // namespace ostrel::log
