// The 24-bit track file writer, read back by libsndfile and byte by byte.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "TempDir.h"
#include "TrackFileWriter.h"

namespace fs = std::filesystem;
using namespace ostrel::recorder;
using ostrel::testing::TempDir;
using Format = TrackFileWriter::Format;

namespace {

// The elements convert from char to uint8_t, so bytes from 0x80 up stay positive in the arithmetic
// below.
std::vector<uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}
// Puts the three bytes in the upper part of a 32-bit word and shifts back down, which copies the
// sign bit: 0x800000 becomes 0x80000000 and then -8388608.
int32_t sample24(const std::vector<uint8_t>& b, size_t at, bool bigEndian) {
    uint32_t u = bigEndian ? (uint32_t(b[at]) << 16 | uint32_t(b[at + 1]) << 8 | b[at + 2])
                           : (uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 1]) << 8 | b[at]);
    return int32_t(u << 8) >> 8;
}

struct Read {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
};

// If the file cannot be opened, the info stays zero and the samples empty, so the caller's frame
// count check fails.
Read readWithSndfile(const fs::path& p) {
    Read r;
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &r.info);
    if (!f) return r;
    r.samples.resize(size_t(r.info.frames * r.info.channels));
    sf_readf_float(f, r.samples.data(), r.info.frames);
    sf_close(f);
    return r;
}

// A ramp that differs per channel, inside full scale.
std::vector<std::vector<float>> signal(int channels, int frames) {
    // Samples are held per channel, as append takes them. The channel index shifts the phase by
    // one radian, so swapped channels would show up.
    std::vector<std::vector<float>> s(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f) s[size_t(c)][size_t(f)] = float(std::sin(0.01 * f + c)) * 0.9f;
    return s;
}

// The offset is in frames, since each channel has its own array. A mono signal leaves the second
// pointer null.
int append(TrackFileWriter& w, const std::vector<std::vector<float>>& s, int offset, int frames) {
    const float* ch[2] = {s[0].data() + offset, s.size() > 1 ? s[1].data() + offset : nullptr};
    return w.append(ch, frames);
}

}  // namespace

TEST(TrackFileWriter, RoundTripThroughSndfile) {
    struct Case {
        Format format;
        int channels;
        double rate;
        int sfMajor;
        const char* ext;
    } cases[] = {
        {Format::Wav, 1, 48000, SF_FORMAT_WAV, ".wav"},
        {Format::Wav, 2, 44100, SF_FORMAT_WAV, ".wav"},
        {Format::Aiff, 1, 96000, SF_FORMAT_AIFF, ".aif"},
        {Format::Aiff, 2, 44100, SF_FORMAT_AIFF, ".aif"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " channels " + std::to_string(c.channels));
        const fs::path path = dir / ("t" + std::to_string(c.channels) + c.ext);
        // The odd count matters for padding: mono gives 90003 data bytes and needs a pad byte,
        // while stereo gives 180006 and needs none.
        const int frames = 30001;  // more than the write buffer, and odd
        auto s = signal(c.channels, frames);
        TrackFileWriter w;
        ASSERT_EQ(w.create(path, c.format, c.channels, c.rate), 0);
        for (int at = 0; at < frames; at += 1024) ASSERT_EQ(append(w, s, at, std::min(1024, frames - at)), 0);
        ASSERT_EQ(w.close(), 0);

        Read r = readWithSndfile(path);
        // A hard stop, because the loop below indexes samples up to this frame count.
        ASSERT_EQ(r.info.frames, frames);
        EXPECT_EQ(r.info.channels, c.channels);
        EXPECT_EQ(r.info.samplerate, int(c.rate));
        EXPECT_EQ(r.info.format & SF_FORMAT_TYPEMASK, c.sfMajor);
        EXPECT_EQ(r.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
        double worst = 0;
        for (int f = 0; f < frames; ++f)
            for (int ch = 0; ch < c.channels; ++ch)
                worst = std::max(worst, std::abs(double(r.samples[size_t(f * c.channels + ch)]) - s[size_t(ch)][size_t(f)]));
        // One 24-bit step is 1/8388608, so rounding to the nearest step is off by at most half of
        // that. The tiny extra term allows for floating-point error.
        EXPECT_LE(worst, 0.5 / 8388608.0 + 1e-12);

        // The audio chunk is the file's last chunk (plus the pad byte of an odd size).
        auto bytes = readBytes(path);
        const uint64_t dataBytes = uint64_t(frames) * 3 * uint64_t(c.channels);
        EXPECT_EQ(bytes.size(), TrackFileWriter::headerBytes(c.format) + dataBytes + (dataBytes & 1));
        if (c.format == Format::Wav) {
            // The outer size leaves out its own eight-byte chunk header but includes any pad byte.
            // The data size further on leaves the pad out.
            EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
            EXPECT_EQ(bytes[32] | bytes[33] << 8, 3 * c.channels);  // block align
            EXPECT_EQ(std::memcmp(&bytes[36], "data", 4), 0);
            EXPECT_EQ(le32(bytes, 40), dataBytes);
        } else {
            EXPECT_EQ(be32(bytes, 4), bytes.size() - 8);
            EXPECT_EQ(std::memcmp(&bytes[12], "COMM", 4), 0);
            EXPECT_EQ(be32(bytes, 22), uint32_t(frames));
            EXPECT_EQ(std::memcmp(&bytes[38], "SSND", 4), 0);
            // The sound chunk's size also counts its offset and block size fields, four bytes
            // each, which stand before the audio.
            EXPECT_EQ(be32(bytes, 42), dataBytes + 8);
        }
    }
}

TEST(TrackFileWriter, SizesStayStaleUntilClose) {
    TempDir dir;
    for (Format format : {Format::Wav, Format::Aiff}) {
        const fs::path path = dir / (format == Format::Wav ? "a.wav" : "a.aif");
        auto s = signal(2, 48000);
        TrackFileWriter w;
        ASSERT_EQ(w.create(path, format, 2, 48000), 0);
        for (int at = 0; at < 48000; at += 1000) ASSERT_EQ(append(w, s, at, 1000), 0);
        // The audio is on disk while the header still says "empty": what a crash leaves.
        auto bytes = readBytes(path);
        // The full audio is 48000 * 6 = 288000 bytes. The bound is lower because the writer may
        // still hold the latest part in memory.
        EXPECT_GT(bytes.size(), 200000u);
        if (format == Format::Wav) {
            // These are the sizes of a file without audio: 44 - 8 = 36 for WAV and 54 - 8 = 46 for
            // AIFF. Only close() puts in the real ones, so recovery after a crash cannot rely on
            // the header.
            EXPECT_EQ(le32(bytes, 4), 36u);
            EXPECT_EQ(le32(bytes, 40), 0u);
        } else {
            EXPECT_EQ(be32(bytes, 4), 46u);
            EXPECT_EQ(be32(bytes, 22), 0u);
            EXPECT_EQ(be32(bytes, 42), 8u);
        }
        ASSERT_EQ(w.close(), 0);
        EXPECT_EQ(readWithSndfile(path).info.frames, 48000);
    }
}

// Samples are scaled by 8388608 and clipped to the 24-bit range. 1.0 would land one above the
// maximum, so it becomes 8388607, while -1.0 fits exactly. NaN is written as silence.
TEST(TrackFileWriter, ClipsAndSilencesBadSamples) {
    TempDir dir;
    const float in[] = {1.0f, -1.0f, 1.5f, -1.5f, NAN, INFINITY, -INFINITY, 0.5f, -0.5f};
    const int32_t expected[] = {8388607, -8388608, 8388607, -8388608, 0, 8388607, -8388608, 4194304, -4194304};
    for (Format format : {Format::Wav, Format::Aiff}) {
        const fs::path path = dir / "c";
        TrackFileWriter w;
        ASSERT_EQ(w.create(path, format, 1, 48000), 0);
        const float* ch[] = {in};
        ASSERT_EQ(w.append(ch, 9), 0);
        ASSERT_EQ(w.close(), 0);
        auto bytes = readBytes(path);
        const size_t at = TrackFileWriter::headerBytes(format);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(sample24(bytes, at + 3 * size_t(i), format == Format::Aiff), expected[i]) << i;
    }
}

TEST(TrackFileWriter, NeverGrowsPastTheSizeLimit) {
    TempDir dir;
    for (Format format : {Format::Wav, Format::Aiff}) {
        SCOPED_TRACE(format == Format::Wav ? "wav" : "aiff");
        const fs::path path = dir / "limit";
        // The extra byte is the room kept for padding. What remains is 30 bytes, or ten frames of
        // three bytes.
        const uint64_t limit = TrackFileWriter::headerBytes(format) + 1 + 3 * 10;  // ten mono frames
        auto s = signal(1, 20);
        TrackFileWriter w;
        ASSERT_EQ(w.create(path, format, 1, 48000, limit), 0);
        EXPECT_EQ(w.framesLeft(), 10u);
        EXPECT_EQ(append(w, s, 0, 11), EFBIG);  // refused whole: nothing half-written
        EXPECT_EQ(w.framesAccepted(), 0u);
        // The refused call left the writer usable and its count untouched, so 7 and then 3 frames
        // fill the file exactly to its limit.
        EXPECT_EQ(append(w, s, 0, 7), 0);
        EXPECT_EQ(append(w, s, 7, 3), 0);
        EXPECT_EQ(w.framesLeft(), 0u);
        EXPECT_EQ(append(w, s, 10, 1), EFBIG);
        ASSERT_EQ(w.close(), 0);
        auto bytes = readBytes(path);
        EXPECT_LE(bytes.size(), limit);
        Read r = readWithSndfile(path);
        EXPECT_EQ(r.info.frames, 10);
    }
    // The real limit keeps every 32-bit size field in range, pad byte included.
    TrackFileWriter w;
    ASSERT_EQ(w.create(dir / "big.wav", Format::Wav, 2, 48000), 0);
    // A stereo frame takes 6 bytes, so (4294967295 - 45) / 6 leaves 715827875 frames.
    EXPECT_EQ(w.framesLeft(), (0xFFFFFFFFull - 44 - 1) / 6);
    w.close();
}

// After a failed create the writer stays closed: append returns EBADF and close has nothing to do
// and reports success.
TEST(TrackFileWriter, CreateFailureReportsErrno) {
    TempDir dir;
    TrackFileWriter w;
    EXPECT_EQ(w.create(dir / "missing/a.wav", Format::Wav, 1, 48000), ENOENT);
    EXPECT_FALSE(w.isOpen());
    // The null channel is never read, because append must refuse before it touches the samples.
    const float* ch[] = {nullptr};
    EXPECT_EQ(w.append(ch, 1), EBADF);
    EXPECT_EQ(w.close(), 0);
}

// What a crash of the process loses is what the writer still holds: never 50 ms of audio.
TEST(TrackFileWriter, AudioReachesTheKernelWithinFiftyMilliseconds) {
    const struct {
        double rate;
        int channels;
    } cases[] = {{44100, 1}, {48000, 2}, {192000, 2}, {384000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        TempDir dir;
        TrackFileWriter w;
        ASSERT_EQ(w.create(dir / "a.wav", Format::Wav, c.channels, c.rate), 0);
        std::vector<float> l(256, 0.25f), r(256, -0.25f);
        const float* ch[2] = {l.data(), r.data()};
        const uint64_t frameBytes = 3 * uint64_t(c.channels);
        uint64_t appended = 0, mostHeld = 0;
        // Appends about one second in blocks of 256 frames and compares the accepted frames with
        // the file size after each block. The 44 header bytes are taken off first.
        while (appended < uint64_t(c.rate)) {
            ASSERT_EQ(w.append(ch, 256), 0);
            appended += 256;
            const uint64_t onDisk = (fs::file_size(dir / "a.wav") - 44) / frameBytes;
            mostHeld = std::max(mostHeld, appended - onDisk);
        }
        EXPECT_LT(double(mostHeld), 0.05 * c.rate);
        // At high rates the byte limit is the tighter one: 384 kHz stereo allows 19200 frames in
        // 50 ms, or 115200 bytes, but the writer may hold only 65536.
        EXPECT_LE(mostHeld * frameBytes, 65536u);
        EXPECT_GT(double(mostHeld), 0.02 * c.rate);  // still buffered: not a write per block
        w.close();
    }
}

// Opening the path with truncation would follow the link and empty the file outside the take. The
// link itself has to give way to a new regular file.
TEST(TrackFileWriter, CreateReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    std::ofstream(dir / "outside") << "precious";
    fs::create_symlink(dir / "outside", dir / "a.wav");
    TrackFileWriter w;
    ASSERT_EQ(w.create(dir / "a.wav", Format::Wav, 1, 48000), 0);
    ASSERT_EQ(w.close(), 0);
    // symlink_status looks at the entry itself. A plain status would follow a link and report a
    // regular file either way.
    EXPECT_EQ(fs::symlink_status(dir / "a.wav").type(), fs::file_type::regular);
    EXPECT_EQ(fs::file_size(dir / "a.wav"), 44u);
    EXPECT_EQ(readBytes(dir / "outside"), std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

TEST(TrackFileWriter, AiffSampleRateAsExtended) {
    // 44100 Hz as an 80-bit extended: 400E AC44 0000 0000 0000.
    auto h = TrackFileWriter::header(Format::Aiff, 2, 44100, 0);
    // The exponent is stored with a bias of 16383: 44100 lies between 2^15 and 2^16, so it is
    // 16383 + 15 = 0x400E. The mantissa keeps its leading one explicitly, and 0xAC44 is 44100
    // itself, already with its top bit set.
    const uint8_t expected[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&h[28], expected, 10), 0);
}
