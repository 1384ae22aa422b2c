// Loudness and true-peak meters beside libebur128 measuring the same signal in the same run, and
// the dynamics kernels' meters run each way this processor runs them.
// Each case feeds 48 kHz stereo noise in blocks of 512 frames, our meters planar and libebur128
// interleaved (each its own layout, prepared outside the timing). The "per_frame" counter is the
// time per stereo frame. Our loudness meter publishes momentary, short-term, integrated and range
// at every 100 ms step, so the libebur128 cases that query do so once per 100 ms as well.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <memory>
#include <random>
#include <vector>

#include "AnalysisMeters.h"
#include "LoudnessMeter.h"
#include "TruePeakMeter.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kStep = kRate / 10;  // 100 ms

struct Signal {
    std::vector<float> left, right, interleaved;
    size_t frames = 0;
};

const Signal& signal() {
    static const Signal s = [] {
        Signal out;
        out.frames = size_t(kRate) * 10;
        std::mt19937 gen(1);
        std::normal_distribution<float> dist(0.0f, 0.1f);
        out.left.resize(out.frames);
        out.right.resize(out.frames);
        out.interleaved.resize(out.frames * 2);
        for (size_t i = 0; i < out.frames; ++i) {
            out.left[i] = dist(gen);
            out.right[i] = 0.5f * out.left[i] + dist(gen);
            out.interleaved[2 * i] = out.left[i];
            out.interleaved[2 * i + 1] = out.right[i];
        }
        return out;
    }();
    return s;
}

void countFrames(benchmark::State& state) {
    const auto frames = double(state.iterations()) * kBlock;
    state.SetItemsProcessed(int64_t(frames));
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Walks the signal block by block, wrapping at its end.
struct Cursor {
    size_t at = 0;
    size_t next() {
        const size_t here = at;
        at += kBlock;
        if (at + kBlock > signal().frames) at = 0;
        return here;
    }
};

struct Ebur128 {
    explicit Ebur128(int mode) : st(ebur128_init(2, kRate, mode)) {}
    ~Ebur128() { ebur128_destroy(&st); }
    ebur128_state* st;
};

void BM_LoudnessMeter(benchmark::State& state) {
    const Signal& s = signal();
    auto meter = std::make_unique<ostrel::dsp::LoudnessMeter>();
    meter->prepare(kRate);
    Cursor cursor;
    for (auto _ : state) {
        const size_t at = cursor.next();
        meter->process(s.left.data() + at, s.right.data() + at, kBlock);
    }
    benchmark::DoNotOptimize(meter->integrated.load());
    countFrames(state);
}
BENCHMARK(BM_LoudnessMeter);

// Integrated loudness with histogram gating, read once per 100 ms like ours publishes it.
void BM_Ebur128_Integrated_Histogram(benchmark::State& state) {
    const Signal& s = signal();
    Ebur128 e(EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
    Cursor cursor;
    size_t sinceQuery = 0;
    double out = 0;
    for (auto _ : state) {
        const size_t at = cursor.next();
        ebur128_add_frames_float(e.st, s.interleaved.data() + 2 * at, kBlock);
        if ((sinceQuery += kBlock) >= kStep) {
            sinceQuery -= kStep;
            ebur128_loudness_global(e.st, &out);
        }
    }
    benchmark::DoNotOptimize(out);
    countFrames(state);
}
BENCHMARK(BM_Ebur128_Integrated_Histogram);

// The same without reading the result: the filtering and block bookkeeping alone.
void BM_Ebur128_Integrated_Histogram_NoQuery(benchmark::State& state) {
    const Signal& s = signal();
    Ebur128 e(EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
    Cursor cursor;
    for (auto _ : state) {
        const size_t at = cursor.next();
        ebur128_add_frames_float(e.st, s.interleaved.data() + 2 * at, kBlock);
    }
    double out = 0;
    ebur128_loudness_global(e.st, &out);
    benchmark::DoNotOptimize(out);
    countFrames(state);
}
BENCHMARK(BM_Ebur128_Integrated_Histogram_NoQuery);

// Everything our meter publishes: momentary, short-term, integrated and range, per 100 ms.
void BM_Ebur128_AllReadings_Histogram(benchmark::State& state) {
    const Signal& s = signal();
    Ebur128 e(EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
              EBUR128_MODE_HISTOGRAM);
    Cursor cursor;
    size_t sinceQuery = 0;
    double m = 0, st = 0, i = 0, r = 0;
    for (auto _ : state) {
        const size_t at = cursor.next();
        ebur128_add_frames_float(e.st, s.interleaved.data() + 2 * at, kBlock);
        if ((sinceQuery += kBlock) >= kStep) {
            sinceQuery -= kStep;
            ebur128_loudness_momentary(e.st, &m);
            ebur128_loudness_shortterm(e.st, &st);
            ebur128_loudness_global(e.st, &i);
            ebur128_loudness_range(e.st, &r);
        }
    }
    benchmark::DoNotOptimize(m + st + i + r);
    countFrames(state);
}
BENCHMARK(BM_Ebur128_AllReadings_Histogram);

void BM_TruePeakMeter(benchmark::State& state) {
    const Signal& s = signal();
    auto meter = std::make_unique<ostrel::dsp::TruePeakMeter>();
    meter->prepare(kRate);
    Cursor cursor;
    float peak = 0;
    for (auto _ : state) {
        const size_t at = cursor.next();
        peak = meter->process(s.left.data() + at, s.right.data() + at, kBlock);
    }
    benchmark::DoNotOptimize(peak);
    countFrames(state);
}
BENCHMARK(BM_TruePeakMeter);

// libebur128's true-peak mode (it runs its momentary filter as well; the mode includes it).
void BM_Ebur128_TruePeak(benchmark::State& state) {
    const Signal& s = signal();
    Ebur128 e(EBUR128_MODE_TRUE_PEAK);
    Cursor cursor;
    for (auto _ : state) {
        const size_t at = cursor.next();
        ebur128_add_frames_float(e.st, s.interleaved.data() + 2 * at, kBlock);
    }
    double peak = 0;
    ebur128_true_peak(e.st, 0, &peak);
    benchmark::DoNotOptimize(peak);
    countFrames(state);
}
BENCHMARK(BM_Ebur128_TruePeak);

// What a limiter's meters do per block: loudness and true peak together.
void BM_LoudnessAndTruePeak(benchmark::State& state) {
    const Signal& s = signal();
    auto loudness = std::make_unique<ostrel::dsp::LoudnessMeter>();
    auto truePeak = std::make_unique<ostrel::dsp::TruePeakMeter>();
    Cursor cursor;
    for (auto _ : state) {
        const size_t at = cursor.next();
        loudness->process(s.left.data() + at, s.right.data() + at, kBlock);
        truePeak->process(s.left.data() + at, s.right.data() + at, kBlock);
    }
    benchmark::DoNotOptimize(loudness->integrated.load() + truePeak->maxPeak.load());
    countFrames(state);
}
BENCHMARK(BM_LoudnessAndTruePeak);

// A dynamics kernel's meters over its stereo output, one way of running them (each meter's own
// call, or the one pass) per case, with the true-peak meter (the limiter) or without (the
// compressor), and with the input's mid/side meter. kAnalysisPass picks among these at load time;
// the cases show what each costs on this processor.
void BM_AnalysisMeters(benchmark::State& state) {
    using ostrel::dsp::AnalysisPass;
    const auto pass = AnalysisPass(state.range(0));
    if ((pass == AnalysisPass::kAvx2 && !ostrel::dsp::kTruePeakEstimates) ||
        (pass == AnalysisPass::kAvx512 && !ostrel::dsp::kTruePeakAvx512)) {
        state.SkipWithError("this processor does not run the pass");
        return;
    }
    const Signal& s = signal();
    auto loudness = std::make_unique<ostrel::dsp::LoudnessMeter>();
    auto truePeak = std::make_unique<ostrel::dsp::TruePeakMeter>();
    auto inMidSide = std::make_unique<QelMidSideMeter>();
    auto outMidSide = std::make_unique<QelMidSideMeter>();
    Cursor cursor;
    for (auto _ : state) {
        const size_t at = cursor.next();
        const float* l = s.left.data() + at;
        const float* r = s.right.data() + at;
        ostrel::dsp::meterStereoBlock(pass, *loudness, state.range(1) ? truePeak.get() : nullptr,
                                      inMidSide.get(), l, r, 1.0f, *outMidSide, l, r, kBlock,
                                      kRate);
    }
    benchmark::DoNotOptimize(loudness->integrated.load() + truePeak->maxPeak.load());
    countFrames(state);
}
BENCHMARK(BM_AnalysisMeters)
    ->ArgNames({"pass", "true_peak"})
    ->ArgsProduct({{int(ostrel::dsp::AnalysisPass::kSeparate),
                    int(ostrel::dsp::AnalysisPass::kAvx2), int(ostrel::dsp::AnalysisPass::kAvx512)},
                   {0, 1}});

void BM_Ebur128_Integrated_TruePeak_Histogram(benchmark::State& state) {
    const Signal& s = signal();
    Ebur128 e(EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    Cursor cursor;
    size_t sinceQuery = 0;
    double out = 0, peak = 0;
    for (auto _ : state) {
        const size_t at = cursor.next();
        ebur128_add_frames_float(e.st, s.interleaved.data() + 2 * at, kBlock);
        if ((sinceQuery += kBlock) >= kStep) {
            sinceQuery -= kStep;
            ebur128_loudness_global(e.st, &out);
        }
    }
    ebur128_true_peak(e.st, 0, &peak);
    benchmark::DoNotOptimize(out + peak);
    countFrames(state);
}
BENCHMARK(BM_Ebur128_Integrated_TruePeak_Histogram);

}  // namespace
