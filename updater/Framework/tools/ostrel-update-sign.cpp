// ostrel-update-sign: signs the items of an update feed for release.
//
//   ostrel-update-sign KEY.pem FEED.xml > signed.xml   the feed, each item's signature set anew
//   ostrel-update-sign --public-key KEY.pem            the key's public half, for the settings
//
// KEY.pem is an Ed25519 private key in PEM (openssl genpkey -algorithm ed25519 -out KEY.pem).
// The feed is copied as it stands; only its ostrel:signature elements are replaced.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QByteArray>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cstdio>
#include <string>

#include "Appcast.h"
#include "UpdateSignature.h"

namespace {

using namespace ostrel::update;

int usage() {
    std::fputs("usage: ostrel-update-sign KEY.pem FEED.xml\n       ostrel-update-sign --public-key KEY.pem\n", stderr);
    return 2;
}

// The 32-byte private key of the PEM file; empty when it is not an Ed25519 private key.
std::string readSeed(const char* path) {
    std::FILE* f = std::fopen(path, "r");
    if (!f) return {};
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    std::string seed(32, '\0');
    size_t length = seed.size();
    const bool ok = key && EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 &&
                    EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(seed.data()), &length) == 1 &&
                    length == seed.size();
    EVP_PKEY_free(key);
    return ok ? seed : std::string();
}

bool ours(const QXmlStreamReader& xml, const char* name) {
    return xml.namespaceUri() == QLatin1String(kAppcastNamespace) && xml.name() == QLatin1String(name);
}

// Copies the feed token by token. Inside an item, the texts of the fields the signature covers are
// gathered as the feed reader reads them; the item's old signatures are left out and the new one is
// written before the item ends.
bool signFeed(const QByteArray& in, const std::string& seed, QByteArray& out, std::string& error) {
    QXmlStreamReader xml(in);
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(false);
    int depth = 0, itemDepth = -1, skipDepth = -1;
    QString field;  // the item's child being read
    QString fieldText;
    AppcastItem item;
    bool sawRss = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.hasError()) break;
        switch (xml.tokenType()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1) sawRss = xml.name() == QLatin1String("rss");
            if (skipDepth >= 0) continue;
            if (xml.name() == QLatin1String("item") && xml.namespaceUri().isEmpty() && itemDepth < 0) {
                itemDepth = depth;
                item = {};
            } else if (itemDepth >= 0 && depth == itemDepth + 1) {
                if (ours(xml, "signature")) {
                    skipDepth = depth;
                    continue;
                }
                field = (xml.namespaceUri().isEmpty() ? QString() : QStringLiteral("ostrel:")) + xml.name().toString();
                if (!xml.namespaceUri().isEmpty() && xml.namespaceUri() != QLatin1String(kAppcastNamespace)) field.clear();
                fieldText.clear();
            }
            break;
        case QXmlStreamReader::EndElement:
            if (skipDepth >= 0) {
                if (depth-- == skipDepth) skipDepth = -1;
                continue;
            }
            if (itemDepth >= 0 && depth == itemDepth + 1 && !field.isEmpty()) {
                const std::string t = fieldText.trimmed().toStdString();
                if (field == QLatin1String("title")) item.title = t;
                else if (field == QLatin1String("link")) item.link = t;
                else if (field == QLatin1String("description")) item.notes = t;
                else if (field == QLatin1String("ostrel:version")) item.version = t;
                else if (field == QLatin1String("ostrel:displayVersion")) item.displayVersion = t;
                field.clear();
            }
            if (depth == itemDepth) {
                itemDepth = -1;
                if (item.displayVersion.empty()) item.displayVersion = item.version;
                if (!item.version.empty()) {
                    const std::string signature = signItem(item, seed);
                    if (signature.empty()) {
                        error = "the item of version " + item.version + " cannot be signed (a line break in a one-line field)";
                        return false;
                    }
                    writer.writeTextElement(QLatin1String(kAppcastNamespace), QStringLiteral("signature"),
                                            QString::fromStdString(signature));
                }
            }
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (skipDepth >= 0) continue;
            if (itemDepth >= 0 && depth > itemDepth && !field.isEmpty()) fieldText += xml.text();
            break;
        default:
            if (skipDepth >= 0) continue;
            break;
        }
        writer.writeCurrentToken(xml);
    }
    if (xml.hasError()) {
        error = "line " + std::to_string(xml.lineNumber()) + ": " + xml.errorString().toStdString();
        return false;
    }
    if (!sawRss) {
        error = "not an RSS feed";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    const bool publicKey = std::string(argv[1]) == "--public-key";
    const char* keyPath = publicKey ? argv[2] : argv[1];
    const std::string seed = readSeed(keyPath);
    if (seed.empty()) {
        std::fprintf(stderr, "ostrel-update-sign: %s is not an Ed25519 private key in PEM\n", keyPath);
        return 1;
    }
    if (publicKey) {
        std::printf("%s\n", publicKeyOf(seed).c_str());
        return 0;
    }
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "ostrel-update-sign: cannot read %s\n", argv[2]);
        return 1;
    }
    QByteArray out;
    std::string error;
    if (!signFeed(file.readAll(), seed, out, error)) {
        std::fprintf(stderr, "ostrel-update-sign: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    return 0;
}
