#include "Oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using ostrel::dsp::Oversampler;

// Runs a base-rate signal up and straight back down.
std::vector<float> roundTrip(Oversampler& os, const std::vector<float>& in)
{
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
        EXPECT_EQ(at, 25) << factor;

        // DC passes at unity.
        os.prepare(factor);
        const std::vector<float> dc = roundTrip(os, std::vector<float>(200, 0.5f));
        EXPECT_NEAR(dc.back(), 0.5f, 1e-5f) << factor;

        // A 1 kHz sine at 48 kHz comes back delayed by 15 samples, nearly unchanged.
        os.prepare(factor);
        std::vector<float> sine(2000);
        for (int i = 0; i < 2000; ++i) sine[i] = std::sin(2 * M_PI * 1000 * i / 48000.0);
        const std::vector<float> back = roundTrip(os, sine);
        double err = 0;
        for (int i = 100; i < 2000; ++i) err = std::max(err, double(std::fabs(back[i] - sine[i - 15])));
        EXPECT_LT(err, 0.01) << factor;
    }
}

TEST(Oversampler, PrototypeHasUnityDcGain)
{
    Oversampler os;
    os.prepare(4);
    double taps[Oversampler::kMaxTaps];
    os.design(taps, (os.tapCount() - 1) / 2.0);
    double sum = 0;
    for (int i = 0; i < os.tapCount(); ++i) sum += taps[i];
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_NEAR(taps[0], taps[os.tapCount() - 1], 1e-15);  // symmetric
}

}  // namespace
