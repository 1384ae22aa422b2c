// Take folder naming, peak math, the sidecar's fixed text and the folder file operations.
// Runs with TZ=UTC so take names are fixed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "SampleRange.h"
#include "TakeFormat.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace ostrel::recorder;
using ostrel::testing::TempDir;

namespace {

// The temporary stream closes at the end of the statement, so the content is on disk before the
// caller goes on. An existing file is truncated.
void touch(const fs::path& p, const std::string& content = "x") { std::ofstream(p) << content; }

// Binary mode keeps line ends as they are, so comparisons are exact. A file that cannot be opened
// reads as an empty string, which then fails the caller's comparison.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The fraction of a second is dropped, not rounded: 1741381495.999 still names 21.04.55, where
// rounding would give 21.04.56. The take number is written without padding.
TEST(TakeName, DateOfWholeSecondThenNumber) {
    EXPECT_EQ(takeName(1741381495.999, 3), "2025-03-07 21.04.55 Take 3");
    EXPECT_EQ(takeName(0.0, 12), "1970-01-01 00.00.00 Take 12");
}

// The number follows the marker " Take ", whose leading space counts, so "xTake 4" has no marker
// and gives -1. A marker without digits gives 0, digits end at the first other character ("12.txt"
// is 12), and a number too large for int32_t stops at INT32_MAX.
TEST(TakeName, NumberCarriedByEntryNames) {
    struct Case {
        const char* name;
        int32_t number;
    } cases[] = {
        {"2025-01-01 10.00.00 Take 7", 7},
        {"notes Take 12.txt", 12},
        {"x Take 5 (2)", 5},
        {"x Take ", 0},
        {"x Take abc", 0},
        {"a Take 3 Take 9", 3},  // the first occurrence counts
        {"Rehearsal 4", -1},
        {"xTake 4", -1},
        {"x Take 99999999999", INT32_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(takeNumberInName(c.name), c.number) << c.name;
}

// The next number is one above the larger of two values: the highest number found in the directory
// and the last one the engine used. An empty or missing directory counts as 0, so numbering starts
// at 1.
TEST(TakeName, NextNumberFollowsDirectoryAndEngine) {
    TempDir dir;
    EXPECT_EQ(largestTakeNumber(dir.path()), 0);
    EXPECT_EQ(nextTakeNumber(largestTakeNumber(dir.path()), 0), 1);

    // Folders and plain files both count: the text file's 12 beats the folder's 7, and other.txt,
    // which has no number, changes nothing.
    fs::create_directory(dir / "2025-01-01 10.00.00 Take 7");
    touch(dir / "notes Take 12.txt");
    touch(dir / "other.txt");
    EXPECT_EQ(largestTakeNumber(dir.path()), 12);
    EXPECT_EQ(nextTakeNumber(12, 0), 13);
    EXPECT_EQ(nextTakeNumber(12, 20), 21);  // the engine's own last number wins when larger
    // At the top of the range the number stays put, because adding one would overflow a signed
    // integer.
    EXPECT_EQ(nextTakeNumber(INT32_MAX, 0), INT32_MAX);
    EXPECT_EQ(largestTakeNumber((dir / "missing").string()), 0);
}

// Slashes, backslashes and colons become dashes, and leading dots and spaces are stripped.
// "../../etc" loses only its first two dots, since the later pair sits behind a dash. Trailing
// characters stay, as in "x. ", and a label with nothing left becomes "Track".
TEST(TakeName, SafeLabels) {
    struct Case {
        const char* label;
        const char* safe;
    } cases[] = {
        {"a/b:c", "a-b-c"}, {"a\\b", "a-b"},  {". . ..", "Track"}, {"", "Track"},
        {"..hidden", "hidden"}, {" .x. ", "x. "}, {"../../etc", "-..-etc"}, {"Mic 1", "Mic 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeName(c.label), c.safe) << c.label;
}

// The flag selects between the bare take name and the take name followed by the label. With
// labels, every file of a take needs its own name, or one track would overwrite another.
TEST(TakeName, TrackFileNames) {
    const std::string take = "2025-03-07 21.04.55 Take 3";
    EXPECT_EQ(trackFileNames(take, {"Vox"}, true, ".wav"), std::vector<std::string>{take + ".wav"});
    // One track per take with "Each Track Alone" on two tracks still carries its label.
    EXPECT_EQ(trackFileNames(take, {"Vox"}, false, ".aif"),
              std::vector<std::string>{take + " - Vox.aif"});
    EXPECT_EQ(trackFileNames(take, {"Mic", "Mic"}, false, ".wav"),
              (std::vector<std::string>{take + " - Mic.wav", take + " - Mic 2.wav"}));
    // The number given to a repeat must itself be free: the third label would become "Mic 2", but
    // the second track already holds that name, so it moves on to "Mic 3".
    EXPECT_EQ(trackFileNames(take, {"Mic", "Mic 2", "Mic"}, false, ".wav"),
              (std::vector<std::string>{take + " - Mic.wav", take + " - Mic 2.wav", take + " - Mic 3.wav"}));
    // Labels pass through the same cleaning as safeName, so a slash in a label cannot turn into a
    // subfolder.
    EXPECT_EQ(trackFileNames(take, {"a/b:c", "..."}, false, ".wav"),
              (std::vector<std::string>{take + " - a-b-c.wav", take + " - Track.wav"}));
}

TEST(PeakMath, ByteRounding) {
    struct Case {
        float v;
        int8_t byte;
    } cases[] = {
        {1.0f, 127}, {-1.0f, -127}, {-1.5f, -127}, {2.0f, 127}, {0.5f, 64},
        {-0.5f, -64}, {0.0f, 0},    {0.25f, 32}, {NAN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(peakByte(c.v), c.byte) << c.v;
}

TEST(PeakMath, BucketsAndLastPartialBucket) {
    // A bucket spans a hundredth of a second. At 50 Hz that division gives 0, which is raised to 1
    // because a bucket must hold at least one frame.
    EXPECT_EQ(peakBucketFrames(44100), 441);
    EXPECT_EQ(peakBucketFrames(48000), 480);
    EXPECT_EQ(peakBucketFrames(50), 1);

    // 45,000 frames at 44.1 kHz: 102 full buckets and one of 18 frames.
    PeakBuilder writer(44100), recovery(44100);
    for (int f = 0; f < 45000; ++f) {
        // The last 18 frames start at 44982, which is 102 times 441. One of them is -0.75 and the
        // rest are 0.25, so the partial bucket has a distinct minimum and maximum.
        float v = f >= 45000 - 18 ? (f == 45000 - 5 ? -0.75f : 0.25f) : 0.0f;
        writer.add(v, v);
        recovery.add(v, v);
    }
    // Only the writer closes its partial bucket. Each bucket is two bytes, minimum then maximum,
    // so the writer has 103 * 2 = 206 bytes and recovery, which leaves the 18 frames out, has 204.
    writer.finishPartialBucket();
    ASSERT_EQ(writer.bytes().size(), 206u);
    EXPECT_EQ(recovery.bytes().size(), 204u);
    EXPECT_EQ(writer.bytes()[204], peakByte(-0.75f));
    EXPECT_EQ(writer.bytes()[205], peakByte(0.25f));
    // Byte 203 is the maximum of the last full bucket. Its 0 shows that none of the 0.25 frames
    // leaked across the boundary.
    EXPECT_EQ(writer.bytes()[203], 0);
}

TEST(PeakMath, MinimumAndMaximumOfStereoFrames) {
    PeakBuilder b(100);  // one frame per bucket
    // The caller folds the channels into one low and one high value per frame. With a bucket of
    // one frame, the bytes appear at once and no finishPartialBucket call is needed.
    b.add(std::min(0.5f, -0.25f), std::max(0.5f, -0.25f));
    ASSERT_EQ(b.bytes().size(), 2u);
    EXPECT_EQ(b.bytes()[0], peakByte(-0.25f));
    EXPECT_EQ(b.bytes()[1], peakByte(0.5f));
}

TEST(PeakMath, RunsGiveTheSameBucketsAsFrames) {
    // The writer feeds whole runs; recovery frame by frame. Both must give the same bytes.
    PeakBuilder frames(48000), runs(48000);
    std::vector<float> x(5000);
    // Every seventh sample is scaled to 1.2, so some pass full scale. Both paths must clamp them
    // to the same byte.
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(0.013 * double(i)) * (i % 7 == 0 ? 1.2 : 0.6));
    for (float v : x) frames.add(v, v);
    for (size_t at = 0; at < x.size();) {
        // room() caps the run so that it never crosses a bucket boundary, since addRun has just
        // one range for the whole run. With 480-frame buckets the runs go 333, 147, 333, 147 and
        // so on, and the final 200 frames leave a partial bucket for both builders.
        const int run = std::min<int>(runs.room(), int(std::min<size_t>(333, x.size() - at)));
        const SampleRange r = sampleRange(x.data() + at, run);
        runs.addRun(r.lo, r.hi, run);
        at += size_t(run);
    }
    frames.finishPartialBucket();
    runs.finishPartialBucket();
    EXPECT_EQ(frames.bytes(), runs.bytes());
}

// NaN counts as 0 and infinities as full scale. NaN is replaced, not skipped: five NaNs give the
// range 0 to 0, where skipping would leave the empty range. That empty range is +infinity to
// -infinity, so merging it with another by minimum and maximum changes nothing.
TEST(PeakMath, SampleRangeTreatsBadSamplesAsTheStatisticsDo) {
    struct Case {
        std::vector<float> x;
        float lo, hi;
        double sumSquares;
    } cases[] = {
        {{}, INFINITY, -INFINITY, 0.0},
        {{0.5f}, 0.5f, 0.5f, 0.25},
        {{0.5f, -0.25f, 0.75f, 0.0f, -1.0f, 0.125f, 0.0f}, -1.0f, 0.75f, 0.25 + 0.0625 + 0.5625 + 1 + 0.015625},
        {{0.5f, NAN, 0.25f, 0.0f, 0.0f}, 0.0f, 0.5f, 0.3125},  // NaN is silence
        {{0.1f, 0.2f, 0.3f, 0.4f, INFINITY}, 0.1f, 1.0f, 0.01 + 0.04 + 0.09 + 0.16 + 1.0},
        {{-INFINITY, 0.5f}, -1.0f, 0.5f, 1.25},
        {{NAN, NAN, NAN, NAN, NAN}, 0.0f, 0.0f, 0.0},
    };
    for (const auto& c : cases) {
        const SampleRange r = sampleRange(c.x.data(), int(c.x.size()));
        EXPECT_EQ(r.lo, c.lo) << c.x.size();
        EXPECT_EQ(r.hi, c.hi) << c.x.size();
        // Values such as 0.1f are not exact, so the sum of squares gets a tolerance while the
        // bounds must match exactly.
        EXPECT_NEAR(r.sumSquares, c.sumSquares, 1e-6) << c.x.size();
    }
}

// Decibels are 20 * log10 of the peak, so 0.5 gives about -6.02. The formula would give -180 for
// 1e-9, yet the result is -200, the same as for zero: very small peaks are reported as silence.
TEST(PeakMath, Decibels) {
    EXPECT_DOUBLE_EQ(peakDecibels(1.0), 0.0);
    EXPECT_NEAR(peakDecibels(0.5), -6.0206, 1e-4);
    EXPECT_EQ(peakDecibels(1e-9), -200.0);
    EXPECT_EQ(peakDecibels(0.0), -200.0);
    EXPECT_EQ(statSample(NAN), 0.0f);
    EXPECT_EQ(statSample(-INFINITY), -1.0f);
    EXPECT_EQ(statSample(INFINITY), 1.0f);
}

TEST(Sidecar, JsonEscape) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"q\"b\\t\tr\r", "q\\\"b\\\\t\\tr\\u000d"},
        {"line\nfeed", "line\\nfeed"},
        {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\x7f"},
        {"Grüße ♪", "Grüße ♪"},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonEscape(c.in), c.out) << c.in;
}

// Valid sequences pass unchanged. A truncated but well-begun sequence such as E2 82 becomes one
// replacement, while bytes that cannot belong to any valid sequence are replaced one by one, so F4
// 90 80 80 yields four.
TEST(Sidecar, TextsBecomeValidUtf8) {
    const std::string r = "\xef\xbf\xbd";  // U+FFFD
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"a\xff" "b", "a" + r + "b"},
        {"cut \xc3", "cut " + r},
        {"\xe2\x82 x", r + " x"},                  // one replacement for the broken sequence
        {"\xc0\xaf", r + r},                       // overlong
        {"\xed\xa0\x80", r + r + r},                // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},         // above U+10FFFF
        {"\x80\xbf", r + r},                       // continuation bytes alone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
        // The parser refuses invalid UTF-8, which makes it an independent check. The false
        // argument makes it return a discarded value instead of throwing.
        EXPECT_FALSE(nlohmann::json::parse("\"" + validUtf8(c.in) + "\"", nullptr, false).is_discarded()) << c.in;
    }
    // The limit is in bytes, and a character that would be split is dropped whole: two bytes of
    // "aé" leave "a", and three keep both characters.
    EXPECT_EQ(cutUtf8("a\xc3\xa9", 2), "a");
    EXPECT_EQ(cutUtf8("a\xc3\xa9", 3), "a\xc3\xa9");
    EXPECT_EQ(cutUtf8("\xe2\x82\xac", 2), "");
    EXPECT_EQ(cutUtf8("abc", 10), "abc");
}

// The text is compared byte for byte, so key order, indentation and decimals are all fixed. Times
// have three decimals and levels two: -6.0206 is written as -6.02 and -23.456 as -23.46.
TEST(Sidecar, GoldenText) {
    Sidecar s;
    s.name = "2025-03-07 21.04.55 Take 3";
    s.created = 1741381495.25;
    s.sampleRate = 48000;
    s.frames = 96000;
    s.source = "Corvalet";
    s.tracks = {
        {"2025-03-07 21.04.55 Take 3 - Vox.wav", "Vox \"1\"\\\t\r", 1, -6.0206, -23.456, ".peaks-1"},
        {"2025-03-07 21.04.55 Take 3 - Silent.wav", "Silent", 2, -200.0, -200.0, ".peaks-2"},
    };
    const std::string expected =
        "{\n"
        "  \"version\": 1,\n"
        "  \"name\": \"2025-03-07 21.04.55 Take 3\",\n"
        "  \"created\": 1741381495.250,\n"
        "  \"sampleRate\": 48000,\n"
        "  \"frames\": 96000,\n"
        "  \"format\": \"wav\",\n"
        "  \"bitDepth\": 24,\n"
        "  \"source\": \"Corvalet\",\n"
        "  \"starred\": false,\n"
        "  \"peaksPerSecond\": 100,\n"
        "  \"tracks\": [\n"
        "    {\"file\": \"2025-03-07 21.04.55 Take 3 - Vox.wav\", \"label\": \"Vox \\\"1\\\"\\\\\\t\\u000d\", "
        "\"channels\": 1, \"peakDb\": -6.02, \"lufs\": -23.46, \"peaks\": \".peaks-1\"},\n"
        "    {\"file\": \"2025-03-07 21.04.55 Take 3 - Silent.wav\", \"label\": \"Silent\", "
        "\"channels\": 2, \"peakDb\": -200.00, \"lufs\": -200.00, \"peaks\": \".peaks-2\"}\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(sidecarText(s), expected);

    // The recovered key appears only when set, just before the tracks. Cutting the list to one
    // track also checks that the last entry has no comma after it.
    s.recovered = true;
    s.aiff = true;
    s.tracks.resize(1);
    s.tracks[0].label = "In 1";
    const std::string recovered =
        "{\n"
        "  \"version\": 1,\n"
        "  \"name\": \"2025-03-07 21.04.55 Take 3\",\n"
        "  \"created\": 1741381495.250,\n"
        "  \"sampleRate\": 48000,\n"
        "  \"frames\": 96000,\n"
        "  \"format\": \"aiff\",\n"
        "  \"bitDepth\": 24,\n"
        "  \"source\": \"Corvalet\",\n"
        "  \"starred\": false,\n"
        "  \"peaksPerSecond\": 100,\n"
        "  \"recovered\": true,\n"
        "  \"tracks\": [\n"
        "    {\"file\": \"2025-03-07 21.04.55 Take 3 - Vox.wav\", \"label\": \"In 1\", "
        "\"channels\": 1, \"peakDb\": -6.02, \"lufs\": -23.46, \"peaks\": \".peaks-1\"}\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(sidecarText(s), recovered);

    // A note, when there is one, before the tracks.
    s.recovered = false;
    // The note key is written only for a non-empty note, and gapNote(0) returns an empty string,
    // so a take without xruns gets no such key.
    s.note = gapNote(1);
    const std::string noted = sidecarText(s);
    EXPECT_NE(
        noted.find(
            "  \"peaksPerSecond\": 100,\n"
            "  \"note\": \"JACK reported an xrun while this take recorded: it may have a gap.\",\n"
            "  \"tracks\": [\n"),
        std::string::npos)
        << noted;
    EXPECT_EQ(gapNote(0), "");
}

// JSON has no form for infinity or NaN, and either word would make the sidecar unreadable. Both
// are written as -200.00, even positive infinity. The name and label here avoid "inf" and "nan",
// because the search covers the whole text.
TEST(Sidecar, NonFiniteNumbersNeverReachTheText) {
    Sidecar s;
    s.name = "n Take 1";
    s.tracks = {{"f.wav", "l", 1, INFINITY, NAN, ".peaks-1"}};
    const std::string text = sidecarText(s);
    EXPECT_EQ(text.find("inf"), std::string::npos);
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_NE(text.find("\"peakDb\": -200.00, \"lufs\": -200.00"), std::string::npos);
}

// The result is 0 or an errno value. After success the temporary file must be gone, and a missing
// folder is an error, not something to create.
TEST(SidecarFile, WrittenThroughTemporaryAndRename) {
    TempDir dir;
    ASSERT_EQ(writeSidecarFile(dir.path(), "{}\n"), 0);
    EXPECT_EQ(readText(dir / ".take.json"), "{}\n");
    EXPECT_FALSE(fs::exists(dir / ".take.json.tmp"));

    EXPECT_EQ(writeSidecarFile((dir / "missing").string(), "{}\n"), ENOENT);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(Folders, TakeFolderTakesTheNextFreeName) {
    TempDir dir;
    // Starting at -1 proves that success writes 0 to the error and does not merely leave it alone.
    int error = -1;
    EXPECT_EQ(makeTakeFolder(dir.path(), "T Take 1", &error), (dir / "T Take 1").string());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(makeTakeFolder(dir.path(), "T Take 1", &error), (dir / "T Take 1 (2)").string());
    touch(dir / "T Take 1 (3)");  // a file is as much in the way as a folder
    EXPECT_EQ(makeTakeFolder(dir.path(), "T Take 1", &error), (dir / "T Take 1 (4)").string());
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(fs::is_directory(dir / "T Take 1 (4)"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "T Take 1").c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The folder is requested with 0755 and the process mask takes bits away: a mask of 077 would
    // leave 0700.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);

    makeTakeFolder((dir / "missing").string(), "T Take 1", &error);
    EXPECT_EQ(error, ENOENT);
}

// Emptying a take removes its direct entries and then the folder. A link goes as a link, so the
// folder it points to keeps its contents.
TEST(Folders, RemoveTreeNeverFollowsLinks) {
    TempDir dir;
    fs::create_directory(dir / "keep");
    touch(dir / "keep/precious");
    fs::create_directory(dir / "take");
    touch(dir / "take/a.wav");
    touch(dir / "take/.peaks-1");
    fs::create_directory_symlink(dir / "keep", dir / "take/link");
    removeTree((dir / "take").string());
    EXPECT_FALSE(fs::exists(dir / "take"));
    EXPECT_TRUE(fs::exists(dir / "keep/precious"));

    // An entry that cannot go (a folder with contents) keeps the folder.
    fs::create_directories(dir / "take2/sub");
    touch(dir / "take2/sub/x");
    touch(dir / "take2/a.wav");
    // Removal does not descend: sub still holds x, so it stays and keeps take2 in place. The
    // failure does not stop the other entries from going, so a.wav is removed.
    removeTree((dir / "take2").string());
    EXPECT_FALSE(fs::exists(dir / "take2/a.wav"));
    EXPECT_TRUE(fs::exists(dir / "take2/sub/x"));

    // A link to a folder is not a folder to empty.
    fs::create_directory_symlink(dir / "keep", dir / "linked");
    removeTree((dir / "linked").string());
    EXPECT_TRUE(fs::exists(dir / "keep/precious"));
}
