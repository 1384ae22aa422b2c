#pragma once
// "The application became active": the program posts it each time the user brings it to the
// front (its window gains focus after another program had it); observers hear of it on the main
// queue. The platform has three such notices; here there is one.
//
//     auto subscription = AppActivation::shared().addObserver([] { reload(); });
//     ...
//     AppActivation::shared().post();   // from the program's window glue
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel::platform {

class AppActivation {
public:
    using Observer = std::function<void()>;

    // Keeps an observer registered while it lives.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) noexcept = default;
        ~Subscription() { cancel(); }
        void cancel();

    private:
        friend class AppActivation;
        Subscription(AppActivation* notices, std::shared_ptr<Observer> observer)
            : notices_(notices), observer_(std::move(observer)) {}
        AppActivation* notices_ = nullptr;
        std::shared_ptr<Observer> observer_;
    };

    // Any thread. The observer runs on the main queue once per post() made while it is registered;
    // not after its subscription is gone.
    [[nodiscard]] Subscription addObserver(Observer observer);
    // Any non-real-time thread.
    void post();

    // The process's notices.
    static AppActivation& shared();

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Observer>> observers_;
};

}  // namespace ostrel::platform
