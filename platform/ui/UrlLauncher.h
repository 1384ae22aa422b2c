#pragma once
// Opening an address with the desktop: a web page in the user's browser, another program's URL
// scheme in that program. The account's web sign-in opens the service's page through this.
//
// Threads: the main thread.
#include <string>

namespace ostrel::platform {

class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Hands `url` to the desktop and returns at once. False when it could not be handed over (not
    // a well-formed address, nothing to open it with); true says nothing of what the browser
    // does next, and no word comes back when the user closes it.
    virtual bool open(const std::string& url) = 0;
};

// QDesktopServices::openUrl, which on a plain desktop runs xdg-open. Needs a QGuiApplication;
// without one it opens nothing and returns false.
class DesktopUrlLauncher final : public UrlLauncher {
public:
    bool open(const std::string& url) override;
};

}  // namespace ostrel::platform
