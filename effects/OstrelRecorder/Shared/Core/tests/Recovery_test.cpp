// Take recovery on real folders: files cut short with the sizes of a freshly created file, the
// naming rules, what is deleted and what is never deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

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

// Track files as another program or a damaged disk may leave them: mono, 24-bit, the sizes of a
// crash (RIFF/FORM and audio chunk 0), a ramp as audio.
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string ramp(int frames) {
    std::string audio(size_t(frames) * 3, '\0');
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = char(i * 7);
    return audio;
}
// `junk` bytes of a JUNK chunk before the audio push the data chunk that far back.
std::string wavBytes(uint32_t rate, int frames, uint32_t junk = 0) {
    std::string b = "RIFF" + le32(0) + "WAVE" + "fmt " + le32(16);
    b += std::string("\x01\x00\x01\x00", 4) + le32(rate) + le32(rate * 3) + std::string("\x03\x00\x18\x00", 4);
    if (junk) b += "JUNK" + le32(junk) + std::string(junk, '\0');
    return b + "data" + le32(0) + ramp(frames);
}
// A WAV of any format fields, with `audio` as its data (the sizes of a crash).
std::string wavWith(uint16_t formatTag, uint16_t channels, uint16_t bits, uint16_t blockAlign,
                    const std::string& audio) {
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    return "RIFF" + le32(0) + "WAVE" + "fmt " + le32(16) + le16(formatTag) + le16(channels) +
           le32(48000) + le32(48000u * blockAlign) + le16(blockAlign) + le16(bits) + "data" +
           le32(0) + audio;
}
// An AIFF of any channel count and sample size, with `audio` as its sound data.
std::string aiffWith(uint16_t channels, uint16_t bits, const std::string& audio) {
    auto be16 = [](uint16_t v) { return std::string{char(v >> 8), char(v)}; };
    return "FORM" + be32(0) + "AIFF" + "COMM" + be32(18) + be16(channels) + be32(0) + be16(bits) +
           std::string("\x40\x0e\xbb\x80\0\0\0\0\0\0", 10) + "SSND" + be32(0) + be32(0) + be32(0) +
           audio;
}
// `rate` is the 80-bit extended number of the COMM chunk.
std::string aiffBytes(const std::string& rate, int frames, uint32_t ssndOffset = 0) {
    std::string b = "FORM" + be32(0) + "AIFF" + "COMM" + be32(18) + std::string("\x00\x01", 2) + be32(0) +
                    std::string("\x00\x18", 2) + rate;
    return b + "SSND" + be32(0) + be32(ssndOffset) + be32(0) + ramp(frames);
}
const std::string kRate48k("\x40\x0e\xbb\x80\0\0\0\0\0\0", 10);
const std::string kRateInfinite("\x7f\xff\x80\0\0\0\0\0\0\0", 10);
const std::string kRateNaN("\x7f\xff\xc0\0\0\0\0\0\0\0", 10);

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

TEST_F(Recovery, NothingOutsideTheTakeIsWrittenThroughItsLinks) {
    const fs::path outside = dir / "outside";
    fs::create_directory(outside);
    writeFile(outside / "peaks", "precious");
    writeFile(outside / "sidecar", "precious");
    const fs::path folder = take(kName);
    writeCrashedFile(folder / (kName + ".wav"), Format::Wav, 1, 48000, 48000);
    fs::create_symlink(outside / "peaks", folder / ".peaks-1");
    fs::create_symlink(outside / "sidecar", folder / ".take.json.tmp");
    ASSERT_EQ(::mkfifo((folder / ".peaks-2").c_str(), 0644), 0);  // would block an open for writing

    ASSERT_EQ(KRRecoverTake(folder.c_str(), "s"), 1);
    EXPECT_EQ(readFile(outside / "peaks"), "precious");
    EXPECT_EQ(readFile(outside / "sidecar"), "precious");
    EXPECT_EQ(fs::symlink_status(folder / ".peaks-1").type(), fs::file_type::regular);
    EXPECT_EQ(fs::file_size(folder / ".peaks-1"), 200u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / ".take.json.tmp")));
    EXPECT_TRUE(readTakeMeta(folder));
}

TEST_F(Recovery, ALinkedTrackFileIsNeitherPatchedNorRead) {
    ostrel::log::LogCapture log;
    const fs::path outside = dir / "outside.wav";
    writeCrashedFile(outside, Format::Wav, 1, 48000, 48000);
    const std::string before = readFile(outside);

    const fs::path alone = take("a Take 1");
    fs::create_symlink(outside, alone / "a Take 1 - Mic.wav");
    EXPECT_EQ(KRRecoverTake(alone.c_str(), "s"), -2);
    EXPECT_TRUE(fs::exists(fs::symlink_status(alone / "a Take 1 - Mic.wav")));
    EXPECT_TRUE(log.contains("a Take 1 - Mic.wav is a link"));

    const fs::path beside = take("b Take 2");
    fs::create_symlink(outside, beside / "b Take 2 - Mic.wav");
    writeCrashedFile(beside / "b Take 2 - Gtr.wav", Format::Wav, 1, 48000, 48000);
    EXPECT_EQ(KRRecoverTake(beside.c_str(), "s"), 1);
    auto meta = readTakeMeta(beside);
    ASSERT_TRUE(meta);
    ASSERT_EQ(meta->tracks.size(), 1u);
    EXPECT_EQ(meta->tracks[0].label, "Gtr");
    EXPECT_EQ(readFile(outside), before);

    const fs::path linkedFolder = dir / "c Take 3";  // the take folder itself
    fs::create_directory_symlink(beside, linkedFolder);
    EXPECT_EQ(KRRecoverTake(linkedFolder.c_str(), "s"), -1);
}

// Each folder holds something recovery did not read to its end: it stays as it is, logged.
TEST_F(Recovery, KeepsAFolderHoldingWhatItDidNotReadToTheEnd) {
    ostrel::log::LogCapture log;
    const struct {
        const char* what;
        const char* entry;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"an upper-case extension", "x.WAV",
         [](const fs::path& p) { writeFile(p, wavBytes(48000, 48000)); }},
        {"an .aiff file", "x.aiff",
         [](const fs::path& p) { writeFile(p, aiffBytes(kRate48k, 48000)); }},
        {"a .flac file", "x.flac",
         [](const fs::path& p) { writeFile(p, "fLaC" + std::string(4000, '\1')); }},
        {"a hidden file", ".hidden.wav",
         [](const fs::path& p) { writeFile(p, wavBytes(48000, 100)); }},
        {"notes", "notes.txt", [](const fs::path& p) { writeFile(p, "x"); }},
        {"a folder", "sub", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO", "x.wav", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); }},
        {"a data chunk beyond the header scan", "x.wav",
         [](const fs::path& p) { writeFile(p, wavBytes(48000, 4000, 5000)); }},
        {"a damaged SSND offset", "x.aif",
         [](const fs::path& p) { writeFile(p, aiffBytes(kRate48k, 4000, 1000000)); }},
        {"a rate below 1 kHz", "x.wav",
         [](const fs::path& p) { writeFile(p, wavBytes(999, 100)); }},
        {"a rate of 0 Hz", "x.wav", [](const fs::path& p) { writeFile(p, wavBytes(0, 100)); }},
        {"an infinite rate", "x.aif",
         [](const fs::path& p) { writeFile(p, aiffBytes(kRateInfinite, 100)); }},
        {"a rate that is not a number", "x.aif",
         [](const fs::path& p) { writeFile(p, aiffBytes(kRateNaN, 100)); }},
        {"audio that does not parse", "x.wav",
         [](const fs::path& p) { writeFile(p, std::string(5000, '\x5a')); }},
        // Frames larger than the audio: rounded down to whole frames, the audio would count as
        // none.
        {"a WAV block align its channels and sample size do not allow", "x.wav",
         [](const fs::path& p) { writeFile(p, wavWith(1, 1, 24, 65535, ramp(20000))); }},
        {"a WAV block align of 0", "x.wav",
         [](const fs::path& p) { writeFile(p, wavWith(1, 1, 24, 0, ramp(20000))); }},
        {"a WAV of no channels", "x.wav",
         [](const fs::path& p) { writeFile(p, wavWith(1, 0, 24, 0, ramp(20000))); }},
        {"an AIFF of 65535 channels of 4095-byte samples", "x.aif",
         [](const fs::path& p) { writeFile(p, aiffWith(65535, 32760, ramp(20000))); }},
        {"an AIFF of 0-bit samples", "x.aif",
         [](const fs::path& p) { writeFile(p, aiffWith(1, 0, ramp(20000))); }},
        // Less than a frame, in a format the decoder does not take: never decoded, so not empty.
        {"part of a frame of an unknown format", "x.wav",
         [](const fs::path& p) { writeFile(p, wavWith(0x1234, 1, 24, 3, "\x01\x02")); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = take("k Take " + std::to_string(++n));
        c.make(folder / c.entry);
        writeCrashedFile(folder / "k.wav", Format::Wav, 1, 48000, 100);  // too short on its own
        EXPECT_EQ(KRRecoverTake(folder.c_str(), "s"), -2);
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / c.entry)));
        EXPECT_TRUE(fs::exists(folder / "k.wav"));
        EXPECT_FALSE(fs::exists(folder / ".take.json"));
        EXPECT_TRUE(log.contains("Left " + folder.string() + " as it was: " + c.entry));
    }
}

TEST_F(Recovery, EachTrackIsJudgedByItsOwnRate) {
    // A track whose header says 1 Hz must not make a healthy 1.4 s track look too short.
    const fs::path folder = take(kName);
    writeCrashedFile(folder / (kName + " - A.wav"), Format::Wav, 1, 48000, 67200);
    writeFile(folder / (kName + " - B.wav"), wavBytes(1, 67200));
    ASSERT_EQ(KRRecoverTake(folder.c_str(), "s"), 1);
    auto meta = readTakeMeta(folder);
    ASSERT_TRUE(meta);
    ASSERT_EQ(meta->tracks.size(), 1u);
    EXPECT_EQ(meta->tracks[0].label, "A");
    EXPECT_EQ(meta->sampleRate, 48000);
    EXPECT_EQ(meta->frames, 67200);
    EXPECT_TRUE(fs::exists(folder / (kName + " - B.wav")));  // kept, not part of the take

    // A short track next to a long one at its own rate goes into the take with it.
    const fs::path mixed = take("m Take 4");
    writeCrashedFile(mixed / "m - Long.wav", Format::Wav, 1, 48000, 67200);
    writeCrashedFile(mixed / "m - Short.wav", Format::Wav, 1, 48000, 9600);
    ASSERT_EQ(KRRecoverTake(mixed.c_str(), "s"), 1);
    meta = readTakeMeta(mixed);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->tracks.size(), 2u);
}

// What a crash leaves when it comes before half a second of audio reached the disk.
TEST_F(Recovery, DeletesWhatItReadInFullAndFoundTooShort) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"an empty folder", [](const fs::path&) {}},
        {"files made before their header",
         [](const fs::path& f) {
             writeFile(f / "d - A.wav", "");
             writeFile(f / "d - B.aif", "");
         }},
        {"headers without audio",
         [](const fs::path& f) {
             writeFile(f / "d - A.wav", wavBytes(48000, 0));
             writeFile(f / "d - B.aif", aiffBytes(kRate48k, 0));
         }},
        {"short audio and what the writer left of its end",
         [](const fs::path& f) {
             writeCrashedFile(f / "d - A.wav", Format::Wav, 1, 48000, 23999);
             writeCrashedFile(f / "d - B.aif", Format::Aiff, 2, 48000, 23999);
             writeFile(f / ".peaks-1", "xx");
             writeFile(f / ".take.json.tmp", "{");
         }},
        {"a rate of exactly 1 kHz",
         [](const fs::path& f) { writeFile(f / "d.wav", wavBytes(1000, 499)); }},
        {"part of a first frame",
         [](const fs::path& f) {
             writeFile(f / "d - A.wav", wavBytes(48000, 0) + "\x01\x02");
             writeFile(f / "d - B.aif", aiffBytes(kRate48k, 0) + "\x01");
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = take("d Take " + std::to_string(++n));
        c.make(folder);
        EXPECT_EQ(KRRecoverTake(folder.c_str(), "s"), 0);
        EXPECT_FALSE(fs::exists(folder));
    }
}

// A reader refuses a sidecar that is not UTF-8, and recovery never runs again on a folder with a
// sidecar: such a take would be lost for good.
TEST_F(Recovery, NamesThatAreNotUtf8AreRepairedSoTheSidecarReadsBack) {
    const std::string bad = "\xff", repaired = "\xef\xbf\xbd";
    const struct {
        const char* what;
        std::string folder, file, source;
        std::string name, label, source_;
    } cases[] = {
        {"folder name", "n Take 1" + bad, "n.wav", "s", "n Take 1" + repaired, "In 1", "s"},
        {"track name", "n Take 2", "n - Mic" + bad + ".wav", "s", "n Take 2", "Mic" + repaired, "s"},
        {"source", "n Take 3", "n.wav", "\xc3(", "n Take 3", "In 1", repaired + "("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = take(c.folder);
        writeCrashedFile(folder / c.file, Format::Wav, 1, 48000, 48000);
        ASSERT_EQ(KRRecoverTake(folder.c_str(), c.source.c_str()), 1);
        auto meta = readTakeMeta(folder);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->name, c.name);
        EXPECT_EQ(meta->source, c.source_);
        ASSERT_EQ(meta->tracks.size(), 1u);
        EXPECT_EQ(meta->tracks[0].label, c.label);
        EXPECT_EQ(readSound(folder / meta->tracks[0].file).info.frames, 48000);  // the file has that name
    }
}
