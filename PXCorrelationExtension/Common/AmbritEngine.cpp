#include "AmbritEngine.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <system_error>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "HostTime.h"
#include "Log.h"

namespace ostrel::ambrit {

namespace {

const ostrel::log::Logger kLog("ostrel.pxcorrelation", "AmbritEngine");

constexpr uint32_t kRingMask = 2 * AmbritEngine::kRingFrames - 1;  // floats, a power of two
constexpr int32_t kLanes = 8;

// Every per-band array is padded to the full 256 bands; lanes past the bands in use keep zero
// coefficients and state, so the filter loop can run whole vectors.
struct BandState {
    alignas(32) float b0[kAmbritMaxBands];
    alignas(32) float a1[kAmbritMaxBands];
    alignas(32) float a2[kAmbritMaxBands];
    alignas(32) float zl1a[kAmbritMaxBands];
    alignas(32) float zl2a[kAmbritMaxBands];
    alignas(32) float zl1b[kAmbritMaxBands];
    alignas(32) float zl2b[kAmbritMaxBands];
    alignas(32) float zr1a[kAmbritMaxBands];
    alignas(32) float zr2a[kAmbritMaxBands];
    alignas(32) float zr1b[kAmbritMaxBands];
    alignas(32) float zr2b[kAmbritMaxBands];
    alignas(32) float hll[kAmbritMaxBands];  // hop sums
    alignas(32) float hrr[kAmbritMaxBands];
    alignas(32) float hlr[kAmbritMaxBands];
};

typedef float v8f __attribute__((vector_size(32)));

// Macros rather than functions: a vector passed by value between functions built for different
// instruction sets would change the calling convention.
#define AMBRIT_LOAD8(v, p) std::memcpy(&(v), (p), sizeof(v8f))
#define AMBRIT_STORE8(p, v) std::memcpy((p), &(v), sizeof(v8f))

// The band-pass bank over one run of frames that stays inside a hop: for each vector of eight
// bands, both channels through two transposed direct form II stages with b1 = 0, b2 = -b0, and
// the squares and cross product added to the hop sums. Band-major, so the state of eight bands
// stays in registers for the whole run; the bands are independent, so the order of work changes
// no result. Built for AVX2 and for the baseline; filterRun() picks one.
__attribute__((always_inline)) inline void filterRunBody(BandState& s, int32_t bands,
                                                         const float* x, const float* y,
                                                         uint32_t frames) {
    for (int32_t j = 0; j < bands; j += kLanes) {
        v8f b0, a1, a2, zl1a, zl2a, zl1b, zl2b, zr1a, zr2a, zr1b, zr2b, hll, hrr, hlr;
        AMBRIT_LOAD8(b0, s.b0 + j), AMBRIT_LOAD8(a1, s.a1 + j), AMBRIT_LOAD8(a2, s.a2 + j);
        AMBRIT_LOAD8(zl1a, s.zl1a + j), AMBRIT_LOAD8(zl2a, s.zl2a + j);
        AMBRIT_LOAD8(zl1b, s.zl1b + j), AMBRIT_LOAD8(zl2b, s.zl2b + j);
        AMBRIT_LOAD8(zr1a, s.zr1a + j), AMBRIT_LOAD8(zr2a, s.zr2a + j);
        AMBRIT_LOAD8(zr1b, s.zr1b + j), AMBRIT_LOAD8(zr2b, s.zr2b + j);
        AMBRIT_LOAD8(hll, s.hll + j), AMBRIT_LOAD8(hrr, s.hrr + j), AMBRIT_LOAD8(hlr, s.hlr + j);
        for (uint32_t i = 0; i < frames; ++i) {
            const v8f bx = b0 * x[i];
            const v8f ul = bx + zl1a;
            zl1a = zl2a - a1 * ul;
            zl2a = -bx - a2 * ul;
            const v8f bul = b0 * ul;
            const v8f vl = bul + zl1b;
            zl1b = zl2b - a1 * vl;
            zl2b = -bul - a2 * vl;

            const v8f by = b0 * y[i];
            const v8f ur = by + zr1a;
            zr1a = zr2a - a1 * ur;
            zr2a = -by - a2 * ur;
            const v8f bur = b0 * ur;
            const v8f vr = bur + zr1b;
            zr1b = zr2b - a1 * vr;
            zr2b = -bur - a2 * vr;

            hll += vl * vl;
            hrr += vr * vr;
            hlr += vl * vr;
        }
        AMBRIT_STORE8(s.zl1a + j, zl1a), AMBRIT_STORE8(s.zl2a + j, zl2a);
        AMBRIT_STORE8(s.zl1b + j, zl1b), AMBRIT_STORE8(s.zl2b + j, zl2b);
        AMBRIT_STORE8(s.zr1a + j, zr1a), AMBRIT_STORE8(s.zr2a + j, zr2a);
        AMBRIT_STORE8(s.zr1b + j, zr1b), AMBRIT_STORE8(s.zr2b + j, zr2b);
        AMBRIT_STORE8(s.hll + j, hll), AMBRIT_STORE8(s.hrr + j, hrr), AMBRIT_STORE8(s.hlr + j, hlr);
    }
}
#undef AMBRIT_LOAD8
#undef AMBRIT_STORE8

using FilterRun = void (*)(BandState&, int32_t, const float*, const float*, uint32_t);

void filterRunBaseline(BandState& s, int32_t bands, const float* x, const float* y,
                       uint32_t frames) {
    filterRunBody(s, bands, x, y, frames);
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void filterRunAvx2(BandState& s, int32_t bands, const float* x,
                                                       const float* y, uint32_t frames) {
    filterRunBody(s, bands, x, y, frames);
}
#endif

// Chosen once per process by asking the processor, not through an ifunc: a resolver runs before
// the sanitizers' runtime is up.
FilterRun filterRunForThisCpu() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return filterRunAvx2;
#endif
    return filterRunBaseline;
}

void filterRun(BandState& s, int32_t bands, const float* x, const float* y, uint32_t frames) {
    static const FilterRun fn = filterRunForThisCpu();
    fn(s, bands, x, y, frames);
}

// Marks a single-thread role as taken for its scope; debug builds only.
class RoleGuard {
public:
    explicit RoleGuard(std::atomic<bool>& flag) : flag_(flag) {
        [[maybe_unused]] const bool taken = flag_.exchange(true, std::memory_order_acquire);
        assert(!taken && "a single-thread role of AmbritEngine entered from two threads");
    }
    ~RoleGuard() { flag_.store(false, std::memory_order_release); }

private:
    std::atomic<bool>& flag_;
};

// Float to int that cannot be undefined: NaN gives `fallback`, the rest is rounded and held
// inside the int range.
int32_t roundToInt(double v, int32_t fallback) {
    if (std::isnan(v)) return fallback;
    v = std::round(v);
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return int32_t(v);
}

// A sample the analysis can use: NaN, infinities and absurd magnitudes count as silence, so one
// bad sample never leaves the filters and integrators NaN until the next rebuild.
inline float usable(float v) { return std::fabs(v) < 1e30f ? v : 0.0f; }

}  // namespace

struct AmbritEngine::Filters : BandState {
    int32_t n = 0;
    double ill[kAmbritMaxBands];
    double irr[kAmbritMaxBands];
    double ilr[kAmbritMaxBands];
    float edges[kAmbritMaxBands + 1];
};

AmbritEngine::AmbritEngine()
    : ring_(size_t(2) * kRingFrames, 0.0f),
      snaps_(new AmbritSnapshot[3]()),
      f_(std::make_unique<Filters>()),
      scratch_(size_t(4) * kChunkFrames, 0.0f) {
    const ostrel::platform::Timebase tb = ostrel::platform::hostTimebase();
    tickSeconds_ = tb.denom ? double(tb.numer) / double(tb.denom) * 1e-9 : 1e-9;
    staleTicks_ = uint64_t(0.5 / tickSeconds_);
}

AmbritEngine::~AmbritEngine() { stop(); }

void AmbritEngine::prepare(double sampleRate) {
    stop();
    sampleRate_.store(float(sampleRate), std::memory_order_relaxed);
    write_.store(0, std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
    applied_ = Applied{};
    cfgVersion_.fetch_add(1, std::memory_order_release);
    idleLoops_ = 0;
    // A snapshot the old worker published and nobody read belongs to the old rate: only the new
    // worker's first publication may count as fresh.
    state_.fetch_and(3, std::memory_order_acq_rel);
}

void AmbritEngine::start(double sampleRate) {
    prepare(sampleRate);
    running_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        running_.store(false, std::memory_order_release);
        kLog.error("analysis worker could not start: %s", e.what());
    }
}

void AmbritEngine::startManual(double sampleRate) { prepare(sampleRate); }

void AmbritEngine::stop() {
    running_.store(false, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

void AmbritEngine::configure(const AmbritConfig& c) {
    constexpr auto relaxed = std::memory_order_relaxed;
    cfgBands_.store(c.bands, relaxed);
    cfgSpacing_.store(c.spacing, relaxed);
    cfgSource_.store(c.source, relaxed);
    cfgLo_.store(c.lo, relaxed);
    cfgHi_.store(c.hi, relaxed);
    cfgWidth_.store(c.width, relaxed);
    cfgTau_.store(c.tauSeconds, relaxed);
    // Last, so a worker that sees the new version reads the fields stored before it.
    cfgVersion_.fetch_add(1, std::memory_order_release);
}

// --- render thread ---------------------------------------------------------------------------

void AmbritEngine::push(const float* left, const float* right, int32_t frames) noexcept {
#ifndef NDEBUG
    const RoleGuard guard(inPush_);
#endif
    if (frames <= 0 || left == nullptr) return;
    const uint64_t last = lastReadTicks_.load(std::memory_order_relaxed);
    const uint64_t now = ostrel::platform::hostTime();
    // A read stamped after this block's clock reading (last > now) is a fresh read, not a gap.
    if (last == 0 || (now > last && now - last > staleTicks_)) {
        if (!paused_.load(std::memory_order_relaxed))
            paused_.store(true, std::memory_order_relaxed);
        return;
    }
    if (right == nullptr) right = left;
    const uint64_t w = write_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    if (w + uint64_t(frames) - r > kRingFrames) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    float* ring = ring_.data();
    for (int32_t i = 0; i < frames; ++i) {
        const uint32_t pos = uint32_t((w + uint64_t(i)) * 2) & kRingMask;
        ring[pos] = left[i];
        ring[pos + 1] = right[i];
    }
    write_.store(w + uint64_t(frames), std::memory_order_release);
}

// --- user-interface thread -------------------------------------------------------------------

bool AmbritEngine::read(AmbritSnapshot* out) {
    if (out == nullptr) return false;
#ifndef NDEBUG
    const RoleGuard guard(inRead_);
#endif
    lastReadTicks_.store(ostrel::platform::hostTime(), std::memory_order_relaxed);
    if (paused_.exchange(false, std::memory_order_acq_rel))
        resetPending_.store(true, std::memory_order_release);
    if (!(state_.load(std::memory_order_acquire) & 4)) return false;
    const int32_t old = state_.exchange(front_, std::memory_order_acq_rel);
    front_ = old & 3;
    std::memcpy(out, &snaps_[size_t(front_)], sizeof(AmbritSnapshot));
    return true;
}

// --- worker ----------------------------------------------------------------------------------

void AmbritEngine::run() {
    pthread_setname_np(pthread_self(), "ambrit.worker");
    // There is no quality-of-service class here; the worker runs at normal priority. Decaying
    // filter states must not fall into denormals.
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040);  // flush to zero, denormals are zero
#endif
    while (running_.load(std::memory_order_acquire)) {
        const std::chrono::microseconds sleep = loopOnce();
        if (sleep.count() > 0) std::this_thread::sleep_for(sleep);
    }
}

std::chrono::microseconds AmbritEngine::pump() { return loopOnce(); }

std::chrono::microseconds AmbritEngine::loopOnce() {
    using std::chrono::microseconds;
    const uint32_t v = cfgVersion_.load(std::memory_order_acquire);
    if (resetPending_.exchange(false, std::memory_order_acq_rel)) applied_ = Applied{};
    if (v != appliedVersion_ || applied_.rate < 0) {
        appliedVersion_ = v;
        rebuild();
        publish();
    }
    const uint64_t w = write_.load(std::memory_order_acquire);
    const uint64_t r = read_.load(std::memory_order_relaxed);
    if (w == r) {
        const int32_t before = idleLoops_;
        if (idleLoops_ <= 999) ++idleLoops_;
        if (paused_.load(std::memory_order_relaxed) || before >= 60) return microseconds(20000);
        return microseconds(1500);
    }
    idleLoops_ = 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(w - r, kChunkFrames));
    const float* ring = ring_.data();
    float* chunk = scratch_.data();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t pos = uint32_t((r + i) * 2) & kRingMask;
        chunk[2 * i] = ring[pos];
        chunk[2 * i + 1] = ring[pos + 1];
    }
    read_.store(r + n, std::memory_order_release);
    process(chunk, n);
    return microseconds(0);
}

void AmbritEngine::rebuild() {
    constexpr auto relaxed = std::memory_order_relaxed;
    tau_ = std::fmin(std::fmax(cfgTau_.load(relaxed), 0.005f), 60.0f);
    Applied want;
    want.rate = sampleRate_.load(relaxed);
    want.count = cfgBands_.load(relaxed);
    want.spacing = cfgSpacing_.load(relaxed);
    want.source = cfgSource_.load(relaxed);
    want.lo = cfgLo_.load(relaxed);
    want.hi = cfgHi_.load(relaxed);
    want.width = std::fmin(std::fmax(cfgWidth_.load(relaxed), 0.25f), 4.0f);
    if (want == applied_) return;  // only the time constant changed
    applied_ = want;
    rate_ = want.rate;
    source_ = want.source;

    // fmax/fmin let a NaN bound fall back to the limit.
    const double bottom = std::fmax(double(want.lo), 5.0);
    const double ceiling = rate_ > 1000 ? 0.46 * double(rate_) : 20000.0;
    const double top = std::fmax(std::fmin(ceiling, double(want.hi)), 1.05 * bottom);

    Filters& f = *f_;
    int32_t count = 1;
    if (want.spacing == 2 || want.spacing == 3) {
        const double k = want.spacing == 2 ? 1.0 : 3.0;  // bands per octave
        const double half = std::exp2(0.5 / k);
        const int32_t first = roundToInt(std::ceil(k * std::log2(bottom / 1000.0) - 0.0001), 0);
        int32_t last = roundToInt(std::floor(k * std::log2(top / 1000.0) + 0.0001), 0);
        if (std::max(first, last) - int64_t(first) >= kAmbritMaxBands)
            last = first + kAmbritMaxBands - 1;
        count = std::max(first, last) - first + 1;
        for (int32_t i = 0; i < count; ++i) {
            const double c = 1000.0 * std::exp2(double(first + i) / k);
            if (i == 0) f.edges[0] = float(c / half);
            f.edges[i + 1] = float(c * half);
        }
        for (int32_t i = 0; i <= count; ++i)
            f.edges[i] = std::clamp(f.edges[i], 5.0f, std::max(5.0f, float(ceiling)));
    } else {
        count = std::clamp(want.count, 1, kAmbritMaxBands);
        for (int32_t i = 0; i <= count; ++i) {
            const double x = double(i) / count;
            const double e = want.spacing == 1 ? bottom + x * (top - bottom)
                                               : bottom * std::pow(top / bottom, x);
            f.edges[i] = float(e);
        }
    }
    f.n = count;

    BandState& s = f;
    std::memset(static_cast<void*>(&s), 0, sizeof(BandState));
    std::fill(std::begin(f.ill), std::end(f.ill), 0.0);
    std::fill(std::begin(f.irr), std::end(f.irr), 0.0);
    std::fill(std::begin(f.ilr), std::end(f.ilr), 0.0);

    const float rate = rate_;
    const float guard = 0.5f * 0.95f * rate;
    const float width = want.width;
    for (int32_t i = 0; i < count; ++i) {
        const float lo = f.edges[i];
        const float hi = std::max(f.edges[i + 1], 1.001f * lo);
        const float fc = std::min(guard, std::sqrt(lo * hi));
        const float q = fc / (std::max(1.0f, hi - lo) * width / 0.64f);
        const float w = 2.0f * float(M_PI) * fc / rate;
        const float d = q < 0.05f ? 0.1f : 2.0f * std::min(q, 60.0f);
        const float alpha = std::sin(w) / d;
        // Constant-peak-gain band-pass b = (alpha, 0, -alpha) over a0 = 1 + alpha.
        s.b0[i] = alpha / (1.0f + alpha);
        s.a1[i] = -2.0f * std::cos(w) / (1.0f + alpha);
        s.a2[i] = (1.0f - alpha) / (1.0f + alpha);
    }

    hop_ = std::clamp(roundToInt(double(rate_) / 300.0, 16), 16, 1024);
    inHop_ = 0;
    bll_ = brr_ = blr_ = 0;
    hbll_ = hbrr_ = hblr_ = 0;
    hops_ = 0;
    seconds_ = 0;
    layout_ += 1;
}

void AmbritEngine::process(const float* chunk, uint32_t frames) {
    float* x = scratch_.data() + 2 * kChunkFrames;
    float* y = x + kChunkFrames;
    for (uint32_t i = 0; i < frames; ++i) {
        const float l = usable(chunk[2 * i]), r = usable(chunk[2 * i + 1]);
        // Mid/side input decodes to left/right as M + S, M - S (no factor 0.5).
        x[i] = source_ == 1 ? l + r : l;
        y[i] = source_ == 1 ? l - r : r;
    }
    Filters& f = *f_;
    const int32_t vectorBands = (f.n + kLanes - 1) / kLanes * kLanes;
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t run = std::min(frames - done, uint32_t(hop_ - inHop_));
        filterRun(f, vectorBands, x + done, y + done, run);
        for (uint32_t i = done; i < done + run; ++i) {
            const double xd = x[i], yd = y[i];
            hbll_ += xd * xd;
            hbrr_ += yd * yd;
            hblr_ += xd * yd;
        }
        done += run;
        inHop_ += int32_t(run);
        if (inHop_ >= hop_) endHop();
    }
}

void AmbritEngine::endHop() {
    Filters& f = *f_;
    const double n = inHop_;
    const double c = std::exp(-n / (double(tau_) * double(rate_)));
    for (int32_t j = 0; j < f.n; ++j) {
        f.ill[j] = c * f.ill[j] + (1.0 - c) * double(f.hll[j]) / n;
        f.irr[j] = c * f.irr[j] + (1.0 - c) * double(f.hrr[j]) / n;
        f.ilr[j] = c * f.ilr[j] + (1.0 - c) * double(f.hlr[j]) / n;
        f.hll[j] = f.hrr[j] = f.hlr[j] = 0.0f;
    }
    bll_ = c * bll_ + (1.0 - c) * hbll_ / n;
    brr_ = c * brr_ + (1.0 - c) * hbrr_ / n;
    blr_ = c * blr_ + (1.0 - c) * hblr_ / n;
    hbll_ = hbrr_ = hblr_ = 0;
    seconds_ += n / double(rate_);
    inHop_ = 0;
    hops_ += 1;
    publish();
}

void AmbritEngine::publish() {
    const Filters& f = *f_;
    AmbritSnapshot& s = snaps_[size_t(back_)];
    s.bands = f.n;
    s.layout = layout_;
    s.sampleRate = rate_;
    s.tauSeconds = tau_;
    s.hostSeconds = double(ostrel::platform::hostTime()) * tickSeconds_;
    s.hops = hops_;
    s.seconds = float(seconds_);
    s.pad = 0;
    std::copy(f.edges, f.edges + f.n + 1, s.edges);
    for (int32_t i = 0; i < f.n; ++i) {
        s.ll[i] = float(f.ill[i]);
        s.rr[i] = float(f.irr[i]);
        s.lr[i] = float(f.ilr[i]);
    }
    s.bll = float(bll_);
    s.brr = float(brr_);
    s.blr = float(blr_);
    const int32_t old = state_.exchange(back_ | 4, std::memory_order_acq_rel);
    back_ = old & 3;
}

}  // namespace ostrel::ambrit
