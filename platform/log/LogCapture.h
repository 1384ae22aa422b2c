/*
 * Installs itself as the process's one log sink and collects lines under its own mutex until it is
 * destroyed. Captures don't nest: when one ends, stderr is restored and not an earlier capture.
 */
#pragma once
// Test helper: captures every log line while it lives.
#include <mutex>
#include <string>
#include <vector>

#include "Log.h"

namespace ostrel::log {

class LogCapture {
public:
    struct Line {
        Level level;
        std::string subsystem, category, message;
    };
    LogCapture() { setSink(&LogCapture::take, this); }
    ~LogCapture() { resetSink(); }
    // The sink holds this object's address, so a copy would receive no lines.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.message.find(text) != std::string::npos) return true;
        return false;
    }

private:
    static void take(void* self, Level level, const char* subsystem, const char* category,
                     const char* message) {
        auto* c = static_cast<LogCapture*>(self);
        std::lock_guard lock(c->mutex_);
        // Copies the texts, because the message lies in a buffer that ends with the logging call.
        c->lines_.push_back({level, subsystem, category, message});
    }
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace ostrel::log
