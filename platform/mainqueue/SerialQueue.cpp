#include "SerialQueue.h"

#include <pthread.h>

namespace ostrel::platform {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    worker_ = std::thread([this] { run(); });
    // Thread names are limited to 15 bytes; the end of a reverse-domain label says most.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(worker_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void SerialQueue::async(Work work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        ++posted_;
    }
    wake_.notify_one();
}

void SerialQueue::sync() {
    if (isCurrent()) return;
    std::unique_lock lock(mutex_);
    const uint64_t target = posted_;
    done_.wait(lock, [&] { return finished_ >= target; });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stop asked and nothing left
        Work work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        work = nullptr;  // captured state goes before the item counts as finished
        lock.lock();
        ++finished_;
        done_.notify_all();
    }
}

}  // namespace ostrel::platform
