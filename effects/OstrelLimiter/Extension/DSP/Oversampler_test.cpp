/*
 * Checks the oversampler along two lines: against known signal behaviour (peak position, DC level,
 * a delayed sine, the prototype's sum and symmetry) and against itself, comparing block calls with
 * single-sample calls and the paired down-sampler with separate ones. The self-comparisons feed
 * the same noise to instances that have had the same input since prepare(), because each output
 * depends on the instance's history. They compare bytes rather than use a tolerance, so even a
 * changed order of additions that rounds differently counts as a mismatch.
 */
#include "Oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using ostrel::dsp::Oversampler;

// Runs a base-rate signal up and straight back down.
std::vector<float> roundTrip(Oversampler& os, const std::vector<float>& in)
{
    // The output is as long as the input, so whatever the filters still hold after the last input
    // is not returned. The histories stay in `os`; a caller wanting a fresh start calls prepare()
    // first.
    std::vector<float> out(in.size());
    float sub[Oversampler::kMaxFactor];
    for (size_t i = 0; i < in.size(); ++i) {
        os.up(in[i], sub);
        out[i] = os.down(sub);
    }
    return out;
}

TEST(Oversampler, FactorsAndTapCounts)
{
    Oversampler os;
    // The first element names std::pair so that the bare braces after it convert to the same type.
    // The requests 3, 0 and 16 must each end as factor 1 with 16 taps.
    for (auto [asked, factor] : {std::pair{2, 2}, {4, 4}, {8, 8}, {1, 1}, {3, 1}, {0, 1}, {16, 1}}) {
        os.prepare(asked);
        EXPECT_EQ(os.factor(), factor) << asked;
        EXPECT_EQ(os.tapCount(), 16 * factor) << asked;
    }
}

TEST(Oversampler, RoundTripDelaysByFifteenSamplesWithUnityGain)
{
    for (int factor : {2, 4, 8}) {
        Oversampler os;
        os.prepare(factor);
        std::vector<float> impulse(128, 0.f);
        impulse[10] = 1.f;
        const std::vector<float> out = roundTrip(os, impulse);
        int at = 0;
        for (int i = 1; i < 128; ++i)
            if (std::fabs(out[i]) > std::fabs(out[at])) at = i;
        // The impulse went in at index 10, so a delay of 15 puts the largest magnitude at 25.
        EXPECT_EQ(at, 25) << factor;

        // DC passes at unity.
        os.prepare(factor);
        // Only the last of the 200 outputs is checked, long after the zeros of the cleared
        // histories have left the filters.
        const std::vector<float> dc = roundTrip(os, std::vector<float>(200, 0.5f));
        EXPECT_NEAR(dc.back(), 0.5f, 1e-5f) << factor;

        // A 1 kHz sine at 48 kHz comes back delayed by 15 samples, nearly unchanged.
        os.prepare(factor);
        std::vector<float> sine(2000);
        for (int i = 0; i < 2000; ++i) sine[i] = std::sin(2 * M_PI * 1000 * i / 48000.0);
        const std::vector<float> back = roundTrip(os, sine);
        double err = 0;
        // Starting at 100 skips the start-up from empty histories and keeps i - 15 inside the
        // array. The bound also pins the delay: the sine moves by up to 2π/48, about 0.13, per
        // sample, so a shift of a tenth of a sample would already exceed 0.01.
        for (int i = 100; i < 2000; ++i) err = std::max(err, double(std::fabs(back[i] - sine[i - 15])));
        EXPECT_LT(err, 0.01) << factor;
    }
}

TEST(Oversampler, PrototypeHasUnityDcGain)
{
    Oversampler os;
    os.prepare(4);
    double taps[Oversampler::kMaxTaps];
    // At factor 4 there are 64 taps and the centre is 31.5, midway between taps 31 and 32, which
    // leaves taps 0 and 63 equally far from it.
    os.design(taps, (os.tapCount() - 1) / 2.0);
    double sum = 0;
    for (int i = 0; i < os.tapCount(); ++i) sum += taps[i];
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_NEAR(taps[0], taps[os.tapCount() - 1], 1e-15);  // symmetric
}

// The limiter runs its slices through in blocks; a block of any length, across the histories'
// moves to the front, must give what one sample at a time gives, bit for bit.
TEST(Oversampler, BlocksOfAnyLengthGiveWhatOneSampleAtATimeGives)
{
    for (int factor : {1, 2, 4, 8}) {
        Oversampler blocks, single;
        blocks.prepare(factor);
        single.prepare(factor);
        std::mt19937 rng{uint32_t(factor)};
        std::normal_distribution<float> noise(0.f, 0.5f);
        const int points = blocks.roundTripFactor();
        int mismatches = 0;
        for (int done = 0; done < 3000;) {
            // Lengths run from 1 to 32, the most a block call takes, so the two instances reach
            // the end of their history lines at different points.
            const int frames = 1 + int(rng() % Oversampler::kMaxBlockFrames);
            float x[Oversampler::kMaxBlockFrames];
            for (int i = 0; i < frames; ++i) x[i] = noise(rng);
            float subA[Oversampler::kMaxBlockFrames * Oversampler::kMaxFactor];
            float subB[Oversampler::kMaxBlockFrames * Oversampler::kMaxFactor];
            // Zeroed because the whole arrays are compared below: the parts beyond this block, and
            // everything at factor 1, must match too.
            double allA[Oversampler::kMaxBlockFrames * Oversampler::kMaxFactor] = {};
            double allB[Oversampler::kMaxBlockFrames * Oversampler::kMaxFactor] = {};
            double lastA[Oversampler::kMaxBlockFrames] = {}, lastB[Oversampler::kMaxBlockFrames] = {};
            blocks.upBlock(x, frames, subA);
            if (factor > 1) {
                blocks.roundTripAllBlock(frames, allA);
                blocks.roundTripLastBlock(frames, lastA);
            }
            for (int i = 0; i < frames; ++i) {
                single.up(x[i], subB + i * factor);
                if (factor > 1) {
                    // Has to be read before the next up(), since it describes the newest input
                    // only. Results are packed by `points`, not by `factor`, to match the layout
                    // of the block call.
                    single.roundTripAll(allB + i * points);
                    lastB[i] = single.roundTripLast();
                }
            }
            mismatches += std::memcmp(subA, subB, sizeof(float) * size_t(frames * factor)) != 0;
            mismatches += std::memcmp(allA, allB, sizeof allA) != 0;
            mismatches += std::memcmp(lastA, lastB, sizeof lastA) != 0;

            // Down, from what up gave after a stretch of limiting.
            for (int i = 0; i < frames * factor; ++i) subA[i] *= 0.7f;
            float outA[Oversampler::kMaxBlockFrames], outB[Oversampler::kMaxBlockFrames];
            blocks.downBlock(subA, frames, outA);
            // Both sides read the scaled subA, so a difference here comes from down-sampling
            // alone. Frame i starts at i * factor, for example at 24 for frame 3 at 8x.
            for (int i = 0; i < frames; ++i) outB[i] = single.down(subA + i * factor);
            mismatches += std::memcmp(outA, outB, sizeof(float) * size_t(frames)) != 0;
            done += frames;
        }
        EXPECT_EQ(mismatches, 0) << factor;
    }
}

TEST(Oversampler, TwoChannelsDownAtOnceGiveWhatEachGivesAlone)
{
    // Different factors too: the pair then falls back on one channel at a time.
    const int pairs[][2] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {4, 8}};
    for (const auto& factors : pairs) {
        // Four instances, because down-sampling advances an instance's history: the pair and the
        // lone channels each need their own.
        Oversampler left, right, leftAlone, rightAlone;
        left.prepare(factors[0]);
        leftAlone.prepare(factors[0]);
        right.prepare(factors[1]);
        rightAlone.prepare(factors[1]);
        std::mt19937 rng{uint32_t(factors[0] * 10 + factors[1])};
        std::normal_distribution<float> noise(0.f, 0.5f);
        int mismatches = 0;
        for (int done = 0; done < 3000;) {
            const int frames = 1 + int(rng() % Oversampler::kMaxBlockFrames);
            float subL[Oversampler::kMaxBlockFrames * Oversampler::kMaxFactor];
            float subR[Oversampler::kMaxBlockFrames * Oversampler::kMaxFactor];
            // Each channel gets frames times its own factor in sub-samples; with 4x beside 8x, a
            // block of 10 frames takes 40 on the left and 80 on the right.
            for (int i = 0; i < frames * factors[0]; ++i) subL[i] = noise(rng);
            for (int i = 0; i < frames * factors[1]; ++i) subR[i] = noise(rng);
            float outL[Oversampler::kMaxBlockFrames], outR[Oversampler::kMaxBlockFrames];
            float aloneL[Oversampler::kMaxBlockFrames], aloneR[Oversampler::kMaxBlockFrames];
            Oversampler::downBlockPair(left, right, subL, subR, frames, outL, outR);
            leftAlone.downBlock(subL, frames, aloneL);
            rightAlone.downBlock(subR, frames, aloneR);
            mismatches += std::memcmp(outL, aloneL, sizeof(float) * size_t(frames)) != 0;
            mismatches += std::memcmp(outR, aloneR, sizeof(float) * size_t(frames)) != 0;
            done += frames;
        }
        EXPECT_EQ(mismatches, 0) << factors[0] << "x and " << factors[1] << "x";
    }
}

}  // namespace
