/*
 * Supplies the steps of an offline plug-in host: locating and loading a plug-in, turning
 * command-line text into parameter values, and rendering a sound file through the unit. A plug-in
 * argument is resolved to a file, and loadPlugin makes a unit from it that the later functions
 * work on. The render function validates its options, sets the bus formats, then applies state,
 * preset and parameter values before allocating render resources. It then feeds the input block by
 * block, with time-sorted events attached, and writes the result to a temporary file that replaces
 * the output only at the very end. Failures come back as false, null or an empty string, with a
 * message in the error string.
 */
#include "HostSession.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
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

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char holds for bytes of 0x80 and up where char is signed.
std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts the text only if strtoll consumes it to the end, so "12" passes and "12abc" or an empty
// string does not. errno is cleared first because strtoll does not reset it on success, and a
// stale ERANGE would reject a good number. On failure *out keeps its old value.
bool parseInt64(const std::string& s, int64_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (*end != 0 || errno == ERANGE) return false;
    *out = v;
    return true;
}

// The isfinite test turns away "nan" and "inf", which strtof itself accepts, and also overflow:
// "1e50" becomes infinity and is refused. No errno check is needed for that.
bool parseFloat(const std::string& s, float* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    float v = std::strtof(s.c_str(), &end);
    if (*end != 0 || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

std::string formatNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Closes the input on every way out of render, including its many early returns.
struct SndFile {
    SNDFILE* f = nullptr;
    ~SndFile() {
        if (f) sf_close(f);
    }
};

// The output, written to a temporary file beside it and renamed over it only once complete: a
// render that fails leaves no half-written output (and an existing one untouched), and an output
// that is the input reads the old file to the end.
class OutputFile {
public:
    // The object owns a descriptor, a libsndfile handle and a file on disk; a copy would release
    // all three a second time.
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { discard(); }

    // Needs to succeed before get() or commit() is used. If it fails part way, whatever was
    // already created is left in the members and the destructor removes it.
    bool open(const std::string& path, SF_INFO* info, std::string* error) {
        path_ = path;
        const fs::path target(path);
        const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
        // The temporary file sits in the target's own folder because rename() cannot move a file
        // between file systems. For "out/mix.wav" the template is "out/.mix.wav.XXXXXX", and
        // mkstemp overwrites the X's in place, so temp_ then holds the real name.
        temp_ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
        fd_ = ::mkstemp(temp_.data());
        if (fd_ < 0) {
            // No file was created, so the name is dropped to keep discard() from unlinking it.
            temp_.clear();
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        // The mode a new file of ours would get (or the replaced file's), not mkstemp's 0600.
        struct stat st {};
        mode_t mode = 0;
        if (::stat(path.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            // umask can only be read by setting it, so it is set to 0 and put back at once. The
            // mask belongs to the whole process, so a file made by another thread in between would
            // get the wrong mode.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            // With a umask of 022 this gives 0644.
            mode = 0666 & ~mask;
        }
        ::fchmod(fd_, mode);
        // SF_FALSE leaves the descriptor open when libsndfile closes its handle; commit() still
        // needs it for fsync.
        file_ = sf_open_fd(fd_, SFM_WRITE, info, SF_FALSE);
        if (!file_) {
            *error = "cannot write " + path + ": " + sf_strerror(nullptr);
            return false;
        }
        return true;
    }
    SNDFILE* get() const { return file_; }

    // Closes, syncs and renames the file into place.
    bool commit(std::string* error) {
        // Closing the handle comes before fsync because libsndfile finishes the header and writes
        // out its buffers here. The handle is cleared even on an error, since it must not be
        // closed twice.
        const int closed = sf_close(file_);
        file_ = nullptr;
        if (closed != 0) {
            *error = "cannot write " + path_ + ": " + sf_error_number(closed);
            return false;
        }
        const bool synced = ::fsync(fd_) == 0;
        // Saved now because the close() that follows may overwrite errno.
        const int syncError = errno;
        const bool closedFd = ::close(fd_) == 0;
        // Marked closed before the result is checked, so that discard() cannot close a descriptor
        // number that may since have been reused.
        fd_ = -1;
        if (!synced || !closedFd) {
            *error = "cannot write " + path_ + ": " + std::strerror(synced ? errno : syncError);
            return false;
        }
        // The data is on disk by now, so the target name switches from the old file to a complete
        // new one in a single step.
        if (::rename(temp_.c_str(), path_.c_str()) != 0) {
            *error = "cannot write " + path_ + ": " + std::strerror(errno);
            return false;
        }
        // The temporary name no longer exists; clearing it makes the destructor's discard() do
        // nothing.
        temp_.clear();
        return true;
    }

private:
    // Safe to run in any state, as each resource is tested and then reset. The handle goes before
    // the descriptor because sf_close may still write through it.
    void discard() {
        if (file_) sf_close(file_);
        file_ = nullptr;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

    std::string path_, temp_;
    int fd_ = -1;
    SNDFILE* file_ = nullptr;
};

// These three read integers byte by byte, so neither the host's byte order nor alignment matters.
// The bytes 44 AC 00 00 give 0xAC44, or 44100, through le32; be32 gives the same for 00 00 AC 44.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

// Folders from the environment come first and the fallback last, and that order decides which
// plug-in wins when names clash. "/a::/b" with the fallback "/c" gives /a, /b, /c, the empty part
// being skipped.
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

// Goes from the executable's folder to its sibling "plugins": /opt/x/bin/ostrel-host gives
// /opt/x/plugins. argv0 is used only if /proc/self/exe cannot be read, and is then taken relative
// to the current folder. The result is empty if both ways fail, which pluginSearchPath leaves out.
std::string defaultPluginFolder(const char* argv0) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec && argv0) exe = fs::absolute(argv0, ec);
    return ec ? std::string() : (exe.parent_path().parent_path() / "plugins").string();
}

std::vector<std::string> findPluginFiles(const std::vector<std::string>& searchPath) {
    std::vector<std::string> out;
    for (const auto& dir : searchPath) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        std::vector<std::string> here;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".so" && e.is_regular_file(ec)) here.push_back(e.path().string());
        // Directory iteration has no defined order; sorting within each folder makes the result
        // repeatable while the folders keep their search order.
        std::sort(here.begin(), here.end());
        out.insert(out.end(), here.begin(), here.end());
    }
    return out;
}

// An argument with a slash, or one ending in ".so", is a file path and is never looked up by name.
// Other arguments are matched without regard to case, and the first hit in search order wins:
// "gain" finds Gain.so, GainExtension.so, OstrelGain.so or OstrelGainExtension.so.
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

// Only the first component of the plug-in is used, even if its factory lists more. On each failure
// the partly filled LoadedPlugin is destroyed on return and the caller gets null.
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
    // A name the unit has already given itself is kept; the component's name only fills a gap.
    if (p->unit->componentName().empty()) p->unit->setComponentName(p->component.name);
    return p;
}

// Splits "48000:gain=0.5:256" into frame 48000, address "gain", value "0.5" and a ramp of 256
// frames. The value stays text, because what it means depends on the parameter, which is known
// only in render. When this returns false, *out may be partly filled.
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
    // The last colon of the value part marks the ramp, so a value that itself contains a colon
    // needs an explicit ramp: "a:b" is refused because "b" is no frame count, while "a:b:0" gives
    // the value "a:b".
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

// Splits at the first '=', so the value may contain more of them: "a=b=c" sets a to "b=c". Neither
// side may be empty.
bool parseSet(const std::string& text, std::pair<std::string, std::string>* out, std::string* error) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        if (error) *error = "bad --set \"" + text + "\" (ADDR=VALUE)";
        return false;
    }
    *out = {text.substr(0, eq), text.substr(eq + 1)};
    return true;
}

// A key that reads as a whole number of 0 or more is taken as an address and nothing else; a
// parameter whose identifier is all digits is not searched for by that name. Other keys must equal
// an identifier or a key path exactly, and the first match wins.
std::shared_ptr<AUParameter> findParameter(AUAudioUnit& unit, const std::string& key) {
    auto tree = unit.parameterTree();
    if (!tree) return nullptr;
    int64_t a = 0;
    if (parseInt64(key, &a) && a >= 0) return tree->parameterWithAddress(AUParameterAddress(a));
    for (const auto& p : tree->allParameters())
        if (p->identifier() == key || p->keyPath() == key) return p;
    return nullptr;
}

bool parameterValue(const AUParameter& p, const std::string& text, float* out, std::string* error) {
    const bool whole = p.unit() == kAudioUnitParameterUnit_Indexed || p.unit() == kAudioUnitParameterUnit_Boolean;
    // The texts that stand for values: the value strings, else a Boolean's two display texts.
    std::vector<std::string> names = p.valueStrings();
    std::vector<float> named;
    // Named values are tried before numbers, so a name that looks like a number keeps its meaning:
    // with the value strings "1", "2" and "4", the text "4" picks the third entry and is not read
    // as the number 4.
    if (!names.empty()) {
        if (indexOfValueString(names, text) >= 0) {
            *out = p.valueFromString(text);
            return true;
        }
    } else if (p.unit() == kAudioUnitParameterUnit_Boolean) {
        // names and named grow together, so the index found in one selects the value in the other.
        for (AUValue v : {p.minValue(), p.maxValue()}) {
            names.push_back(p.stringFromValue(&v));
            named.push_back(v);
        }
        if (const int i = indexOfValueString(names, text); i >= 0) {
            *out = named[size_t(i)];
            return true;
        }
    }
    float v = 0;
    // Indexed and Boolean parameters take whole numbers only: "1" or "1.0" passes, "1.5" does not.
    if (parseFloat(text, &v) && (!whole || v == std::floor(v))) {
        *out = v;
        return true;
    }
    if (error) {
        std::string takes = std::string(whole ? "a whole number" : "a number") + " from " + formatNumber(p.minValue()) +
                            " to " + formatNumber(p.maxValue());
        for (size_t i = 0; i < names.size(); ++i) takes += (i ? ", " : ", or one of: ") + names[i];
        *error = "\"" + text + "\" is not a value of " + p.displayName() + " (" + takes + ")";
    }
    return false;
}

// Works through the list in order, so a later entry for the same parameter wins. It stops at the
// first bad entry, and the values set before that stay set.
bool applySets(AUAudioUnit& unit, const std::vector<std::pair<std::string, std::string>>& sets,
               std::string* error) {
    for (const auto& [key, text] : sets) {
        auto p = findParameter(unit, key);
        if (!p) {
            if (error) *error = "the plug-in has no parameter " + key + " (try `ostrel-host params`)";
            return false;
        }
        float v = 0;
        if (!parameterValue(*p, text, &v, error)) return false;
        p->setValue(v);
    }
    return true;
}

// The sign selects the list: numbers of 0 and up are factory presets, negative ones are user
// presets.
bool selectPreset(AUAudioUnit& unit, int64_t number, std::string* error) {
    AUPresetRef chosen;
    for (const auto& p : number >= 0 ? unit.factoryPresets() : unit.userPresets())
        if (p->number == number) chosen = p;
    if (!chosen) {
        if (error) *error = "the plug-in has no preset " + std::to_string(number) + " (try `ostrel-host presets`)";
        return false;
    }
    unit.setCurrentPreset(chosen);
    // setCurrentPreset returns no result that is used here, so success is judged by whether the
    // unit now reports the very preset object it was given.
    if (unit.currentPreset() != chosen) {
        if (error) *error = "preset " + std::to_string(number) + " could not be loaded";
        return false;
    }
    return true;
}

// The checks all come before setFullState, so a refused file leaves the unit as it was.
bool restoreState(AUAudioUnit& unit, const std::string& path, std::string* error) {
    std::string why;
    auto state = readPlistFile(path, &why);
    if (!state) {
        if (error) *error = "cannot read state " + path + ": " + why;
        return false;
    }
    if (!state->isDictionary()) {
        if (error) *error = path + " does not hold a state dictionary";
        return false;
    }
    const AudioComponentDescription& mine = unit.componentDescription();
    if (isStateOfAnotherComponent(state->dictionary(), mine)) {
        auto id = [&](const char* key) {
            const PlistValue& v = (*state)[key];
            // A field that is missing or not a number shows as "?" in the message.
            return v.isNumber() ? fourCCString(uint32_t(v.toInteger())) : std::string("?");
        };
        if (error)
            *error = path + " holds the state of another plug-in (" + id("type") + " " + id("subtype") + " " +
                     id("manufacturer") + "), not of this one (" + fourCCString(mine.componentType) + " " +
                     fourCCString(mine.componentSubType) + " " + fourCCString(mine.componentManufacturer) + ")";
        return false;
    }
    unit.setFullState(state->dictionary());
    return true;
}

// Returns the frame count the header states, without checking that the audio is there; render
// compares it with what it could read. Other containers, and headers that give no usable count,
// return nullopt.
std::optional<int64_t> headerFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
    const bool wav = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!wav && !aiff) return std::nullopt;
    uint32_t blockAlign = 0;
    // Chunks: a four-letter id and a size (little-endian in WAV, big-endian in AIFF), padded to
    // an even length.
    unsigned char chunk[8];
    while (in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) {
        const uint32_t size = wav ? le32(chunk + 4) : be32(chunk + 4);
        const std::streampos body = in.tellg();
        unsigned char data[16] = {};
        if (wav && std::memcmp(chunk, "fmt ", 4) == 0) {
            if (!in.read(reinterpret_cast<char*>(data), 16)) return std::nullopt;
            // The block align field is the size of one frame across all channels. For 16-bit
            // stereo it is 4, so a data chunk of 192000 bytes holds 48000 frames. A data chunk
            // that comes before "fmt " finds blockAlign still 0 and gives no count.
            blockAlign = le16(data + 12);
        } else if (wav && std::memcmp(chunk, "data", 4) == 0) {
            // 0 and 0xFFFFFFFF: written by a stream that never came back to fill in the size.
            if (blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
            return int64_t(size / blockAlign);
        } else if (aiff && std::memcmp(chunk, "COMM", 4) == 0) {
            if (!in.read(reinterpret_cast<char*>(data), 6)) return std::nullopt;
            // COMM starts with a two-byte channel count, and the four-byte frame count follows it.
            return int64_t(be32(data + 2));
        }
        // Seeks from the start of the chunk body, so it does not matter how much was read above. A
        // size of 5 skips 6 bytes.
        in.seekg(body + std::streamoff(size + (size & 1)));
    }
    return std::nullopt;
}

bool render(AUAudioUnit& unit, const RenderOptions& o, std::string* report, std::string* error,
            std::string* warnings) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    auto warn = [&](const std::string& line) {
        if (warnings) *warnings += line + "\n";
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
    // What can be read; libsndfile counts a file cut short by what is there, not by its header.
    int64_t total = inInfo.frames;
    const std::optional<int64_t> claimed = headerFrames(o.input);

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
    const bool integerOutput = sub != SF_FORMAT_FLOAT;

    // --- Unit set-up ---
    AUError e;
    if (unit.inputBusses()->count() < 1 || unit.outputBusses()->count() < 1)
        return fail("the plug-in has no audio input or output");
    auto format = AUAudioFormat::standard(rate, channels);
    if (!(*unit.inputBusses())[0].setFormat(format, &e) || !(*unit.outputBusses())[0].setFormat(format, &e))
        return fail("the plug-in does not take " + std::to_string(channels) + " channel(s) at " +
                    std::to_string(int(rate)) + " Hz: " + e.description);
    if (!unit.setMaximumFramesToRender(o.block, &e)) return fail("cannot set the block size: " + e.description);

    std::string why;
    // The order sets which option wins: a preset is applied over the restored state, and single
    // parameter values over both.
    if (!o.stateIn.empty() && !restoreState(unit, o.stateIn, &why)) return fail(why);
    if (o.preset && !selectPreset(unit, *o.preset, &why)) return fail(why);
    if (!applySets(unit, o.sets, &why)) return fail(why);

    struct Ev {
        int64_t frame;
        AUParameterAddress address;
        float value;
        uint32_t ramp;
    };
    std::vector<Ev> events;
    // Addresses and values are resolved before the output file is opened, so a bad event fails
    // without any rendering.
    for (const auto& s : o.events) {
        auto p = findParameter(unit, s.address);
        if (!p) return fail("the plug-in has no parameter " + s.address + " (try `ostrel-host params`)");
        float v = 0;
        if (!parameterValue(*p, s.value, &v, &why)) return fail(why);
        events.push_back({s.frame, p->address(), v, s.rampFrames});
    }
    // The stable sort keeps events for the same frame in the order they were given, so the last
    // one has the final say.
    std::stable_sort(events.begin(), events.end(), [](const Ev& a, const Ev& b) { return a.frame < b.frame; });

    // Host transport: a steady tempo from frame 0, moving when --playing.
    const bool transport = o.tempo || o.meterGiven || o.playing || o.midiClock;
    const double tempo = o.tempo.value_or(120.0);
    // Beats are quarter notes: 4/4 has 4 per bar, 6/8 has 6 * 4 / 8 = 3.
    const double beatsPerBar = double(o.meterNumerator) * 4.0 / double(o.meterDenominator);
    double blockStartFrame = 0;
    // The blocks below point at this call's locals, and the unit is told it renders offline:
    // give both back however the call ends.
    struct HostSetup {
        AUAudioUnit& unit;
        bool wasOffline;
        ~HostSetup() {
            unit.setMusicalContextBlock(nullptr);
            unit.setTransportStateBlock(nullptr);
            unit.setRenderingOffline(wasOffline);
        }
    } hostSetup{unit, unit.renderingOffline()};
    unit.setRenderingOffline(true);
    if (transport) {
        const bool playing = o.playing;
        const int num = o.meterNumerator, den = o.meterDenominator;
        unit.setMusicalContextBlock([&blockStartFrame, rate, tempo, beatsPerBar, playing, num, den](
                                        double* t, double* n, int64_t* d, double* beat,
                                        int64_t* toNext, double* downbeat) {
            // At 120 BPM and 48 kHz, frame 36000 is beat 1.5. The next beat is then 0.5 beats or
            // 12000 frames away, and in 4/4 the downbeat is 0. Exactly on a beat, the distance is
            // a full beat of 24000 frames, never 0. When not playing, the position stays at beat
            // 0.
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
    // The render resources go back however the render ends.
    struct Allocated {
        // Declared after hostSetup and therefore destroyed before it, so the unit gives up its
        // render resources while the host blocks are still in place. Clearing the pointer lets
        // render call release() early without the destructor repeating it.
        AUAudioUnit* unit;
        ~Allocated() { release(); }
        void release() {
            if (!unit) return;
            unit->deallocateRenderResources();
            ostrel::platform::drainDefaultMainQueue();
            unit = nullptr;
        }
    } allocated{&unit};
    ostrel::platform::drainDefaultMainQueue();
    // The unit gives its latency in seconds; 0.01 s at 48 kHz is 480 frames. A negative latency
    // counts as 0.
    const int64_t latency = std::max<int64_t>(0, std::llround(unit.latency() * rate));
    // Frames of the unit's output before the input's first frame comes out.
    const int64_t shift = o.latencyCompensation ? latency : 0;
    if (report) {
        char line[128];
        std::snprintf(line, sizeof line, "latency: %lld samples (%.6f s)%s\n", static_cast<long long>(latency),
                      unit.latency(), shift > 0 ? ", compensated" : "");
        *report += line;
    }

    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = int(unit.outputBusses()->operator[](0).format().channelCount);
    outInfo.format = major | sub;
    if (!sf_format_check(&outInfo)) return fail("that output format cannot be written");
    OutputFile out;
    if (!out.open(o.output, &outInfo, &why)) return fail(why);
    // Integer output saturates at full scale (values are clipped below and counted; this covers
    // the rounding of full scale itself).
    if (integerOutput) sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    // --- Render ---
    const uint32_t block = o.block;
    const uint32_t outChannels = uint32_t(outInfo.channels);
    // Holds the input of a block first and its output later, so it is sized for the larger channel
    // count.
    std::vector<float> interleaved(size_t(block) * std::max(channels, outChannels));
    std::vector<float> inputCh[2], outputCh[2];
    for (uint32_t c = 0; c < channels; ++c) {
        inputCh[c].assign(block, 0.0f);
        outputCh[c].assign(block, 0.0f);
    }
    // At 48 kHz and 120 BPM, 24 clocks per quarter note come out at 1000 frames apart.
    const double clockInterval = rate * 60.0 / (tempo * 24.0);  // frames per MIDI clock
    std::vector<AURenderEvent> list;
    list.reserve(events.size() + size_t(block / std::max(clockInterval, 1.0)) + 8);
    AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                      AUAudioFrameCount n, int64_t, AudioBufferList* data) -> OSStatus {
        // A unit that passes no buffer is lent the host's own, which saves a copy; one that brings
        // its own gets the samples copied into it.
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
    int64_t framesRead = 0;
    uint64_t clipped = 0;
    // The unit renders the input and, compensating, `shift` frames of silence after it; the
    // output is its frames [shift, shift + total). An input that ends early shortens `total`.
    auto renderEnd = [&] { return total > 0 ? total + shift : 0; };
    // With total 1000, shift 100 and blocks of 512, the unit renders 1100 frames in blocks of 512,
    // 512 and 76. They contribute 412, 512 and 76 output frames, 1000 in all. renderEnd() is asked
    // again each time because total may shrink, and an empty input renders nothing.
    for (int64_t pos = 0; pos < renderEnd();) {
        const uint32_t n = uint32_t(std::min<int64_t>(block, renderEnd() - pos));
        const int64_t wanted = std::clamp<int64_t>(total - pos, 0, n);
        const sf_count_t got = wanted > 0 ? sf_readf_float(in.f, interleaved.data(), wanted) : 0;
        framesRead += got;
        // The current block keeps its length and is padded with silence; the shorter total cuts
        // the output below and ends the loop.
        if (got < wanted) total = framesRead;  // a read error: the input ends here
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                inputCh[c][i] = i < uint32_t(got) ? interleaved[size_t(i) * channels + c] : 0.0f;

        list.clear();
        // nextEvent carries over between blocks, so an event is handed over once, in the block
        // that contains its frame. Events at or past the end of the render are never sent.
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
            // The start message goes out once, at frame 0, and is queued before the clock for that
            // frame; the stable sort keeps it first.
            if (!startSent) {
                midi(0, 0xFA);
                startSent = true;
            }
            // For the block of frames 512 to 1023 and an interval of 1000, k starts at 1: frame
            // 1000 is sent, and frame 2000 ends the loop. Each time is computed from k, so
            // rounding errors do not add up.
            for (int64_t k = int64_t(std::ceil(pos / clockInterval));; ++k) {
                int64_t f = int64_t(std::llround(k * clockInterval));
                if (f >= pos + n) break;
                if (f >= pos) midi(f, 0xF8);
            }
        }
        std::stable_sort(list.begin(), list.end(), [](const AURenderEvent& a, const AURenderEvent& b) {
            return a.head.eventSampleTime < b.head.eventSampleTime;
        });
        // Linking waits until the list is complete and sorted, because sorting or growing the
        // vector would leave the next pointers aimed at the wrong entries.
        for (size_t i = 0; i + 1 < list.size(); ++i) list[i].head.next = &list[i + 1];
        if (!list.empty()) list.back().head.next = nullptr;

        AudioBufferList outList;
        outList.numberBuffers = outChannels;
        for (uint32_t c = 0; c < outList.numberBuffers && c < 2; ++c) {
            outList.buffers[c].data = outputCh[c].data();
            outList.buffers[c].dataByteSize = n * sizeof(float);
        }
        AudioTimeStamp ts;
        ts.sampleTime = double(pos);
        // Host time follows the position and not the real clock, so it advances at playback speed
        // however fast the render runs.
        ts.hostTime = hostStart + ostrel::platform::secondsToHostTicks(double(pos) / rate);
        ts.flags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
        // The musical context block reads this by reference, so it has to be set before the unit
        // renders.
        blockStartFrame = double(pos);
        AudioUnitRenderActionFlags flags = 0;
        OSStatus st = renderBlock(&flags, &ts, n, 0, &outList, list.empty() ? nullptr : &list[0], pull);
        if (st != noErr)
            return fail("the plug-in failed to render at frame " + std::to_string(pos) + ": error " +
                        std::to_string(st) + " (" + statusName(st) + ")");

        // The part of this block that is output.
        const int64_t from = std::max(pos, shift), to = std::min(pos + n, shift + total);
        for (int64_t f = from; f < to; ++f) {
            const size_t i = size_t(f - pos), k = size_t(f - from);
            for (uint32_t c = 0; c < outChannels; ++c) {
                float v = static_cast<const float*>(outList.buffers[c].data)[i];
                // Written as a negated range test so that NaN, which fails every comparison, is
                // caught too. NaN becomes 0 and 1.25 becomes 1, and both are counted; float output
                // keeps the values as they are.
                if (integerOutput && !(v >= -1.0f && v <= 1.0f)) {
                    ++clipped;
                    v = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
                }
                // Overwriting is fine here because this block's input was already copied out to
                // inputCh.
                interleaved[k * outChannels + c] = v;
            }
        }
        if (to > from && sf_writef_float(out.get(), interleaved.data(), to - from) != to - from)
            return fail("cannot write " + o.output + ": " + sf_strerror(out.get()));
        ostrel::platform::drainDefaultMainQueue();
        pos += n;
    }
    // Releases the resources and drains the queue before the state is read below.
    allocated.release();

    // Compares the frames read with the larger of the header's claim and libsndfile's count, so
    // both a file cut short and a read error in the middle give the warning.
    if (inInfo.frames == 0)
        warn(o.input + " holds no audio: " + o.output + " is empty");
    else if (const int64_t expected = std::max(claimed.value_or(0), int64_t(inInfo.frames)); framesRead < expected)
        warn(o.input + " is cut short: it holds " + std::to_string(framesRead) + " of the " +
             std::to_string(expected) + " frames its header claims; rendered the " + std::to_string(framesRead));
    if (clipped > 0)
        warn("clipped " + std::to_string(clipped) + " samples beyond full scale in the " + o.format +
             " output (--format float keeps them)");

    // Written before the commit, so if the state cannot be saved the existing output file stays
    // untouched.
    if (!o.stateOut.empty() && !writePlistFile(o.stateOut, PlistValue(unit.fullState()), &why))
        return fail("cannot write state " + o.stateOut + ": " + why);
    return out.commit(error);
}

}  // namespace ostrel::host
