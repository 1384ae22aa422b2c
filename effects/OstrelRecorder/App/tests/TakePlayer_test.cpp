// The take player on the JACK test server: takes written by the real engine, played through our
// output into a capture client, every captured frame traced back to the frame of the take it
// came from.
#include "TakePlayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "JackFixtures.h"
#include "TempDir.h"

namespace ostrel::recorder {
namespace {

using namespace testing;
using audio::testing::uniqueName;

constexpr int kRate = 48000;
constexpr int kFrames = 96000;  // 2 s

// Contiguous stretches of the take heard in the capture: from capture frame `at`, take frames
// `first` … first + length − 1.
struct Heard {
    size_t at;
    int64_t first;
    int64_t length;
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        OSTREL_REQUIRE_JACK();
        // Tracks: x and −x (mono twins: they cancel only when they play on the same frame), and
        // a stereo ramp (y, −y) whose every frame has its own value.
        std::vector<std::vector<float>> ch(4, std::vector<float>(kFrames));
        for (int n = 0; n < kFrames; ++n) {
            ch[0][size_t(n)] = float(0.3 * std::sin(2 * M_PI * 1000.0 * n / kRate));
            ch[1][size_t(n)] = -ch[0][size_t(n)];
            ch[2][size_t(n)] = float(0.1 + 0.8 * n / kFrames);
            ch[3][size_t(n)] = -ch[2][size_t(n)];
        }
        const std::vector<KRTrackSpec> tracks = {{0, 1, "x"}, {1, 1, "minus x"}, {2, 2, "ramp"}};
        for (int i = 0; i < 2; ++i) {
            const std::string folder = recordTake(dir.path().string(), ch, tracks);
            ASSERT_FALSE(folder.empty());
            takes.push_back(RecordedTake::open(folder));
            ASSERT_TRUE(takes.back());
            ASSERT_EQ(takes.back()->meta.tracks.size(), 3u);
            ASSERT_EQ(takes.back()->meta.frames, kFrames);
        }
        int channels = 0;
        const std::vector<float> stereo =
            readFile((takes[0]->folder() / takes[0]->meta.tracks[2].file).string(), &channels);
        ASSERT_EQ(channels, 2);
        for (size_t i = 0; i < stereo.size(); i += 2) ramp.push_back(stereo[i]);
        player = std::make_unique<TakePlayer>(main.queue(), TakePlayer::Options{uniqueName("app-player"), true, false});
        player->onChange = [this] { ++changes; };
        ASSERT_TRUE(capture.ok());
        capture.connect(player->outputPorts());
    }

    int64_t frameOf(float v) const {
        const auto it = std::lower_bound(ramp.begin(), ramp.end(), v);
        return it != ramp.end() && *it == v ? int64_t(it - ramp.begin()) : -1;
    }

    // The runs heard so far; every frame heard must be a ramp frame on the left and its negative
    // on the right (the twins gone, the stereo track on its own sides).
    std::vector<Heard> runs() const {
        std::vector<Heard> out;
        const size_t n = capture.written();
        for (size_t k = 0; k < n; ++k) {
            const float l = capture.left()[k], r = capture.right()[k];
            if (l == 0 && r == 0) continue;
            const int64_t f = frameOf(l);
            EXPECT_GE(f, 0) << "capture frame " << k << " holds " << l << ", not a frame of the take";
            EXPECT_EQ(r, -l) << "capture frame " << k;
            if (f < 0 || r != -l) return out;
            if (!out.empty() && out.back().at + size_t(out.back().length) == k && out.back().first + out.back().length == f)
                ++out.back().length;
            else
                out.push_back({k, f, 1});
        }
        return out;
    }

    // Until the end of play, and the capture has had the cycles after it.
    bool waitEnd() {
        const bool ended = waitFor(main, [&] { return !player->isPlaying(); });
        capture.waitFrames(4096);
        return ended;
    }

    bool waitPlayedTo(double seconds) {
        return waitFor(main, [&] { return player->position() >= seconds || !player->isPlaying(); }) &&
               player->isPlaying();
    }

    platform::ScopedDrainableMainQueue main;
    ostrel::testing::TempDir dir{"ostrel-player"};
    std::vector<RecordedTakeRef> takes;
    std::vector<float> ramp;
    Capture capture{size_t(kRate) * 40};
    std::unique_ptr<TakePlayer> player;
    int changes = 0;
};

TEST_F(PlayerTest, EveryTrackStartsOnOneFrameAndPlaysToTheEnd) {
    EXPECT_EQ(player->play(takes[0]), std::nullopt);
    EXPECT_TRUE(player->isPlaying());
    const int changesAtStart = changes;  // the load's stop and the start
    EXPECT_EQ(changesAtStart, 2);
    ASSERT_TRUE(waitEnd());
    const std::vector<Heard> heard = runs();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, 0);
    EXPECT_EQ(heard[0].length, kFrames) << "the whole take, unbroken";
    // The end keeps the tracks and the take, back at 0.
    // The end is told on the main queue, once.
    EXPECT_TRUE(waitFor(main, [&] { return changes == changesAtStart + 1; }));
    EXPECT_TRUE(player->hasPlayers());
    EXPECT_EQ(player->take(), takes[0]);
    EXPECT_EQ(player->pausedAt(), 0.0);
    EXPECT_EQ(player->position(), 0.0);
    // Played to its end, it starts again from 0.
    EXPECT_EQ(player->play(takes[0]), std::nullopt);
    ASSERT_TRUE(waitEnd());
    const std::vector<Heard> again = runs();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].first, 0);
    EXPECT_EQ(again[1].length, kFrames);
}

TEST_F(PlayerTest, PauseKeepsThePositionAndPlayResumesThere) {
    ASSERT_EQ(player->play(takes[0]), std::nullopt);
    ASSERT_TRUE(waitPlayedTo(0.5));
    player->pause();
    const double paused = player->pausedAt();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->position(), paused);
    capture.waitFrames(kRate / 5);
    std::vector<Heard> heard = runs();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(double(heard[0].length) / kRate, paused) << "the position is the last frame heard";
    const size_t silentFrom = heard[0].at + size_t(heard[0].length);
    EXPECT_LT(silentFrom + kRate / 10, capture.written()) << "silent since";

    ASSERT_EQ(player->play(takes[0]), std::nullopt);
    ASSERT_TRUE(waitEnd());
    heard = runs();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].first, heard[0].length) << "resumed on the frame after the last heard";
    EXPECT_EQ(heard[1].first + heard[1].length, kFrames);
}

TEST_F(PlayerTest, SeekMovesEveryTrackTogetherAndIsHeldToTheTake) {
    ASSERT_EQ(player->play(takes[0]), std::nullopt);
    ASSERT_TRUE(waitPlayedTo(0.3));
    player->seek(takes[0], 0.75);
    EXPECT_TRUE(player->isPlaying()) << "seeking while playing keeps playing";
    ASSERT_TRUE(waitEnd());
    std::vector<Heard> heard = runs();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].first, kFrames * 3 / 4);
    EXPECT_EQ(heard[1].length, kFrames / 4);

    // Stopped: a seek only moves the position.
    player->seek(takes[0], -0.2);
    EXPECT_EQ(player->position(), 0.0);
    player->seek(takes[0], 1.5);
    EXPECT_EQ(player->position(), 2.0);
    EXPECT_FALSE(player->isPlaying());
    ASSERT_EQ(player->play(takes[0]), std::nullopt);  // at the end: from 0
    ASSERT_TRUE(waitPlayedTo(0.1));
    player->seek(takes[0], 0.5);
    player->pause();
    player->stop();
    EXPECT_FALSE(player->hasPlayers());
    EXPECT_EQ(player->take(), nullptr);
    heard = runs();
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard[2].first, 0);
}

TEST_F(PlayerTest, PlayingAnotherTakeStopsTheFirstAndStartsFromZero) {
    ASSERT_EQ(player->play(takes[0]), std::nullopt);
    ASSERT_TRUE(waitPlayedTo(0.4));
    ASSERT_EQ(player->play(takes[1]), std::nullopt);
    EXPECT_EQ(player->take(), takes[1]);
    ASSERT_TRUE(waitEnd());
    const std::vector<Heard> heard = runs();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].first, 0);
    EXPECT_EQ(heard[1].length, kFrames);
}

TEST_F(PlayerTest, ATrackThatCannotBeOpenedLoadsNothing) {
    const auto folder = takes[0]->folder();
    const std::string second = takes[0]->meta.tracks[1].file;
    const struct {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"missing", [&] { std::filesystem::remove(folder / second); }},
        {"a link", [&] { std::filesystem::create_symlink(folder / takes[0]->meta.tracks[0].file, folder / second); }},
        {"not audio", [&] {
             std::filesystem::remove(folder / second);
             std::ofstream(folder / second) << "nothing to hear";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder / second);
        c.damage();
        const auto error = player->play(takes[0]);
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find(second), std::string::npos) << *error;
        EXPECT_FALSE(player->hasPlayers());
        EXPECT_FALSE(player->isPlaying());
        player->seek(takes[0], 0.5);
        EXPECT_EQ(player->pausedAt(), 1.0) << "the position moves; nothing plays";
        EXPECT_FALSE(player->isPlaying());
    }
    capture.waitFrames(kRate / 10);
    EXPECT_TRUE(runs().empty());
}

// The amplitude of the frequency `hz` in x[from, from + n) (Goertzel): a sine of amplitude a at
// hz gives a, other frequencies a whole number of cycles away give 0.
double goertzelAmplitude(const std::vector<float>& x, size_t from, size_t n, double hz,
                         double rate) {
    const double w = 2 * M_PI * hz / rate;
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = double(x[from + i]) + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    return 2 * std::sqrt(re * re + im * im) / double(n);
}

// Takes at 44.1 and 96 kHz on the 48 kHz test server: they last as long as they were recorded,
// their tone keeps its pitch, and the play head runs in the take's own seconds to its length.
TEST(PlayerRates, ATakeAtAnotherRatePlaysAtItsOwnSpeedAndPitchWithThePlayHeadInItsSeconds) {
    OSTREL_REQUIRE_JACK();
    constexpr double kSeconds = 2.0, kHz = 1000, kAmplitude = 0.3;
    for (const double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        ostrel::testing::TempDir dir{"ostrel-player-rate"};
        std::vector<std::vector<float>> tone(1, std::vector<float>(size_t(kSeconds * rate)));
        for (size_t n = 0; n < tone[0].size(); ++n)
            tone[0][n] = float(kAmplitude * std::sin(2 * M_PI * kHz * double(n) / rate));
        const std::string folder = recordTake(dir.path().string(), tone, {{0, 1, "tone"}}, rate);
        ASSERT_FALSE(folder.empty());
        const RecordedTakeRef take = RecordedTake::open(folder);
        ASSERT_TRUE(take);
        ASSERT_EQ(take->meta.sampleRate, rate);

        platform::ScopedDrainableMainQueue main;
        TakePlayer player(main.queue(),
                          TakePlayer::Options{uniqueName("rate-player"), true, false});
        Capture capture(size_t(kRate) * 8);
        ASSERT_TRUE(capture.ok());
        capture.connect(player.outputPorts());
        const double period = double(jack_get_buffer_size(capture.client())) / kRate;

        ASSERT_EQ(player.play(take), std::nullopt);
        double lastPosition = 0;
        std::optional<std::pair<double, size_t>>
            midway;  // a position past 1 s, and the frames captured then
        // The last cycle moves the head to the end and ends the play together, so the last look
        // while playing sees the head a cycle short of the end at best, and more by as long as
        // the look before the end was late.
        using Clock = std::chrono::steady_clock;
        Clock::time_point lastLook = Clock::now(), endSeen = lastLook;
        ASSERT_TRUE(waitFor(
            main,
            [&] {
                if (!player.isPlaying()) {
                    endSeen = Clock::now();
                    return true;
                }
                lastLook = Clock::now();
                lastPosition = std::max(lastPosition, player.position());
                if (!midway && lastPosition >= 1.0) midway = {lastPosition, capture.written()};
                return false;
            },
            20));
        const double lookLate = std::chrono::duration<double>(endSeen - lastLook).count();
        capture.waitFrames(4096);

        const std::vector<float>& heard = capture.left();
        size_t first = 0, last = capture.written();
        while (first < last && heard[first] == 0.0f) ++first;
        while (last > first && heard[last - 1] == 0.0f) --last;
        const double seconds = double(last - first) / kRate;
        EXPECT_NEAR(seconds, kSeconds, period) << "heard for as long as it was recorded";
        EXPECT_LE(lastPosition, kSeconds + 1e-9) << "the play head stops at the take's length";
        EXPECT_GE(lastPosition, kSeconds - period - lookLate - 1e-9)
            << "the play head runs to the take's length";
        EXPECT_EQ(player.position(), 0.0) << "back at the start after the end";
        ASSERT_TRUE(midway);
        EXPECT_NEAR(double(midway->second - first) / kRate, midway->first, 2 * period)
            << "the play head keeps time with what is heard";

        // The middle second: the tone's own pitch, not the one the rate ratio would give.
        const size_t from = first + size_t(0.5 * kRate), n = size_t(kRate);
        ASSERT_LE(from + n, last);
        EXPECT_NEAR(goertzelAmplitude(heard, from, n, kHz, kRate), kAmplitude, 0.01);
        EXPECT_LT(goertzelAmplitude(heard, from, n, kHz * kRate / rate, kRate), 0.01)
            << "no shifted tone";
    }
}

}  // namespace
}  // namespace ostrel::recorder
