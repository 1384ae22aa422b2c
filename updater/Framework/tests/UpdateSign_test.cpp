/*
 * Runs the signing tool as a separate process on files in a temporary directory and judges it by
 * its exit status and its standard output. The fixture writes the test key as a PEM file, so what
 * the tool signs can be verified with testPublicKey(). The signed feed then goes through the same
 * parsing and evaluation that the updater library offers, which ties the two sides together.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QByteArray>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "FeedFixture.h"
#include "TempDir.h"
#include "UpdateChecker.h"
#include "UpdateSignature.h"

namespace ostrel::update {
namespace {

using namespace testing;

// status is the tool's exit code, or -1 when it could not be started or did not exit normally.
struct SignerRun {
    int status;
    std::string out;
};

SignerRun runSigner(const std::string& args) {
    SignerRun r{-1, {}};
    // The shell runs this line, and the tool's error output is dropped so that expected failures
    // do not clutter the test's own.
    std::FILE* p = ::popen((std::string(OSTREL_UPDATE_SIGN) + " " + args + " 2>/dev/null").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    // Reads to the end before pclose, which waits for the tool; appending by length keeps any zero
    // bytes.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class UpdateSignTest : public ::testing::Test {
protected:
    UpdateSignTest() {
        // An Ed25519 private key in raw form is its 32-byte seed, so testSeed() can be used
        // directly. No cipher is given below, so the PEM file needs no passphrase.
        EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                     reinterpret_cast<const unsigned char*>(testSeed().data()), 32);
        std::FILE* f = std::fopen(keyFile.c_str(), "w");
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        EVP_PKEY_free(key);
    }
    void write(const std::string& name, const QByteArray& text) {
        std::ofstream(dir / name, std::ios::binary) << text.toStdString();
    }

    // Has to stand before keyFile, whose initializer uses it; both are ready when the
    // constructor's body writes the key.
    ostrel::testing::TempDir dir{"ostrel-sign"};
    std::string keyFile = (dir / "key.pem").string();
};

TEST_F(UpdateSignTest, SignsEveryItemSoThatTheCheckerBelievesIt) {
    AppcastItem stale = signedItem("2.0", "Notes changed after the last signing.");
    // This signature was made for the default notes, so it is well formed but wrong for this item.
    stale.signature = signedItem("2.0").signature;
    AppcastItem bare = signedItem("1.9");
    bare.signature.clear();
    QByteArray feed = feedXml({bare, stale});
    // Adds an item without a version and an XML comment, to see that the tool copes with the one
    // and preserves the other.
    feed.replace("</channel>", "<item><title>No version</title></item>\n<!-- kept -->\n</channel>");
    write("feed.xml", feed);
    // Before signing, the feed must fail; otherwise the success at the end would prove nothing
    // about the tool.
    ASSERT_EQ(evaluateFeed(feed, "1.5", testPublicKey()).outcome, UpdateCheckResult::Outcome::failed);

    const SignerRun run = runSigner(keyFile + " " + (dir / "feed.xml").string());
    ASSERT_EQ(run.status, 0);
    const QByteArray signedFeed = QByteArray::fromStdString(run.out);
    EXPECT_TRUE(signedFeed.contains("<!-- kept -->"));
    const AppcastParse parse = parseAppcast(signedFeed);
    ASSERT_TRUE(parse.appcast) << parse.error;
    // The item without a version is not counted, which leaves 1.9 and 2.0 in their original order.
    ASSERT_EQ(parse.appcast->items.size(), 2u);
    for (const auto& item : parse.appcast->items)
        EXPECT_EQ(verifyItem(item, testPublicKey()), SignatureCheck::valid) << item.version;
    EXPECT_EQ(parse.appcast->items[1].notes, "Notes changed after the last signing.");
    const UpdateCheckResult r = evaluateFeed(signedFeed, "1.5", testPublicKey());
    EXPECT_EQ(r.outcome, UpdateCheckResult::Outcome::updateAvailable);
    EXPECT_EQ(r.item.version, "2.0");
}

TEST_F(UpdateSignTest, PrintsThePublicKeyAndRefusesWhatItCannotUse) {
    EXPECT_EQ(runSigner("--public-key " + keyFile).out, testPublicKey() + "\n");
    write("feed.xml", feedXml({signedItem("2.0")}));
    write("not-a-key.pem", "hello");
    write("broken.xml", "<rss><channel><item>");
    // Status 1 stands for input that cannot be read or used, whether key or feed; a missing
    // argument, as in the last call, gives 2.
    EXPECT_EQ(runSigner((dir / "not-a-key.pem").string() + " " + (dir / "feed.xml").string()).status, 1);
    EXPECT_EQ(runSigner(keyFile + " " + (dir / "broken.xml").string()).status, 1);
    EXPECT_EQ(runSigner(keyFile + " " + (dir / "missing.xml").string()).status, 1);
    EXPECT_EQ(runSigner(keyFile).status, 2);
}

}  // namespace
}  // namespace ostrel::update
