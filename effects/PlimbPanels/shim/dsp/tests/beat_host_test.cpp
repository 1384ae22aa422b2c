// The host's musical context as a `host` slot reading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QelBeat.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct HostCase {
    const char* name;
    bool answered;
    bool playing;
    double tempo;
    double numerator;
    int64_t denominator;
    double beat;
    double downbeat;
    // expected
    int32_t source;
    int32_t num;
    int32_t den;
    double bar;
    double barsPerSecond;
};

TEST(QelBeatHostReading, ConvertsTheHostContext) {
    const HostCase cases[] = {
        // Plain 4/4 at 120: 8 beats are 2 bars, half a bar per second.
        {"four-four", true, true, 120, 4, 4, 8, 0, 1, 4, 4, 2.0, 0.5},
        {"stopped", true, false, 120, 4, 4, 8, 0, 1, 4, 4, 2.0, 0.0},
        // 6/8 is three quarter notes per bar.
        {"six-eight", true, true, 90, 6, 8, 9, 0, 1, 6, 8, 3.0, 0.5},
        // The meter rounds half away from zero, and is checked before rounding.
        {"numerator rounds", true, true, 120, 2.5, 4, 6, 0, 1, 3, 4, 2.0, 120.0 / 60 / 3},
        {"numerator below 1", true, true, 120, 0.6, 4, 8, 0, 1, 4, 4, 2.0, 0.5},
        {"numerator above 64", true, true, 120, 64.4, 4, 8, 0, 1, 4, 4, 2.0, 0.5},
        {"numerator 64", true, true, 120, 64, 4, 64, 0, 1, 64, 4, 1.0, 120.0 / 60 / 64},
        {"denominator 0", true, true, 120, 4, 0, 8, 0, 1, 4, 4, 2.0, 0.5},
        {"denominator 128", true, true, 120, 4, 128, 8, 0, 1, 4, 4, 2.0, 0.5},
        {"numerator NaN", true, true, 120, kNaN, 4, 8, 0, 1, 4, 4, 2.0, 0.5},
        // Inside the bar that starts at the downbeat, the bar count follows the downbeat: a host
        // that played 3/4 for 9 beats and now plays 4/4 names beat 11 as bar 2.25 (round(9/4) = 2).
        {"anchored to downbeat", true, true, 120, 4, 4, 10, 9, 1, 4, 4, 2.25, 0.5},
        {"at the downbeat", true, true, 120, 4, 4, 9, 9, 1, 4, 4, 2.0, 0.5},
        {"just before the downbeat", true, true, 120, 4, 4, 9 - 5e-7, 9, 1, 4, 4,
         2.0 - 5e-7 / 4, 0.5},
        {"past the anchored bar", true, true, 120, 4, 4, 13.5, 9, 1, 4, 4, 13.5 / 4, 0.5},
        {"before the downbeat", true, true, 120, 4, 4, 8, 9, 1, 4, 4, 2.0, 0.5},
        {"infinite downbeat", true, true, 120, 4, 4, 10, kInf, 1, 4, 4, 2.5, 0.5},
        // Not valid: the empty reading.
        {"no answer", false, true, 120, 4, 4, 8, 0, 0, 4, 4, 0.0, 0.0},
        {"tempo 0", true, true, 0, 4, 4, 8, 0, 0, 4, 4, 0.0, 0.0},
        {"tempo 1000", true, true, 1000, 4, 4, 8, 0, 0, 4, 4, 0.0, 0.0},
        {"tempo NaN", true, true, kNaN, 4, 4, 8, 0, 0, 4, 4, 0.0, 0.0},
        {"beat NaN", true, true, 120, 4, 4, kNaN, 0, 0, 4, 4, 0.0, 0.0},
        {"beat infinite", true, true, 120, 4, 4, kInf, 0, 0, 4, 4, 0.0, 0.0},
        // A beat no bar count holds in a 1/64 bar (rows from fuzzing the unit's transport): bar
        // -inf once; now the empty reading, as for a beat that is no number.
        {"absurd beat", true, true, 120, 1, 64, -1.7e308, 0, 0, 4, 4, 0.0, 0.0},
        {"absurd downbeat", true, true, 120, 1, 64, 1.7e308, 1.7e308, 0, 4, 4, 0.0, 0.0},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QelBeatTransport t = qel_beat_host_reading(c.answered, c.playing, c.tempo, c.numerator,
                                                         c.denominator, c.beat, c.downbeat, 12.5);
        EXPECT_EQ(t.source, c.source);
        EXPECT_EQ(t.playing, c.source == 1 && c.playing ? 1 : 0);
        EXPECT_EQ(t.numerator, c.num);
        EXPECT_EQ(t.denominator, c.den);
        EXPECT_EQ(t.tempo, c.source == 1 ? c.tempo : 0.0);
        EXPECT_DOUBLE_EQ(t.bar, c.bar);
        EXPECT_DOUBLE_EQ(t.barsPerSecond, c.barsPerSecond);
        // The buffer's host time stamps every reading, valid or not.
        EXPECT_EQ(t.seconds, 12.5);
        EXPECT_EQ(t.updated, 12.5);
    }
}

}  // namespace
