/*
 * Checks the band-pass filter bank by feeding it generated stereo tones and comparing band edges,
 * levels and samples with expected values. A bank is built first, then fed blocks of frameCount()
 * frames, and its output is read after each block, before the next one is processed. Gain checks
 * run through bandGainsDb, which lets the filters settle before it measures, and compare with the
 * fixture's kBankGains. The remaining tests cover rebuilding, unusable parameters, cleaning,
 * allocation and a single pass band used on its own.
 */
#include "QelFilterBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "AllocationCounter.h"

namespace {

// One expected gain: band index `band` in a bank of `bands` bands. It is declared ahead of the
// include below because the table that the tests walk is made of these rows. The tests select rows
// by `bands` and do not read the two frequencies.
struct BankGain {
    int bands;
    double lowHz, highHz;
    int band;
    double gainDb;
};
#include "filterbank_fixture.inc"

// A stereo tone, fed to the bank block by block.
struct Tone {
    std::vector<float> left, right;
    Tone(double hz, double rate, size_t frames, float amplitude = 0.5f) : left(frames), right(frames) {
        for (size_t i = 0; i < frames; ++i) {
            left[i] = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
            // The opposite sign tells the channels apart while both keep the same level.
            right[i] = -left[i];
        }
    }
};

// Sums in double so that long runs of float samples lose little precision. n must not be zero, as
// 0 / 0 would give NaN.
double rms(const float* x, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(x[i]) * double(x[i]);
    return std::sqrt(sum / double(n));
}

// Per band, the gain in dB of the last `measured` frames of `total` frames of the tone (the
// earlier ones let the filters settle).
std::vector<double> bandGainsDb(QelFilterBankBandSeparator& bank, const Tone& tone, size_t measured) {
    // The block length comes from the bank, so the bank must have been built with a positive frame
    // count. `measured` must not exceed the tone's length, because the subtraction below is
    // unsigned, and both should be whole multiples of the block: a partial last block is not
    // processed, yet the sum is still divided by `measured`.
    const size_t block = size_t(bank.frameCount());
    const size_t total = tone.left.size();
    std::vector<double> sum(size_t(bank.bandCount()), 0.0);
    for (size_t start = 0; start + block <= total; start += block) {
        bank.filter_bank_process({tone.left.data() + start, tone.right.data() + start});
        // The block is processed before it is skipped, since the filters need the early input to
        // settle. With 1000 frames, 500 measured and blocks of 100, the blocks starting at 0 to
        // 400 are skipped and those at 500 to 900 are summed.
        if (start < total - measured) continue;
        auto out = bank.get_output();
        for (size_t b = 0; b < out.size(); ++b)
            for (size_t i = 0; i < block; ++i) sum[b] += double(out[b][0][i]) * double(out[b][0][i]);
    }
    std::vector<double> gains;
    // The reference is the input's level over the same final frames, so 0 dB means the band passes
    // the tone unchanged. Only the left channel is measured, on both sides of the ratio.
    const double in = rms(tone.left.data() + (total - measured), measured);
    for (double s : sum) gains.push_back(20 * std::log10(std::sqrt(s / double(measured)) / in));
    return gains;
}

}  // namespace

// The default band count is 4 although no pass band exists until a build, so bandCount() cannot be
// used to tell whether the bank is ready. Processing in this state leaves the output empty and the
// input untouched.
TEST(QelFilterBank, AFreshBankHasItsDefaultsAndNoBands) {
    QelFilterBankBandSeparator bank;
    EXPECT_EQ(bank.bandCount(), 4);
    EXPECT_EQ(bank.rate(), 44100);
    EXPECT_EQ(bank.channelCount(), 2);
    EXPECT_EQ(bank.frameCount(), 8);
    EXPECT_TRUE(bank.passBands().empty());
    std::vector<float> in(8, 0.5f);
    bank.filter_bank_process({in.data(), in.data()});
    EXPECT_TRUE(bank.get_output().empty());
    EXPECT_EQ(in, std::vector<float>(8, 0.5f));
}

TEST(QelFilterBank, BandsTileTheRangeInEqualWidths) {
    QelFilterBankBandSeparator bank;
    bank.build_filter_bank(4, 44100, 64, 100, 500);
    ASSERT_EQ(bank.passBands().size(), 4u);
    // Four bands over 100 to 500 Hz are (500 - 100) / 4 = 100 Hz wide, and each band's upper edge
    // is the next one's lower edge. These values are exact in float, so they can be compared for
    // equality.
    const float edges[] = {100, 200, 300, 400, 500};
    for (size_t b = 0; b < 4; ++b) {
        EXPECT_EQ(bank.passBands()[b]->lowHz(), edges[b]);
        EXPECT_EQ(bank.passBands()[b]->highHz(), edges[b + 1]);
    }
    const auto out = bank.get_output();
    ASSERT_EQ(out.size(), 4u);
    for (const auto& band : out) EXPECT_EQ(band.size(), 2u);
}

TEST(QelFilterBank, AToneKeepsItsLevelInItsBandAndIsCutInTheOthers) {
    QelFilterBankBandSeparator bank;
    bank.build_filter_bank(4, int32_t(kBankRate), 441, 100, 500);
    const Tone tone(kBankTone, kBankRate, size_t(kBankRate));  // 1 s; the last 0.5 s are measured
    const auto gains = bandGainsDb(bank, tone, size_t(kBankRate / 2));
    for (const BankGain& g : kBankGains) {
        // The table also holds rows for a two-band bank, which the rebuild test uses.
        if (g.bands != 4) continue;
        EXPECT_NEAR(gains[size_t(g.band)], g.gainDb, 0.001) << "band " << g.band;
    }
    // These looser limits do not depend on the fixture's numbers: the tone's own band must stay
    // clearly above a distant one.
    EXPECT_GT(gains[1], -3.5);   // 250 Hz in 200-300 Hz
    EXPECT_LT(gains[3], -13.0);  // and in 400-500 Hz
}

// The first bank processes a block before it is rebuilt, so its old filters hold signal history.
// Its output must then match, sample for sample, that of a bank that never processed anything.
TEST(QelFilterBank, ARebuildWithTwoBandsStartsAgainFromRest) {
    const Tone tone(kBankTone, kBankRate, 4410 * 4);
    QelFilterBankBandSeparator bank;
    bank.build_filter_bank(4, int32_t(kBankRate), 4410, 100, 500);
    bank.filter_bank_process({tone.left.data(), tone.right.data()});
    bank.build_filter_bank(2, int32_t(kBankRate), 4410, 100, 500);
    ASSERT_EQ(bank.passBands().size(), 2u);
    ASSERT_EQ(bank.get_output().size(), 2u);
    // Two bands are (500 - 100) / 2 = 200 Hz wide, so the second starts at 300.
    EXPECT_EQ(bank.passBands()[1]->lowHz(), 300);

    QelFilterBankBandSeparator fresh;
    fresh.build_filter_bank(2, int32_t(kBankRate), 4410, 100, 500);
    for (size_t start = 0; start < tone.left.size(); start += 4410) {
        bank.filter_bank_process({tone.left.data() + start, tone.right.data() + start});
        fresh.filter_bank_process({tone.left.data() + start, tone.right.data() + start});
        const auto a = bank.get_output(), b = fresh.get_output();
        // The comparison is exact, without a tolerance, so even a small remainder of the earlier
        // filter state would fail it.
        for (size_t band = 0; band < 2; ++band)
            for (size_t ch = 0; ch < 2; ++ch)
                ASSERT_TRUE(std::equal(a[band][ch], a[band][ch] + 4410, b[band][ch])) << band << ch;
    }

    // Equality with a fresh bank does not show that the levels are right, so a two-band bank is
    // also measured against the fixture.
    QelFilterBankBandSeparator twoBands;
    twoBands.build_filter_bank(2, int32_t(kBankRate), 441, 100, 500);
    const Tone longTone(kBankTone, kBankRate, size_t(kBankRate));
    const auto gains = bandGainsDb(twoBands, longTone, size_t(kBankRate / 2));
    for (const BankGain& g : kBankGains) {
        if (g.bands == 2) {
            EXPECT_NEAR(gains[size_t(g.band)], g.gainDb, 0.001) << "band " << g.band;
        }
    }
}

TEST(QelFilterBank, TheInputIsNeverWrittenAndTheChannelsStayApart) {
    QelFilterBankBandSeparator bank;
    bank.build_filter_bank(3, 48000, 256, 200, 2000);
    const Tone tone(700, 48000, 256);
    const Tone copy = tone;
    // The temporary vector lives until the end of the full expression, so the pointer array stays
    // valid throughout the call.
    bank.filter_bank_process_raw_data(std::vector<const float*>{tone.left.data(), tone.right.data()}.data());
    EXPECT_EQ(tone.left, copy.left);
    EXPECT_EQ(tone.right, copy.right);
    // The right channel is the left one negated, so each band's outputs are too.
    for (const auto& band : bank.get_output())
        for (size_t i = 0; i < 256; ++i) EXPECT_EQ(band[1][i], -band[0][i]);
}

TEST(QelFilterBank, ProcessingAllocatesNothing) {
    QelFilterBankBandSeparator bank;
    bank.build_filter_bank(16, 48000, 512, 20, 20000);
    const Tone tone(1000, 48000, 512);
    const float* input[] = {tone.left.data(), tone.right.data()};
    // Counting starts only after the bank, the tone and the pointer array exist, so their
    // allocations are left out and just the ten processing calls are measured.
    ostrel::testing::ScopedAllocationCount allocations;
    for (int i = 0; i < 10; ++i) bank.filter_bank_process_raw_data(input);
    EXPECT_EQ(allocations.count(), 0u);
}

TEST(QelFilterBank, UnusableRatesAndCutoffsGiveAnEmptyBankOrFiniteOutput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QelFilterBankBandSeparator bank;
    // A rate of zero or below gives no bands at all, but the rate passed in is still stored.
    bank.build_filter_bank(4, 0, 64, 100, 500);
    EXPECT_TRUE(bank.passBands().empty());
    EXPECT_TRUE(bank.get_output().empty());
    EXPECT_EQ(bank.rate(), 0);
    bank.build_filter_bank(4, -48000, 64, 100, 500);
    EXPECT_TRUE(bank.passBands().empty());

    struct Case {
        float lo, hi;
    };
    // At 44100 Hz half the rate is 22050. The cases are a range reaching past it, an empty range
    // exactly on it, a negative lower edge, NaN at either end, and reversed edges.
    const Case cases[] = {{20000, 30000}, {22050, 22050}, {-500, 100}, {nan, 1000}, {100, nan}, {5000, 100}};
    const Tone tone(3000, 44100, 2048, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi);
        bank.build_filter_bank(4, 44100, 2048, c.lo, c.hi);
        // Unlike a bad rate, bad cutoffs still give the full number of bands, so their output has
        // to be checked.
        ASSERT_EQ(bank.passBands().size(), 4u);
        bank.filter_bank_process({tone.left.data(), tone.right.data()});
        for (const auto& band : bank.get_output())
            for (size_t i = 0; i < 2048; ++i) {
                ASSERT_TRUE(std::isfinite(band[0][i])) << i;
                // The input peaks at 1, so 8 leaves about 18 dB of headroom for the filters while
                // still catching output that grows without bound.
                ASSERT_LT(std::abs(band[0][i]), 8.f) << i;
            }
    }
}

TEST(QelFilterBank, FailuresAndCleaning) {
    QelFilterBankBandSeparator bank;
    bank.build_filter_bank(4, 44100, 64, 100, 500);
    // The failed build does not restore the previous bank: its four bands are gone and the
    // rejected frame count of -1 is what frameCount() reports afterwards.
    EXPECT_THROW(bank.build_filter_bank(4, 44100, -1, 100, 500), std::bad_alloc);
    EXPECT_TRUE(bank.passBands().empty());  // cleaned first
    EXPECT_TRUE(bank.get_output().empty());
    EXPECT_EQ(bank.frameCount(), -1);
    std::vector<float> in(64);
    bank.filter_bank_process({in.data(), in.data()});  // an empty bank does nothing

    // Zero bands is a valid request that yields an empty bank without throwing.
    bank.build_filter_bank(0, 44100, 64, 100, 500);
    EXPECT_TRUE(bank.passBands().empty());
    EXPECT_EQ(bank.bandCount(), 0);

    bank.build_filter_bank(3, 48000, 32, 100, 400);
    bank.clean();
    EXPECT_TRUE(bank.passBands().empty());
    EXPECT_TRUE(bank.get_output().empty());
    EXPECT_EQ(bank.bandCount(), 3);  // the numbers stay
    EXPECT_EQ(bank.rate(), 48000);
    EXPECT_EQ(bank.frameCount(), 32);

    // The channel count is checked even though the bank was just cleaned: one pointer for two
    // channels throws, while two pointers to an empty bank do nothing.
    EXPECT_THROW(bank.filter_bank_process({in.data()}), std::invalid_argument);
}

TEST(QelFilterBankPassBand, FiltersInPlaceAndPassesNothingWithoutARate) {
    Tone tone(250, 44100, 4410);
    QelFilterBankPassBand band(200, 300, 44100);
    band.bank_pass_band_process({tone.left.data(), tone.right.data()}, 4410);
    // Only the second half is measured, after the filter has settled. 0.5 / sqrt 2 is about 0.354,
    // and 1 dB less is about 0.315, just over the limit.
    EXPECT_GT(rms(tone.left.data() + 2205, 2205), 0.3);  // in band: about 0.5 / sqrt 2 less 1 dB

    Tone silenced(250, 44100, 64);
    // With a rate of 0 the band writes silence over its input instead of leaving the tone as it
    // was.
    QelFilterBankPassBand broken(200, 300, 0);
    float* channels[] = {silenced.left.data(), silenced.right.data()};
    broken.bank_pass_band_process_raw_data(channels, 64);
    EXPECT_EQ(rms(silenced.left.data(), 64), 0);
    EXPECT_THROW(broken.bank_pass_band_process({silenced.left.data()}, 64), std::invalid_argument);
}
