/*
 * Records a take through a real input and engine, then turns its files back into numbers that
 * tests can compare. In RecordingRig, open stores the channel count and rate that start hands to
 * the engine before the input begins to push, so open comes first; finish ends both and returns
 * the last folder the engine's callback reported. From there trackFile picks a track's WAV,
 * readAudio loads it, and toneAmplitude and burstOnsets measure its samples.
 */
#include "TakeReading.h"

#include "MacInputInternal.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>

namespace ostrel::recorder::testing {

Audio readAudio(const std::filesystem::path& file) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return a;
    a.channels = info.channels;
    a.frames = info.frames;
    a.rate = info.samplerate;
    a.samples.resize(size_t(info.frames * info.channels));
    // The header's frame count sizes the buffer; the count really read replaces it, so a file cut
    // short reports only what it holds.
    a.frames = sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

std::filesystem::path trackFile(const std::filesystem::path& folder, const std::string& label) {
    const std::string suffix = " - " + label + ".wav";
    std::error_code ec;
    std::vector<std::filesystem::path> wavs;
    // With ec, a folder that cannot be opened yields no entries instead of an exception, and the
    // result is an empty path.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return entry.path();
        if (entry.path().extension() == ".wav") wavs.push_back(entry.path());
    }
    // A take of one track names its file after the take alone.
    return wavs.size() == 1 ? wavs[0] : std::filesystem::path();
}

double toneAmplitude(const Audio& audio, int channel, int64_t start, int64_t length, double hz) {
    const double w = 2.0 * M_PI * hz / audio.rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int64_t i = 0; i < length; ++i) {
        const double s = audio.at(start + i, channel) + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A over whole periods gives a magnitude of A * length / 2, hence the
    // factor 2 / length: 0.25 over 1920 frames gives 240, and 2 * 240 / 1920 = 0.25. The max keeps
    // a rounding error just below zero out of the root.
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(length);
}

std::vector<int64_t> burstOnsets(const Audio& audio, int channel, float threshold, int64_t gap) {
    std::vector<int64_t> onsets;
    // Starts at 0, so a burst within the first gap frames is not counted. The brief quiet at a
    // tone's zero crossings stays below gap and does not split a burst.
    int64_t quiet = 0;
    for (int64_t i = 0; i < audio.frames; ++i) {
        if (std::fabs(audio.at(i, channel)) > threshold) {
            if (quiet >= gap) onsets.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

KRTrackSpec track(int first, int count, const char* label) {
    KRTrackSpec t{};
    t.firstChannel = first;
    t.channelCount = count;
    // The last byte stays zero from the initialiser, so a long label is cut but still terminated.
    std::strncpy(t.label, label, sizeof t.label - 1);
    return t;
}

RecordingRig::RecordingRig() {
    engine_ = KRRecorderCreate();
    KRRecorderSetTakeFinished(engine_, takeFinished, this);
    KRRecorderSetParam(engine_, KRParamThreshold, -80);
    KRRecorderSetParam(engine_, KRParamPreroll, 10);
    KRRecorderSetParam(engine_, KRParamSilence, 30);
    KRRecorderSetParam(engine_, KRParamMinTake, 0);
    KRRecorderSetParam(engine_, KRParamArmed, 1);
    input_ = KRMacInputCreate(engine_);
}

RecordingRig::~RecordingRig() {
    // The input before the engine: nothing may push into a freed engine.
    KRMacInputDestroy(input_);
    KRRecorderDestroy(engine_);
}

int RecordingRig::open(const std::vector<std::string>& uids, std::string* error) {
    std::vector<const char*> p;
    for (const std::string& u : uids) p.push_back(u.c_str());
    char text[256] = "";
    channels_ = KRMacInputOpen(input_, p.data(), int(p.size()), &rate_, text, sizeof text);
    if (error) *error = text;
    return channels_;
}

::testing::AssertionResult RecordingRig::start(const std::vector<KRTrackSpec>& tracks) {
    const int32_t configured = KRRecorderConfigure(engine_, rate_, channels_, tracks.data(),
                                                   int32_t(tracks.size()), dir_.path().c_str(), "Corvalet");
    if (configured != 0) return ::testing::AssertionFailure() << "Configure returned " << configured;
    const int status = KRMacInputStart(input_);
    if (status != 0) return ::testing::AssertionFailure() << "KRMacInputStart returned " << status;
    return ::testing::AssertionSuccess();
}

std::filesystem::path RecordingRig::finish() {
    KRMacInputClose(input_);
    KRRecorderStop(engine_);
    // Locked only after Stop: takeFinished takes the same mutex, and holding it while the engine
    // finishes the take would block that callback.
    std::lock_guard lock(mutex_);
    return takes_.empty() ? std::filesystem::path() : std::filesystem::path(takes_.back());
}

uint64_t RecordingRig::pushed() const { return framesPushed(input_); }

void RecordingRig::takeFinished(void* context, const char* folder) {
    auto* rig = static_cast<RecordingRig*>(context);
    std::lock_guard lock(rig->mutex_);
    rig->takes_.emplace_back(folder);
}

}  // namespace ostrel::recorder::testing
