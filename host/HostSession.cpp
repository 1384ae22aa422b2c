#include "HostSession.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "HostTime.h"
#include "MainQueue.h"

namespace ostrel::host {

namespace fs = std::filesystem;
using namespace ostrel::au;

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parseInt64(const std::string& s, int64_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (*end != 0 || errno == ERANGE) return false;
    *out = v;
    return true;
}

bool parseFloat(const std::string& s, float* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    float v = std::strtof(s.c_str(), &end);
    if (*end != 0 || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool valueFor(AUParameter& p, const std::string& text, float* out) {
    if (parseFloat(text, out)) return true;
    if (!p.valueStrings().empty() && indexOfValueString(p.valueStrings(), text) < 0) return false;
    *out = p.valueFromString(text);
    return true;
}

struct SndFile {
    SNDFILE* f = nullptr;
    ~SndFile() {
        if (f) sf_close(f);
    }
};

}  // namespace

std::vector<std::string> pluginSearchPath(const std::string& fallback) {
    std::vector<std::string> out;
    if (const char* env = std::getenv("OSTREL_PLUGIN_PATH")) {
        std::stringstream ss(env);
        std::string dir;
        while (std::getline(ss, dir, ':'))
            if (!dir.empty()) out.push_back(dir);
    }
    if (!fallback.empty()) out.push_back(fallback);
    return out;
}

std::vector<std::string> findPluginFiles(const std::vector<std::string>& searchPath) {
    std::vector<std::string> out;
    for (const auto& dir : searchPath) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        std::vector<std::string> here;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".so" && e.is_regular_file(ec)) here.push_back(e.path().string());
        std::sort(here.begin(), here.end());
        out.insert(out.end(), here.begin(), here.end());
    }
    return out;
}

std::string resolvePlugin(const std::string& arg, const std::vector<std::string>& searchPath,
                          std::string* error) {
    if (arg.find('/') != std::string::npos || (arg.size() > 3 && arg.ends_with(".so"))) {
        std::error_code ec;
        if (fs::is_regular_file(arg, ec)) return arg;
        if (error) *error = "no plug-in file " + arg;
        return {};
    }
    const std::string want = lower(arg);
    for (const auto& path : findPluginFiles(searchPath)) {
        std::string stem = lower(fs::path(path).stem().string());
        if (stem == want || stem == want + "extension" || stem == "ostrel" + want ||
            stem == "ostrel" + want + "extension")
            return path;
    }
    if (error) *error = "no plug-in named " + arg + " (try `ostrel-host list`)";
    return {};
}

std::unique_ptr<LoadedPlugin> loadPlugin(const std::string& path, std::string* error) {
    auto p = std::make_unique<LoadedPlugin>();
    p->loader = AUExtensionLoader::load(path, error);
    if (!p->loader) return nullptr;
    auto comps = p->loader->factory().components();
    if (comps.empty()) {
        if (error) *error = path + " offers no component";
        return nullptr;
    }
    p->component = comps.front();
    AUError e;
    p->unit = p->loader->factory().createAudioUnit(p->component.description, &e);
    if (!p->unit) {
        if (error) *error = "the plug-in could not create its unit: " + e.description;
        return nullptr;
    }
    if (p->unit->componentName().empty()) p->unit->setComponentName(p->component.name);
    return p;
}

bool parseEvent(const std::string& text, ScheduledEvent* out, std::string* error) {
    auto bad = [&](const char* why) {
        if (error) *error = "bad --event \"" + text + "\": " + why + " (FRAME:ADDR=VALUE[:RAMP])";
        return false;
    };
    size_t colon = text.find(':');
    size_t eq = text.find('=');
    if (colon == std::string::npos || eq == std::string::npos || eq < colon) return bad("missing parts");
    if (!parseInt64(text.substr(0, colon), &out->frame) || out->frame < 0) return bad("frame is not a whole number >= 0");
    out->address = text.substr(colon + 1, eq - colon - 1);
    if (out->address.empty()) return bad("no address");
    std::string rest = text.substr(eq + 1);
    size_t rampColon = rest.rfind(':');
    out->rampFrames = 0;
    if (rampColon != std::string::npos) {
        int64_t ramp = 0;
        if (!parseInt64(rest.substr(rampColon + 1), &ramp) || ramp < 0 || ramp > 0xFFFFFFFFll)
            return bad("ramp is not a frame count");
        out->rampFrames = uint32_t(ramp);
        rest = rest.substr(0, rampColon);
    }
    if (rest.empty()) return bad("no value");
    out->value = rest;
    return true;
}

bool parseSet(const std::string& text, std::pair<std::string, std::string>* out, std::string* error) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        if (error) *error = "bad --set \"" + text + "\" (ADDR=VALUE)";
        return false;
    }
    *out = {text.substr(0, eq), text.substr(eq + 1)};
    return true;
}

std::shared_ptr<AUParameter> findParameter(AUAudioUnit& unit, const std::string& key) {
    auto tree = unit.parameterTree();
    if (!tree) return nullptr;
    int64_t a = 0;
    if (parseInt64(key, &a) && a >= 0) return tree->parameterWithAddress(AUParameterAddress(a));
    for (const auto& p : tree->allParameters())
        if (p->identifier() == key || p->keyPath() == key) return p;
    return nullptr;
}

bool render(AUAudioUnit& unit, const RenderOptions& o, std::string* report, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (o.block == 0) return fail("--block must be at least 1");

    // --- Input ---
    SF_INFO inInfo{};
    SndFile in;
    in.f = sf_open(o.input.c_str(), SFM_READ, &inInfo);
    if (!in.f) return fail("cannot read " + o.input + ": " + sf_strerror(nullptr));
    if (inInfo.channels < 1 || inInfo.channels > 2)
        return fail(o.input + " has " + std::to_string(inInfo.channels) +
                    " channels; plug-ins take 1 or 2");
    const uint32_t channels = uint32_t(inInfo.channels);
    const double rate = inInfo.samplerate;
    const int64_t total = inInfo.frames;

    // --- Output format ---
    int major = 0;
    std::string ext = lower(fs::path(o.output).extension().string());
    if (ext == ".wav") major = SF_FORMAT_WAV;
    else if (ext == ".aif" || ext == ".aiff") major = SF_FORMAT_AIFF;
    else return fail("cannot tell the output type of " + o.output + " (use .wav, .aif or .aiff)");
    int sub = 0;
    if (o.format == "float") sub = SF_FORMAT_FLOAT;
    else if (o.format == "pcm16") sub = SF_FORMAT_PCM_16;
    else if (o.format == "pcm24") sub = SF_FORMAT_PCM_24;
    else if (o.format == "pcm32") sub = SF_FORMAT_PCM_32;
    else return fail("unknown --format " + o.format + " (float, pcm16, pcm24, pcm32)");

    // --- Unit set-up ---
    AUError e;
    if (unit.inputBusses()->count() < 1 || unit.outputBusses()->count() < 1)
        return fail("the plug-in has no audio input or output");
    auto format = AUAudioFormat::standard(rate, channels);
    if (!(*unit.inputBusses())[0].setFormat(format, &e) || !(*unit.outputBusses())[0].setFormat(format, &e))
        return fail("the plug-in does not take " + std::to_string(channels) + " channel(s) at " +
                    std::to_string(int(rate)) + " Hz: " + e.description);
    if (!unit.setMaximumFramesToRender(o.block, &e)) return fail("cannot set the block size: " + e.description);

    if (!o.stateIn.empty()) {
        std::string why;
        auto state = readPlistFile(o.stateIn, &why);
        if (!state) return fail("cannot read state " + o.stateIn + ": " + why);
        if (!state->isDictionary()) return fail(o.stateIn + " does not hold a state dictionary");
        unit.setFullState(state->dictionary());
    }
    if (o.preset) {
        AUPresetRef chosen;
        const auto list = *o.preset >= 0 ? unit.factoryPresets() : unit.userPresets();
        for (const auto& p : list)
            if (p->number == *o.preset) chosen = p;
        if (!chosen) return fail("the plug-in has no preset " + std::to_string(*o.preset) + " (try `ostrel-host presets`)");
        unit.setCurrentPreset(chosen);
        if (unit.currentPreset() != chosen) return fail("preset " + std::to_string(*o.preset) + " could not be loaded");
    }
    for (const auto& [key, text] : o.sets) {
        auto p = findParameter(unit, key);
        if (!p) return fail("the plug-in has no parameter " + key + " (try `ostrel-host params`)");
        float v = 0;
        if (!valueFor(*p, text, &v)) return fail("\"" + text + "\" is not a value of " + p->displayName());
        p->setValue(v);
    }

    struct Ev {
        int64_t frame;
        AUParameterAddress address;
        float value;
        uint32_t ramp;
    };
    std::vector<Ev> events;
    for (const auto& s : o.events) {
        auto p = findParameter(unit, s.address);
        if (!p) return fail("the plug-in has no parameter " + s.address + " (try `ostrel-host params`)");
        float v = 0;
        if (!valueFor(*p, s.value, &v)) return fail("\"" + s.value + "\" is not a value of " + p->displayName());
        events.push_back({s.frame, p->address(), v, s.rampFrames});
    }
    std::stable_sort(events.begin(), events.end(), [](const Ev& a, const Ev& b) { return a.frame < b.frame; });

    // Host transport: a steady tempo from frame 0, moving when --playing.
    const bool transport = o.tempo || o.meterGiven || o.playing || o.midiClock;
    const double tempo = o.tempo.value_or(120.0);
    const double beatsPerBar = double(o.meterNumerator) * 4.0 / double(o.meterDenominator);
    double blockStartFrame = 0;
    // The blocks below point at this call's locals: take them back from the unit however the
    // call ends.
    struct ClearHostBlocks {
        AUAudioUnit& unit;
        ~ClearHostBlocks() {
            unit.setMusicalContextBlock(nullptr);
            unit.setTransportStateBlock(nullptr);
        }
    } clearHostBlocks{unit};
    if (transport) {
        const bool playing = o.playing;
        const int num = o.meterNumerator, den = o.meterDenominator;
        unit.setMusicalContextBlock([&blockStartFrame, rate, tempo, beatsPerBar, playing, num, den](
                                        double* t, double* n, int64_t* d, double* beat,
                                        int64_t* toNext, double* downbeat) {
            double b = playing ? blockStartFrame / rate * tempo / 60.0 : 0.0;
            if (t) *t = tempo;
            if (n) *n = num;
            if (d) *d = den;
            if (beat) *beat = b;
            if (toNext) *toNext = int64_t(std::ceil((std::floor(b) + 1 - b) * 60.0 / tempo * rate));
            if (downbeat) *downbeat = std::floor(b / beatsPerBar) * beatsPerBar;
            return true;
        });
        unit.setTransportStateBlock([playing](uint32_t* flags, double*, double*, double*) {
            if (flags) *flags = playing ? uint32_t(AUHostTransportStateMoving) : 0u;
            return true;
        });
    }
    if (!unit.allocateRenderResources(&e)) return fail("the plug-in refused the format: " + e.description);
    ostrel::platform::drainDefaultMainQueue();
    if (report) {
        char line[96];
        std::snprintf(line, sizeof line, "latency: %lld samples (%.6f s)\n",
                      static_cast<long long>(std::llround(unit.latency() * rate)), unit.latency());
        *report += line;
    }

    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = int(unit.outputBusses()->operator[](0).format().channelCount);
    outInfo.format = major | sub;
    if (!sf_format_check(&outInfo)) {
        unit.deallocateRenderResources();
        return fail("that output format cannot be written");
    }
    SndFile out;
    out.f = sf_open(o.output.c_str(), SFM_WRITE, &outInfo);
    if (!out.f) {
        unit.deallocateRenderResources();
        return fail("cannot write " + o.output + ": " + sf_strerror(nullptr));
    }

    // --- Render ---
    const uint32_t block = o.block;
    std::vector<float> interleaved(size_t(block) * channels);
    std::vector<float> inputCh[2], outputCh[2];
    for (uint32_t c = 0; c < channels; ++c) {
        inputCh[c].assign(block, 0.0f);
        outputCh[c].assign(block, 0.0f);
    }
    const double clockInterval = rate * 60.0 / (tempo * 24.0);  // frames per MIDI clock
    std::vector<AURenderEvent> list;
    list.reserve(events.size() + size_t(block / std::max(clockInterval, 1.0)) + 8);
    AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                      AUAudioFrameCount n, int64_t, AudioBufferList* data) -> OSStatus {
        for (uint32_t c = 0; c < data->numberBuffers && c < channels; ++c) {
            if (!data->buffers[c].data) data->buffers[c].data = inputCh[c].data();
            else if (data->buffers[c].data != inputCh[c].data())
                std::memcpy(data->buffers[c].data, inputCh[c].data(), n * sizeof(float));
        }
        return noErr;
    };
    const AUInternalRenderBlock& renderBlock = unit.renderBlock();
    size_t nextEvent = 0;
    bool startSent = false;
    const uint64_t hostStart = ostrel::platform::hostTime();
    for (int64_t pos = 0; pos < total; pos += block) {
        const uint32_t n = uint32_t(std::min<int64_t>(block, total - pos));
        sf_count_t got = sf_readf_float(in.f, interleaved.data(), n);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                inputCh[c][i] = i < uint32_t(got) ? interleaved[size_t(i) * channels + c] : 0.0f;

        list.clear();
        while (nextEvent < events.size() && events[nextEvent].frame < pos + n) {
            const Ev& ev = events[nextEvent++];
            AURenderEvent r{};
            r.parameter = {nullptr, ev.frame, ev.ramp ? AURenderEventParameterRamp : AURenderEventType(AURenderEventParameter),
                           ev.ramp, ev.address, ev.value};
            list.push_back(r);
        }
        if (o.midiClock) {
            auto midi = [&](int64_t frame, uint8_t status) {
                AURenderEvent r{};
                r.MIDI.eventSampleTime = frame;
                r.MIDI.eventType = AURenderEventMIDI;
                r.MIDI.length = 1;
                r.MIDI.data[0] = status;
                list.push_back(r);
            };
            if (!startSent) {
                midi(0, 0xFA);
                startSent = true;
            }
            for (int64_t k = int64_t(std::ceil(pos / clockInterval));; ++k) {
                int64_t f = int64_t(std::llround(k * clockInterval));
                if (f >= pos + n) break;
                if (f >= pos) midi(f, 0xF8);
            }
        }
        std::stable_sort(list.begin(), list.end(), [](const AURenderEvent& a, const AURenderEvent& b) {
            return a.head.eventSampleTime < b.head.eventSampleTime;
        });
        for (size_t i = 0; i + 1 < list.size(); ++i) list[i].head.next = &list[i + 1];
        if (!list.empty()) list.back().head.next = nullptr;

        AudioBufferList outList;
        outList.numberBuffers = uint32_t(outInfo.channels);
        for (uint32_t c = 0; c < outList.numberBuffers && c < 2; ++c) {
            outList.buffers[c].data = outputCh[c].data();
            outList.buffers[c].dataByteSize = n * sizeof(float);
        }
        AudioTimeStamp ts;
        ts.sampleTime = double(pos);
        ts.hostTime = hostStart + ostrel::platform::secondsToHostTicks(double(pos) / rate);
        ts.flags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
        blockStartFrame = double(pos);
        AudioUnitRenderActionFlags flags = 0;
        OSStatus st = renderBlock(&flags, &ts, n, 0, &outList, list.empty() ? nullptr : &list[0], pull);
        if (st != noErr) {
            unit.deallocateRenderResources();
            return fail("the plug-in failed to render at frame " + std::to_string(pos) + ": error " +
                        std::to_string(st) + " (" + statusName(st) + ")");
        }
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < uint32_t(outInfo.channels); ++c)
                interleaved[size_t(i) * outInfo.channels + c] =
                    static_cast<const float*>(outList.buffers[c].data)[i];
        if (sf_writef_float(out.f, interleaved.data(), n) != sf_count_t(n)) {
            unit.deallocateRenderResources();
            return fail("cannot write " + o.output + ": " + sf_strerror(out.f));
        }
        ostrel::platform::drainDefaultMainQueue();
    }
    unit.deallocateRenderResources();
    ostrel::platform::drainDefaultMainQueue();

    if (!o.stateOut.empty()) {
        std::string why;
        if (!writePlistFile(o.stateOut, PlistValue(unit.fullState()), &why))
            return fail("cannot write state " + o.stateOut + ": " + why);
    }
    return true;
}

}  // namespace ostrel::host
