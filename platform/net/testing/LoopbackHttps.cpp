/*
 * Creates a throw-away self-signed certificate with OpenSSL, serves HTTPS with it from a thread of
 * the test process, and keeps a copy of the requests served. The constructor writes the PEM files
 * and loads them into the server; routes are added next, then start() binds the port, so origin()
 * has a usable address only after that. The server side appends to seen_ while the test reads it
 * through requests(), both under mutex_. drainUntil() runs main-queue work on the calling thread
 * while it waits.
 */
#include "LoopbackHttps.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace ostrel::net::testing {

namespace {

// Frees an OpenSSL object at the end of its scope, also when check() throws halfway. It must not
// be copied: both copies would free the same pointer.
template <class T, void (*Free)(T*)>
struct Owned {
    T* p = nullptr;
    ~Owned() {
        if (p) Free(p);
    }
};

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("certificate: ") + what + " failed");
}

// The certificate is both issuer and subject because it signs itself. The value "hash" is computed
// from the subject's public key through this context, so the key has to be set first.
void addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    check(X509_add_ext(cert, ext, -1) == 1, "add extension");
    // X509_add_ext stored its own copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

void writePem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open");
    const int ok = write(f);
    std::fclose(f);
    check(ok == 1, "write");
}

}  // namespace

CertificateFiles makeSelfSignedCertificate(const std::filesystem::path& folder, const std::string& name,
                                           const std::string& dnsName, const std::string& ipAddress) {
    Owned<EVP_PKEY, EVP_PKEY_free> key{EVP_EC_gen("P-256")};
    check(key.p != nullptr, "key");
    Owned<X509, X509_free> cert{X509_new()};
    check(cert.p != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.p, 2);
    // A random serial: two certificates of one test never look alike to a TLS library.
    Owned<BIGNUM, BN_free> serial{BN_new()};
    BN_rand(serial.p, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial.p, X509_get_serialNumber(cert.p));
    // Offsets in seconds from now: valid from an hour ago, which tolerates small clock
    // differences, until a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.p), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.p), 24 * 3600);
    X509_set_pubkey(cert.p, key.p);
    X509_NAME* subject = X509_get_subject_name(cert.p);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(dnsName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.p, subject);
    addExtension(cert.p, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.p, NID_subject_key_identifier, "hash");
    addExtension(cert.p, NID_subject_alt_name, "DNS:" + dnsName + ",IP:" + ipAddress);
    // Signing comes last because the signature covers the fields set above. The call returns the
    // signature's length, hence the test for more than 0.
    check(X509_sign(cert.p, key.p, EVP_sha256()) > 0, "sign");

    CertificateFiles files{folder / (name + ".crt"), folder / (name + ".key")};
    writePem(files.certificate, [&](FILE* f) { return PEM_write_X509(f, cert.p); });
    writePem(files.key, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.p, nullptr, nullptr, 0, nullptr, nullptr);
    });
    return files;
}

LoopbackHttpsServer::LoopbackHttpsServer(const std::string& dnsName, const std::string& ipAddress) {
    files_ = makeSelfSignedCertificate(dir_.path(), "loopback", dnsName, ipAddress);
    server_ = std::make_unique<httplib::SSLServer>(files_.certificate.c_str(), files_.key.c_str());
    if (!server_->is_valid()) throw std::runtime_error("loopback server: certificate not accepted");
    // After the handler, before the reply is written: a request is on record before the client
    // can have its answer.
    server_->set_post_routing_handler([this](const httplib::Request& q, httplib::Response&) {
        std::lock_guard lock(mutex_);
        seen_.push_back({q.method, q.path, q.body, q.headers});
    });
}

// stop() makes listen_after_bind() return, and the join has to finish before seen_ and mutex_,
// which the handler uses, are destroyed. A server that was never started has no thread to join.
LoopbackHttpsServer::~LoopbackHttpsServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void LoopbackHttpsServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback server: no port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LoopbackHttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

HttpSession::Options LoopbackHttpsServer::sessionOptions() const {
    HttpSession::Options options;
    options.trustedCertificates = files_.certificate;
    return options;
}

std::vector<SeenRequest> LoopbackHttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

bool drainUntil(platform::DrainableMainQueue& queue, const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        queue.drain();
        // Tested before the deadline, so even a wait of 0 seconds drains and checks once.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace ostrel::net::testing
