/*
 * Signs and verifies feed items with Ed25519 through OpenSSL's EVP interface. Both directions
 * build the message with signedText, so signer and verifier agree on the bytes, and an item
 * without such a text can be neither signed nor accepted. verifyItem sorts its failures into
 * SignatureCheck values, while signItem and publicKeyOf start from a raw seed and answer failure
 * with an empty string. Owning pointers free the OpenSSL objects on the early returns.
 */
#include "UpdateSignature.h"

#include <openssl/evp.h>

#include <QByteArray>
#include <memory>

namespace ostrel::update {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Strict: a character outside the alphabet fails instead of being skipped, and so does a wrong
// length (32 bytes take 44 characters, 64 take 88). `out` is set only on success.
bool decode(const std::string& base64, size_t bytes, QByteArray& out) {
    auto r = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64),
                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!r || static_cast<size_t>(r.decoded.size()) != bytes) return false;
    out = std::move(r.decoded);
    return true;
}

bool oneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

// Null for a seed of the wrong length or one OpenSSL refuses; callers test the result before use.
Key privateKey(const std::string& seed) {
    if (seed.size() != kKeyBytes) return nullptr;
    return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
}

}  // namespace

std::string signedText(const AppcastItem& item) {
    // A line break here could move text from one field into the next under the same signature;
    // notes may hold breaks because it comes last. The fixed first line keeps a real message from
    // being empty, so empty can only mean refusal.
    if (!oneLine(item.version) || !oneLine(item.displayVersion) || !oneLine(item.link)) return {};
    return "ostrel-update-item\n" + item.version + "\n" + item.displayVersion + "\n" + item.link + "\n" + item.notes;
}

SignatureCheck verifyItem(const AppcastItem& item, const std::string& publicKeyBase64) {
    // The key is judged before the item: an unsigned item checked without a key gives noKey, not
    // missing.
    if (publicKeyBase64.empty()) return SignatureCheck::noKey;
    QByteArray raw;
    if (!decode(publicKeyBase64, kKeyBytes, raw)) return SignatureCheck::badKey;
    if (item.signature.empty()) return SignatureCheck::missing;
    QByteArray signature;
    const std::string message = signedText(item);
    if (!decode(item.signature, kSignatureBytes, signature) || message.empty()) return SignatureCheck::invalid;

    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(raw.constData()), kKeyBytes));
    Context context(EVP_MD_CTX_new());
    if (!key || !context) return SignatureCheck::badKey;
    // Ed25519 hashes internally: no digest is named, and the message goes in one piece.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return SignatureCheck::badKey;
    const int ok = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                    kSignatureBytes, reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size());
    // EVP_DigestVerify gives 0 for a mismatch and may give a negative value for other errors, so
    // only exactly 1 counts.
    return ok == 1 ? SignatureCheck::valid : SignatureCheck::invalid;
}

std::string signItem(const AppcastItem& item, const std::string& seed) {
    Key key = privateKey(seed);
    Context context(EVP_MD_CTX_new());
    const std::string message = signedText(item);
    if (!key || !context || message.empty()) return {};
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return {};
    unsigned char signature[kSignatureBytes];
    // Goes in as the room in the buffer and comes back as the bytes written.
    size_t length = sizeof signature;
    if (EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(length)).toBase64().toStdString();
}

std::string publicKeyOf(const std::string& seed) {
    Key key = privateKey(seed);
    if (!key) return {};
    unsigned char raw[kKeyBytes];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1) return {};
    return QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(length)).toBase64().toStdString();
}

}  // namespace ostrel::update
