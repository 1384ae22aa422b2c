#pragma once
// Catches a program's attempts to reach the network. The trap listens on the loopback and stands
// in for an HTTP(S) proxy: a test sets a program's proxy variables to it (environment(): libcurl
// reads them at each transfer), so that every request to a host other than the loopback ones,
// which the variables exempt, arrives here instead of going out. The trap notes the request line
// ("CONNECT www.example.com:443 HTTP/1.1") and closes the connection, so the request fails at
// once; a test then expects requests() to be empty.
//
// deadEndOrigin() is an https origin on the loopback where nothing listens (a port held bound,
// never listening): settings pointed at it fail at once too, without leaving the machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::testing {

class ProxyTrap {
public:
    ProxyTrap() {
        listener_ = bound();
        if (listener_ >= 0 && ::listen(listener_, 16) == 0) thread_ = std::thread([this] { run(); });
        deadEnd_ = bound();
    }
    ~ProxyTrap() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        if (deadEnd_ >= 0) ::close(deadEnd_);
    }
    ProxyTrap(const ProxyTrap&) = delete;
    ProxyTrap& operator=(const ProxyTrap&) = delete;

    bool ok() const { return thread_.joinable() && deadEnd_ >= 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port(listener_)); }
    std::string deadEndOrigin() const { return "https://127.0.0.1:" + std::to_string(port(deadEnd_)); }

    // The proxy variables (both spellings) pointing at the trap, the loopback exempted.
    std::vector<std::pair<std::string, std::string>> environment() const {
        const std::string u = url(), loopback = "127.0.0.1,localhost,::1";
        return {{"http_proxy", u},  {"HTTP_PROXY", u},         {"https_proxy", u}, {"HTTPS_PROXY", u},
                {"all_proxy", u},   {"ALL_PROXY", u},          {"no_proxy", loopback},
                {"NO_PROXY", loopback}};
    }

    // The request lines caught so far.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // requests() on one line each, for a failure message.
    std::string report() const {
        std::string text;
        for (const std::string& r : requests()) text += "\n  " + r;
        return text;
    }

private:
    static int bound() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static int port(int fd) {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
        return ntohs(a.sin_port);
    }
    void run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // The request line: up to its end, 1 s at most.
            std::string line;
            char buffer[512];
            for (int waited = 0; waited < 20 && line.find("\r\n") == std::string::npos;) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) {
                    ++waited;
                    continue;
                }
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                line.append(buffer, size_t(n));
            }
            ::close(c);
            std::lock_guard lock(mutex_);
            requests_.push_back(line.substr(0, line.find("\r\n")));
        }
    }

    int listener_ = -1, deadEnd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace ostrel::testing
