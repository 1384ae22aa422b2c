// The sidecar reader: required keys and types, unsafe names, and the application's rewrite form.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include <nlohmann/json.hpp>

#include "TakeFormat.h"
#include "TakeMeta.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace ostrel::recorder;
using json = nlohmann::json;
using ostrel::testing::TempDir;

namespace {

// The levels already have two decimals and the time fits in three, so the values survive the
// writer's rounding and can be compared exactly after reading. The recovered flag is set so that
// the rewrite test has a key to lose, and the quotes in the first label exercise escaping.
Sidecar sampleSidecar() {
    Sidecar s;
    s.name = "2025-03-07 21.04.55 Take 3";
    s.created = 1741381495.25;
    s.sampleRate = 44100;
    s.frames = 45000;
    s.source = "Corvalet";
    s.recovered = true;
    s.tracks = {{"2025-03-07 21.04.55 Take 3 - Vox.wav", "Vox \"1\"", 1, -6.02, -23.46, ".peaks-1"},
                {"2025-03-07 21.04.55 Take 3 - Gtr.wav", "Gtr", 2, -200.0, -200.0, ".peaks-2"}};
    return s;
}

// Goes through the writer's real text, so edits start from what the recorder produces. Parsing
// throws if that text is not valid JSON.
json sampleJson() { return json::parse(sidecarText(sampleSidecar())); }

}  // namespace

// Checks writer and reader against each other: a key renamed or retyped on one side only makes
// this fail.
TEST(TakeMetaReader, ReadsTheWritersSidecar) {
    auto m = decodeTakeMeta(sidecarText(sampleSidecar()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, 1);
    EXPECT_EQ(m->name, "2025-03-07 21.04.55 Take 3");
    EXPECT_DOUBLE_EQ(m->created, 1741381495.25);
    EXPECT_DOUBLE_EQ(m->sampleRate, 44100);
    EXPECT_EQ(m->frames, 45000);
    EXPECT_EQ(m->format, "wav");
    EXPECT_EQ(m->bitDepth, 24);
    EXPECT_EQ(m->source, "Corvalet");
    EXPECT_FALSE(m->starred);
    EXPECT_EQ(m->peaksPerSecond, 100);
    ASSERT_EQ(m->tracks.size(), 2u);
    EXPECT_EQ(m->tracks[0], (TakeTrackMeta{"2025-03-07 21.04.55 Take 3 - Vox.wav", "Vox \"1\"", 1, -6.02, -23.46, ".peaks-1"}));
    EXPECT_EQ(m->tracks[1].channels, 2);
    EXPECT_EQ(m->tracks[1].lufs, -200.0);
}

// Of the keys removed here, only bitDepth may be absent. Unknown keys are ignored, and an empty
// track list is fine as long as the key exists. Integers may arrive as floats without a fraction,
// so 2.0 channels pass while 1.5 frames do not. A value beyond int64 is refused, not wrapped. One
// bad track makes the whole sidecar unreadable.
TEST(TakeMetaReader, RequiredKeysAndTypes) {
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        bool readable;
    } cases[] = {
        {"unchanged", [](json&) {}, true},
        {"no bitDepth", [](json& j) { j.erase("bitDepth"); }, true},
        {"unknown key", [](json& j) { j["color"] = "red"; }, true},
        {"integral float channels", [](json& j) { j["tracks"][0]["channels"] = 2.0; }, true},
        {"integer created", [](json& j) { j["created"] = 1741381495; }, true},
        {"no tracks", [](json& j) { j["tracks"] = json::array(); }, true},
        {"no version", [](json& j) { j.erase("version"); }, false},
        {"no name", [](json& j) { j.erase("name"); }, false},
        {"no created", [](json& j) { j.erase("created"); }, false},
        {"no sampleRate", [](json& j) { j.erase("sampleRate"); }, false},
        {"no frames", [](json& j) { j.erase("frames"); }, false},
        {"no format", [](json& j) { j.erase("format"); }, false},
        {"no source", [](json& j) { j.erase("source"); }, false},
        {"no starred", [](json& j) { j.erase("starred"); }, false},
        {"no peaksPerSecond", [](json& j) { j.erase("peaksPerSecond"); }, false},
        {"no tracks key", [](json& j) { j.erase("tracks"); }, false},
        {"track without file", [](json& j) { j["tracks"][1].erase("file"); }, false},
        {"track without label", [](json& j) { j["tracks"][0].erase("label"); }, false},
        {"track without channels", [](json& j) { j["tracks"][0].erase("channels"); }, false},
        {"track without peakDb", [](json& j) { j["tracks"][0].erase("peakDb"); }, false},
        {"track without lufs", [](json& j) { j["tracks"][0].erase("lufs"); }, false},
        {"track without peaks", [](json& j) { j["tracks"][0].erase("peaks"); }, false},
        {"version as text", [](json& j) { j["version"] = "1"; }, false},
        {"starred as number", [](json& j) { j["starred"] = 0; }, false},
        {"frames with a fraction", [](json& j) { j["frames"] = 1.5; }, false},
        {"frames beyond int64", [](json& j) { j["frames"] = 18446744073709551615ull; }, false},
        {"bitDepth as text", [](json& j) { j["bitDepth"] = "24"; }, false},
        {"tracks as object", [](json& j) { j["tracks"] = json::object(); }, false},
        {"track as text", [](json& j) { j["tracks"][0] = "x"; }, false},
        {"peakDb as text", [](json& j) { j["tracks"][0]["peakDb"] = "-6"; }, false},
        {"channels as text", [](json& j) { j["tracks"][0]["channels"] = "2"; }, false},
        {"not an object", [](json& j) { j = json::array(); }, false},
    };
    for (const auto& c : cases) {
        // Each case edits its own fresh copy, so one edit cannot hide or cause the result of the
        // next.
        json j = sampleJson();
        c.edit(j);
        EXPECT_EQ(decodeTakeMeta(j.dump()).has_value(), c.readable) << c.what;
    }
    // Truncated or empty text gives an empty result instead of an exception reaching the caller.
    EXPECT_FALSE(decodeTakeMeta(R"({"version": 1,)"));
    EXPECT_FALSE(decodeTakeMeta(""));
    auto noDepth = sampleJson();
    noDepth.erase("bitDepth");
    // An absent bit depth stays absent: the reader does not fill in 24.
    EXPECT_FALSE(decodeTakeMeta(noDepth.dump())->bitDepth.has_value());
}

// These three values name entries on disk, so each must be a single path component. Slashes, ".",
// "..", an empty string and an embedded NUL are refused. Dots inside a name, three dots and a
// backslash are ordinary characters here.
TEST(TakeMetaReader, RejectsNamesThatAreNotPlainFileNames) {
    // The explicit length keeps the NUL and what follows it. Without it the string would end at
    // "a", which is a valid name.
    const std::string bad[] = {"a/b", "/etc/passwd", "..", ".", "", "../x", std::string("a\0b", 3)};
    const std::string good[] = {"a..b", ".peaks-1", "x.wav", "...", "a\\b"};
    for (const char* key : {"name", "file", "peaks"}) {
        // The name sits at the top level, while the other two keys belong to a track. Editing the
        // second track shows that the check goes past the first.
        auto set = [&](json& j, const std::string& v) {
            if (std::string(key) == "name")
                j["name"] = v;
            else
                j["tracks"][1][key] = v;
        };
        for (const auto& v : bad) {
            json j = sampleJson();
            set(j, v);
            // Dumping the value as JSON makes an embedded NUL visible in the failure message.
            EXPECT_FALSE(decodeTakeMeta(j.dump())) << key << " = " << json(v).dump();
        }
        for (const auto& v : good) {
            json j = sampleJson();
            set(j, v);
            EXPECT_TRUE(decodeTakeMeta(j.dump())) << key << " = " << v;
        }
    }
    // A label is only shown, never joined to a path.
    json j = sampleJson();
    j["tracks"][0]["label"] = "../..";
    EXPECT_TRUE(decodeTakeMeta(j.dump()));
}

// Follows the path of a take through the application: the recorder's text is written, read into a
// TakeMeta, changed and saved over the same file.
TEST(TakeMetaWriter, RewriteSortsKeysAndDropsRecovered) {
    TempDir dir;
    ASSERT_EQ(writeSidecarFile(dir.path(), sidecarText(sampleSidecar())), 0);
    auto m = readTakeMeta(dir.path());
    ASSERT_TRUE(m);
    m->starred = true;
    ASSERT_EQ(saveTakeMeta(dir.path(), *m), 0);
    EXPECT_FALSE(fs::exists(dir / ".take.json.tmp"));

    std::ifstream in(dir / ".take.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The recovered key was in the first text, so its absence shows that the rewrite builds the
    // file from TakeMeta and does not patch the old text.
    EXPECT_EQ(text.find("recovered"), std::string::npos);
    const char* order[] = {"\"bitDepth\"", "\"created\"", "\"format\"", "\"frames\"", "\"name\"",
                           "\"peaksPerSecond\"", "\"sampleRate\"", "\"source\"", "\"starred\"",
                           "\"tracks\"", "\"version\""};
    // Zero works as the start because the text opens with a brace, so even the first key lies
    // beyond it. The quotes in the search strings keep a key from matching inside a longer one.
    size_t last = 0;
    for (const char* key : order) {
        size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_NE(text.find("\n  "), std::string::npos);  // pretty-printed

    auto again = readTakeMeta(dir.path());
    ASSERT_TRUE(again);
    // Whole-value equality after a second read shows that the rewrite lost nothing TakeMeta holds,
    // the new star included.
    EXPECT_EQ(*again, *m);

    // Absent optional values leave their key out altogether, with no null written in its place.
    m->bitDepth.reset();
    EXPECT_EQ(encodeTakeMeta(*m).find("bitDepth"), std::string::npos);
    EXPECT_EQ(encodeTakeMeta(*m).find("note"), std::string::npos);

    // The recorder's note survives a rewrite; one of another type is no reason to refuse the take.
    m->note = "JACK reported an xrun while this take recorded: it may have a gap.";
    ASSERT_EQ(saveTakeMeta(dir.path(), *m), 0);
    EXPECT_EQ(readTakeMeta(dir.path())->note, m->note);
    std::string odd = encodeTakeMeta(*m);
    // Swaps the quoted note, quotes included, for a bare number. The text remains valid JSON, and
    // only the type of the note is wrong.
    odd.replace(
        odd.find("\"JACK reported"),
        std::string("\"JACK reported an xrun while this take recorded: it may have a gap.\"")
            .size(),
        "42");
    ASSERT_TRUE(decodeTakeMeta(odd));
    // A note of the wrong type is dropped and the take still loads, unlike bitDepth, which is also
    // optional but makes the sidecar unreadable when it is text.
    EXPECT_EQ(decodeTakeMeta(odd)->note, std::nullopt);
    EXPECT_FALSE(readTakeMeta((dir / "missing").string()));
}
