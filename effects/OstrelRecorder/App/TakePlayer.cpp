#include "TakePlayer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "Jack.h"
#include "KRMacInput.h"
#include "MainQueue.h"

namespace ostrel::recorder {
namespace {

// Frames each ring holds (1.4 s at 48 kHz): far more than the reader thread's 10 ms pace.
constexpr uint64_t kRingFrames = 1u << 16;
// Frames read into a ring before a run starts (0.68 s at 48 kHz: a reader thread held up that
// long on a busy machine still leaves no gap), and at most per track in one pass of the reader.
constexpr int64_t kPrefillFrames = 32768;
constexpr int64_t kPassFrames = 16384;
constexpr auto kFeedInterval = std::chrono::milliseconds(10);

// The run state word the main thread publishes: generation << 1 | playing.
constexpr uint64_t kPlaying = 1;

// A take at another rate than the server's is converted on the reader side. Medium-quality sinc
// (about 121 dB of signal to noise over 90 % of the band) is transparent for listening back and
// light enough for several tracks on the reader thread.
constexpr int kConverter = SRC_SINC_MEDIUM_QUALITY;
// File frames read per step into a converted track's input buffer.
constexpr int64_t kConvertFrames = 4096;

}  // namespace

// One track: its file, and the ring between the reader (producer: the reader thread, or the main
// thread while it holds the feed lock) and the audio thread (consumer). The ring is reset only
// while the audio thread is kept out (quiesce).
// The ring holds frames at the server's rate: a file at another rate goes through its converter
// (libsamplerate) on the way in, so the audio thread only ever mixes.
struct TakePlayer::Track {
    SNDFILE* file = nullptr;
    int channels = 1;
    int64_t frames = 0;
    double rate = 48000;
    std::vector<float> ring;             // kRingFrames × channels, interleaved
    std::atomic<uint64_t> written{0};    // frames, stored by the producer
    std::atomic<uint64_t> read{0};       // frames, stored by the consumer
    std::atomic<bool> eof{false};        // the file is read to its end (after its last write)

    // Conversion to the server's rate; none while the rates agree. Producer only.
    SRC_STATE* converter = nullptr;
    double ratio = 1.0;                  // server rate ÷ file rate
    std::vector<float> input;            // kConvertFrames × channels of the file, interleaved
    int64_t inputAt = 0, inputHeld = 0;  // frames of `input` not yet taken by the converter
    bool fileEnd = false;                // the file has given its last frame to `input`

    ~Track() {
        if (converter) src_delete(converter);
        if (file) sf_close(file);
    }

    // Producer, with the audio thread out (quiesce): the next frames come from file frame
    // `frame`, converted for a server at `outputRate`. Returns false when the converter cannot be
    // made (the track then sounds as it is).
    bool restart(sf_count_t frame, double outputRate) {
        eof.store(false, std::memory_order_relaxed);
        read.store(0, std::memory_order_relaxed);
        written.store(0, std::memory_order_relaxed);
        if (sf_seek(file, std::min<sf_count_t>(frame, frames), SEEK_SET) < 0) eof.store(true);
        inputAt = inputHeld = 0;
        fileEnd = false;
        ratio = outputRate / rate;
        if (ratio == 1.0) return true;
        if (!converter) {
            int error = 0;
            converter = src_new(kConverter, channels, &error);
            if (!converter) {
                ratio = 1.0;
                return false;
            }
            input.assign(size_t(kConvertFrames) * size_t(channels), 0.0f);
        }
        src_reset(converter);
        return true;
    }

    // Producer: reads up to `most` frames into the ring. Sets eof at the file's end.
    void fill(int64_t most) {
        if (eof.load(std::memory_order_relaxed)) return;
        if (ratio != 1.0) {
            fillConverted(most);
            return;
        }
        const uint64_t w = written.load(std::memory_order_relaxed);
        const uint64_t space = kRingFrames - (w - read.load(std::memory_order_acquire));
        int64_t want = std::min<int64_t>(int64_t(space), most);
        uint64_t at = w;
        while (want > 0) {
            const uint64_t index = at & (kRingFrames - 1);
            const int64_t run = std::min<int64_t>(want, int64_t(kRingFrames - index));
            const sf_count_t got = sf_readf_float(file, ring.data() + index * uint64_t(channels), run);
            at += uint64_t(std::max<sf_count_t>(got, 0));
            want -= run;
            if (got < run) {
                written.store(at, std::memory_order_release);
                eof.store(true, std::memory_order_release);
                return;
            }
        }
        written.store(at, std::memory_order_release);
    }

    // fill() through the converter: up to `most` frames at the server's rate.
    void fillConverted(int64_t most) {
        const uint64_t w = written.load(std::memory_order_relaxed);
        const uint64_t space = kRingFrames - (w - read.load(std::memory_order_acquire));
        int64_t want = std::min<int64_t>(int64_t(space), most);
        uint64_t at = w;
        bool drained = false;
        while (want > 0) {
            if (inputHeld == 0 && !fileEnd) {
                const sf_count_t got = sf_readf_float(file, input.data(), kConvertFrames);
                inputAt = 0;
                inputHeld = std::max<sf_count_t>(got, 0);
                fileEnd = got < kConvertFrames;
            }
            const uint64_t index = at & (kRingFrames - 1);
            SRC_DATA d{};
            d.data_in = input.data() + inputAt * channels;
            d.input_frames = long(inputHeld);
            d.data_out = ring.data() + index * uint64_t(channels);
            d.output_frames = long(std::min<int64_t>(want, int64_t(kRingFrames - index)));
            d.end_of_input = fileEnd ? 1 : 0;
            d.src_ratio = ratio;
            if (src_process(converter, &d) != 0) {
                drained = true;  // a converter fault ends the track where it is
                break;
            }
            inputAt += d.input_frames_used;
            inputHeld -= d.input_frames_used;
            at += uint64_t(d.output_frames_gen);
            want -= d.output_frames_gen;
            if (d.output_frames_gen == 0 && d.input_frames_used == 0) {
                // Nothing moved: the converter has given its last frame, or wants more room.
                drained = fileEnd && inputHeld == 0;
                break;
            }
        }
        written.store(at, std::memory_order_release);
        if (drained) eof.store(true, std::memory_order_release);
    }
};

// What the process callback reads. Fields other than the atomics change only while the audio
// thread is kept out of them.
struct TakePlayer::Output {
    std::unique_ptr<audio::JackClient> jack;
    jack_port_t* ports[2] = {nullptr, nullptr};
    double rate = 48000;

    Track* const* tracks = nullptr;  // the loaded tracks, first track first
    uint32_t trackCount = 0;
    jack_nframes_t startFrame = 0;   // the device frame on which every track starts

    std::atomic<uint64_t> state{0};  // generation << 1 | playing
    std::atomic<bool> busy{false};   // the callback is inside a cycle
    std::atomic<int64_t> played{0};  // frames of the run's first track sounded
    std::atomic<uint64_t> ended{~uint64_t(0)};  // generation whose first track ran out
    std::atomic<uint64_t> underruns{0};

    // The reader thread.
    std::mutex feedMutex;
    std::condition_variable feedWake;
    bool feedStop = false;
    bool feeding = false;           // a run is playing: fill its rings
    uint64_t endedSeen = ~uint64_t(0);
    std::thread feeder;
};

namespace {

// JACK's real-time thread, once per cycle: no allocation, no lock, no log, no I/O.
int processPlayer(jack_nframes_t frames, void* arg) {
    auto* o = static_cast<TakePlayer::Output*>(arg);
    // Announce the cycle before reading the state: the main thread, having published a new
    // state, waits until `busy` is clear, after which no cycle can still act on the old one.
    o->busy.store(true, std::memory_order_seq_cst);
    const uint64_t state = o->state.load(std::memory_order_seq_cst);
    auto* left = static_cast<float*>(jack_port_get_buffer(o->ports[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(o->ports[1], frames));
    std::memset(left, 0, frames * sizeof(float));
    std::memset(right, 0, frames * sizeof(float));

    const uint64_t generation = state >> 1;
    if ((state & kPlaying) && o->trackCount > 0 && o->ended.load(std::memory_order_relaxed) != generation) {
        const int32_t ahead = int32_t(o->startFrame - jack_last_frame_time(o->jack->get()));
        const uint32_t offset = uint32_t(std::clamp<int32_t>(ahead, 0, int32_t(frames)));
        const uint32_t wanted = frames - offset;
        // Every track moves by the same count: the least any unfinished track holds.
        uint64_t step = wanted;
        for (uint32_t t = 0; t < o->trackCount; ++t) {
            TakePlayer::Track* tr = o->tracks[t];
            if (tr->eof.load(std::memory_order_acquire)) continue;  // its end is silence
            const uint64_t held = tr->written.load(std::memory_order_acquire) - tr->read.load(std::memory_order_relaxed);
            step = std::min(step, held);
        }
        if (step < wanted) o->underruns.fetch_add(1, std::memory_order_relaxed);
        for (uint32_t t = 0; t < o->trackCount; ++t) {
            TakePlayer::Track* tr = o->tracks[t];
            const bool atEnd = tr->eof.load(std::memory_order_acquire);
            const uint64_t r = tr->read.load(std::memory_order_relaxed);
            const uint64_t held = tr->written.load(std::memory_order_acquire) - r;
            const uint64_t n = std::min(step, held);
            const int ch = tr->channels;
            const float* ring = tr->ring.data();
            for (uint64_t i = 0; i < n; ++i) {
                const float* frame = ring + ((r + i) & (kRingFrames - 1)) * uint64_t(ch);
                // A mono track sounds on both sides, a stereo one on its own.
                left[offset + i] += frame[0];
                right[offset + i] += ch >= 2 ? frame[1] : frame[0];
            }
            tr->read.store(r + n, std::memory_order_release);
            if (t == 0) {
                o->played.fetch_add(int64_t(n), std::memory_order_relaxed);
                // The first track's end is the take's.
                if (atEnd && n == held) o->ended.store(generation, std::memory_order_release);
            }
        }
    }
    o->busy.store(false, std::memory_order_release);
    return 0;
}

std::string fileError(const std::filesystem::path& path, const std::string& why) {
    return "The file “" + path.filename().string() + "” cannot be played: " + why;
}

}  // namespace

TakePlayer::TakePlayer(platform::MainQueue& queue, Options options)
    : queue_(queue), options_(std::move(options)), self_(std::make_shared<TakePlayer*>(this)) {
    if (options_.clientName.empty()) options_.clientName = std::string(KR_OWN_CLIENT_PREFIX) + "player";
    openOutput();
}

TakePlayer::~TakePlayer() {
    closeOutput();
    tracks_.clear();
}

void TakePlayer::openOutput() {
    if (!options_.useServer || output_) return;
    auto o = std::make_unique<Output>();
    o->jack = audio::JackClient::open(options_.clientName);
    if (!o->jack) return;
    jack_client_t* j = o->jack->get();
    for (int c = 0; c < 2; ++c) {
        o->ports[c] = jack_port_register(j, c == 0 ? "out_1" : "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!o->ports[c]) return;
    }
    o->rate = double(o->jack->sampleRate());
    Output* raw = o.get();
    if (jack_set_process_callback(j, processPlayer, raw) != 0 || jack_activate(j) != 0) return;
    if (options_.connectPlayback) {
        if (const char** playback = jack_get_ports(j, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
            // Left and right to the first two; a single playback port takes both.
            for (int c = 0; c < 2 && playback[0]; ++c) {
                const char* to = playback[1] ? playback[c] : playback[0];
                jack_connect(j, jack_port_name(o->ports[c]), to);
            }
            jack_free(playback);
        }
    }
    o->feeder = std::thread([this, raw] {
        std::unique_lock lock(raw->feedMutex);
        while (!raw->feedStop) {
            // The lock is free while waiting: that is when the main thread changes the run.
            raw->feedWake.wait_for(lock, kFeedInterval, [raw] { return raw->feedStop; });
            if (raw->feedStop) break;
            if (!raw->feeding) continue;
            for (uint32_t t = 0; t < raw->trackCount; ++t) raw->tracks[t]->fill(kPassFrames);
            const uint64_t generation = raw->state.load(std::memory_order_acquire) >> 1;
            const uint64_t ended = raw->ended.load(std::memory_order_acquire);
            if (ended == generation && raw->endedSeen != ended) {
                raw->endedSeen = ended;
                // The end of play is told on the main queue, like the delegate's callback.
                std::weak_ptr<TakePlayer*> w = self_;
                queue_.async([w, ended] {
                    if (auto self = w.lock()) (*self)->finished(ended);
                });
            }
        }
    });
    output_ = std::move(o);
}

void TakePlayer::closeOutput() {
    if (!output_) return;
    {
        std::lock_guard lock(output_->feedMutex);
        output_->feedStop = true;
    }
    output_->feedWake.notify_all();
    if (output_->feeder.joinable()) output_->feeder.join();
    // Closing deactivates: the callback runs no more.
    output_->jack.reset();
    output_.reset();
}

void TakePlayer::reconnect() {
    if (!options_.useServer || (output_ && !output_->jack->serverGone())) return;
    if (playing_) {
        playing_ = false;
        pausedAt_ = 0;
    }
    closeOutput();
    openOutput();
    if (output_) {
        std::lock_guard lock(output_->feedMutex);
        output_->tracks = trackPointers_.empty() ? nullptr : trackPointers_.data();
        output_->trackCount = uint32_t(tracks_.size());
    }
    if (onChange) onChange();
}

std::vector<std::string> TakePlayer::outputPorts() const {
    if (!output_ || !output_->ports[0] || !output_->ports[1]) return {};
    return {jack_port_name(output_->ports[0]), jack_port_name(output_->ports[1])};
}

bool TakePlayer::isPlaying() const {
    if (!playing_ || tracks_.empty()) return false;
    return !output_ || output_->ended.load(std::memory_order_acquire) != generation_;
}

double TakePlayer::position() const {
    if (!isPlaying() || !output_) return pausedAt_;
    // Frames sounded are the server's; seconds are the take's own.
    return startSeconds_ + double(output_->played.load(std::memory_order_relaxed)) / output_->rate;
}

void TakePlayer::quiesce() {
    ++generation_;
    if (!output_) return;
    output_->state.store(generation_ << 1, std::memory_order_seq_cst);
    // At most the rest of one cycle's mixing.
    while (output_->busy.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

std::optional<std::string> TakePlayer::load(const RecordedTakeRef& take) {
    stop();
    openOutput();
    if (!output_) return std::string("There is no audio output: the JACK server does not answer.");
    std::vector<std::unique_ptr<Track>> loaded;
    for (const TakeTrackMeta& meta : take->meta.tracks) {
        const std::filesystem::path path = take->folder() / meta.file;
        // Only a regular file inside the take: no link is followed, and a special file never
        // blocks the open.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return fileError(path, std::strerror(errno));
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return fileError(path, "it is not a regular file");
        }
        SF_INFO info{};
        SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
        if (!file) {
            const std::string why = sf_strerror(nullptr);
            ::close(fd);  // sf_open_fd does not take the descriptor when it fails
            return fileError(path, why);
        }
        auto track = std::make_unique<Track>();
        track->file = file;
        track->channels = std::max(1, info.channels);
        track->frames = info.frames;
        track->rate = info.samplerate > 0 ? double(info.samplerate) : 48000.0;
        track->ring.assign(kRingFrames * uint64_t(track->channels), 0.0f);
        loaded.push_back(std::move(track));
    }
    tracks_ = std::move(loaded);
    trackPointers_.clear();
    for (auto& t : tracks_) trackPointers_.push_back(t.get());
    {
        std::lock_guard lock(output_->feedMutex);
        output_->tracks = trackPointers_.data();
        output_->trackCount = uint32_t(trackPointers_.size());
    }
    take_ = take;
    pausedAt_ = 0;
    return std::nullopt;
}

void TakePlayer::startAt(double seconds, double delay) {
    if (!output_ || tracks_.empty()) return;
    std::lock_guard lock(output_->feedMutex);
    quiesce();
    for (auto& t : tracks_) {
        const sf_count_t frame = sf_count_t(std::llround(std::max(0.0, seconds) * t->rate));
        (void)t->restart(frame, output_->rate);  // without a converter it sounds as it is
        t->fill(kPrefillFrames);
    }
    output_->played.store(0, std::memory_order_relaxed);
    output_->startFrame = jack_frame_time(output_->jack->get()) + jack_nframes_t(std::lround(delay * output_->rate));
    output_->feeding = true;
    startSeconds_ = seconds;
    playing_ = true;
    ++generation_;
    output_->state.store(generation_ << 1 | kPlaying, std::memory_order_seq_cst);
}

std::optional<std::string> TakePlayer::play(const RecordedTakeRef& take) {
    if (!take) return std::string("No take");
    if (this->take() != take || tracks_.empty()) {
        if (auto error = load(take)) return error;
    }
    if (tracks_.empty()) return std::nullopt;
    const Track& first = *tracks_.front();
    const double duration = double(first.frames) / first.rate;
    const double start = pausedAt_ >= duration - 0.01 ? 0.0 : pausedAt_;
    startAt(start, 0.05);
    if (onChange) onChange();
    return std::nullopt;
}

void TakePlayer::pause() {
    pausedAt_ = position();
    if (output_) {
        std::lock_guard lock(output_->feedMutex);
        quiesce();
        output_->feeding = false;
    }
    playing_ = false;
    if (onChange) onChange();
}

void TakePlayer::seek(const RecordedTakeRef& take, double fraction) {
    if (take && this->take() != take) (void)load(take);
    const double f = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
    double length = 0;
    if (take && take->meta.sampleRate > 0) length = double(take->meta.frames) / take->meta.sampleRate;
    const double time = f * length;
    if (isPlaying()) startAt(time, 0.02);
    pausedAt_ = time;
    if (onChange) onChange();
}

void TakePlayer::stop() {
    if (output_) {
        std::lock_guard lock(output_->feedMutex);
        quiesce();
        output_->feeding = false;
        output_->tracks = nullptr;
        output_->trackCount = 0;
    }
    playing_ = false;
    tracks_.clear();
    trackPointers_.clear();
    take_.reset();
    pausedAt_ = 0;
    if (onChange) onChange();
}

void TakePlayer::finished(uint64_t generation) {
    // A notice of an earlier run (paused, sought or replaced since) changes nothing.
    if (!playing_ || generation != generation_) return;
    if (output_) {
        std::lock_guard lock(output_->feedMutex);
        quiesce();
        output_->feeding = false;
    }
    playing_ = false;
    pausedAt_ = 0;
    if (onChange) onChange();
}

}  // namespace ostrel::recorder
