#pragma once
// A linear filter bank: adjacent bands of equal width in hertz over a stereo block, for per-band
// measures. Each band is an order-2 Chebyshev type I low-pass (its upper edge) and high-pass (its
// lower edge), 3 dB ripple, in series. Each filter has -3 dB at its cutoff and ripples between
// -3 dB and 0 dB in its passband (the normalisation of scipy.signal.cheby1(2, 3, ...)).
//
// Out-of-range designs never give NaN coefficients: a band's cutoffs are clamped to
// 1e-6 .. 0.4999 times its sample rate (NaN to the lower end), and a pass band made with a
// sample rate that is not positive passes nothing. A bank built with a sample rate that is not
// positive is empty.
//
// No locking: one bank (or band) is used from one thread at a time; building or cleaning while
// another thread processes or reads its output is not allowed. Processing allocates nothing.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "QelDSPExport.h"

// One band: the low-pass, then the high-pass, each with two channels of state kept between calls
// so consecutive blocks are filtered as one signal.
class QELDSP_API QelFilterBankPassBand {
public:
    QelFilterBankPassBand(float lowHz, float highHz, int32_t sampleRate);
    ~QelFilterBankPassBand();
    QelFilterBankPassBand(const QelFilterBankPassBand&) = delete;
    QelFilterBankPassBand& operator=(const QelFilterBankPassBand&) = delete;

    // Filters channels[0] and channels[1], frames samples each, in place.
    void bank_pass_band_process_raw_data(float* const* channels, int32_t frames);
    // The same on the list's first two pointers; fewer than two throws std::invalid_argument.
    void bank_pass_band_process(const std::vector<float*>& channels, int32_t frames);

    // The edges the band was made with, Hz.
    float lowHz() const { return lowHz_; }
    float highHz() const { return highHz_; }

private:
    struct Filters;
    float lowHz_, highHz_;
    std::unique_ptr<Filters> filters_;
};

class QELDSP_API QelFilterBankBandSeparator {
public:
    // 4 bands, 44100 Hz, 2 channels, 8 frames; no band until build_filter_bank.
    QelFilterBankBandSeparator();
    ~QelFilterBankBandSeparator();
    QelFilterBankBandSeparator(const QelFilterBankBandSeparator&) = delete;
    QelFilterBankBandSeparator& operator=(const QelFilterBankBandSeparator&) = delete;

    // Cleans, stores the numbers, then makes `bands` bands of width (highHz - lowHz) / bands from
    // lowHz up, each with two buffers of `frames` samples, all filters at rest. bands < 1 or
    // sampleRate <= 0 leaves the bank empty; frames < 0 throws std::bad_array_new_length and
    // leaves it empty.
    void build_filter_bank(int32_t bands, int32_t sampleRate, int32_t frames, float lowHz, float highHz);

    // Filters one block of frameCount() frames from input[0] and input[1] into every band's
    // buffers. The input is never written. An empty bank does nothing.
    void filter_bank_process_raw_data(const float* const* input);
    // The same on the list's first two pointers; fewer than two throws std::invalid_argument.
    void filter_bank_process(const std::vector<const float*>& input);

    // output[band][channel]: frameCount() samples of that band's share of the last block; valid
    // until the next build_filter_bank, clean or destruction. Empty for an empty bank.
    std::vector<std::vector<float*>> get_output();

    // Deletes every band (the last first) and its buffers; the numbers stay.
    void clean();

    int32_t bandCount() const { return bandCount_; }
    int32_t rate() const { return rate_; }
    int32_t channelCount() const { return channelCount_; }
    int32_t frameCount() const { return frameCount_; }
    const std::vector<std::unique_ptr<QelFilterBankPassBand>>& passBands() const { return passBands_; }

private:
    int32_t bandCount_ = 4;
    int32_t rate_ = 44100;
    int32_t channelCount_ = 2;
    int32_t frameCount_ = 8;
    std::vector<std::array<std::vector<float>, 2>> bandBuffers_;
    std::vector<std::unique_ptr<QelFilterBankPassBand>> passBands_;
};
