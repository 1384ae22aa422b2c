#pragma once
// A scripted input for the model's tests: the permission, the session, the devices and their
// channel names are what the test sets; open and start answer as told and are counted. Pushing
// into the engine is the test's own call (push()), standing in for the input's audio thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KRRecorder.h"
#include "RecorderInput.h"

namespace ostrel::recorder::testing {

// What the test scripts and reads; shared with the input the model makes.
struct FakeInputState {
    CaptureAuthorization authorization = CaptureAuthorization::authorized;
    std::function<void(bool)> pendingAnswer;  // set by requestAccess, answered by the test
    int accessRequests = 0;
    std::optional<std::string> sessionError;
    std::vector<MacInputDevice> devices = {{"system", "Built-in", 2, true}};
    std::map<std::pair<std::string, int>, std::string> channelNames;
    std::string openError;  // non-empty: open fails with it
    int startStatus = 0;
    // Read by the test.
    int opens = 0, starts = 0, closes = 0;
    bool open = false, started = false;
    std::vector<std::string> openedWith;
    KRRecorder* engine = nullptr;
};

class FakeRecorderInput final : public RecorderInput {
public:
    FakeRecorderInput(KRRecorder* engine, std::shared_ptr<FakeInputState> state) : s_(std::move(state)) {
        s_->engine = engine;
    }
    CaptureAuthorization authorizationStatus() override { return s_->authorization; }
    void requestAccess(std::function<void(bool)> answer) override {
        ++s_->accessRequests;
        s_->pendingAnswer = std::move(answer);
    }
    std::optional<std::string> configureSession() override { return s_->sessionError; }
    std::vector<MacInputDevice> devices(int max) override {
        std::vector<MacInputDevice> d = s_->devices;
        if (d.size() > size_t(max)) d.resize(size_t(max));
        return d;
    }
    std::string channelName(const std::string& uid, int channel) override {
        const auto it = s_->channelNames.find({uid, channel});
        return it == s_->channelNames.end() ? std::string() : it->second;
    }
    int open(const std::vector<std::string>& uids, double* sampleRate, std::string* error) override {
        ++s_->opens;
        s_->openedWith = uids;
        if (!s_->openError.empty()) {
            *error = s_->openError;
            return 0;
        }
        int channels = 0;
        for (const std::string& uid : uids)
            for (const MacInputDevice& d : s_->devices)
                if (d.uid == uid) channels += d.channels;
        if (uids.empty()) channels = 2;
        if (channels == 0) {
            *error = "The input device is not connected";
            return 0;
        }
        s_->open = true;
        *sampleRate = 48000;
        error->clear();
        return channels;
    }
    int start() override {
        ++s_->starts;
        s_->started = s_->startStatus == 0;
        return s_->startStatus;
    }
    void close() override {
        ++s_->closes;
        s_->open = s_->started = false;
    }

private:
    std::shared_ptr<FakeInputState> s_;
};

// Pushes `frames` of a constant level on `channels` channels, as the input's audio thread would.
inline void push(KRRecorder* engine, int channels, int frames, float level) {
    std::vector<std::vector<float>> data(size_t(channels), std::vector<float>(size_t(frames), level));
    std::vector<const float*> pointers;
    for (auto& c : data) pointers.push_back(c.data());
    KRRecorderPush(engine, pointers.data(), channels, frames);
}

}  // namespace ostrel::recorder::testing
