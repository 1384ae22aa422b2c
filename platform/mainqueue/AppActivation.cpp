/*
 * Keeps a list of observers and runs them on the main queue at each post. The list holds them
 * weakly and the Subscription holds the owning pointer, so ending a subscription also stops calls
 * already queued.
 */
#include "AppActivation.h"

#include <algorithm>

#include "MainQueue.h"

namespace ostrel::platform {

AppActivation::Subscription AppActivation::addObserver(Observer observer) {
    auto shared = std::make_shared<Observer>(std::move(observer));
    std::lock_guard lock(mutex_);
    observers_.push_back(shared);
    return Subscription(this, std::move(shared));
}

void AppActivation::Subscription::cancel() {
    if (!observer_) return;
    {
        std::lock_guard lock(notices_->mutex_);
        auto& list = notices_->observers_;
        // Clears out expired entries on the way. The match needs observer_, so it is reset last.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const auto& w) { return w.expired() || w.lock() == observer_; }),
                   list.end());
    }
    observer_.reset();
}

void AppActivation::post() {
    std::vector<std::weak_ptr<Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the lock is not held while the calls are queued.
        targets = observers_;
    }
    for (auto& target : targets) {
        // Held weakly until it runs: a subscription cancelled meanwhile stops it.
        mainQueue().async([target] {
            if (auto observer = target.lock()) (*observer)();
        });
    }
}

AppActivation& AppActivation::shared() {
    static AppActivation* notices = new AppActivation();  // never destroyed: posts may come late
    return *notices;
}

}  // namespace ostrel::platform
