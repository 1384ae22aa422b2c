// The recorder's input over JACK: KRMacInput for the devices and the input, the server's
// presence for the permission.
#include <unistd.h>

#include "Jack.h"
#include "KRMacInput.h"
#include "RecorderInput.h"

namespace ostrel::recorder {
namespace {

// Carries the recorder's input calls over to one KRMacInput handle, made for the engine at
// construction and destroyed with this object. Device listing and channel names do not use that
// handle, so they work before open. open chooses the devices and gives the channel count, start
// sets the blocks flowing into the engine, and close ends both. Permission is decided by whether a
// server can be reached at that moment.
class JackRecorderInput final : public RecorderInput {
public:
    explicit JackRecorderInput(KRRecorder* engine) : input_(KRMacInputCreate(engine)) {}
    ~JackRecorderInput() override { KRMacInputDestroy(input_); }

    CaptureAuthorization authorizationStatus() override {
        // The server is the hardware: present, the input may be used; absent, there is none.
        const auto probe = audio::JackClient::open("org.ostrel.recorder.probe." + std::to_string(getpid()));
        // The probe client lasts only until this return; its name begins with
        // KR_OWN_CLIENT_PREFIX, so listings skip it.
        return probe ? CaptureAuthorization::authorized : CaptureAuthorization::denied;
    }

    std::optional<std::string> deniedNote() const override {
        return std::string("No JACK server: start one (jackd, or PipeWire's JACK), then ARM");
    }

    void requestAccess(std::function<void(bool)> answer) override {
        // The answer arrives before this call returns, from a fresh probe.
        answer(authorizationStatus() == CaptureAuthorization::authorized);
    }

    // Nothing to set up: the server mixes with others and keeps its own format.
    std::optional<std::string> configureSession() override { return std::nullopt; }

    std::vector<MacInputDevice> devices(int max) override {
        // A negative max would become a huge size_t, so it is clamped to an empty vector.
        std::vector<KRMacDevice> found(size_t(std::max(max, 0)));
        const int count = KRMacInputDevices(found.data(), max);
        std::vector<MacInputDevice> out;
        // The count may exceed max: with 20 devices and max 16, only 16 entries were filled.
        for (int i = 0; i < std::min(count, max); ++i) {
            const KRMacDevice& d = found[size_t(i)];
            out.push_back({d.uid, d.name, d.channels, d.isDefault != 0});
        }
        return out;
    }

    std::string channelName(const std::string& uid, int channel) override {
        char name[128];
        KRMacInputChannelName(uid.c_str(), channel, name, sizeof name);
        return name;
    }

    int open(const std::vector<std::string>& uids, double* sampleRate, std::string* error) override {
        // These pointers borrow from uids, which outlives the call.
        std::vector<const char*> names;
        for (const std::string& u : uids) names.push_back(u.c_str());
        char text[256] = "";
        const int channels = KRMacInputOpen(input_, names.data(), int(names.size()), sampleRate, text, sizeof text);
        // On success text is empty, so an earlier error is cleared.
        if (error) *error = text;
        return channels;
    }

    int start() override { return KRMacInputStart(input_); }
    void close() override { KRMacInputClose(input_); }
    bool intact() override { return KRMacInputIntact(input_) != 0; }
    int64_t xruns() override { return KRMacInputXruns(input_); }

private:
    MacInput* input_;
};

}  // namespace

std::unique_ptr<RecorderInput> makeJackRecorderInput(KRRecorder* engine) {
    return std::make_unique<JackRecorderInput>(engine);
}

}  // namespace ostrel::recorder
