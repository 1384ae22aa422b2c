// The message record's stored form, the trimming of texts, and what a report says about the
// application, the system and the machine.
#include "OstrelSupportMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "OstrelSupportSystem.h"
#include "TempDir.h"
#include "UserDefaults.h"

namespace ostrel::support {
namespace {

using State = OstrelSupportMessage::State;

// Only the ends are trimmed: the blank inside "x y" stays, and a text of nothing but blanks
// becomes empty. U+200B is a format character in Unicode, not a space, so it survives even at the
// end. In the last row the invalid byte becomes U+FFFD, which then stops the trimming after the
// blank is gone.
TEST(OstrelSupportMessage, TrimsUnicodeWhiteSpaceAndNewlines) {
    struct Row {
        std::string in, out;
    };
    const Row rows[] = {
        {" a@b.c\n", "a@b.c"},
        {"\t\r\n\v\f x y \u0085", "x y"},
        {"\u00a0\u2028\u2029\u3000\u202fHallo\u205f\u1680", "Hallo"},
        {" \n ", ""},
        {"zero\u200bwidth\u200b", "zero\u200bwidth\u200b"},  // not white space
        {"a\xff ", "a\uFFFD"},                               // repaired, not dropped
    };
    for (const auto& r : rows) EXPECT_EQ(trimmedText(r.in), r.out) << r.in;
}

TEST(OstrelSupportMessage, HistoryRoundTripsAndLeavesOutWhatIsAbsent) {
    // One message with only a ticket, one with only an error and one with neither, so each
    // optional field is seen both present and absent.
    const std::vector<OstrelSupportMessage> messages = {
        {1700000000000, "first", State::sent, "T-1"},
        {1700000000001, "Grüße", State::failed, std::nullopt, "Not sent: the message is too large."},
        {1700000000002, "third", State::sending},
    };
    const auto encoded = encodeHistory(messages);
    ASSERT_TRUE(encoded);
    // Compares every field through the defaulted ==, and fails as well when decoding gives none.
    EXPECT_EQ(decodeHistory(*encoded), messages);
    const auto array = nlohmann::json::parse(*encoded);
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[0]["state"], "sent");
    EXPECT_FALSE(array[0].contains("error"));
    EXPECT_FALSE(array[2].contains("ticket"));
    EXPECT_FALSE(array[2].contains("error"));
    // Exact as a double, being far below 2^53; larger ids are compared as text in a later test.
    EXPECT_EQ(array[2]["id"].get<double>(), 1700000000002);

    // dump() throws on text that is not UTF-8 and encodeHistory turns that into none, so a single
    // bad message means no stored form for the whole conversation.
    EXPECT_FALSE(encodeHistory({{1, "bad \xff", State::sent}}));
}

TEST(OstrelSupportMessage, DecodingIsStrict) {
    struct Row {
        const char* json;
        bool decodes;
    };
    // Null for "ticket" or "error" counts as absent and the unknown key "other" is ignored. Each
    // later row breaks one rule: no array around the object, an id in quotes, no text, a state in
    // the wrong case, a ticket that is a number, an element that is no object, and empty input.
    // The one with the trailing 3 shows that a good first message is not returned on its own.
    const Row rows[] = {
        {"[]", true},
        {R"([{"id":1,"text":"a","state":"sent","ticket":null,"error":null,"other":3}])", true},
        {R"({"id":1,"text":"a","state":"sent"})", false},
        {R"([{"id":"1","text":"a","state":"sent"}])", false},
        {R"([{"id":1,"state":"sent"}])", false},
        {R"([{"id":1,"text":"a","state":"Sent"}])", false},
        {R"([{"id":1,"text":"a","state":"sent","ticket":7}])", false},
        {R"([{"id":1,"text":"a","state":"sent"},3])", false},
        {"", false},
    };
    for (const auto& r : rows) EXPECT_EQ(decodeHistory(r.json).has_value(), r.decodes) << r.json;
}

// Ids are read as integers: exactly, also past 2^53, and what does not fit int64 fails the history.
TEST(OstrelSupportMessage, IdsAreWholeNumbersWithinInt64) {
    struct Row {
        const char* id;
        std::optional<int64_t> read;
    };
    // Digits alone are read as integers, so 2^53 + 1 keeps its last digit. A fraction or an
    // exponent makes a double, which must be whole and within range: 1700000000002.0 passes, 1.5
    // and 1e19 do not. 2^63 is parsed as unsigned and refused for being one above INT64_MAX. 1e400
    // is too large for a double, so the parse itself fails.
    const Row rows[] = {
        {"1700000000002", 1700000000002},
        {"1700000000002.0", 1700000000002},      // as earlier builds wrote it
        {"9007199254740993", 9007199254740993},  // 2^53 + 1, not a double
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},  // 2^63
        {"18446744073709551615", std::nullopt},
        {"1e19", std::nullopt},
        {"-1e19", std::nullopt},
        {"1e400", std::nullopt},
        {"1.5", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& r : rows) {
        const std::string history =
            std::string(R"([{"id":)") + r.id + R"(,"text":"a","state":"sent"}])";
        const auto decoded = decodeHistory(history);
        // Stops the test on a mismatch, so below a decoded history means that r.read has a value
        // too.
        ASSERT_EQ(decoded.has_value(), r.read.has_value()) << r.id;
        if (decoded) {
            EXPECT_EQ(decoded->at(0).id, *r.read) << r.id;
        }
    }
    // Written back as the same integer.
    const auto encoded = encodeHistory({{9007199254740993, "a", State::sent}});
    ASSERT_TRUE(encoded);
    // Compares the digits, because reading the id as a double would round it to 9007199254740992
    // and hide a loss.
    EXPECT_EQ(nlohmann::json::parse(*encoded)[0]["id"].dump(), "9007199254740993");
}

// The parts are filled in step by step, so each pair of checks shows one fallback giving way:
// "app" to the name, the name to the display name, and each "?" to its own part.
TEST(OstrelSupportSystem, NamesAndVersions) {
    OstrelSupportBundle b;
    EXPECT_EQ(supportAppName(b), "app");
    EXPECT_EQ(supportVersion(b), "? (?)");
    b.name = "OstrelRecorder";
    b.version = "27";
    EXPECT_EQ(supportAppName(b), "OstrelRecorder");
    EXPECT_EQ(supportVersion(b), "? (27)");
    b.displayName = "Ostrel Recorder";
    b.shortVersion = "1.4";
    EXPECT_EQ(supportAppName(b), "Ostrel Recorder");
    EXPECT_EQ(supportVersion(b), "1.4 (27)");

    // The report names the system as it is, never a name made from the kernel's numbers.
    const std::string os = supportOS();
    // rfind with position 0 tests only the start of the text; npos means it does not begin with
    // "macOS".
    EXPECT_EQ(os.rfind("macOS", 0), std::string::npos) << os;
    EXPECT_FALSE(os.empty());
}

TEST(OstrelSupportSystem, DeviceModelFromTheProductNameElseTheMachine) {
    ostrel::testing::TempDir dir("ostrel-support-model");
    // The temporary stream is closed at the end of its statement, so the content is written out
    // before the path is returned and read.
    auto file = [&](const char* name, const std::string& content) {
        std::ofstream(dir / name) << content;
        return dir / name;
    };
    struct Row {
        std::filesystem::path productName;
        std::string machine, model;
    };
    // Explicit lengths build the two odd machine names. The 11 in the last of them counts 6
    // letters, the NUL and 4 more; without it the string would end at the NUL and the cut would go
    // untested.
    const Row rows[] = {
        {file("named", "ThinkPad X1 Carbon\n"), "x86_64", "ThinkPad X1 Carbon"},
        {file("blank", " \n"), "x86_64", "x86_64"},
        {dir / "missing", "aarch64", "aarch64"},
        {dir / "missing", "", "unknown"},
        {dir / "missing", std::string("arm\xff", 4), "arm\uFFFD"},
        {dir / "missing", std::string("x86_64\0junk", 11), "x86_64"},
        {dir.path(), "x86_64", "x86_64"},  // a folder is not read
    };
    for (const auto& r : rows) EXPECT_EQ(deviceModelFrom(r.productName, r.machine), r.model) << r.productName;
    EXPECT_FALSE(systemDeviceModel().empty());
    // The same address on both calls shows that they share one stored value.
    EXPECT_EQ(&systemDeviceModel(), &systemDeviceModel());
}

TEST(OstrelSupportSystem, SettingsFromTheUserDefaults) {
    ostrel::testing::TempDir dir("ostrel-support-settings");
    platform::UserDefaults defaults(dir / "defaults.ini");
    // Nothing is stored yet, so both settings keep their defaults.
    OstrelSupportSettings s = OstrelSupportSettings::fromUserDefaults(defaults);
    EXPECT_EQ(s.reportURL, OstrelSupportSettings{}.reportURL);
    EXPECT_EQ(s.apiKey, OstrelSupportSettings::builtInApiKey());
    // The key is either 32 lowercase hex digits or empty: the closing "?" makes the whole group
    // optional, so a build configured without a key passes too.
    EXPECT_TRUE(std::regex_match(OstrelSupportSettings::builtInApiKey(), std::regex("([0-9a-f]{32})?")));

    defaults.setString("OstrelSupport.reportURL", "https://help.example.org/report");
    defaults.setString("OstrelSupport.apiKey", "00112233445566778899aabbccddeeff");
    // The settings are a copy taken at the call, so they are read again to see the stored values.
    s = OstrelSupportSettings::fromUserDefaults(defaults);
    EXPECT_EQ(s.reportURL, "https://help.example.org/report");
    EXPECT_EQ(s.apiKey, "00112233445566778899aabbccddeeff");

    // An empty value stored over a real one counts as unset: the default address comes back, not
    // an empty one.
    defaults.setString("OstrelSupport.reportURL", "");
    EXPECT_EQ(OstrelSupportSettings::fromUserDefaults(defaults).reportURL, OstrelSupportSettings{}.reportURL);
}

}  // namespace
}  // namespace ostrel::support
