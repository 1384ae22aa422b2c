/*
 * Exercises takes on disk through RecordedTake: the texts a row shows, opening a folder, the peak
 * overview, and saving and renaming. Most tests write a take into their own temporary directory
 * with the fixtures, open it, act on it, and then compare the object in memory with what a fresh
 * read of the folder gives. Both sides matter, because folder name, track files and sidecar have
 * to agree after success and after failure alike. `save` and `rename` return an error that is
 * false on success, so ASSERT_FALSE around them means the call worked.
 */
#include "RecordedTake.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "KRRecorder.h"
#include "RecorderTesting.h"
#include "FifoWatch.h"
#include "TakeFixtures.h"
#include "TakeFormat.h"
#include "TempDir.h"

namespace ostrel::recorder::test {
namespace {

// 2025-03-07 21:04:55 UTC.
constexpr double kCreated = 1741381495.0;

// Fractions are dropped, not rounded: 59.9 stays "0:59". From 3600 on an hour field appears and
// the minutes get two digits, so 3725.5 = 1 h + 2 min + 5.5 s reads "1:02:05". Negative lengths
// read as zero.
TEST(RecordedTakeText, DurationCutsSecondsAndSwitchesToHoursAtOneHour) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00"},       {59.9, "0:59"},        {65, "1:05"},      {3599, "59:59"},
                 {3600, "1:00:00"}, {3725.5, "1:02:05"},   {-3, "0:00"},      {36000, "10:00:00"}};
    for (const auto& c : cases) EXPECT_EQ(RecordedTake::durationText(c.seconds), c.text) << c.seconds;
}

// A fixture's numbers are channels, peak in dB, loudness, peak bytes and audio file size. The
// length is frames over rate, 48000 * 65 / 48000 = 65 s. With several tracks the loudest peak and
// loudness win and the sizes add up, so −6 and −1 give "-1.0 dB" and 1000 + 1000 bytes give "2
// KB". At −200 a value counts as not measured, and a take without a measured peak reads "Silent".
TEST(RecordedTakeText, RowTexts) {
    const struct {
        const char* what;
        std::vector<TrackFixture> tracks;
        double rate;
        int64_t frames;
        const char* info;
        const char* detailTail;  // after the date
    } cases[] = {
        {"stereo at 48 kHz", {{2, -3.04, -14.2, {}, 2000}}, 48000, 48000 * 65, "1:05 · stereo · 48 kHz WAV",
         " · Peak -3.0 dB · -14.2 LUFS · 2 KB"},
        {"mono at 44.1 kHz", {{1, -12.0, -30.0, {}, 500}}, 44100, 44100 * 2, "0:02 · mono · 44.1 kHz WAV",
         " · Peak -12.0 dB · -30.0 LUFS · 500 bytes"},
        {"two tracks, loudest lufs of the measured one", {{1, -6.0, -200.0, {}, 1000}, {1, -1.0, -14.2, {}, 1000}},
         96000, 96000, "0:01 · 2 tracks · 96 kHz WAV", " · Peak -1.0 dB · -14.2 LUFS · 2 KB"},
        {"silent", {{1, -200.0, -200.0, {}, 1000}}, 48000, 0, "0:00 · mono · 48 kHz WAV", " · Silent · 1 KB"},
        {"no tracks", {}, 22050, 22050, "0:01 · 0 tracks · 22.1 kHz WAV", " · Silent · Zero KB"},
    };
    for (const auto& c : cases) {
        ostrel::testing::TempDir dir;
        auto folder = writeTake(dir.path(), "2025-03-07 21.04.55 Take 1", kCreated, c.tracks, c.rate, c.frames);
        auto take = RecordedTake::open(folder);
        ASSERT_TRUE(take) << c.what;
        EXPECT_STREQ(take->cName(), "2025-03-07 21.04.55 Take 1") << c.what;
        EXPECT_STREQ(take->cInfo(), c.info) << c.what;
        // The date comes from dateText here, so a change of date format fails at the one literal
        // check after the loop and not in each row.
        EXPECT_EQ(std::string(take->cDetail()), RecordedTake::dateText(kCreated) + c.detailTail) << c.what;
    }
    EXPECT_EQ(RecordedTake::dateText(kCreated), "Mar 7, 2025 at 21:04");  // TZ=UTC, C locale
}

// A damaged sidecar's time that no calendar date holds reads as the start of 1970, as a
// non-finite one does, instead of a float-to-integer conversion past time_t's range.
TEST(RecordedTakeText, DatesNoCalendarHolds) {
    // The values fail in different ways: ±1e300 does not fit a 64-bit integer at all, while 1e18
    // does, but it is about 3.2e10 years, more than the int year of a `tm` can hold. So a range
    // check before the conversion is not enough; the calendar call can fail too.
    const std::string epoch = RecordedTake::dateText(0.0);
    EXPECT_EQ(epoch, "Jan 1, 1970 at 00:00");
    for (double created : {1e300, -1e300, 1e18, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(RecordedTake::dateText(created), epoch) << created;
}

// Units are powers of 1000, with no decimals for KB, one for MB and two for GB and TB. The unit is
// chosen after rounding: 999499 rounds to 999 KB, but 999500 would round to 1000 KB and so moves
// up to "1.0 MB".
TEST(RecordedTakeText, ByteCounts) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {{0, "Zero KB"},        {1, "1 byte"},          {999, "999 bytes"},       {1000, "1 KB"},
                 {12345, "12 KB"},      {999499, "999 KB"},     {999500, "1.0 MB"},       {3456789, "3.5 MB"},
                 {1250000000, "1.25 GB"}, {2000000000000, "2.00 TB"}};
    for (const auto& c : cases) EXPECT_EQ(RecordedTake::byteCountText(c.bytes), c.text) << c.bytes;
}

// The size is the sum over the files the sidecar names, 1234 + 766 = 2000; the 5000 bytes of the
// stray file stay out. A take with two tracks has its files numbered, "A Take 1 1.wav" and "A Take
// 1 2.wav", which is why the second one can be removed by that name.
TEST(RecordedTakeOpen, SizeCountsTheNamedTrackFilesAndFoldersWithoutAGoodSidecarAreNoTakes) {
    ostrel::testing::TempDir dir;
    auto folder = writeTake(dir.path(), "A Take 1", kCreated, {{1, -6, -20, {}, 1234}, {2, -6, -20, {}, 766}});
    writeBytes(folder / "stray.wav", std::string(5000, 'x'));  // not in the sidecar
    auto take = RecordedTake::open(folder);
    ASSERT_TRUE(take);
    EXPECT_EQ(take->sizeBytes(), 2000);
    EXPECT_EQ(take->folderName(), "A Take 1");

    fs::remove(folder / "A Take 1 2.wav");
    EXPECT_EQ(RecordedTake::open(folder)->sizeBytes(), 1234);  // a missing file adds nothing

    std::string refusal;
    writeBytes(folder / ".take.json", "{\"name\": ");
    EXPECT_FALSE(RecordedTake::open(folder, &refusal));
    EXPECT_EQ(refusal, "");  // malformed is not a refusal worth reporting
    fs::remove(folder / ".take.json");
    EXPECT_FALSE(RecordedTake::open(folder));
}

// A malformed sidecar leaves the reason empty, but one that parses and names something outside the
// folder fills it in, with the key and the value as written. The rule covers the track's `file`
// and `peaks` as well as the take's own `name`.
TEST(RecordedTakeOpen, SidecarNamesThatLeaveTheFolderAreRefusedWithAReason) {
    const struct {
        const char* key;
        const char* value;
        const char* reason;
    } cases[] = {
        {"file", "../x", "its sidecar's file \"../x\" is not a name inside the take folder"},
        {"file", "/etc/passwd", "its sidecar's file \"/etc/passwd\" is not a name inside the take folder"},
        {"peaks", "..", "its sidecar's peaks \"..\" is not a name inside the take folder"},
        {"name", "a/../../b", "its sidecar's name \"a/../../b\" is not a name inside the take folder"},
    };
    for (const auto& c : cases) {
        ostrel::testing::TempDir dir;
        auto folder = writeTake(dir.path(), "T Take 1", kCreated);
        std::string text = readText(folder / ".take.json");
        const std::string original = std::string(c.key) == "name" ? "\"name\": \"T Take 1\""
                                     : std::string(c.key) == "file" ? "\"file\": \"T Take 1.wav\""
                                                                    : "\"peaks\": \".peaks-1\"";
        // The search depends on the exact spacing and key text of the saved sidecar. If the
        // encoding changes, the assertion below stops the test here, before an unedited sidecar
        // could open and confuse the result.
        const size_t at = text.find(original);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, original.size(), "\"" + std::string(c.key) + "\": \"" + c.value + "\"");
        writeBytes(folder / ".take.json", text);
        std::string refusal;
        EXPECT_FALSE(RecordedTake::open(folder, &refusal)) << c.value;
        EXPECT_EQ(refusal, c.reason);
    }
}

TEST(RecordedTakeOpen, LinksInsideATakeAreNotFollowed) {
    ostrel::testing::TempDir dir;
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    // 4000 bytes of value 100 make a followed link visible in either place: the size would be 4000
    // instead of 0, and the thumbnail's maxima would be 100 / 127 ≈ 0.79 instead of 0.
    writeBytes(outside / "secret", std::string(4000, char(100)));
    auto folder = writeTake(dir.path(), "L Take 1", kCreated, {{1, -6, -20, {}, 10}});
    fs::remove(folder / ".peaks-1");
    fs::create_symlink(outside / "secret", folder / ".peaks-1");
    fs::remove(folder / "L Take 1.wav");
    fs::create_symlink(outside / "secret", folder / "L Take 1.wav");
    auto take = RecordedTake::open(folder);
    ASSERT_TRUE(take);
    EXPECT_EQ(take->sizeBytes(), 0);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(take->thumb()[i], 0.0f) << i;

    // A sidecar that is itself a link is no sidecar.
    auto other = writeTake(dir.path(), "M Take 1", kCreated);
    // The link's target is a complete, valid sidecar, so the refusal can come only from its being
    // a link.
    fs::rename(other / ".take.json", outside / "sidecar.json");
    fs::create_symlink(outside / "sidecar.json", other / ".take.json");
    EXPECT_FALSE(RecordedTake::open(other));
}

// Opening a FIFO for reading normally waits until someone opens it for writing, which would hang a
// reload. A FIFO in place of the peaks costs just the waveform, and the take still opens with a
// flat thumbnail; in place of the sidecar it means there is no take.
TEST(RecordedTakeOpen, SpecialFilesInATakeNeverBlockOpeningIt) {
    ostrel::testing::TempDir dir;
    auto folder = writeTake(dir.path(), "F Take 1", kCreated);
    fs::remove(folder / ".peaks-1");
    ASSERT_EQ(::mkfifo((folder / ".peaks-1").c_str(), 0644), 0);
    RecordedTakeRef take;
    EXPECT_TRUE(ostrel::testing::returnsWithoutBlocking([&] { take = RecordedTake::open(folder); }, {folder / ".peaks-1"}));
    ASSERT_TRUE(take);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(take->thumb()[i], 0.0f) << i;

    auto other = writeTake(dir.path(), "G Take 1", kCreated);
    fs::remove(other / ".take.json");
    ASSERT_EQ(::mkfifo((other / ".take.json").c_str(), 0644), 0);
    // `take` still holds the first take at this point, so finding it null afterwards shows that
    // this call ran to its end and returned nothing.
    EXPECT_TRUE(ostrel::testing::returnsWithoutBlocking([&] { take = RecordedTake::open(other); }, {other / ".take.json"}));
    EXPECT_FALSE(take);
    std::optional<TakeMeta> meta;
    EXPECT_TRUE(ostrel::testing::returnsWithoutBlocking([&] { meta = readTakeMeta(other.string()); }, {other / ".take.json"}));
    EXPECT_FALSE(meta);
}

// ---- Overview -------------------------------------------------------------------------------

std::vector<int8_t> pairs(int count, int8_t step) {
    std::vector<int8_t> bytes;
    for (int p = 0; p < count; ++p) {
        // Pair p is (−step · (p + 1), +step · (p + 1)), minimum first, as the peak files store it.
        // step · count has to stay within 127 or the cast wraps; the 10 pairs of step 10 used
        // below end at ±100.
        bytes.push_back(int8_t(-step * (p + 1)));
        bytes.push_back(int8_t(step * (p + 1)));
    }
    return bytes;
}

TEST(RecordedTakeOverview, FewerPairsThanColumnsRepeatPairs) {
    ostrel::testing::TempDir dir;
    // The overview takes file names and track count from `meta` and the peaks from the folder, so
    // both calls need the same fixture arguments.
    TakeMeta meta = fixtureMeta("O Take 1", kCreated, {{1, -6, -20, pairs(10, 10)}});
    auto folder = writeTake(dir.path(), "O Take 1", kCreated, {{1, -6, -20, pairs(10, 10)}});
    auto lists = RecordedTake::overview(folder, meta, 64, false);
    ASSERT_EQ(lists.size(), 1u);
    // Two floats per column, the minimum at 2c and the maximum at 2c + 1, so 64 columns make 128.
    ASSERT_EQ(lists[0].size(), 128u);
    // Column c covers pair ⌊c·10/64⌋: columns 0…6 show pair 0, column 7 pair 1, column 63 pair 9.
    for (int c = 0; c < 64; ++c) {
        const int p = c * 10 / 64;
        EXPECT_FLOAT_EQ(lists[0][2 * c], -10.0f * float(p + 1) / 127.0f) << c;
        EXPECT_FLOAT_EQ(lists[0][2 * c + 1], 10.0f * float(p + 1) / 127.0f) << c;
    }
    // The first step falls between these columns: 6 · 10 / 64 = 0 and 7 · 10 / 64 = 1 in integer
    // division.
    EXPECT_FLOAT_EQ(lists[0][2 * 6 + 1], 10.0f / 127.0f);
    EXPECT_FLOAT_EQ(lists[0][2 * 7 + 1], 20.0f / 127.0f);
}

TEST(RecordedTakeOverview, MorePairsThanColumnsTakeTheExtremesAndStartFromZero) {
    ostrel::testing::TempDir dir;
    // 8 pairs into 2 columns: pairs 0…3 and 4…7. All-positive pairs still give a minimum of 0.
    std::vector<int8_t> bytes = {10, 20, 5, 127, 30, 40, 1, 2, -128, -1, -50, 60, 0, 0, -3, 3};
    // The first four pairs are (10, 20), (5, 127), (30, 40) and (1, 2). Their smallest minimum is
    // 1, but the search starts from 0, so the column spans 0 to 127 / 127 and a drawn column
    // always touches the centre line.
    auto folder = writeTake(dir.path(), "P Take 1", kCreated, {{1, -6, -20, bytes}});
    TakeMeta meta = *readTakeMeta(folder.string());
    auto lists = RecordedTake::overview(folder, meta, 2, false);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_FLOAT_EQ(lists[0][0], 0.0f);
    EXPECT_FLOAT_EQ(lists[0][1], 1.0f);
    // Values are divided by 127 and not clamped, so a byte of −128 comes out slightly below −1, at
    // about −1.008. Drawing code has to allow for that.
    EXPECT_FLOAT_EQ(lists[0][2], -128.0f / 127.0f);
    EXPECT_FLOAT_EQ(lists[0][3], 60.0f / 127.0f);
}

// A track whose peaks cannot be used keeps its place in the result as a list of zeros, so list
// index and track index stay the same.
TEST(RecordedTakeOverview, ShortMissingAndOddPeakFiles) {
    ostrel::testing::TempDir dir;
    auto folder = writeTake(dir.path(), "S Take 1", kCreated, {{1, -6, -20, {}}, {1, -6, -20, {}}, {1, -6, -20, {}}});
    TakeMeta meta = *readTakeMeta(folder.string());
    writeBytes(folder / ".peaks-1", std::string(1, char(-100)));              // one byte: no pair
    fs::remove(folder / ".peaks-2");                                          // missing
    writeBytes(folder / ".peaks-3", std::string{char(-127), char(127), 99});  // odd byte ignored
    auto lists = RecordedTake::overview(folder, meta, 4, false);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0], std::vector<float>(8, 0.0f));
    EXPECT_EQ(lists[1], std::vector<float>(8, 0.0f));
    // The three bytes hold one whole pair, (−127, 127), and each of the four columns repeats it,
    // since c · 1 / 4 is 0 for c = 0 to 3.
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(lists[2][2 * c], -1.0f);
        EXPECT_FLOAT_EQ(lists[2][2 * c + 1], 1.0f);
    }
}

TEST(RecordedTakeOverview, MixingAndTheThumbnail) {
    ostrel::testing::TempDir dir;
    auto two = writeTake(dir.path(), "Two Take 1", kCreated,
                         {{1, -6, -20, {-10, 20, -30, 5}}, {1, -6, -20, {-20, 10, -5, 40}}});
    TakeMeta meta = *readTakeMeta(two.string());
    auto mixed = RecordedTake::overview(two, meta, 2, true);
    ASSERT_EQ(mixed.size(), 1u);
    // Mixing takes the lowest minimum and the highest maximum per column and does not add the
    // tracks. Column 0 joins (−10, 20) with (−20, 10) to (−20, 20), and column 1 joins (−30, 5)
    // with (−5, 40) to (−30, 40).
    EXPECT_EQ(mixed[0], (std::vector<float>{-20 / 127.f, 20 / 127.f, -30 / 127.f, 40 / 127.f}));
    EXPECT_EQ(RecordedTake::overview(two, meta, 2, false).size(), 2u);

    auto take = RecordedTake::open(two);
    ASSERT_TRUE(take);
    auto thumb = RecordedTake::overview(two, meta, 64, true)[0];
    // The thumbnail is 128 floats in the same layout. Comparing without tolerance holds it to the
    // same computation as the 64-column mix.
    EXPECT_EQ(std::vector<float>(take->thumb(), take->thumb() + 128), thumb);

    auto one = writeTake(dir.path(), "One Take 1", kCreated, {{1, -6, -20, {-10, 20, -30, 5}}});
    TakeMeta oneMeta = *readTakeMeta(one.string());
    EXPECT_EQ(RecordedTake::overview(one, oneMeta, 2, true), RecordedTake::overview(one, oneMeta, 2, false));

    auto none = writeTake(dir.path(), "None Take 1", kCreated, {});
    // Without tracks even the mix is an empty list, not one list of zeros, so a caller must check
    // before taking element 0. The thumbnail covers this case by staying at zero.
    EXPECT_TRUE(RecordedTake::overview(none, *readTakeMeta(none.string()), 64, true).empty());
    auto empty = RecordedTake::open(none);
    ASSERT_TRUE(empty);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(empty->thumb()[i], 0.0f);
}

// The peak files the engine writes, read back: with one column per pair the overview is the
// file's bytes over 127, and the thumbnail is its 64-column mix.
TEST(RecordedTakeOverview, PeakFilesOfARecordedTake) {
    ostrel::testing::TempDir dir;
    const fs::path recordings = dir.path() / "Recordings";
    KRRecorder* engine = KRRecorderCreate();
    // The callback writes the finished folder here through its context pointer, so the string has
    // to outlive the engine. It is read after KRRecorderDestroy.
    std::string finished;
    KRRecorderSetTakeFinished(
        engine, [](void* ctx, const char* folder) { *static_cast<std::string*>(ctx) = folder; }, &finished);
    KRTrackSpec spec{};
    spec.firstChannel = 0;
    spec.channelCount = 2;
    std::strcpy(spec.label, "Mix");
    KRRecorderSetParam(engine, KRParamPreroll, 0);
    ASSERT_EQ(KRRecorderConfigure(engine, 48000, 2, &spec, 1, recordings.c_str(), "Corvalet"), 0);
    KRRecorderManual(engine, 1);
    ASSERT_TRUE(ostrel::recorder::testing::waitUntilIdle(engine));
    std::vector<float> left(480), right(480);
    // 150 blocks of 480 frames are 72000 frames, which is 1.5 s at 48 kHz.
    for (int block = 0; block < 150; ++block) {  // 1.5 s: a ramp, louder block by block
        for (int i = 0; i < 480; ++i) {
            // With a = block / 150, left alternates between −0.5a and +a, and right, at minus half
            // of that, between +0.25a and −0.5a. Over both channels the minimum is therefore −0.5a
            // and the maximum +a, unequal on purpose so that swapped pair bytes would show.
            left[size_t(i)] = float(block) / 150.0f * (i % 2 ? 1.0f : -0.5f);
            right[size_t(i)] = -left[size_t(i)] * 0.5f;
        }
        const float* channels[] = {left.data(), right.data()};
        KRRecorderPush(engine, channels, 2, 480);
        // Waits after blocks 0, 20, 40 and so on, so no more than 20 blocks, 0.2 s of sound, are
        // pushed between two waits.
        if (block % 20 == 0) {
            ASSERT_TRUE(ostrel::recorder::testing::waitUntilIdle(engine));
        }
    }
    ASSERT_TRUE(ostrel::recorder::testing::waitUntilIdle(engine));
    KRRecorderManual(engine, 0);
    KRRecorderStop(engine);
    KRRecorderDestroy(engine);
    ASSERT_FALSE(finished.empty());

    auto take = RecordedTake::open(finished);
    ASSERT_TRUE(take);
    ASSERT_EQ(take->meta.tracks.size(), 1u);
    const std::string bytes = readText(fs::path(finished) / take->meta.tracks[0].peaks);
    const int P = int(bytes.size() / 2);
    // At 100 pairs per second, 1.5 s comes to about 150 pairs; the lower bound leaves room at the
    // ends of the recording.
    ASSERT_GE(P, 140);
    // With P columns for P pairs, column c covers pair c alone, so each value can be traced to its
    // own byte.
    auto exact = RecordedTake::overview(take->folder(), take->meta, P, false);
    ASSERT_EQ(exact.size(), 1u);
    for (int p = 0; p < P; ++p) {
        // The overview's extremes start from 0, so the expected minimum is never above 0 and the
        // expected maximum never below it.
        ASSERT_FLOAT_EQ(exact[0][2 * p], std::min(0.0f, float(int8_t(bytes[2 * p])) / 127.0f)) << p;
        ASSERT_FLOAT_EQ(exact[0][2 * p + 1], std::max(0.0f, float(int8_t(bytes[2 * p + 1])) / 127.0f)) << p;
    }
    // The last column of the thumbnail holds the loudest pairs: the full ramp at −0.5 / +1.
    EXPECT_NEAR(take->thumb()[127], 1.0f, 0.02f);
    // Elements 126 and 127 are the minimum and maximum of column 63. The last block reaches 149 /
    // 150 ≈ 0.993 of full scale, and the column takes extremes, so 0.02 is enough tolerance for
    // the ramp and the 8-bit rounding.
    EXPECT_NEAR(take->thumb()[126], -0.5f, 0.02f);
    // 72000 frames of 2 channels at 3 bytes are 432000 bytes. The bound of 288000 is one second's
    // worth, enough to show that the audio was written and counted.
    EXPECT_GT(take->sizeBytes(), 48000 * 6);  // 1.5 s of 24-bit stereo
}

// ---- Save and rename ------------------------------------------------------------------------

TEST(RecordedTakeSave, RecoveredSidecarIsRewrittenWithSortedKeysAndWithoutRecovered) {
    ostrel::testing::TempDir dir;
    auto folder = writeUnfinishedTake(dir.path(), "2025-03-07 21.04.55 Take 3", 1.0);
    ASSERT_EQ(KRRecoverTake(folder.c_str(), "Corvalet (recovered)"), 1);
    // The key has to be there before the save, or its absence afterwards would prove nothing.
    ASSERT_NE(readText(folder / ".take.json").find("\"recovered\""), std::string::npos);

    auto take = RecordedTake::open(folder);
    ASSERT_TRUE(take);
    take->meta.starred = true;
    ASSERT_FALSE(take->save());
    const std::string text = readText(folder / ".take.json");
    EXPECT_EQ(text.find("\"recovered\""), std::string::npos);
    EXPECT_EQ(text, encodeTakeMeta(take->meta));
    const char* keys[] = {"\"bitDepth\"", "\"created\"", "\"format\"", "\"frames\"", "\"name\"", "\"peaksPerSecond\"",
                          "\"sampleRate\"", "\"source\"", "\"starred\"", "\"tracks\"", "\"version\""};
    // Starting from 0 works for the first key as well, because the opening brace puts it at 1 or
    // later. Each key must then be found after the one before it, which checks the sorted order.
    size_t last = 0;
    for (const char* key : keys) {
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_NE(text.find("\"starred\": true"), std::string::npos);
    EXPECT_EQ(*readTakeMeta(folder.string()), take->meta);
    // The save goes through this temporary name; a leftover would mean the last step, replacing
    // the sidecar, had not happened.
    EXPECT_FALSE(fs::exists(folder / ".take.json.tmp"));
}

// Opening the temporary name for plain writing would follow the link and overwrite its target. The
// save has to succeed all the same, with the new content in the sidecar and the target untouched.
TEST(RecordedTakeSave, AStrayTemporaryLinkIsNotWrittenThrough) {
    ostrel::testing::TempDir dir;
    auto folder = writeTake(dir.path(), "K Take 1", kCreated);
    writeBytes(dir.path() / "victim", "keep me");
    fs::create_symlink(dir.path() / "victim", folder / ".take.json.tmp");
    auto take = RecordedTake::open(folder);
    take->meta.starred = true;
    ASSERT_FALSE(take->save());
    EXPECT_EQ(readText(dir.path() / "victim"), "keep me");
    EXPECT_TRUE(readTakeMeta(folder.string())->starred);
}

// Outer white space is trimmed, and "/" and ":" become "-". A result that is empty, begins with a
// dot or equals the current name leaves the take alone and still counts as success. "../../escape"
// turns into "..-..-escape" and is dropped for its leading dot, while in "a-..-..-b" the dots are
// inside the name and stay.
TEST(RecordedTakeRename, CleaningAndNoOps) {
    const struct {
        const char* typed;
        const char* folder;  // expected folder name afterwards
    } cases[] = {
        {" a/b ", "a-b"},
        {"\tx:y\n", "x-y"},
        {".hidden", "R Take 1"},
        {"   ", "R Take 1"},
        {"R Take 1", "R Take 1"},
        {" R Take 1 ", "R Take 1"},
        {"../../escape", "R Take 1"},
        {"a/../../b", "a-..-..-b"},
    };
    for (const auto& c : cases) {
        ostrel::testing::TempDir dir;
        auto folder = writeTake(dir.path(), "R Take 1", kCreated);
        auto take = RecordedTake::open(folder);
        ASSERT_FALSE(take->rename(c.typed)) << c.typed;
        EXPECT_EQ(take->folderName(), c.folder) << c.typed;
        EXPECT_EQ(take->meta.name, c.folder) << c.typed;
        EXPECT_EQ(take->folder().parent_path(), dir.path()) << c.typed;
        EXPECT_TRUE(fs::is_directory(dir.path() / c.folder)) << c.typed;
        // Exactly one entry means the old folder is gone or was kept, and no second one was made
        // beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << c.typed;
    }
}

// Only folder and take name get the " (2)"; the track files swap the old take name for the typed
// one, so "R Take 1 1.wav" becomes "Y 1.wav" inside "Y (2)". The suffix separates folders, and
// inside the new folder nothing collides.
TEST(RecordedTakeRename, TakenNameGetsASuffixTheFilesDoNot) {
    ostrel::testing::TempDir dir;
    auto folder = writeTake(dir.path(), "R Take 1", kCreated, {{1, -6, -20, {}, 10}, {2, -6, -20, {}, 20}});
    fs::create_directories(dir.path() / "Y");
    auto take = RecordedTake::open(folder);
    // A track whose file does not begin with the take name keeps it.
    take->meta.tracks[1].file = "other.wav";
    fs::rename(folder / "R Take 1 2.wav", folder / "other.wav");
    // Saved before the rename so that the sidecar and the files on disk agree about "other.wav"
    // when it starts.
    ASSERT_FALSE(take->save());

    ASSERT_FALSE(take->rename("Y"));
    EXPECT_EQ(take->folder(), dir.path() / "Y (2)");
    EXPECT_EQ(take->meta.name, "Y (2)");
    EXPECT_STREQ(take->cName(), "Y (2)");
    EXPECT_EQ(take->meta.tracks[0].file, "Y 1.wav");
    EXPECT_EQ(take->meta.tracks[1].file, "other.wav");
    EXPECT_TRUE(fs::exists(dir.path() / "Y (2)" / "Y 1.wav"));
    EXPECT_TRUE(fs::exists(dir.path() / "Y (2)" / "other.wav"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(*readTakeMeta((dir.path() / "Y (2)").string()), take->meta);
    EXPECT_EQ(RecordedTake::open(dir.path() / "Y (2)")->sizeBytes(), 30);
}

// The take still believes in its old path, so the move fails with the system's own error. Path,
// name and the cached C string must all keep their old values, or the row would show a name that
// no folder has.
TEST(RecordedTakeRename, AFailedFolderMoveChangesNothing) {
    ostrel::testing::TempDir dir;
    auto folder = writeTake(dir.path(), "R Take 1", kCreated);
    auto take = RecordedTake::open(folder);
    fs::rename(folder, dir.path() / "moved away");  // the folder went behind our back
    std::error_code error = take->rename("New");
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(take->folder(), folder);
    EXPECT_EQ(take->meta.name, "R Take 1");
    EXPECT_STREQ(take->cName(), "R Take 1");
}

// A name longer than the file system allows was taken for a name in use: the rename looked for a
// free suffix for ever, holding the folder lock.
TEST(RecordedTakeRename, NamesAreCutToWhatTheFileSystemHolds) {
    ostrel::testing::TempDir dir;
    const size_t nameMax = size_t(::pathconf(dir.path().c_str(), _PC_NAME_MAX));
    std::string accents;
    // Each "é" is two bytes, so this is 600 bytes in 300 characters, and a cut made by counting
    // bytes alone could split a character.
    for (int i = 0; i < 300; ++i) accents += "\xc3\xa9";
    for (const std::string& typed : {std::string(400, 'x'), accents}) {
        SCOPED_TRACE(typed.substr(0, 8));
        const fs::path folder = writeTake(dir.path(), "R Take 1", kCreated, {TrackFixture{}, TrackFixture{}});
        auto take = RecordedTake::open(folder);
        ASSERT_FALSE(take->rename(typed));
        const std::string name = take->folderName();
        EXPECT_EQ(take->meta.name, name);
        EXPECT_EQ(typed.compare(0, name.size(), name), 0);
        // The cut leaves room for the longest track ending. With a limit of 255, a name may have
        // at most 249 bytes, since " 1.wav" takes 6.
        EXPECT_LE(name.size() + std::string(" 1.wav").size(), nameMax);  // the track files fit too
        // It also must not cut much more than needed: with a limit of 255 the name keeps at least
        // 244 bytes.
        EXPECT_GT(name.size(), nameMax - 12);
        EXPECT_EQ(validUtf8(name), name);
        for (const auto& t : take->meta.tracks) EXPECT_TRUE(fs::exists(take->folder() / t.file)) << t.file;
        EXPECT_EQ(*readTakeMeta(take->folder().string()), take->meta);

        // The same name again: the suffix fits as well.
        const fs::path second = writeTake(dir.path(), "R Take 2", kCreated, {TrackFixture{}, TrackFixture{}});
        auto other = RecordedTake::open(second);
        ASSERT_FALSE(other->rename(typed));
        EXPECT_LE(other->folderName().size(), nameMax);
        EXPECT_EQ(other->folderName().substr(other->folderName().size() - 4), " (2)");
        fs::remove_all(take->folder());
        fs::remove_all(other->folder());
    }
}

// A name that is not UTF-8 moved the folder and the track files under its bytes but saved the
// sidecar with U+FFFD for them, so the take then listed no tracks. The name is repaired first:
// folder, files and sidecar agree, and every track is still there. Rows from fuzzing the take
// library.
TEST(RecordedTakeRename, NamesThatAreNotUtf8AreRepairedBeforeAnythingMoves) {
    const std::string fffd = "\xef\xbf\xbd";
    std::string wide;
    // Each of these bytes is repaired to the three bytes of U+FFFD, so 300 grow to 900. The name
    // must be cut after the repair; a length checked before it would be too small.
    for (int i = 0; i < 300; ++i) wide += '\xff';
    // Each byte that cannot belong to a valid character gets its own U+FFFD, so the overlong pair
    // gives two and the surrogate three. Two literals are split in the middle because "b" and "e"
    // are hex digits and the escape before them would take them in.
    const struct {
        std::string typed;
        std::string folder;  // expected; empty: a cut of the repaired name
    } cases[] = {
        {"\xff", fffd},
        {"Take \xc3", "Take " + fffd},
        {"a\x80" "b", "a" + fffd + "b"},
        {"\xc0\xaf", fffd + fffd},                 // an overlong "/"
        {"\xed\xa0\x80 x", fffd + fffd + fffd + " x"},  // a surrogate
        {"Gr\xc3\xb6\xc3" "e", "Gr\xc3\xb6" + fffd + "e"},
        {wide, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 12));
        ostrel::testing::TempDir dir;
        const fs::path folder = writeTake(dir.path(), "R Take 1", kCreated, {TrackFixture{}, TrackFixture{}});
        auto take = RecordedTake::open(folder);
        // Kept for the end of the test: a missing file adds nothing to the size, so a track lost
        // from the sidecar or left under another name would make the reread size smaller.
        const int64_t size = take->sizeBytes();
        ASSERT_FALSE(take->rename(c.typed));
        const std::string name = take->folderName();
        if (c.folder.empty()) {
            EXPECT_EQ(validUtf8(c.typed).compare(0, name.size(), name), 0);
        } else {
            EXPECT_EQ(name, c.folder);
        }
        EXPECT_EQ(validUtf8(name), name);
        EXPECT_EQ(take->meta.name, name);
        EXPECT_STREQ(take->cName(), name.c_str());
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

        // What the library reads from the disk afterwards: both tracks, with all their audio.
        auto reread = RecordedTake::open(dir.path() / name);
        ASSERT_NE(reread, nullptr);
        EXPECT_EQ(reread->meta, take->meta);
        ASSERT_EQ(reread->meta.tracks.size(), 2u);
        for (const auto& t : reread->meta.tracks) {
            // The files begin with the same repaired bytes as the folder. Had they kept the typed
            // bytes, the sidecar could not name them, as JSON text holds valid UTF-8.
            EXPECT_EQ(t.file.compare(0, name.size(), name), 0) << t.file;
            EXPECT_TRUE(fs::exists(reread->folder() / t.file)) << t.file;
        }
        EXPECT_EQ(reread->sizeBytes(), size);
    }
}

TEST(RecordedTakeRename, APathTheSystemCannotHoldIsAnError) {
    ostrel::testing::TempDir dir;
    // Adds 200-byte components, each within a file name's limit, until the path has at least 3900
    // bytes. A separator and a 250-byte name then make 4151 or more, over Linux's path limit of
    // 4096, although the name alone is allowed.
    fs::path parent = dir.path();
    while (parent.string().size() < 3900) parent /= std::string(200, 'd');
    fs::create_directories(parent);
    const fs::path folder = writeTake(parent, "R Take 1", kCreated);
    auto take = RecordedTake::open(folder);
    // This must come back as an error, not be treated as a name in use, which would send the
    // rename looking for a free suffix.
    EXPECT_EQ(take->rename(std::string(250, 'n')), std::errc::filename_too_long);
    EXPECT_EQ(take->folder(), folder);
    EXPECT_EQ(take->meta.name, "R Take 1");
    EXPECT_TRUE(fs::exists(folder / "R Take 1.wav"));
}

// Renames that fail half way: what was renamed goes back, and the take reads as before.
TEST(RecordedTakeRename, AFailedRenamePutsBackWhatItHadRenamed) {
    // In the first case track 1 can already be "New 1.wav" when track 2 finds its name taken, so
    // there is something to put back. In the second, a directory with a file in it sits at the
    // temporary sidecar name, so it can be neither opened for writing nor removed as a file, and
    // the failure comes at the save.
    const struct {
        const char* what;
        const char* blocker;  // made inside the take before the rename
        std::errc error;
    } cases[] = {
        {"the second track's new name is taken", "New 2.wav", std::errc::file_exists},
        {"the sidecar cannot be saved", ".take.json.tmp/x", std::errc::is_a_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ostrel::testing::TempDir dir;
        const fs::path folder = writeTake(dir.path(), "R Take 1", kCreated, {TrackFixture{}, TrackFixture{}});
        // For "New 2.wav" the parent is the take folder itself and nothing is made; for the other
        // case this makes the blocking directory.
        fs::create_directories((folder / c.blocker).parent_path());
        writeBytes(folder / c.blocker, "x");
        auto take = RecordedTake::open(folder);
        // A copy, since the rename works on the take's own `meta` and must restore it.
        const TakeMeta before = take->meta;
        EXPECT_EQ(take->rename("New"), c.error);
        EXPECT_EQ(take->folder(), folder);
        EXPECT_EQ(take->meta, before);
        EXPECT_STREQ(take->cName(), "R Take 1");
        EXPECT_FALSE(fs::exists(dir.path() / "New"));
        auto reread = RecordedTake::open(folder);
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->meta, before);
        for (const auto& t : before.tracks) EXPECT_TRUE(fs::exists(folder / t.file)) << t.file;
        // Both audio files still count under their old names: the two default fixtures come to
        // 2000 bytes.
        EXPECT_EQ(reread->sizeBytes(), 2000);
    }
}

}  // namespace
}  // namespace ostrel::recorder::test
