#pragma once
// Test support: an HTTPS server on 127.0.0.1 inside the test process, with a certificate made for
// it at start (a fresh key, valid for "localhost" and 127.0.0.1), and an HttpSession that trusts
// that certificate and nothing else. TLS stays verified end to end.
//
//     LoopbackHttpsServer server;
//     server.routes().Post("/echo", [](const httplib::Request& q, httplib::Response& r) { ... });
//     server.start();
//     HttpSession session(server.sessionOptions());
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Http.h"
#include "MainQueue.h"
#include "TempDir.h"

namespace ostrel::net::testing {

// A self-signed certificate and its key as PEM files in `folder` ("<name>.crt", "<name>.key").
// Throws std::runtime_error when OpenSSL fails.
struct CertificateFiles {
    std::filesystem::path certificate, key;
};
CertificateFiles makeSelfSignedCertificate(const std::filesystem::path& folder, const std::string& name,
                                           const std::string& dnsName = "localhost",
                                           const std::string& ipAddress = "127.0.0.1");

// A request as the server saw it.
struct SeenRequest {
    std::string method, path, body;
    httplib::Headers headers;  // names as sent; look up with headerCount()/get_header_value
};

class LoopbackHttpsServer {
public:
    // The certificate names `dnsName` and `ipAddress`; the server listens on 127.0.0.1 anyway.
    explicit LoopbackHttpsServer(const std::string& dnsName = "localhost", const std::string& ipAddress = "127.0.0.1");
    ~LoopbackHttpsServer();  // stops and joins the server
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    // Add handlers here before start().
    httplib::Server& routes() { return *server_; }
    // Binds a free port on 127.0.0.1 and serves on a thread; returns when it accepts connections.
    void start();

    int port() const { return port_; }
    // "https://127.0.0.1:<port>"
    std::string origin() const;
    const std::filesystem::path& certificate() const { return files_.certificate; }
    // Options of an HttpSession that trusts this server's certificate only.
    HttpSession::Options sessionOptions() const;
    // A folder that lives as long as the server (for other certificates of a test).
    const std::filesystem::path& folder() const { return dir_.path(); }

    // Every request served so far, oldest first.
    std::vector<SeenRequest> requests() const;

private:
    ostrel::testing::TempDir dir_{"ostrel-https"};
    CertificateFiles files_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
};

// Runs `queue` until `done()` holds or `seconds` pass; true when it held.
bool drainUntil(platform::DrainableMainQueue& queue, const std::function<bool()>& done, double seconds = 10);

}  // namespace ostrel::net::testing
