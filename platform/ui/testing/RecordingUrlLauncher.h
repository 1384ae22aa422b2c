#pragma once
// Test stand-in for the desktop's launcher: keeps every address it is asked to open, answers as
// the test says, and may act on each (play the page that would open).
#include <functional>
#include <string>
#include <vector>

#include "UrlLauncher.h"

namespace ostrel::platform::testing {

class RecordingUrlLauncher final : public UrlLauncher {
public:
    bool open(const std::string& url) override {
        opened.push_back(url);
        if (onOpen) onOpen(url);
        return answer;
    }

    std::vector<std::string> opened;          // oldest first
    bool answer = true;                       // what open() returns
    std::function<void(const std::string&)> onOpen;  // runs inside open(), before it returns
};

}  // namespace ostrel::platform::testing
