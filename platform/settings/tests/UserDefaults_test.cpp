/*
 * Checks UserDefaults against real INI files in temporary folders. The round-trip tests write
 * through one store inside a block, let it close, then open a second store on the same path and
 * compare what it reads. Another test runs texts through the boolean rule, and the last one
 * redirects the configuration folder to find where standard() puts its file.
 */
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TempDir.h"

namespace ostrel::platform {
namespace {

// Returns the raw file text, so a test can check the written form without going through QSettings.
// A file that can't be opened gives an empty string, which makes the find() checks fail.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(UserDefaults, ValuesSurviveInTheFileUnderTheirDottedKeys) {
    testing::TempDir dir;
    const auto file = dir / "store.ini";
    {
        UserDefaults d(file);
        EXPECT_FALSE(d.boolForKey("KelvaneAccount.signedUp"));
        EXPECT_EQ(d.stringForKey("KelvaneAccount.deviceId"), std::nullopt);
        d.setBool("KelvaneAccount.signedUp", true);
        d.setString("KelvaneAccount.deviceId", "0f8fad5b-d9cb-469f-a165-70867728950e");
        // Quotes, semicolon, equals sign and brackets have meaning in INI syntax, and "ë" is not
        // ASCII, so this text comes back intact only if it is escaped on writing and decoded on
        // reading.
        d.setString("text", "Zoë, \"quoted\"; = [x]");
        d.setBool("off", false);
        // Written through: another reader sees it while this one is still open.
        UserDefaults other(file);
        EXPECT_TRUE(other.boolForKey("KelvaneAccount.signedUp"));
    }
    // Pins the stored form itself: the dot stays in the key and the boolean is written as the word
    // true.
    EXPECT_NE(contents(file).find("KelvaneAccount.signedUp=true"), std::string::npos) << contents(file);
    UserDefaults d(file);
    EXPECT_TRUE(d.boolForKey("KelvaneAccount.signedUp"));
    EXPECT_FALSE(d.boolForKey("off"));
    EXPECT_EQ(d.stringForKey("KelvaneAccount.deviceId"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(d.stringForKey("text"), "Zoë, \"quoted\"; = [x]");
    d.removeObject("KelvaneAccount.signedUp");
    EXPECT_FALSE(d.boolForKey("KelvaneAccount.signedUp"));
    // A fresh store must find nothing, which shows that the removal went beyond the object that
    // made it.
    EXPECT_EQ(UserDefaults(file).stringForKey("KelvaneAccount.signedUp"), std::nullopt);
}

TEST(UserDefaults, OnlyTrueTextsAndNonZeroNumbersAreTrue) {
    testing::TempDir dir;
    UserDefaults d(dir / "store.ini");
    // The cases cover both routes to true, the accepted words in any letter case and non-zero
    // numbers. "no", "maybe" and the empty text fall through both and end as false.
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {"TRUE", true}, {"yes", true}, {"1", true}, {"2.5", true},
        {"false", false}, {"0", false}, {"no", false}, {"", false}, {"maybe", false},
    };
    for (const auto& [text, expected] : cases) {
        d.setString("k", text);
        EXPECT_EQ(d.boolForKey("k"), expected) << '"' << text << '"';
    }
}

// Numbers, lists of texts and bytes come back from a new reader of the file as they were stored.
TEST(UserDefaults, NumbersListsAndBytesSurviveTheFile) {
    testing::TempDir dir;
    const auto file = dir / "store.ini";
    const std::string bytes("[{\"first\":0,\"count\":2}]\0\xff", 24);
    {
        UserDefaults d(file);
        EXPECT_FALSE(d.hasObject("param.threshold"));
        EXPECT_EQ(d.floatForKey("param.threshold"), 0.0f);
        EXPECT_TRUE(d.stringArrayForKey("inputDevices").empty());
        EXPECT_EQ(d.dataForKey("tracks"), std::nullopt);
        d.setFloat("param.threshold", -42.5f);
        // 0.1f has no exact binary form, but widening it to double loses nothing, so narrowing the
        // value read back must give the very same float and an exact comparison is right.
        d.setFloat("param.minTake", 0.1f);
        // Three list shapes matter: a single entry, which INI can't tell from a plain text, an
        // entry containing the comma that separates entries, and no entries at all.
        d.setStringArray("one", {"system"});
        d.setStringArray("several", {"b, with a comma", "a", "Zoë"});
        d.setStringArray("none", {});
        d.setData("tracks", bytes);
    }
    UserDefaults d(file);
    EXPECT_TRUE(d.hasObject("param.threshold"));
    EXPECT_EQ(d.floatForKey("param.threshold"), -42.5f);
    EXPECT_EQ(d.floatForKey("param.minTake"), 0.1f);
    EXPECT_EQ(d.stringArrayForKey("one"), std::vector<std::string>{"system"});
    EXPECT_EQ(d.stringArrayForKey("several"), (std::vector<std::string>{"b, with a comma", "a", "Zoë"}));
    EXPECT_TRUE(d.stringArrayForKey("none").empty());
    EXPECT_EQ(d.dataForKey("tracks"), bytes);
    // A text is no number and no bytes.
    d.setString("text", "loud");
    EXPECT_EQ(d.floatForKey("text"), 0.0f);
    EXPECT_EQ(d.dataForKey("text"), std::nullopt);
}

TEST(UserDefaults, TheProgramsStoreLivesUnderTheConfigFolder) {
    testing::TempDir dir;
    // Must come before the first standard() call in the process, because that call fixes the
    // store's location for good. The path expected below also relies on both QCoreApplication
    // names being empty, so that each falls back to "Ostrel".
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    UserDefaults::standard().setString("probe", "here");
    EXPECT_EQ(UserDefaults::standard().settings().fileName().toStdString(), (dir / "Ostrel" / "Ostrel.ini").string());
    EXPECT_NE(contents(dir / "Ostrel" / "Ostrel.ini").find("probe=here"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::platform
