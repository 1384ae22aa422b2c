/*
 * Splits a stereo block into bands by copying it into each band's own buffers and filtering that
 * copy in place. build_filter_bank must run first: it fills the buffer list and the pass band
 * list, which are matched by index. Filter state carries over from block to block, so blocks must
 * arrive in signal order, and get_output exposes the same buffers that the next block overwrites.
 */
#include "QelFilterBank.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "DspFilters.h"

namespace {

constexpr double kRippleDb = 3;

// Both filters share everything but the cutoff, so their order and ripple cannot drift apart.
Dsp::Params design(int32_t sampleRate, float cutoffHz) {
    Dsp::Params p;
    p[Dsp::Params::sampleRate] = sampleRate;
    p[Dsp::Params::order] = 2;
    p[Dsp::Params::frequency] = cutoffHz;
    p[Dsp::Params::rippleDb] = kRippleDb;
    return p;
}

}  // namespace

// Declared in this order, so destruction deletes the high-pass first, then the low-pass.
struct QelFilterBankPassBand::Filters {
    // The 2 in LowPass<2> is the highest order it has room for, so design must not ask for more;
    // the next 2 is the channel count.
    Dsp::FilterDesign<Dsp::ChebyshevI::Design::LowPass<2>, 2, Dsp::DirectFormII> lowPass;
    Dsp::FilterDesign<Dsp::ChebyshevI::Design::HighPass<2>, 2, Dsp::DirectFormII> highPass;
};

QelFilterBankPassBand::QelFilterBankPassBand(float lowHz, float highHz, int32_t sampleRate)
    : lowHz_(lowHz), highHz_(highHz), filters_(std::make_unique<Filters>()) {
    // The upper edge goes to the low-pass and the lower edge to the high-pass; what both let
    // through is the band.
    filters_->lowPass.setParams(design(sampleRate, highHz));
    filters_->highPass.setParams(design(sampleRate, lowHz));
}

QelFilterBankPassBand::~QelFilterBankPassBand() = default;

void QelFilterBankPassBand::bank_pass_band_process_raw_data(float* const* channels, int32_t frames) {
    if (frames <= 0) return;
    filters_->lowPass.process(frames, channels);
    filters_->highPass.process(frames, channels);
}

void QelFilterBankPassBand::bank_pass_band_process(const std::vector<float*>& channels, int32_t frames) {
    // Checked here because the raw version reads two pointers without knowing the list's length.
    if (channels.size() < 2)
        throw std::invalid_argument("bank_pass_band_process: two channel pointers are needed");
    bank_pass_band_process_raw_data(channels.data(), frames);
}

QelFilterBankBandSeparator::QelFilterBankBandSeparator() = default;

QelFilterBankBandSeparator::~QelFilterBankBandSeparator() { clean(); }

void QelFilterBankBandSeparator::build_filter_bank(int32_t bands, int32_t sampleRate, int32_t frames,
                                                   float lowHz, float highHz) {
    // Runs before any check, so a refused build leaves no old bands behind; pointers from an
    // earlier get_output end here.
    clean();
    bandCount_ = bands;
    rate_ = sampleRate;
    frameCount_ = frames;
    if (bands < 1 || sampleRate <= 0) return;
    // Must come before the buffers are sized, where a negative count cast to size_t would turn
    // huge.
    if (frames < 0) throw std::bad_array_new_length();

    bandBuffers_.resize(size_t(bands));
    for (auto& band : bandBuffers_)
        for (auto& channel : band) channel.assign(size_t(frames), 0.0f);

    // Edges accumulate one width at a time, so the bands tile lowHz..highHz without gaps.
    const float width = (highHz - lowHz) / float(bands);
    // For 100 to 900 Hz in 4 bands the width is 200, giving 100-300, 300-500, 500-700 and 700-900.
    float edge = lowHz;
    passBands_.reserve(size_t(bands));
    for (int32_t b = 0; b < bands; ++b) {
        passBands_.push_back(std::make_unique<QelFilterBankPassBand>(edge, edge + width, sampleRate));
        edge = edge + width;
    }
}

void QelFilterBankBandSeparator::filter_bank_process_raw_data(const float* const* input) {
    const size_t frames = size_t(std::max(frameCount_, 0));
    for (size_t b = 0; b < passBands_.size(); ++b) {
        auto& buffers = bandBuffers_[b];
        // Every band starts from the untouched input; filtering one shared copy would feed each
        // band the previous band's output.
        std::copy_n(input[0], frames, buffers[0].data());
        std::copy_n(input[1], frames, buffers[1].data());
        float* channels[2] = {buffers[0].data(), buffers[1].data()};
        passBands_[b]->bank_pass_band_process_raw_data(channels, frameCount_);
    }
}

void QelFilterBankBandSeparator::filter_bank_process(const std::vector<const float*>& input) {
    if (input.size() < 2)
        throw std::invalid_argument("filter_bank_process: two input pointers are needed");
    filter_bank_process_raw_data(input.data());
}

std::vector<std::vector<float*>> QelFilterBankBandSeparator::get_output() {
    std::vector<std::vector<float*>> output;
    output.reserve(bandBuffers_.size());
    // Raw pointers into the bank's own storage: the caller must not free them.
    for (auto& band : bandBuffers_) output.push_back({band[0].data(), band[1].data()});
    return output;
}

void QelFilterBankBandSeparator::clean() {
    while (!passBands_.empty()) passBands_.pop_back();
    bandBuffers_.clear();
    // clear keeps the outer list's capacity; this asks for it back.
    bandBuffers_.shrink_to_fit();
}
