#include "Fft.h"

#include <fftw3.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace ostrel::fft {

namespace {

enum class Kind { complexForward, complexInverse, realForward };

// Every plan made in this process, by kind and size. Planning and destroying plans is not
// thread-safe in FFTW, so both stay behind this lock; executing a finished plan on new arrays is.
// The cache lives until the process ends (plans are small and shared by every later object).
struct PlanCache {
    std::mutex lock;
    std::map<std::pair<Kind, int>, fftwf_plan> plans;
};

PlanCache& planCache() {
    static PlanCache* cache = new PlanCache;
    return *cache;
}

template <class T>
T* allocateAligned(size_t count) {
    // fftwf_malloc gives every array FFTW's SIMD alignment, so a plan made on one such array runs
    // on any other of the same kind.
    void* p = fftwf_malloc(sizeof(T) * count);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

fftwf_plan makePlan(Kind kind, int n) {
    // Another copy of this code in another library of the process has its own cache and lock;
    // FFTW's own planner lock keeps the two apart.
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });

    PlanCache& cache = planCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto found = cache.plans.find({kind, n});
    if (found != cache.plans.end()) return found->second;

    // Estimate mode only reads the sizes and alignments of the arrays, never their contents.
    fftwf_plan plan = nullptr;
    const unsigned flags = FFTW_ESTIMATE;
    if (kind == Kind::realForward) {
        float* in = allocateAligned<float>(size_t(n));
        fftwf_complex* out = allocateAligned<fftwf_complex>(size_t(n) / 2 + 1);
        plan = fftwf_plan_dft_r2c_1d(n, in, out, flags);
        fftwf_free(out);
        fftwf_free(in);
    } else {
        fftwf_complex* work = allocateAligned<fftwf_complex>(size_t(n));
        plan = fftwf_plan_dft_1d(n, work, work,
                                 kind == Kind::complexForward ? FFTW_FORWARD : FFTW_BACKWARD, flags);
        fftwf_free(work);
    }
    if (!plan) throw std::runtime_error("fft: FFTW could not plan the transform");
    cache.plans.emplace(std::make_pair(kind, n), plan);
    return plan;
}

}  // namespace

bool isPowerOfTwoSize(int64_t n) {
    return n > 0 && n <= (int64_t(1) << kMaxLog2Size) && (n & (n - 1)) == 0;
}

// --- Complex

struct ComplexFft::Impl {
    int n = 0;
    fftwf_plan forward = nullptr, inverse = nullptr;
    fftwf_complex* work = nullptr;  // in place: the plans were made in place

    ~Impl() { fftwf_free(work); }

    void run(fftwf_plan plan, const std::complex<float>* in, std::complex<float>* out) {
        // std::complex<float> and fftwf_complex share one layout: two floats, real first.
        std::memcpy(work, in, sizeof(fftwf_complex) * size_t(n));
        fftwf_execute_dft(plan, work, work);
        std::memcpy(static_cast<void*>(out), work, sizeof(fftwf_complex) * size_t(n));
    }
};

ComplexFft::ComplexFft(int size) {
    if (size < 1 || !isPowerOfTwoSize(size))
        throw std::invalid_argument("ComplexFft: size must be a power of two from 1 to 16777216");
    auto impl = std::make_unique<Impl>();
    impl->n = size;
    impl->forward = makePlan(Kind::complexForward, size);
    impl->inverse = makePlan(Kind::complexInverse, size);
    impl->work = allocateAligned<fftwf_complex>(size_t(size));
    impl_ = std::move(impl);
}

ComplexFft::~ComplexFft() = default;
ComplexFft::ComplexFft(ComplexFft&&) noexcept = default;
ComplexFft& ComplexFft::operator=(ComplexFft&&) noexcept = default;

int ComplexFft::size() const { return impl_ ? impl_->n : 0; }

void ComplexFft::forward(const std::complex<float>* in, std::complex<float>* out) {
    impl_->run(impl_->forward, in, out);
}

void ComplexFft::inverse(const std::complex<float>* in, std::complex<float>* out) {
    impl_->run(impl_->inverse, in, out);
}

// --- Real

struct RealFft::Impl {
    int n = 0;
    fftwf_plan plan = nullptr;
    float* in = nullptr;
    fftwf_complex* out = nullptr;

    ~Impl() {
        fftwf_free(out);
        fftwf_free(in);
    }
};

RealFft::RealFft(int size) {
    if (size < 2 || !isPowerOfTwoSize(size))
        throw std::invalid_argument("RealFft: size must be a power of two from 2 to 16777216");
    auto impl = std::make_unique<Impl>();
    impl->n = size;
    impl->plan = makePlan(Kind::realForward, size);
    impl->in = allocateAligned<float>(size_t(size));
    impl->out = allocateAligned<fftwf_complex>(size_t(size) / 2 + 1);
    impl_ = std::move(impl);
}

RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

int RealFft::size() const { return impl_ ? impl_->n : 0; }

void RealFft::forward(const float* in, float* re, float* im) {
    Impl& f = *impl_;
    std::memcpy(f.in, in, sizeof(float) * size_t(f.n));
    fftwf_execute_dft_r2c(f.plan, f.in, f.out);
    const int bins = f.n / 2 + 1;
    for (int k = 0; k < bins; ++k) {
        re[k] = f.out[k][0];
        im[k] = f.out[k][1];
    }
    // FFTW leaves exact zeros here already; say so for every caller.
    im[0] = 0;
    im[bins - 1] = 0;
}

}  // namespace ostrel::fft
