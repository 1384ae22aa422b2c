/*
 * Makes signed update items, writes them as feed XML and hands that XML out from a loopback
 * server, so a test decides what an update check receives. An item is signed over its raw text and
 * escaped only when the XML is written, so a parser that undoes the escaping gets back the text
 * that was signed. What the server answers is shared state under one mutex: serve() replaces it,
 * and the route's handler reads it anew for each request.
 */
#include "FeedFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <thread>

#include "UpdateSignature.h"

namespace ostrel::update::testing {

const std::string& testSeed() {
    static const std::string seed = [] {
        std::string s(32, '\0');
        // The cast keeps the low byte once the sum passes 255: i = 27 gives 253, i = 28 gives 260
        // and is stored as 4. The bytes are fixed, so the key is the same in each run.
        for (int i = 0; i < 32; ++i) s[i] = static_cast<char>(0x40 + i * 7);
        return s;
    }();
    return seed;
}

const std::string& testPublicKey() {
    static const std::string key = publicKeyOf(testSeed());
    return key;
}

AppcastItem signedItem(const std::string& version, const std::string& notes) {
    AppcastItem item;
    item.title = "Ostrel Recorder " + version;
    item.version = version;
    item.displayVersion = version;
    item.link = "https://www.example.com/download/" + version;
    item.notes = notes;
    // Signing comes last because it needs the filled fields. Tests that change the link or
    // displayVersion afterwards count on this signature no longer holding.
    item.signature = signItem(item, testSeed());
    return item;
}

QByteArray feedXml(const std::vector<AppcastItem>& items) {
    auto esc = [](const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); };
    QString xml = QStringLiteral(
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<rss version=\"2.0\" xmlns:ostrel=\"%1\">\n<channel>\n<title>Ostrel "
                      "Recorder</title>\n")
                      .arg(QLatin1String(kAppcastNamespace));
    for (const auto& item : items) {
        // The five texts go into one arg() call, which replaces the places in a single pass, so a
        // "%1" inside an item's notes stays as it is.
        xml += QStringLiteral(
                   "<item>\n  <title>%1</title>\n  <ostrel:version>%2</ostrel:version>\n"
                   "  <ostrel:displayVersion>%3</ostrel:displayVersion>\n  <link>%4</link>\n"
                   "  <description>%5</description>\n")
                   .arg(esc(item.title), esc(item.version), esc(item.displayVersion),
                        esc(item.link), esc(item.notes));
        // An empty signature leaves the element out altogether, which is how tests make an
        // unsigned item.
        if (!item.signature.empty())
            xml += QStringLiteral("  <ostrel:signature>%1</ostrel:signature>\n")
                       .arg(esc(item.signature));
        xml += QStringLiteral("</item>\n");
    }
    xml += QStringLiteral("</channel>\n</rss>\n");
    return xml.toUtf8();
}

bool runUntil(const std::function<bool()>& done, double seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The clock is read only after done() has said no, so a condition that came true in the
        // last pass still counts.
        if (clock.elapsed() > seconds * 1000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns as soon as no event is pending; the short sleep keeps the loop
        // from spinning.
        QThread::msleep(1);
    }
    return true;
}

FeedServer::FeedServer() {
    server_.routes().Get("/appcast.xml", [this](const httplib::Request&, httplib::Response& r) {
        std::lock_guard lock(mutex_);
        r.status = status_;
        if (!encoding_.empty()) r.set_header("Content-Encoding", encoding_);
        if (dripMs_ <= 0) {
            // Encoded: a type the server does not compress by itself, so the body goes out as
            // the test made it.
            r.set_content(body_.toStdString(),
                          encoding_.empty() ? "application/rss+xml" : "application/octet-stream");
            return;
        }
        // The provider runs after the handler has returned and let go of the mutex, so it owns
        // copies of the body and the pause. A body of 20 bytes goes out as 8, 8 and 4, and the
        // next call ends the answer.
        r.set_chunked_content_provider(
            "application/rss+xml", [body = body_.toStdString(), pause = dripMs_, at = size_t(0)](
                                       size_t, httplib::DataSink& sink) mutable {
                if (at >= body.size()) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                const size_t n = std::min<size_t>(8, body.size() - at);
                at += n;
                return sink.write(body.data() + at - n, n);
            });
    });
    server_.start();
}

void FeedServer::serve(QByteArray body, int status, std::string encoding, int dripMs) {
    // All four values change under one lock, so a request sees either the old answer or the new
    // one, not a mixture.
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
    encoding_ = std::move(encoding);
    dripMs_ = dripMs;
}

}  // namespace ostrel::update::testing
