#pragma once
// Whether the desktop asks programs to reduce motion, and every change of it: the account
// sheets' header freezes its signature animation while it does. Read from the desktop's own
// setting, as Qt offers none: the "enable-animations" key of org.gnome.desktop.interface in
// GSettings (GNOME and the desktops that share its settings). Without that schema nothing asks to
// reduce motion.
//
// Changes arrive through GLib's main context, which Qt's event loop runs on this platform.
//
// Threads: the main (GUI) thread.
#include <functional>
#include <memory>
#include <vector>

namespace ostrel::account {

class KelvaneDesktopMotion {
public:
    // The process's watcher, made on first use and never destroyed.
    static KelvaneDesktopMotion& shared();
    KelvaneDesktopMotion();
    ~KelvaneDesktopMotion();
    KelvaneDesktopMotion(const KelvaneDesktopMotion&) = delete;
    KelvaneDesktopMotion& operator=(const KelvaneDesktopMotion&) = delete;

    bool reduceMotion() const { return reduce_; }

    // Runs `changed` with the new value after every change; keep the returned handle while wanted.
    using Observer = std::function<void(bool reduceMotion)>;
    [[nodiscard]] std::shared_ptr<Observer> observe(Observer changed);

private:
    static void settingChanged(void* settings, const char* key, void* self);
    void reread();

    void* settings_ = nullptr;  // GSettings, when the schema exists
    unsigned long handler_ = 0;
    bool reduce_ = false;
    std::vector<std::weak_ptr<Observer>> observers_;
};

class KelvaneAppHeader;
// Keeps `header`'s reduce-motion setting on the desktop's, from now on, for the header's life.
void followDesktopMotion(KelvaneAppHeader& header);

}  // namespace ostrel::account
