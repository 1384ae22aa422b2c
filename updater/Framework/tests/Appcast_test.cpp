/*
 * Tests the way from feed text to a decision: parseAppcast on good and broken XML, verifyItem and
 * signItem on single items, and evaluateFeed on whole feeds. The fixture's signedItem gives items
 * that hold for testPublicKey, and the tests change copies of them to break one thing at a time.
 * feedXml turns item lists into feed text, so evaluateFeed gets the form a server would send. No
 * UpdateChecker is made, so nothing is fetched.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include "Appcast.h"
#include "FeedFixture.h"
#include "UpdateChecker.h"
#include "UpdateSignature.h"

namespace ostrel::update {
namespace {

using testing::feedXml;
using testing::signedItem;
using testing::testPublicKey;
using Outcome = UpdateCheckResult::Outcome;

// Three items go in and two come out, since one has no version. The padded title and version show
// that outer space is trimmed, the entity and line break in the description that notes keep their
// content. Unknown elements such as language and enclosure must not fail the parse.
TEST(Appcast, ReadsItemsAndSkipsWhatItDoesNotKnow) {
    const QByteArray xml = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:ostrel="urn:org.ostrel:update" xmlns:other="urn:other">
  <channel>
    <title> Ostrel Recorder </title>
    <language>en</language>
    <item>
      <title>Ostrel Recorder 1.2</title>
      <ostrel:version> 1.2.0 </ostrel:version>
      <ostrel:displayVersion>1.2</ostrel:displayVersion>
      <link>https://www.example.com/dl</link>
      <description>Line one &amp; more
Line two</description>
      <other:version>9.9</other:version>
      <enclosure url="https://www.example.com/x.tar" length="1"/>
      <ostrel:signature>c2ln</ostrel:signature>
    </item>
    <item><title>No version: left out</title></item>
    <item><ostrel:version>1.1</ostrel:version></item>
  </channel>
</rss>)";
    const AppcastParse parse = parseAppcast(xml);
    ASSERT_TRUE(parse.appcast) << parse.error;
    EXPECT_EQ(parse.appcast->title, "Ostrel Recorder");
    ASSERT_EQ(parse.appcast->items.size(), 2u);
    const AppcastItem& a = parse.appcast->items[0];
    EXPECT_EQ(a.version, "1.2.0");  // the other namespace's version is not ours
    EXPECT_EQ(a.displayVersion, "1.2");
    EXPECT_EQ(a.link, "https://www.example.com/dl");
    EXPECT_EQ(a.notes, "Line one & more\nLine two");
    EXPECT_EQ(a.signature, "c2ln");
    EXPECT_EQ(parse.appcast->items[1].displayVersion, "1.1");  // shown as compared when not given
}

TEST(Appcast, TextThatIsNoFeedIsAnError) {
    // Broken in different ways: not XML, well formed but without rss or channel, cut off in the
    // middle, and a second root after a complete feed.
    const char* cases[] = {
        "",
        "not XML at all",
        "<html><body>Moved</body></html>",
        "<rss version=\"2.0\"><title>no channel</title></rss>",
        "<rss><channel><item><title>cut off",
        "<rss><channel></channel></rss><rss/>",
        "\xff\xfe\x00garbage",
    };
    for (const char* text : cases) {
        const AppcastParse parse = parseAppcast(QByteArray(text));
        EXPECT_FALSE(parse.appcast) << text;
        EXPECT_FALSE(parse.error.empty()) << text;
    }
    // Unreadable XML is reported with its position, while well-formed XML with another root gets a
    // fixed sentence.
    EXPECT_NE(parseAppcast("not XML").error.find("is not readable (line 1"), std::string::npos);
    EXPECT_EQ(parseAppcast("<html/>").error, "The update information is not an update feed.");
}

TEST(UpdateSignature, HoldsOnlyForTheSignedItemAndKey) {
    const AppcastItem item = signedItem("2.0");
    EXPECT_EQ(verifyItem(item, testPublicKey()), SignatureCheck::valid);

    // Changes a copy, so each expectation starts from the correctly signed item and one difference
    // alone decides the result.
    auto changed = [&](auto change) {
        AppcastItem copy = item;
        change(copy);
        return verifyItem(copy, testPublicKey());
    };
    EXPECT_EQ(changed([](AppcastItem& i) { i.version = "2.1"; }), SignatureCheck::invalid);
    EXPECT_EQ(changed([](AppcastItem& i) { i.displayVersion = "2.0 final"; }), SignatureCheck::invalid);
    EXPECT_EQ(changed([](AppcastItem& i) { i.link = "https://elsewhere.example.com/"; }), SignatureCheck::invalid);
    EXPECT_EQ(changed([](AppcastItem& i) { i.notes += " And a virus."; }), SignatureCheck::invalid);
    // title is not part of signedText, so changing it leaves the signature good.
    EXPECT_EQ(changed([](AppcastItem& i) { i.title = "Titles are not shown as the version"; }), SignatureCheck::valid);
    EXPECT_EQ(changed([](AppcastItem& i) { i.signature.clear(); }), SignatureCheck::missing);
    EXPECT_EQ(changed([](AppcastItem& i) { i.signature = "not base64!"; }), SignatureCheck::invalid);
    // Still base64, but four characters carry three bytes: 61 remain where 64 are needed.
    EXPECT_EQ(changed([](AppcastItem& i) { i.signature = i.signature.substr(4); }), SignatureCheck::invalid);
    // A line break would let the same text read as other fields.
    EXPECT_EQ(changed([](AppcastItem& i) { i.version = "2.0\n2.0"; }), SignatureCheck::invalid);

    // Long enough to be a real seed, so the key is well formed and only the mismatch with the
    // signer fails the item.
    std::string otherSeed(32, 'x');
    EXPECT_EQ(verifyItem(item, publicKeyOf(otherSeed)), SignatureCheck::invalid);
    EXPECT_EQ(verifyItem(item, ""), SignatureCheck::noKey);
    // Proper base64, but eight characters with one padding sign hold 5 bytes, not 32.
    EXPECT_EQ(verifyItem(item, "c2hvcnQ="), SignatureCheck::badKey);
    EXPECT_TRUE(signItem(item, "short seed").empty());
}

struct FeedCase {
    const char* what;
    std::vector<AppcastItem> items;
    Outcome outcome;
    std::string version;  // of the item found, or a piece of the error
};

TEST(EvaluateFeed, NewestSignedItemNewerThanTheRunningVersion) {
    AppcastItem unsigned21 = signedItem("2.1");
    unsigned21.signature.clear();
    AppcastItem forged30 = signedItem("3.0");
    // The signature was made over the old notes, so it is well formed yet does not match.
    forged30.notes = "Changed after signing.";
    // The running version is 1.5 in each row. 1.5.0 counts as equal because trailing zeros change
    // nothing. A bad signature matters only on a newer item: 3.0 is a failure when alone but
    // passed over for 2.0, and a bad 1.0 leaves the result up to date.
    const FeedCase cases[] = {
        {"newer", {signedItem("1.0"), signedItem("2.0"), signedItem("1.5")}, Outcome::updateAvailable, "2.0"},
        {"equal", {signedItem("1.5"), signedItem("1.5.0")}, Outcome::upToDate, ""},
        {"older", {signedItem("1.4"), signedItem("0.9")}, Outcome::upToDate, ""},
        {"empty feed", {}, Outcome::upToDate, ""},
        {"missing signature only", {unsigned21}, Outcome::failed, "a newer version carries no signature"},
        {"bad signature only", {forged30}, Outcome::failed, "a newer version is not signed correctly"},
        {"a good one below a bad one", {forged30, signedItem("2.0")}, Outcome::updateAvailable, "2.0"},
        {"bad but older: not a concern", {signedItem("1.4"), [] { auto i = signedItem("1.0"); i.signature = "AAAA"; return i; }()},
         Outcome::upToDate, ""},
    };
    for (const auto& c : cases) {
        const UpdateCheckResult r = evaluateFeed(feedXml(c.items), "1.5", testPublicKey());
        EXPECT_EQ(r.outcome, c.outcome) << c.what << ": " << r.error;
        EXPECT_EQ(r.currentVersion, "1.5") << c.what;
        if (c.outcome == Outcome::updateAvailable) {
            EXPECT_EQ(r.item.version, c.version) << c.what;
            // The fixture's link ends in the version, so this shows that the link came from the
            // chosen item too.
            EXPECT_EQ(r.item.link, "https://www.example.com/download/" + c.version) << c.what;
        } else if (c.outcome == Outcome::failed) {
            EXPECT_NE(r.error.find(c.version), std::string::npos) << c.what << ": " << r.error;
        }
    }
}

TEST(EvaluateFeed, WithoutAKeyNothingNewerIsBelieved) {
    const auto r = evaluateFeed(feedXml({signedItem("2.0")}), "1.0", "");
    EXPECT_EQ(r.outcome, Outcome::failed);
    EXPECT_NE(r.error.find("No key to check updates with"), std::string::npos);
    // Nothing newer is offered, so the missing key does not matter and the result is up to date.
    EXPECT_EQ(evaluateFeed(feedXml({signedItem("1.0")}), "1.0", "").outcome, Outcome::upToDate);
}

TEST(EvaluateFeed, NotAFeedIsAFailure) {
    // Unreadable text must not pass for an empty feed, which would count as up to date.
    const auto r = evaluateFeed("<<<", "1.0", testPublicKey());
    EXPECT_EQ(r.outcome, Outcome::failed);
    EXPECT_NE(r.error.find("not readable"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::update
