/*
 * Feeds the frame rate counter times chosen by hand, checking that it reports a mean once its
 * interval is used up and stays silent otherwise.
 */
#include "QelFPS.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(QelFPS, ReportsTheMeanRateOncePerInterval) {
    QelFPS fps(0.3f);
    float out = -1;
    fps.getFPS(0, &out);  // the previous reading at time 0
    EXPECT_EQ(out, -1);
    fps.getFPS(0.25, &out);
    EXPECT_EQ(out, -1);  // untouched: the interval is not used up
    // Both steps of 0.25 s are a rate of 4, and together they exceed 0.3 s; the report then resets
    // the sums.
    fps.getFPS(0.5, &out);
    EXPECT_FLOAT_EQ(out, 4);
    EXPECT_FLOAT_EQ(fps.remaining, 0.3f);
    EXPECT_EQ(fps.readings, 0);
    EXPECT_EQ(fps.rateSum, 0);
}

TEST(QelFPS, RepeatedEarlierAndNonFiniteTimesNeverAverageAnInfinity) {
    QelFPS fps(0.1f);
    float out = -1;
    fps.getFPS(1.0, &out);
    fps.getFPS(1.0, &out);  // dt = 0
    fps.getFPS(0.5, &out);  // backwards
    fps.getFPS(NAN, &out);
    fps.getFPS(INFINITY, &out);
    EXPECT_EQ(fps.readings, 0);
    EXPECT_EQ(out, -1);
    // Steps of 0.05 s are a rate of 20; the odd times before must leave no trace in the mean.
    fps.getFPS(0.55, &out);
    fps.getFPS(0.6, &out);
    fps.getFPS(0.65, &out);
    ASSERT_TRUE(std::isfinite(out));
    EXPECT_NEAR(out, 20, 1e-3);
}

TEST(QelFPSWrapper, ReturnsZeroExceptWhenAReportIsDue) {
    QelFPSWrapper w;
    EXPECT_FLOAT_EQ(w.fps().interval, 0.3f);
    // Steps of 0.125 s are exact in binary, each a rate of 8.
    EXPECT_EQ(w.get_fps(10.0), 0);
    EXPECT_EQ(w.get_fps(10.125), 0);
    EXPECT_EQ(w.get_fps(10.25), 0);
    EXPECT_FLOAT_EQ(w.get_fps(10.375), 8);  // 0.375 s of readings: the 0.3 s interval is used up
    EXPECT_EQ(w.get_fps(10.5), 0);
}
