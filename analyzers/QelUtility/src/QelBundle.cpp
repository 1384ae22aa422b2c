/*
 * Turns a deliverable's row of the identity table into a dictionary of text values and holds the
 * process's main bundle. The version, build and name readers go through text(), which turns a miss
 * into the empty text. main() and setMain() share one optional bundle under a lock; it is filled
 * from the executable's name if nothing was set before the first main().
 */
#include "QelBundle.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "QelDeliverables.h"

namespace {

constexpr const char* kNameKey = "CFBundleName";
constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
constexpr const char* kVersionKey = "CFBundleVersion";

// The deliverable named like the running executable, when there is one.
QelBundle executableBundle() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return QelBundle::withDeliverable(exe.filename().string());
}

struct MainBundle {
    std::mutex lock;
    std::optional<QelBundle> bundle;  // none until set or first asked
};

MainBundle& mainBundle() {
    // Allocated and not deleted, so a call during static destruction still finds the lock.
    static MainBundle* main = new MainBundle;  // lives for the process
    return *main;
}

}  // namespace

QelBundle::QelBundle(QelInfoDictionary info) : info_(std::move(info)) {}

QelBundle QelBundle::withDeliverable(std::string_view deliverable) {
    for (const QelDeliverableIdentity& row : qelDeliverableIdentities()) {
        // The match is exact, and the first matching row wins.
        if (deliverable != row.deliverable) continue;
        return QelBundle(QelInfoDictionary{{kNameKey, std::string(row.name)},
                                           {kShortVersionKey, std::string(row.shortVersion)},
                                           {kVersionKey, std::string(row.build)}});
    }
    return {};
}

QelBundle QelBundle::main() {
    MainBundle& m = mainBundle();
    std::lock_guard<std::mutex> guard(m.lock);
    // A failed lookup is stored too, as a bundle without a dictionary, so it is not tried again.
    if (!m.bundle) m.bundle = executableBundle();
    return *m.bundle;
}

void QelBundle::setMain(QelBundle bundle) {
    MainBundle& m = mainBundle();
    std::lock_guard<std::mutex> guard(m.lock);
    m.bundle = std::move(bundle);
}

std::string QelBundle::text(const std::string& key) const {
    if (!info_) return {};
    auto found = info_->find(key);
    if (found == info_->end()) return {};
    // Null for a number or bool: a build stored as int64_t 5 reads as "", not "5".
    const std::string* s = std::get_if<std::string>(&found->second);
    return s ? *s : std::string();
}

std::string QelBundle::version_number() const { return text(kShortVersionKey); }
std::string QelBundle::build_number() const { return text(kVersionKey); }
std::string QelBundle::app_name() const { return main().text(kNameKey); }

std::string QelBundle::app_name_version() const {
    const QelBundle m = main();
    return m.app_name() + " " + m.version_number() + " (" + m.build_number() + ")";
}
