#pragma once
// AmbritEngine: band-by-band stereo correlation analysis off the render thread.
//
//   render thread ── push() ──> ring (131,072 stereo frames) ──> worker thread
//   worker: band-pass bank (up to 256 bands) -> per-hop sums of L·L, R·R, L·R -> one-pole
//           integrators -> publish() into a triple buffer after every hop (about 1/300 s)
//   user interface ── read() <── newest AmbritSnapshot
//
// Threads and roles (no lock anywhere):
//   push()                     the one render thread; never allocates, blocks or logs
//   read()                     the one user-interface thread
//   configure()                any non-real-time thread (the parameter tree's observer)
//   start(), stop(), ~         the owner, while no push() runs (render resources (de)allocated)
// The ring is single-producer/single-consumer: the render thread owns write_, the worker owns
// read_; each publishes its counter after its data (release) and reads the other's before
// touching data (acquire). A block that does not fit is dropped whole and counted.
//
// Intake pauses when no read() has come for 0.5 s of host time (or none ever): push() then
// stores nothing. The next read() resumes it and makes the worker start a fresh analysis, so no
// stale integration survives a pause.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace ostrel::ambrit {

inline constexpr int32_t kAmbritMaxBands = 256;

// The published result. Plain data, copied whole. Entries of ll/rr/lr at and beyond `bands`
// are not meaningful.
struct AmbritSnapshot {
    int32_t bands;       // bands in use
    int32_t layout;      // +1 at every full rebuild (new bands, rate or source, or a resume)
    float sampleRate;    // Hz
    float tauSeconds;    // integration time constant
    double hostSeconds;  // host clock at publication
    uint64_t hops;       // hops since the rebuild
    float seconds;       // analysed seconds since the rebuild
    float pad;           // always 0
    float edges[kAmbritMaxBands + 1];  // band i spans edges[i] .. edges[i + 1] Hz
    float ll[kAmbritMaxBands];         // integrated band powers
    float rr[kAmbritMaxBands];
    float lr[kAmbritMaxBands];
    float bll, brr, blr;  // integrated powers of the unfiltered signal
};

// A requested configuration, as the Audio Unit's kernel converts it from parameter values.
struct AmbritConfig {
    int32_t bands = 16;   // Log and Linear layouts, 4..256
    int32_t spacing = 0;  // 0 Log, 1 Linear, 2 Octave, 3 Third Octave
    int32_t source = 0;   // 0 left/right, 1 the input is mid/side (decoded to L = M + S, R = M - S)
    float lo = 20, hi = 20000;  // analysed range, Hz
    float width = 1;            // band width factor (0.25..4 applied)
    float tauSeconds = 1;       // integration time constant (5 ms..60 s applied)
};

class AmbritEngine {
public:
    static constexpr uint32_t kRingFrames = 0x20000;  // 131,072 stereo frames
    static constexpr uint32_t kChunkFrames = 2048;    // frames the worker takes per loop

    AmbritEngine();
    ~AmbritEngine();  // stops and joins the worker
    AmbritEngine(const AmbritEngine&) = delete;
    AmbritEngine& operator=(const AmbritEngine&) = delete;

    // Stops a running worker, empties the ring, forgets the applied configuration and any
    // snapshot not yet read, and starts a worker for `sampleRate`. A worker that cannot be created is logged; the engine then
    // publishes nothing.
    void start(double sampleRate);
    // Clears the running flag and joins the worker. Safe to call when none runs.
    void stop();
    bool running() const { return running_.load(std::memory_order_acquire); }

    // Stores a new configuration; the worker picks it up on its next loop. A change of the time
    // constant alone keeps the filters and integrators.
    void configure(const AmbritConfig& config);

    // Render thread: copies `frames` frames of left and right (right null: mono, the left
    // samples serve as both). Does nothing for frames <= 0 or a null left.
    void push(const float* left, const float* right, int32_t frames) noexcept;

    // User-interface thread: copies the newest snapshot into *out when one came since the last
    // read; returns whether it did. Every call keeps the intake running.
    bool read(AmbritSnapshot* out);

    // Blocks refused because the ring was full.
    uint32_t droppedBlocks() const { return dropped_.load(std::memory_order_relaxed); }
    bool paused() const { return paused_.load(std::memory_order_relaxed); }

    // Stepping the worker by hand, for tests and benchmarks: startManual() prepares exactly as
    // start() does but runs no thread; each pump() is one loop of the worker and returns the
    // sleep the worker would take after it (zero when it processed audio). Not to be mixed with
    // a running worker.
    void startManual(double sampleRate);
    std::chrono::microseconds pump();

private:
    struct Filters;
    struct Applied {
        float rate = -1;
        int32_t count = -1, spacing = -1, source = -1;
        float lo = -1, hi = -1, width = -1;
        bool operator==(const Applied&) const = default;
    };

    void prepare(double sampleRate);
    void run();
    std::chrono::microseconds loopOnce();
    void rebuild();
    void process(const float* interleaved, uint32_t frames);
    void endHop();
    void publish();

    // --- ring (render thread writes, worker reads) ---
    std::vector<float> ring_;
    std::atomic<uint64_t> write_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<uint32_t> dropped_{0};
    // Debug builds: set while push() or read() runs, to catch a role entered from two threads.
    std::atomic<bool> inPush_{false}, inRead_{false};

    // --- intake ---
    std::atomic<uint64_t> lastReadTicks_{0};  // 0 = never read
    std::atomic<bool> paused_{true};
    std::atomic<bool> resetPending_{false};
    uint64_t staleTicks_ = 0;  // 0.5 s in host ticks

    // --- requested configuration ---
    std::atomic<int32_t> cfgBands_{16};
    std::atomic<int32_t> cfgSpacing_{0};
    std::atomic<int32_t> cfgSource_{0};
    std::atomic<float> cfgLo_{20}, cfgHi_{20000};
    std::atomic<float> cfgWidth_{1};
    std::atomic<float> cfgTau_{1.0f};
    std::atomic<uint32_t> cfgVersion_{1};
    std::atomic<float> sampleRate_{48000};

    // --- triple buffer (worker writes back_, reader holds front_) ---
    std::unique_ptr<AmbritSnapshot[]> snaps_;
    int32_t back_ = 0, front_ = 1;
    std::atomic<int32_t> state_{2};  // bits 0-1 the middle slot, bit 2 fresh

    // --- worker ---
    std::thread thread_;
    std::atomic<bool> running_{false};
    double tickSeconds_ = 1e-9;
    std::unique_ptr<Filters> f_;
    std::vector<float> scratch_;  // interleaved chunk, then the decoded channels
    double bll_ = 0, brr_ = 0, blr_ = 0;
    double hbll_ = 0, hbrr_ = 0, hblr_ = 0;
    int32_t source_ = 0;
    float tau_ = 1.0f;
    float rate_ = 48000;
    int32_t hop_ = 160;
    int32_t inHop_ = 0;
    uint64_t hops_ = 0;
    double seconds_ = 0;
    int32_t layout_ = 0;
    uint32_t appliedVersion_ = 0;
    int32_t idleLoops_ = 0;
    Applied applied_;
};

}  // namespace ostrel::ambrit
