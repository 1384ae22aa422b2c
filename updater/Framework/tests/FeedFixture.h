#pragma once
// Feeds for the update tests: items signed with a fixed test key, written as the feed's XML, and
// a loopback HTTPS server that serves whatever the test puts at /appcast.xml.
#include <QByteArray>
#include <QString>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Appcast.h"
#include "LoopbackHttps.h"

namespace ostrel::update::testing {

// 32 bytes of the test's private key, and its public key in base64.
const std::string& testSeed();
const std::string& testPublicKey();

// An item of `version` with a link and notes, signed by the test key (unless `signature` is set
// after).
AppcastItem signedItem(const std::string& version,
                       const std::string& notes = "Fixes and improvements.");

// The feed's XML of `items`, signatures as the items carry them.
QByteArray feedXml(const std::vector<AppcastItem>& items);

// Runs the Qt event loop until `done()` holds or `seconds` pass; true when it held.
bool runUntil(const std::function<bool()>& done, double seconds = 10);

class FeedServer {
public:
    FeedServer();
    // From now on /appcast.xml answers `body` with `status`; with `encoding` as its
    // Content-Encoding (the body already encoded so), and with `dripMs`, 8 bytes at a time with a
    // pause of that many milliseconds before each.
    void serve(QByteArray body, int status = 200, std::string encoding = {}, int dripMs = 0);
    std::string feedURL() const { return server_.origin() + "/appcast.xml"; }
    QString trustedCertificates() const {
        return QString::fromStdString(server_.certificate().string());
    }
    int hits() const { return static_cast<int>(server_.requests().size()); }

private:
    net::testing::LoopbackHttpsServer server_;
    mutable std::mutex mutex_;
    QByteArray body_;
    int status_ = 200;
    std::string encoding_;
    int dripMs_ = 0;
};

}  // namespace ostrel::update::testing
