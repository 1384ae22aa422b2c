// End to end: ostrel-host renders a burst then silence through the recorder's extension.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostRender.h"
#include "TakeMeta.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRate = 48000;

// Runs ostrel-host with its own home; returns the exit status and what it wrote.
int run(const ostrel::testing::TempDir& dir, const std::string& environment, const std::string& args,
        std::string* log) {
    // The variables in `environment` follow the two homes set here, so each test names its own
    // data folder. `*log` is replaced, not appended to.
    const ostrel::testing::HostRun r = ostrel::testing::runOstrelHostCapturing(
        args, "HOME=" + (dir / "home").string() + " XDG_CONFIG_HOME=" + (dir / "config").string() + " " +
                  environment);
    *log = r.out;
    return r.status;
}

// The take folders in the group folders below `data`.
std::vector<fs::path> takesBelow(const fs::path& data) {
    std::vector<fs::path> takes;
    // A group folder without Recordings makes the inner iterator throw, which fails the calling
    // test. Names starting with a dot are not counted as takes.
    for (const auto& group : fs::directory_iterator(data))
        for (const auto& e : fs::directory_iterator(group.path() / "Recordings"))
            if (e.path().filename().string()[0] != '.') takes.push_back(e.path());
    return takes;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// GoogleTest builds a new fixture for each test, so every test has its own temporary folder and
// its own copy of the input file.
class RecorderHostRender : public ::testing::Test {
protected:
    void SetUp() override {
        in = (dir / "in.wav").string();
        out = (dir / "out.wav").string();
        // Stereo: 1 s of silence, a 1.5 s burst, then 1.5 s of silence (the take stops after
        // 0.5 s of it). Float, so that pass-through can be compared bit for bit.
        const int frames = kRate * 4;
        samples.assign(size_t(frames) * 2, 0.0f);
        // Frames 48,000 up to but not including 120,000, which is 1.5 s. Samples are interleaved:
        // frame i sits at 2i (left) and 2i + 1 (right).
        for (int i = kRate; i < kRate * 5 / 2; ++i) {
            // The channels differ in pitch and level, so swapped or merged channels would fail the
            // comparison with `samples`.
            samples[size_t(2 * i)] = 0.6f * float(std::sin(2 * M_PI * 440.0 * i / kRate));
            samples[size_t(2 * i + 1)] = 0.3f * float(std::sin(2 * M_PI * 660.0 * i / kRate));
        }
        ASSERT_TRUE(ostrel::testing::writeSoundFile(in, samples, 2, kRate));
    }

    ostrel::testing::TempDir dir{"ostrel-recorder-host"};
    std::string in, out;
    std::vector<float> samples;
};

TEST_F(RecorderHostRender, ABurstThenSilenceWritesOneTakeAndPassesAudio) {
    const fs::path data = dir / "data";
    std::string log;
    ASSERT_EQ(run(dir, "XDG_DATA_HOME=" + data.string(),
                  "render OstrelRecorder " + in + " " + out + " --block 512 --set silence=0.5", &log),
              0)
        << log;

    SF_INFO info{};
    const std::vector<float> y = ostrel::testing::readSoundFile(out, &info);
    ASSERT_EQ(info.frames, kRate * 4);
    ASSERT_EQ(info.channels, 2);
    EXPECT_EQ(y, samples);  // unchanged, bit for bit

    const std::vector<fs::path> takes = takesBelow(data);
    ASSERT_EQ(takes.size(), 1u);
    auto meta = ostrel::recorder::readTakeMeta(takes[0].string());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->source, "Plug-in · Track");
    EXPECT_EQ(meta->format, "wav");
    ASSERT_EQ(meta->tracks.size(), 1u);
    // The length expected below is 1 s of lead-in, 1.5 s of burst and 0.5 s of silence, 3.0 s in
    // all. The tolerance of 0.1 s is 4,800 frames, a little over nine blocks of 512.
    SF_INFO takeInfo{};
    const std::vector<float> take = ostrel::testing::readSoundFile((takes[0] / meta->tracks[0].file).string(), &takeInfo);
    EXPECT_EQ(takeInfo.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(takeInfo.channels, 2);
    EXPECT_EQ(takeInfo.samplerate, kRate);
    // Pre-roll (2 s, clipped at the file's start) + burst + 0.5 s of silence, give or take a block.
    EXPECT_NEAR(double(takeInfo.frames) / kRate, 3.0, 0.1);
    // The take is 24-bit, not float like the input, so its level is checked with a tolerance. The
    // peak runs over both channels, and the left one's 0.6 is the louder.
    float peak = 0;
    for (float v : take) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.6f, 0.01f);

    // The first count ties the message to the folder found on disk; the second rules out a message
    // for any other take.
    EXPECT_EQ(count(log, "Take finished: " + takes[0].string()), 1) << log;
    EXPECT_EQ(count(log, "Take finished"), 1) << log;
}

// The host renders far faster than real time; the take still holds every frame, unspliced.
TEST_F(RecorderHostRender, AnOfflineRenderRecordsEveryFrame) {
    const std::string loud = (dir / "loud.wav").string();
    constexpr int kFrames = kRate * 30;
    // Rises from -0.5 at i = 0 through 0 at 2400 to just under 0.5 at 4799, then starts over.
    // Neighbouring frames differ by about 0.0002, far above the 1e-5 allowed below, so even one
    // lost frame shows. A loss of exactly 4,800 frames would line up again, but the frame counts
    // catch that.
    auto ramp = [](int i) { return 0.5f * float((i % 4800) - 2400) / 2400; };  // every frame differs
    std::vector<float> x(size_t(kFrames) * 2);
    for (int i = 0; i < kFrames; ++i) x[size_t(2 * i)] = x[size_t(2 * i + 1)] = ramp(i);
    ASSERT_TRUE(ostrel::testing::writeSoundFile(loud, x, 2, kRate));
    const fs::path data = dir / "data";
    std::string log;
    ASSERT_EQ(run(dir, "XDG_DATA_HOME=" + data.string(), "render OstrelRecorder " + loud + " " + out + " --block 512", &log),
              0)
        << log;
    EXPECT_EQ(count(log, "Take finished"), 1) << log;
    EXPECT_EQ(count(log, "dropped"), 0) << log;
    const std::vector<fs::path> takes = takesBelow(data);
    ASSERT_EQ(takes.size(), 1u);
    auto meta = ostrel::recorder::readTakeMeta(takes[0].string());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->frames, kFrames);
    SF_INFO takeInfo{};
    const std::vector<float> take = ostrel::testing::readSoundFile((takes[0] / meta->tracks[0].file).string(), &takeInfo);
    // Must stop the test on failure, because the loop indexes `take` up to `kFrames`.
    ASSERT_EQ(takeInfo.frames, kFrames);
    int splices = 0;
    for (int i = 0; i < kFrames; ++i)
        if (std::fabs(take[size_t(2 * i)] - ramp(i)) > 1e-5f) ++splices;
    EXPECT_EQ(splices, 0) << "frames that differ from the input";
}

TEST_F(RecorderHostRender, AnUnwritableFolderIsReportedAndAudioStillPasses) {
    const std::string blocked = (dir / "blocked").string();
    // The temporary stream closes at the end of the statement, leaving a plain file at the path,
    // so no folder can be created below it.
    std::ofstream(blocked) << "a file where the data folder should be";
    std::string log;
    ASSERT_EQ(run(dir, "XDG_DATA_HOME=" + blocked, "render OstrelRecorder " + in + " " + out, &log), 0) << log;
    SF_INFO info{};
    EXPECT_EQ(ostrel::testing::readSoundFile(out, &info), samples);
    // One failure gives one message, not one for each block rendered.
    EXPECT_EQ(count(log, "cannot be written"), 1) << log;
    EXPECT_EQ(count(log, "Take finished"), 0) << log;
}

}  // namespace
