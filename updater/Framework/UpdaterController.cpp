/*
 * Runs update checks from two sources, a one-shot timer and the user's request, through a single
 * UpdateChecker and passes outcomes to the driver. The constructor works out the first delay from
 * the stored time; after that checkInBackground sets the timer anew at each run. userWaiting_
 * links the two paths: it blocks a second user request and keeps the background completion from
 * showing what the user's own will show.
 */
#include "UpdaterController.h"

#include <QDateTime>
#include <algorithm>

#include "Log.h"
#include "UserDefaults.h"

namespace ostrel::update {
namespace {

const log::Logger& logger() {
    static const log::Logger l("org.ostrel.updater", "UpdaterController");
    return l;
}

}  // namespace

// checker_ is built from env_, so env_ must stay declared before it. Destruction runs in reverse:
// the timer goes first, then the checker drops a running check's completions, which hold `this`.
UpdaterController::UpdaterController(bool startUpdater, Environment environment)
    : env_(std::move(environment)),
      checker_(UpdateChecker::Options{.feedURL = env_.settings.feedURL,
                                      .publicKey = env_.settings.publicKey,
                                      .currentVersion = env_.currentVersion,
                                      .trustedCertificates = env_.trustedCertificates}) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { checkInBackground(); });
    if (!startUpdater) return;
    if (!env_.settings.feedConfigured()) {
        logNotConfigured();
        return;
    }
    if (!env_.settings.automaticChecks) return;

    // Starting at the full interval makes a missing or unreadable time count as overdue. A look 20
    // hours ago gives 72000 and so a delay of 14400 seconds.
    long long since_s = kCheckInterval_s;
    if (env_.defaults)
        if (auto last = env_.defaults->stringForKey(kLastCheckTimeKey)) {
            const QDateTime at = QDateTime::fromString(QString::fromStdString(*last), Qt::ISODate);
            if (at.isValid()) since_s = at.secsTo(QDateTime::currentDateTimeUtc());
        }
    // A clock set back makes the last check look in the future: look again at once.
    scheduleNext(since_s < 0 || since_s >= kCheckInterval_s ? 0 : kCheckInterval_s - since_s);
}

UpdaterController::~UpdaterController() = default;

void UpdaterController::scheduleNext(long long delay_s) {
    // Capped before the multiplication: 86400 seconds make 86400000 ms, which fits an int.
    // Starting also replaces a pending timeout.
    timer_.start(static_cast<int>(std::min<long long>(delay_s, kCheckInterval_s)) * 1000);
}

// Called as a look starts, so one that fails also counts towards the delay at the next launch.
void UpdaterController::noteCheckTime() {
    if (env_.defaults)
        env_.defaults->setString(
            kLastCheckTimeKey, QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString());
}

void UpdaterController::logNotConfigured() const {
    logger().notice(
        "No update feed is configured (%s is empty or the build's placeholder): updates are not "
        "checked. "
        "Set %s to the feed's https address, or build with OSTREL_UPDATE_FEED_URL.",
        kFeedURLKey, kFeedURLKey);
}

void UpdaterController::checkForUpdates() {
    if (!env_.settings.feedConfigured()) {
        logNotConfigured();
        UpdateCheckResult r;
        // outcome keeps its initial value, failed.
        r.currentVersion = env_.currentVersion;
        r.error = kNotConfigured;
        if (env_.driver) env_.driver->showError(r);
        return;
    }
    if (userWaiting_) return;
    userWaiting_ = true;
    noteCheckTime();
    checker_.check([this](const UpdateCheckResult& r) {
        // Cleared before the driver is called, so a request made while it shows the outcome is
        // taken up.
        userWaiting_ = false;
        for (const auto& line : r.rejected) logger().error("%s", line.c_str());
        if (!env_.driver) return;
        switch (r.outcome) {
            case UpdateCheckResult::Outcome::upToDate:
                env_.driver->showUpToDate(r);
                break;
            case UpdateCheckResult::Outcome::updateAvailable:
                env_.driver->showUpdateFound(r);
                break;
            case UpdateCheckResult::Outcome::failed:
                env_.driver->showError(r);
                break;
        }
    });
}

void UpdaterController::checkInBackground() {
    // Set before the early return, so the daily round goes on even when this turn finds a check
    // running.
    scheduleNext(kCheckInterval_s);
    if (checker_.checking()) return;  // a check already on its way answers as it should
    noteCheckTime();
    checker_.check([this](const UpdateCheckResult& r) {
        for (const auto& line : r.rejected) logger().error("%s", line.c_str());
        if (r.outcome == UpdateCheckResult::Outcome::failed)
            logger().error("Update check failed: %s", r.error.c_str());
        else if (r.outcome == UpdateCheckResult::Outcome::updateAvailable && env_.driver &&
                 !userWaiting_)
            env_.driver->showUpdateFound(r);
    });
}

}  // namespace ostrel::update
