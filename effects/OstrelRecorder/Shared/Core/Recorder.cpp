// The recorder engine: input rings fed by KRRecorderPush, the writer thread with the threshold
// trigger and pre-roll, status and the live wave. What a take puts on disk is TakeWriter's.
//
// Threads and what they own:
//  - audio thread (Push): writes the rings and `writePos`; reads `readPosShared` and `accepting`.
//    Only with an offline wait set does it take `spaceMutex`, to sleep until the writer frees room.
//  - writer thread: reads the rings; owns `readPos`, scratch, pre-roll rings, `frameCount`,
//    groups and their writers, `lastTakeNumber`. Takes the mutex only for short copies.
//  - main thread: every other call. Stop, Configure and Destroy end the writer thread first and
//    only then touch what it owns.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Files.h"
#include "KRRecorder.h"
#include "RecorderTesting.h"
#include "SampleRange.h"
#include "TakeFormat.h"
#include "TakeWriter.h"

using namespace ostrel::recorder;

namespace {

constexpr int kMaxChannels = 64;
constexpr int kMaxTracks = 32;
constexpr uint64_t kBlockFrames = 1024;
constexpr int kWaveColumns = 1024;
// Gap marks between the audio thread and the writer; the writer takes them every few
// milliseconds, so a full ring means a storm of xruns, and the extra marks count at the last.
constexpr uint64_t kGapMarks = 64;

// One trigger group: which tracks it takes, its trigger state, and the files of its running take.
struct Group {
    std::vector<int32_t> tracks;
    uint8_t state = 0;  // 0 idle, 1 recording
    bool manual = false;
    uint64_t startFrame = 0;
    uint64_t lastLoudFrame = 0;
    uint64_t firstFrame = 0;  // the running take's first frame, pre-roll included
    TakeWriter take;
};

double systemWallClock(void*) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

uint64_t ringLengthFor(double rate) {
    // A rate whose ring no memory can hold is refused like a failed allocation, before its frame
    // count overflows the conversion below and the doubling loop.
    if (!(rate * 4.0 <= 0x1p40)) throw std::length_error("input ring");
    const uint64_t wanted = std::max<uint64_t>(65536, uint64_t(std::floor(rate * 4.0)));
    uint64_t length = 65536;
    while (length < wanted) length <<= 1;
    return length;
}

// A label cut at 47 bytes may end inside a UTF-8 sequence; the sidecar must stay valid UTF-8.
void dropIncompleteUtf8Tail(char* label) {
    size_t len = std::strlen(label);
    if (len == 0) return;
    size_t start = len - 1;
    while (start > 0 && (uint8_t(label[start]) & 0xC0) == 0x80) --start;
    const uint8_t lead = uint8_t(label[start]);
    const size_t needed = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (len - start < needed) label[start] = '\0';
}

// The label as the sidecar and the file names can hold it: NUL-terminated, a tail the 47-byte cut
// left incomplete dropped, every other byte that is not UTF-8 replaced by U+FFFD, within 47 bytes.
void makeLabelUtf8(KRTrackSpec& t) {
    if (t.label[sizeof t.label - 1] != '\0') {
        t.label[sizeof t.label - 1] = '\0';
        dropIncompleteUtf8Tail(t.label);
    }
    const std::string valid = validUtf8(t.label);
    const std::string_view cut = cutUtf8(valid, sizeof t.label - 1);
    std::memcpy(t.label, cut.data(), cut.size());
    t.label[cut.size()] = '\0';
}

}  // namespace

struct KRRecorder {
    std::atomic<float> params[KRParamCount];
    std::atomic<int32_t> manualCommand{-1};
    KRTakeFinishedFn takeFinished = nullptr;
    void* takeFinishedContext = nullptr;
    double sampleRate = 48000.0;
    int32_t channels = 0;
    std::vector<KRTrackSpec> tracks;
    std::string directory, source;

    std::vector<std::vector<float>> rings;
    std::vector<float*> ringData;  // rings[i].data(), so Push touches no vector internals
    uint64_t ringLength = 0;
    uint64_t ringMask = 0;
    std::atomic<uint64_t> writePos{0};
    uint64_t readPos = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> accepting{false};
    std::atomic<int64_t> overruns{0};
    std::thread writer;
    std::vector<std::vector<float>> scratch;
    std::vector<std::vector<float>> prerollScratch;
    std::vector<std::vector<float>> preRoll;
    uint64_t preRollLength = 0;
    uint64_t frameCount = 0;
    std::vector<Group> groups;
    int32_t lastTakeNumber = 0;

    std::mutex mutex;  // guards everything below
    float peakHold[kMaxTracks] = {};
    double meanSquare[kMaxTracks] = {};
    uint64_t meanSquareFrames = 0;
    std::vector<float> waveMin, waveMax;  // kWaveColumns per track
    std::vector<float> columnMin, columnMax;
    int64_t waveColumns = 0;
    int32_t framesPerColumn = 960;
    int32_t columnFill = 0;
    int64_t takesFinished = 0;
    std::string lastTake, error;
    int32_t trackRecording[kMaxTracks] = {};
    int32_t recordingCount = 0;
    int32_t takeNumber = 0;
    double takeSeconds = 0.0;

    std::atomic<uint64_t> readPosShared{0};

    // Gap marks (KRRecorderMarkGap): the audio thread writes the write position of the frame
    // after the gap and then `gapWrite`; the writer thread owns `gapRead`. Marks that find the
    // ring full are counted in `gapsUnplaced` and placed with the next mark the writer takes.
    uint64_t gapAt[kGapMarks] = {};
    std::atomic<uint64_t> gapWrite{0};
    std::atomic<uint64_t> gapReadShared{0};
    std::atomic<uint64_t> gapsUnplaced{0};
    uint64_t gapRead = 0;
    std::atomic<int32_t> takeGaps{0};  // the most gaps of any running take, for the status

    // Offline pushes (KRRecorderSetOfflineWait): a push that finds the rings full sets
    // `pushWaiting` and sleeps on `spaceFreed`; the writer signals it after taking a block.
    std::atomic<double> offlineWaitSeconds{0.0};
    std::atomic<bool> pushWaiting{false};
    std::mutex spaceMutex;
    std::condition_variable spaceFreed;

    // Test hooks (RecorderTesting.h).
    testing::WallClockFn wallClock = systemWallClock;
    void* wallClockContext = nullptr;
    uint64_t fileSizeLimit = TrackFileWriter::kSizeLimit;
    std::atomic<uint64_t> processedFrames{0};
    std::atomic<uint64_t> loopIterations{0};

    KRRecorder() {
        for (uint32_t i = 0; i < KRParamCount; ++i) params[i].store(KRParamInfoAt(i)->defaultValue);
    }
};

namespace {

float param(KRRecorder* e, int index) { return e->params[index].load(std::memory_order_relaxed); }

void setError(KRRecorder* e, const std::string& text) {
    std::lock_guard lock(e->mutex);
    e->error = text;
}

// ---- Status ------------------------------------------------------------------------------------

void publish(KRRecorder* e) {
    std::lock_guard lock(e->mutex);
    std::fill(std::begin(e->trackRecording), std::end(e->trackRecording), 0);
    int32_t count = 0, number = 0;
    double longest = 0.0;
    for (const Group& g : e->groups) {
        if (g.state != 1) continue;
        const double seconds = double(g.take.framesWritten()) / e->sampleRate;
        if (seconds >= longest) {  // on a tie the later group wins
            longest = seconds;
            number = g.take.number();
        }
        for (int32_t t : g.tracks)
            if (t < kMaxTracks) e->trackRecording[t] = 1;
        ++count;
    }
    e->recordingCount = count;
    e->takeSeconds = count ? longest : 0.0;
    e->takeNumber = count ? number : 0;
    int32_t gaps = 0;
    for (const Group& g : e->groups)
        if (g.state == 1) gaps = std::max(gaps, g.take.gaps());
    e->takeGaps.store(gaps, std::memory_order_relaxed);
}

int32_t stateLocked(KRRecorder* e) {
    if (e->recordingCount > 0) return 2;
    return param(e, KRParamArmed) >= 0.5f ? 1 : 0;
}

// Block peaks, energies and the live wave of one block (writer thread). The block is measured in
// runs that end where a wave column ends, outside the mutex; the mutex covers only the merge.
void meterBlock(KRRecorder* e, const float* const* ch, int n, float* blockPeak) {
    const size_t trackCount = e->tracks.size();
    double energy[kMaxTracks] = {};
    std::fill(blockPeak, blockPeak + trackCount, 0.0f);

    struct Run {
        int frames;
        float lo[kMaxTracks], hi[kMaxTracks];  // never above / below 0
    };
    // Columns hold at least 20 frames (rates above 1000 Hz), so a block spans at most 53 runs.
    Run runs[1024 / 20 + 2];
    int runCount = 0;
    int fill = e->columnFill;  // written by this thread only
    for (int f = 0; f < n;) {
        Run& run = runs[runCount++];
        run.frames = std::min(n - f, e->framesPerColumn - fill);
        for (size_t t = 0; t < trackCount; ++t) {
            const KRTrackSpec& spec = e->tracks[t];
            float lo = 0.0f, hi = 0.0f;
            for (int c = 0; c < spec.channelCount; ++c) {
                const SampleRange r = sampleRange(ch[spec.firstChannel + c] + f, run.frames);
                lo = std::min(lo, r.lo);
                hi = std::max(hi, r.hi);
                energy[t] += r.sumSquares;
            }
            run.lo[t] = lo;
            run.hi[t] = hi;
            blockPeak[t] = std::max(blockPeak[t], std::max(-lo, hi));
        }
        f += run.frames;
        fill = (fill + run.frames) % e->framesPerColumn;
    }
    for (size_t t = 0; t < trackCount; ++t) energy[t] /= e->tracks[t].channelCount;

    std::lock_guard lock(e->mutex);
    for (size_t t = 0; t < trackCount; ++t) {
        e->meanSquare[t] += energy[t];
        e->peakHold[t] = std::max(e->peakHold[t], blockPeak[t]);
    }
    e->meanSquareFrames += uint64_t(n);
    for (int i = 0; i < runCount; ++i) {
        const Run& run = runs[i];
        for (size_t t = 0; t < trackCount; ++t) {
            e->columnMin[t] = std::min(e->columnMin[t], run.lo[t]);
            e->columnMax[t] = std::max(e->columnMax[t], run.hi[t]);
        }
        e->columnFill += run.frames;
        if (e->columnFill >= e->framesPerColumn) {
            const size_t slot = size_t(e->waveColumns % kWaveColumns);
            for (size_t t = 0; t < trackCount; ++t) {
                e->waveMin[t * kWaveColumns + slot] = e->columnMin[t];
                e->waveMax[t * kWaveColumns + slot] = e->columnMax[t];
                e->columnMin[t] = 0.0f;
                e->columnMax[t] = 0.0f;
            }
            ++e->waveColumns;
            e->columnFill = 0;
        }
    }
}

// ---- Takes -------------------------------------------------------------------------------------

TakeWriter::ErrorFn errorSink(KRRecorder* e) {
    return [e](const std::string& text) { setError(e, text); };
}

TakeWriter::Settings takeSettings(const KRRecorder* e) {
    return {e->directory, e->source, e->sampleRate, e->fileSizeLimit};
}

void startTake(KRRecorder* e, Group& g, uint64_t prerollRequest, double createdOverride);
void finishGroup(KRRecorder* e, Group& g, bool keep);

// A take that would push a track file past the 32-bit size limit goes on as a new take: the full
// files are closed with valid headers and kept, and the next frame opens the continuation, which
// keeps the first take's start (so the minimum take is met) and its manual and silence state.
void rollOver(KRRecorder* e, Group& g) {
    const bool manual = g.manual;
    const uint64_t startFrame = g.startFrame, lastLoud = g.lastLoudFrame;
    const double nextCreated = g.take.created() + double(g.take.framesWritten()) / e->sampleRate;
    finishGroup(e, g, true);
    startTake(e, g, 0, nextCreated);
    g.manual = manual;
    g.startFrame = startFrame;
    g.lastLoudFrame = lastLoud;
}

void writeToGroup(KRRecorder* e, Group& g, const float* const* ch, int n) {
    uint64_t done = 0;
    while (done < uint64_t(n)) {
        const uint64_t room = g.take.room(uint64_t(n) - done);
        if (room == 0) {
            rollOver(e, g);
            continue;
        }
        g.take.write(ch, done, int(room), errorSink(e));
        done += room;
    }
}

void startTake(KRRecorder* e, Group& g, uint64_t prerollRequest, double createdOverride) {
    const int32_t number = nextTakeNumber(largestTakeNumber(e->directory), e->lastTakeNumber);
    e->lastTakeNumber = number;

    const uint64_t q = std::min({e->preRollLength - kBlockFrames, e->frameCount, prerollRequest});
    const double created = std::isfinite(createdOverride) ? createdOverride
                                                          : e->wallClock(e->wallClockContext) - double(q) / e->sampleRate;
    g.startFrame = g.lastLoudFrame = e->frameCount;
    g.firstFrame = e->frameCount - q;
    g.state = 1;
    g.manual = false;
    std::vector<KRTrackSpec> tracks;
    for (int32_t t : g.tracks) tracks.push_back(e->tracks[size_t(t)]);
    const bool plainSingle = e->groups.size() == 1 && g.tracks.size() == 1;
    const bool aiff = std::lround(param(e, KRParamFormat)) == 1;
    g.take.open(takeSettings(e), tracks, plainSingle, number, created, aiff, errorSink(e));

    // The pre-roll, oldest first, from the frames before this block.
    std::vector<const float*> ch(size_t(e->channels));
    for (uint64_t done = 0; done < q;) {
        const uint64_t n = std::min(kBlockFrames, q - done);
        const uint64_t first = e->frameCount - q + done;
        const uint64_t at = first % e->preRollLength;
        const uint64_t head = std::min(n, e->preRollLength - at);
        for (int c = 0; c < e->channels; ++c) {
            const float* ring = e->preRoll[size_t(c)].data();
            float* out = e->prerollScratch[size_t(c)].data();
            std::memcpy(out, ring + at, head * sizeof(float));
            std::memcpy(out + head, ring, (n - head) * sizeof(float));
            ch[size_t(c)] = out;
        }
        writeToGroup(e, g, ch.data(), int(n));
        done += n;
    }
}

void finishGroup(KRRecorder* e, Group& g, bool keep) {
    g.state = 0;
    g.manual = false;
    switch (g.take.finish(keep, errorSink(e))) {
        case TakeWriter::Outcome::Removed:
            if (g.take.number() == e->lastTakeNumber) --e->lastTakeNumber;
            return;
        case TakeWriter::Outcome::LeftForRecovery:
            return;
        case TakeWriter::Outcome::Kept:
            break;
    }
    {
        std::lock_guard lock(e->mutex);
        ++e->takesFinished;
        e->lastTake = g.take.name();
    }
    if (e->takeFinished) e->takeFinished(e->takeFinishedContext, g.take.folder().c_str());
}

void takeManualCommand(KRRecorder* e) {
    const int32_t command = e->manualCommand.exchange(-1);
    if (command == 0) {
        for (Group& g : e->groups)
            if (g.state == 1) finishGroup(e, g, true);
        publish(e);
    } else if (command == 1) {
        const uint64_t preroll = uint64_t(std::floor(double(param(e, KRParamPreroll)) * e->sampleRate));
        for (Group& g : e->groups) {
            if (g.state != 1) startTake(e, g, preroll, NAN);
            g.manual = true;
        }
        publish(e);
    }
}

void processBlock(KRRecorder* e, int n) {
    const int channels = e->channels;
    const float* ch[kMaxChannels];
    for (int c = 0; c < channels; ++c) ch[c] = e->scratch[size_t(c)].data();

    float blockPeak[kMaxTracks] = {};
    meterBlock(e, ch, n, blockPeak);

    const double rate = e->sampleRate;
    const float threshold = float(std::pow(10.0, double(param(e, KRParamThreshold)) / 20.0));
    const bool armed = param(e, KRParamArmed) >= 0.5f;
    const uint64_t silence = uint64_t(std::floor(double(param(e, KRParamSilence)) * rate));
    const uint64_t minimum = uint64_t(std::floor(double(param(e, KRParamMinTake)) * rate));
    const uint64_t preroll = uint64_t(std::floor(double(param(e, KRParamPreroll)) * rate));
    const uint64_t now = e->frameCount + uint64_t(n);

    // The gaps up to this block's end: each lies between the frame before its mark and the
    // frame at it, and so inside every take that holds both.
    uint64_t gaps[kGapMarks];
    int gapCount = 0;
    const uint64_t marked = e->gapWrite.load(std::memory_order_acquire);
    while (e->gapRead < marked && e->gapAt[e->gapRead % kGapMarks] < now) {
        gaps[gapCount++] = e->gapAt[e->gapRead % kGapMarks];
        ++e->gapRead;
    }
    e->gapReadShared.store(e->gapRead, std::memory_order_release);
    const uint64_t unplaced =
        gapCount > 0 ? e->gapsUnplaced.exchange(0, std::memory_order_relaxed) : 0;

    for (Group& g : e->groups) {
        float level = 0.0f;
        for (int32_t t : g.tracks) level = std::max(level, blockPeak[t]);
        const bool loud = level > 0.0f && level >= threshold;
        if (g.state != 1) {
            if (!(armed && loud)) continue;
            startTake(e, g, preroll, NAN);
            g.lastLoudFrame = now;
        } else if (loud) {
            g.lastLoudFrame = now;
        }
        writeToGroup(e, g, ch, n);
        for (int i = 0; i < gapCount; ++i)
            if (g.firstFrame < gaps[i])
                g.take.addGaps(1 + (i == gapCount - 1 ? int32_t(unplaced) : 0));
        if (!g.manual && now - g.lastLoudFrame >= silence)
            finishGroup(e, g, g.lastLoudFrame - g.startFrame >= minimum);
    }

    const uint64_t at = e->frameCount % e->preRollLength;
    const uint64_t head = std::min(uint64_t(n), e->preRollLength - at);
    for (int c = 0; c < channels; ++c) {
        float* ring = e->preRoll[size_t(c)].data();
        std::memcpy(ring + at, ch[c], head * sizeof(float));
        std::memcpy(ring, ch[c] + head, (uint64_t(n) - head) * sizeof(float));
    }
    e->frameCount = now;
    publish(e);
}

// Runs until `running` is cleared and then drains the rings: every frame pushed before Stop is
// written, so a take's sidecar counts exactly what came in.
void runWriter(KRRecorder* e) {
    for (;;) {
        takeManualCommand(e);
        const uint64_t available = e->writePos.load(std::memory_order_acquire) - e->readPos;
        const uint64_t n = std::min(available, kBlockFrames);
        if (n == 0) {
            e->loopIterations.fetch_add(1, std::memory_order_release);
            if (!e->running.load(std::memory_order_acquire)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            continue;
        }
        const uint64_t start = e->readPos & e->ringMask;
        const uint64_t first = std::min(n, e->ringLength - start);
        for (int c = 0; c < e->channels; ++c) {
            const float* ring = e->ringData[size_t(c)];
            float* out = e->scratch[size_t(c)].data();
            std::memcpy(out, ring + start, first * sizeof(float));
            std::memcpy(out + first, ring, (n - first) * sizeof(float));
        }
        e->readPos += n;
        e->readPosShared.store(e->readPos);  // sequentially consistent: see waitForRoom
        if (e->pushWaiting.load()) {
            std::lock_guard lock(e->spaceMutex);
            e->spaceFreed.notify_one();
        }
        processBlock(e, int(n));
        e->processedFrames.store(e->readPos, std::memory_order_release);
        e->loopIterations.fetch_add(1, std::memory_order_release);
    }
}

bool fits(KRRecorder* e, uint64_t w, uint64_t frames, std::memory_order order) {
    return w + frames - e->readPosShared.load(order) <= e->ringLength;
}

// An offline push's wait for ring space. The flag is stored before the read position is read
// again, and the writer stores the read position before it reads the flag (all sequentially
// consistent): either this wait sees the writer's progress, or the writer sees the flag and
// signals under the mutex, which this thread holds from the flag to its sleep.
bool waitForRoom(KRRecorder* e, uint64_t w, uint64_t frames, double seconds) {
    if (frames > e->ringLength) return false;  // never fits
    std::unique_lock lock(e->spaceMutex);
    e->pushWaiting.store(true);
    const bool room = e->spaceFreed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        return fits(e, w, frames, std::memory_order_seq_cst) || !e->accepting.load(std::memory_order_acquire);
    });
    e->pushWaiting.store(false);
    return room && e->accepting.load(std::memory_order_acquire);
}

void freeBuffers(KRRecorder* e) {
    e->rings.clear();
    e->ringData.clear();
    e->scratch.clear();
    e->prerollScratch.clear();
    e->preRoll.clear();
    e->ringLength = e->ringMask = e->preRollLength = 0;
}

}  // namespace

extern "C" {

KRRecorder* KRRecorderCreate(void) { return new (std::nothrow) KRRecorder(); }

void KRRecorderSetTakeFinished(KRRecorder* e, KRTakeFinishedFn callback, void* context) {
    if (!e) return;
    e->takeFinished = callback;
    e->takeFinishedContext = context;
}

void KRRecorderStop(KRRecorder* e) {
    if (!e) return;
    e->accepting.store(false, std::memory_order_release);
    {
        std::lock_guard lock(e->spaceMutex);  // an offline push still waiting gives up
        e->spaceFreed.notify_all();
    }
    if (e->writer.joinable()) {
        e->running.store(false, std::memory_order_release);
        e->writer.join();
    }
    for (Group& g : e->groups)
        if (g.state == 1) finishGroup(e, g, true);
    publish(e);
}

int32_t KRRecorderConfigure(KRRecorder* e, double sampleRate, int32_t channels, const KRTrackSpec* tracks,
                            int32_t trackCount, const char* directory, const char* source) {
    if (!e) return 1;
    KRRecorderStop(e);

    e->sampleRate = sampleRate > 1000.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
    e->channels = std::clamp(channels, 1, kMaxChannels);

    e->tracks.clear();
    for (int32_t i = 0; tracks && i < std::min(trackCount, kMaxTracks); ++i) {
        KRTrackSpec t = tracks[i];
        t.channelCount = t.channelCount >= 2 ? 2 : 1;
        makeLabelUtf8(t);
        // In 64 bits: a first channel near INT32_MAX must not wrap into the input's range.
        if (t.firstChannel >= 0 && int64_t(t.firstChannel) + t.channelCount <= e->channels)
            e->tracks.push_back(t);
    }

    e->directory = directory ? directory : "";
    e->source = validUtf8(source ? source : "");
    if (!e->directory.empty()) ostrel::files::makeDirectories(e->directory, 0755);

    {
        std::lock_guard lock(e->mutex);
        e->error.clear();
    }
    freeBuffers(e);
    try {
        e->ringLength = ringLengthFor(e->sampleRate);
        e->ringMask = e->ringLength - 1;
        e->preRollLength = uint64_t(std::floor(e->sampleRate * 10.5)) + kBlockFrames;
        e->rings.assign(size_t(e->channels), std::vector<float>(size_t(e->ringLength), 0.0f));
        for (auto& r : e->rings) e->ringData.push_back(r.data());
        e->scratch.assign(size_t(e->channels), std::vector<float>(kBlockFrames, 0.0f));
        e->prerollScratch.assign(size_t(e->channels), std::vector<float>(kBlockFrames, 0.0f));
        e->preRoll.assign(size_t(e->channels), std::vector<float>(size_t(e->preRollLength), 0.0f));
    } catch (const std::exception&) {  // bad_alloc, or a length no vector can hold
        freeBuffers(e);
        e->tracks.clear();
        setError(e, "Not enough memory for the input rings");
    }

    e->writePos.store(0);
    e->readPos = 0;
    e->readPosShared.store(0);
    e->processedFrames.store(0);
    e->frameCount = 0;
    e->overruns.store(0);
    // Marks of the input before: none lies in the new stream.
    e->gapRead = e->gapWrite.load();
    e->gapReadShared.store(e->gapRead);
    e->gapsUnplaced.store(0);
    e->groups.clear();
    const int trackTotal = int(e->tracks.size());
    if (std::lround(param(e, KRParamTrigger)) == 0) {
        if (trackTotal > 0) {
            Group g;
            for (int t = 0; t < trackTotal; ++t) g.tracks.push_back(t);
            e->groups.push_back(std::move(g));
        }
    } else {
        for (int t = 0; t < trackTotal; ++t) {
            Group g;
            g.tracks.push_back(t);
            e->groups.push_back(std::move(g));
        }
    }

    {
        std::lock_guard lock(e->mutex);
        e->waveMin.assign(size_t(trackTotal) * kWaveColumns, 0.0f);
        e->waveMax.assign(size_t(trackTotal) * kWaveColumns, 0.0f);
        e->columnMin.assign(size_t(trackTotal), 0.0f);
        e->columnMax.assign(size_t(trackTotal), 0.0f);
        e->waveColumns = 0;
        e->columnFill = 0;
        e->framesPerColumn = int(std::clamp(std::floor(e->sampleRate / 50.0), 1.0, double(INT32_MAX)));
        std::fill(std::begin(e->peakHold), std::end(e->peakHold), 0.0f);
        std::fill(std::begin(e->meanSquare), std::end(e->meanSquare), 0.0);
        e->meanSquareFrames = 0;
    }
    e->manualCommand.store(-1);
    publish(e);

    if (e->rings.empty()) return 2;
    if (e->tracks.empty() || e->directory.empty()) return 1;
    e->running.store(true);
    try {
        e->writer = std::thread(runWriter, e);
    } catch (const std::system_error&) {
        e->running.store(false);
        setError(e, "Could not start the writer thread");
        return 2;
    }
    e->accepting.store(true, std::memory_order_release);
    return 0;
}

void KRRecorderPush(KRRecorder* e, const float* const* channels, int32_t count, int32_t frames) {
    if (!e || frames <= 0 || !e->accepting.load(std::memory_order_acquire)) return;
    const uint64_t w = e->writePos.load(std::memory_order_relaxed);
    if (!fits(e, w, uint64_t(frames), std::memory_order_acquire)) {
        const double wait = e->offlineWaitSeconds.load(std::memory_order_relaxed);
        if (!(wait > 0.0 && waitForRoom(e, w, uint64_t(frames), wait))) {
            e->overruns.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    const uint64_t start = w & e->ringMask;
    const uint64_t first = std::min(uint64_t(frames), e->ringLength - start);
    const uint64_t rest = uint64_t(frames) - first;
    for (int32_t i = 0; i < e->channels; ++i) {
        float* ring = e->ringData[size_t(i)];
        const float* src = channels && i < count ? channels[i] : nullptr;
        if (src) {
            std::memcpy(ring + start, src, first * sizeof(float));
            std::memcpy(ring, src + first, rest * sizeof(float));
        } else {
            std::memset(ring + start, 0, first * sizeof(float));
            std::memset(ring, 0, rest * sizeof(float));
        }
    }
    e->writePos.store(w + uint64_t(frames), std::memory_order_release);
}

void KRRecorderMarkGap(KRRecorder* e) {
    if (!e || !e->accepting.load(std::memory_order_acquire)) return;
    const uint64_t w = e->gapWrite.load(std::memory_order_relaxed);
    if (w - e->gapReadShared.load(std::memory_order_acquire) >= kGapMarks) {
        e->gapsUnplaced.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    e->gapAt[w % kGapMarks] = e->writePos.load(std::memory_order_relaxed);
    e->gapWrite.store(w + 1, std::memory_order_release);
}

int32_t KRRecorderTakeGaps(KRRecorder* e) {
    if (!e) return 0;
    std::lock_guard lock(e->mutex);  // published with the recording state
    return e->recordingCount > 0 ? e->takeGaps.load(std::memory_order_relaxed) : 0;
}

void KRRecorderSetOfflineWait(KRRecorder* e, double seconds) {
    if (!e) return;
    e->offlineWaitSeconds.store(seconds > 0.0 && std::isfinite(seconds) ? seconds : 0.0, std::memory_order_relaxed);
}

void KRRecorderSetParam(KRRecorder* e, uint32_t index, float value) {
    if (!e || index >= uint32_t(KRParamCount) || std::isnan(value)) return;
    const KRParamInfo* info = KRParamInfoAt(index);
    e->params[index].store(std::clamp(value, info->minValue, info->maxValue), std::memory_order_relaxed);
}

float KRRecorderGetParam(KRRecorder* e, uint32_t index) {
    if (!e || index >= uint32_t(KRParamCount)) return 0.0f;
    return param(e, int(index));
}

void KRRecorderManual(KRRecorder* e, int32_t on) {
    if (!e) return;
    e->manualCommand.store(on ? 1 : 0);
}

void KRRecorderReadStatus(KRRecorder* e, KRStatus* s) {
    if (!e || !s) return;
    std::memset(s, 0, sizeof *s);
    s->sampleRate = e->sampleRate;
    s->overruns = e->overruns.load(std::memory_order_relaxed);
    std::lock_guard lock(e->mutex);
    std::memcpy(s->trackRecording, e->trackRecording, sizeof s->trackRecording);
    s->recordingCount = e->recordingCount;
    s->takeSeconds = e->takeSeconds;
    s->takeNumber = e->takeNumber;
    s->state = stateLocked(e);
    s->trackCount = int32_t(e->tracks.size());
    const int reported = std::min(s->trackCount, kMaxTracks);
    for (int i = 0; i < reported; ++i) {
        s->peak[i] = e->peakHold[i];
        e->peakHold[i] = 0.0f;
        s->rms[i] = e->meanSquareFrames > 0 ? float(std::sqrt(e->meanSquare[i] / double(e->meanSquareFrames))) : 0.0f;
        e->meanSquare[i] = 0.0;
    }
    e->meanSquareFrames = 0;
    s->takesFinished = e->takesFinished;
    s->waveColumnsWritten = e->waveColumns;
    std::strncpy(s->lastTake, e->lastTake.c_str(), sizeof s->lastTake - 1);
    std::strncpy(s->error, e->error.c_str(), sizeof s->error - 1);
}

int32_t KRRecorderState(KRRecorder* e) {
    if (!e) return 0;
    std::lock_guard lock(e->mutex);
    return stateLocked(e);
}

int64_t KRRecorderOverruns(KRRecorder* e) { return e ? e->overruns.load(std::memory_order_relaxed) : 0; }

void KRRecorderLastError(KRRecorder* e, char* buffer, int32_t size) {
    if (!e || !buffer || size <= 0) return;
    std::lock_guard lock(e->mutex);
    const size_t n = std::min(e->error.size(), size_t(size) - 1);
    std::memcpy(buffer, e->error.data(), n);
    buffer[n] = '\0';
}

int32_t KRRecorderReadWave(KRRecorder* e, int32_t track, float* mins, float* maxs, int32_t count) {
    if (!e || count <= 0 || !mins || !maxs) return 0;
    std::fill(mins, mins + count, 0.0f);
    std::fill(maxs, maxs + count, 0.0f);
    std::lock_guard lock(e->mutex);
    if (track < 0 || track >= int32_t(e->tracks.size())) return 0;
    const int64_t n = std::min<int64_t>({count, kWaveColumns, e->waveColumns});
    const float* ringMin = e->waveMin.data() + size_t(track) * kWaveColumns;
    const float* ringMax = e->waveMax.data() + size_t(track) * kWaveColumns;
    for (int64_t j = 0; j < n; ++j) {
        const size_t slot = size_t((e->waveColumns - n + j) % kWaveColumns);
        mins[count - n + j] = ringMin[slot];
        maxs[count - n + j] = ringMax[slot];
    }
    return int32_t(n);
}

void KRRecorderDestroy(KRRecorder* e) {
    if (!e) return;
    KRRecorderStop(e);
    delete e;
}

}  // extern "C"

namespace ostrel::recorder::testing {

void setWallClock(KRRecorder* e, WallClockFn fn, void* context) {
    e->wallClock = fn ? fn : systemWallClock;
    e->wallClockContext = context;
}

void setFileSizeLimit(KRRecorder* e, uint64_t bytes) {
    // At least a block of stereo frames per file, so a continuation always makes progress.
    e->fileSizeLimit = std::max<uint64_t>(bytes, 64 + 6 * kBlockFrames);
}

bool waitUntilIdle(KRRecorder* e, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    const uint64_t startIteration = e->loopIterations.load(std::memory_order_acquire);
    for (;;) {
        // Two finished loop passes after the call: the second one began after any command posted
        // before it, and took it.
        const bool passed = e->loopIterations.load(std::memory_order_acquire) >= startIteration + 2;
        if (passed && e->manualCommand.load() == -1 &&
            e->processedFrames.load(std::memory_order_acquire) == e->writePos.load(std::memory_order_acquire))
            return true;
        if (!e->writer.joinable()) return e->manualCommand.load() == -1;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

uint64_t ringFrames(KRRecorder* e) { return e->ringLength; }

uint64_t pendingFrames(KRRecorder* e) {
    return e->writePos.load(std::memory_order_acquire) - e->readPosShared.load(std::memory_order_acquire);
}

}  // namespace ostrel::recorder::testing
