// Take recovery on real folders: files cut short with the sizes of a freshly created file, the
// naming rules, what is deleted and what is never deleted.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "LogCapture.h"
#include "RecorderTestSupport.h"
#include "TakeFormat.h"
#include "TrackFileWriter.h"

using namespace ostrel::recorder;
using namespace ostrel::recorder::test;
using Format = TrackFileWriter::Format;

namespace {

// Writes a track file as a crash leaves it: all audio on disk, the header as written at creation
// (empty audio chunk). `cutBytes` more are then chopped off the end, mid-frame if odd.
void writeCrashedFile(const fs::path& path, Format format, int channels, double rate, int64_t frames,
                      int cutBytes = 0) {
    TrackFileWriter w;
    ASSERT_EQ(w.create(path, format, channels, rate), 0);
    std::vector<float> l(4096), r(4096);
    for (int64_t at = 0; at < frames; at += 4096) {
        const int n = int(std::min<int64_t>(4096, frames - at));
        for (int f = 0; f < n; ++f) {
            l[size_t(f)] = float(0.5 * std::sin(2 * M_PI * 441.0 * double(at + f) / rate));
            r[size_t(f)] = -0.25f * l[size_t(f)];
        }
        const float* ch[2] = {l.data(), r.data()};
        ASSERT_EQ(w.append(ch, n), 0);
    }
    ASSERT_EQ(w.close(), 0);
    const auto header = TrackFileWriter::header(format, channels, rate, 0);
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, header.data(), header.size(), 0), ssize_t(header.size()));
    const uint64_t dataBytes = uint64_t(frames) * 3 * uint64_t(channels);
    ASSERT_EQ(::ftruncate(fd, off_t(header.size() + dataBytes - uint64_t(cutBytes))), 0);
    ::close(fd);
}

class Recovery : public ::testing::Test {
protected:
    fs::path take(const std::string& name) {
        fs::path p = dir / name;
        fs::create_directories(p);
        return p;
    }
    ostrel::testing::TempDir dir;
};

const std::string kName = "2025-03-07 21.04.55 Take 3";

}  // namespace

TEST_F(Recovery, MonoWavCutShort) {
    const fs::path folder = take(kName);
    writeCrashedFile(folder / (kName + ".wav"), Format::Wav, 1, 48000, 480000);
    ASSERT_EQ(KRRecoverTake(folder.c_str(), "Corvalet (recovered)"), 1);

    auto bytes = readBytes(folder / (kName + ".wav"));
    auto le32 = [&](size_t at) { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24; };
    EXPECT_EQ(le32(4), bytes.size() - 8);
    EXPECT_EQ(le32(40), 480000u * 3);
    EXPECT_EQ(readBytes(folder / ".peaks-1").size(), 2000u);  // ⌊480,000 ÷ 480⌋ pairs

    auto meta = readTakeMeta(folder);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->name, kName);
    EXPECT_EQ(meta->frames, 480000);
    EXPECT_EQ(meta->sampleRate, 48000);
    EXPECT_EQ(meta->format, "wav");
    EXPECT_EQ(meta->source, "Corvalet (recovered)");
    // The file's birth time in whole seconds, or 0 where the file system keeps none.
    EXPECT_EQ(meta->created, std::floor(meta->created));
    if (meta->created != 0) {
        EXPECT_NEAR(meta->created, double(time(nullptr)), 120);
    }
    ASSERT_EQ(meta->tracks.size(), 1u);
    EXPECT_EQ(meta->tracks[0].label, "In 1");
    EXPECT_EQ(meta->tracks[0].channels, 1);
    EXPECT_NEAR(meta->tracks[0].peakDb, -6.02, 0.01);
    EXPECT_NEAR(meta->tracks[0].lufs, -9.5, 0.5);  // a 441 Hz sine of 0.5, K-weighted
    std::ifstream in(folder / ".take.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("  \"recovered\": true,\n"), std::string::npos);
    EXPECT_EQ(KRRecoverTake(folder.c_str(), "again"), -1);  // it has a sidecar now
}

TEST_F(Recovery, HeadersOfBothFormatsPatchedToWholeFrames) {
    struct Case {
        Format format;
        const char* ext;
        int channels;
        int cut;
    } cases[] = {
        {Format::Wav, ".wav", 2, 4},  // the last frame loses 4 of its 6 bytes
        {Format::Aiff, ".aif", 2, 5},
        {Format::Aiff, ".aif", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.channels) + " cut " + std::to_string(c.cut));
        const fs::path folder = take("x Take " + std::to_string(c.channels) + std::to_string(c.cut));
        const fs::path file = folder / (std::string("x - Mic") + c.ext);
        writeCrashedFile(file, c.format, c.channels, 44100, 30000, c.cut);
        ASSERT_EQ(KRRecoverTake(folder.c_str(), "src"), 1);
        const int64_t frameBytes = 3 * c.channels;
        const int64_t expectedFrames = (30000 * frameBytes - c.cut) / frameBytes;
        SoundFile sound = readSound(file);
        EXPECT_EQ(sound.info.frames, expectedFrames);
        auto meta = readTakeMeta(folder);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->frames, expectedFrames);
        EXPECT_EQ(meta->format, c.format == Format::Aiff ? "aiff" : "wav");
        EXPECT_EQ(meta->tracks.at(0).label, "Mic");
        EXPECT_EQ(meta->tracks.at(0).channels, c.channels);
        auto bytes = readBytes(file);
        if (c.format == Format::Aiff) {
            auto be32 = [&](size_t at) { return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]); };
            EXPECT_EQ(be32(4), bytes.size() - 8);
            EXPECT_EQ(be32(22), uint32_t(expectedFrames));                 // COMM frames
            EXPECT_EQ(be32(42), uint32_t(expectedFrames * frameBytes + 8));  // SSND size
        }
    }
}

TEST_F(Recovery, LabelsFormatAndTrackOrder) {
    const fs::path folder = take(kName);
    writeCrashedFile(folder / (kName + " - Mic 2.aif"), Format::Aiff, 1, 48000, 24000);
    writeCrashedFile(folder / (kName + " - Guitar.wav"), Format::Wav, 2, 48000, 30000);
    writeCrashedFile(folder / (kName + ".wav"), Format::Wav, 2, 48000, 24000);
    ASSERT_EQ(KRRecoverTake(folder.c_str(), nullptr), 1);
    auto meta = readTakeMeta(folder);
    ASSERT_TRUE(meta);
    // Byte-wise name order: " - G" < " - M" < ".wav".
    ASSERT_EQ(meta->tracks.size(), 3u);
    EXPECT_EQ(meta->tracks[0].label, "Guitar");
    EXPECT_EQ(meta->tracks[1].label, "Mic 2");
    EXPECT_EQ(meta->tracks[2].label, "In 1+2");
    for (int k = 0; k < 3; ++k) EXPECT_EQ(meta->tracks[size_t(k)].peaks, ".peaks-" + std::to_string(k + 1));
    EXPECT_EQ(meta->format, "wav");  // the last recovered file's
    EXPECT_EQ(meta->frames, 30000);  // the longest track
    EXPECT_EQ(meta->source, "");
    EXPECT_EQ(readBytes(folder / ".peaks-1").size(), 2u * 62);  // ⌊30,000 ÷ 480⌋ complete buckets
}

TEST_F(Recovery, WhatIsDeletedAndWhatIsLeftAlone) {
    // No audio: deleted.
    fs::path noAudio = take("a Take 1");
    std::ofstream(noAudio / ".hidden.wav") << "x";
    std::ofstream(noAudio / "notes.txt") << "x";
    EXPECT_EQ(KRRecoverTake(noAudio.c_str(), "s"), 0);
    EXPECT_FALSE(fs::exists(noAudio));

    // Less than half a second: deleted; exactly half a second: kept.
    fs::path tooShort = take("b Take 2");
    writeCrashedFile(tooShort / "b.wav", Format::Wav, 1, 48000, 23999);
    EXPECT_EQ(KRRecoverTake(tooShort.c_str(), "s"), 0);
    EXPECT_FALSE(fs::exists(tooShort));
    fs::path halfSecond = take("c Take 3");
    writeCrashedFile(halfSecond / "c.wav", Format::Wav, 1, 48000, 24000);
    EXPECT_EQ(KRRecoverTake(halfSecond.c_str(), "s"), 1);

    // Not a take, or finished already: untouched.
    fs::path rehearsal = take("Rehearsal 4");
    writeCrashedFile(rehearsal / "r.wav", Format::Wav, 1, 48000, 100);
    EXPECT_EQ(KRRecoverTake(rehearsal.c_str(), "s"), -1);
    EXPECT_TRUE(fs::exists(rehearsal / "r.wav"));
    EXPECT_EQ(KRRecoverTake(nullptr, "s"), -1);
    EXPECT_EQ(KRRecoverTake(halfSecond.c_str(), "s"), -1);
}

TEST_F(Recovery, AudioThatCannotBeOpenedIsNeverDeleted) {
    ostrel::log::LogCapture log;
    // Only a file that no reader understands: the folder stays as it is.
    fs::path folder = take("d Take 4");
    std::ofstream(folder / "d - Vox.wav") << std::string(5000, '\x5a');
    EXPECT_EQ(KRRecoverTake(folder.c_str(), "s"), -2);
    EXPECT_TRUE(fs::exists(folder / "d - Vox.wav"));
    EXPECT_FALSE(fs::exists(folder / ".take.json"));
    EXPECT_TRUE(log.contains("could not be opened"));

    // Next to good audio it stays too, and the take is made of what can be read.
    writeCrashedFile(folder / "d - Gtr.wav", Format::Wav, 1, 48000, 48000);
    EXPECT_EQ(KRRecoverTake(folder.c_str(), "s"), 1);
    EXPECT_TRUE(fs::exists(folder / "d - Vox.wav"));
    auto meta = readTakeMeta(folder);
    ASSERT_TRUE(meta);
    ASSERT_EQ(meta->tracks.size(), 1u);
    EXPECT_EQ(meta->tracks[0].label, "Gtr");

    // Unreadable audio next to too little good audio: nothing is deleted either.
    fs::path mixed = take("e Take 5");
    std::ofstream(mixed / "e - Vox.wav") << std::string(5000, '\x5a');
    writeCrashedFile(mixed / "e - Gtr.wav", Format::Wav, 1, 48000, 100);
    EXPECT_EQ(KRRecoverTake(mixed.c_str(), "s"), -2);
    EXPECT_TRUE(fs::exists(mixed / "e - Gtr.wav"));
}

TEST_F(Recovery, CorrectHeaderKeepsItsBytes) {
    struct Case {
        Format format;
        const char* file;
        int channels, frames;  // odd mono frames give the audio chunk a pad byte
    } cases[] = {{Format::Wav, "f.wav", 2, 30001}, {Format::Wav, "g.wav", 1, 30001}, {Format::Aiff, "h.aif", 1, 30001}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::path folder = take("f Take " + std::to_string(++n));
        TrackFileWriter w;
        ASSERT_EQ(w.create(folder / c.file, c.format, c.channels, 48000), 0);
        std::vector<float> l(size_t(c.frames), 0.3f), r(size_t(c.frames), -0.3f);
        const float* ch[2] = {l.data(), r.data()};
        ASSERT_EQ(w.append(ch, c.frames), 0);
        ASSERT_EQ(w.close(), 0);
        const auto before = readBytes(folder / c.file);
        ASSERT_EQ(KRRecoverTake(folder.c_str(), "s"), 1);
        EXPECT_EQ(readBytes(folder / c.file), before);
    }
}

TEST_F(EngineTest, RecoveryMatchesWhatTheWriterWrote) {
    // A take written by the engine, its sidecar and peak files removed as a crash would leave it.
    KRRecorderSetParam(engine, KRParamPreroll, 0);
    ASSERT_EQ(configure({trackSpec(0, 2, "St")}, 2), 0);
    KRRecorderManual(engine, 1);
    idle();
    push(48000 + 300, [](int c, uint64_t f) { return float((c ? -0.3 : 0.7) * std::sin(0.05 * double(f))); });
    KRRecorderStop(engine);
    const std::string folder = recordings + "/" + entries().at(0);
    const auto written = readTakeMeta(folder);
    ASSERT_TRUE(written);
    const auto writerPeaks = readBytes(folder + "/.peaks-1");
    fs::remove(folder + "/.take.json");
    fs::remove(folder + "/.peaks-1");

    ASSERT_EQ(KRRecoverTake(folder.c_str(), "r"), 1);
    auto recovered = readTakeMeta(folder);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->frames, written->frames);
    EXPECT_EQ(recovered->tracks.at(0).file, written->tracks.at(0).file);
    EXPECT_EQ(recovered->tracks[0].label, "In 1+2");  // a lone track file carries no label
    EXPECT_NEAR(recovered->tracks[0].peakDb, written->tracks[0].peakDb, 0.01);
    EXPECT_NEAR(recovered->tracks[0].lufs, written->tracks[0].lufs, 0.01);
    // Recovery keeps complete buckets only: the writer's last pair (300 frames) is missing.
    auto recoveredPeaks = readBytes(folder + "/.peaks-1");
    ASSERT_EQ(recoveredPeaks.size() + 2, writerPeaks.size());
    EXPECT_TRUE(std::equal(recoveredPeaks.begin(), recoveredPeaks.end(), writerPeaks.begin()));
}
