#include "AccountFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace ostrel::account::files {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

std::string temporaryName(const fs::path& file) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return "." + file.filename().string() + ".tmp-" + std::to_string(random());
}

}  // namespace

std::optional<fs::path> dataHomeDirectory() {
    if (const char* v = std::getenv("XDG_DATA_HOME"); v && *v == '/') return fs::path(v);
    if (const char* h = std::getenv("HOME"); h && *h == '/') return fs::path(h) / ".local/share";
    return std::nullopt;
}

std::error_code writePrivateFile(const fs::path& file, const std::string& data) {
    std::error_code ec;
    const fs::path folder = file.parent_path();
    fs::create_directories(folder, ec);
    if (ec) return ec;
    if (::chmod(folder.c_str(), 0700) != 0) return lastError();

    const fs::path temporary = folder / temporaryName(file);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return lastError();
    // The mode is given at creation, so the data never sits in a file others may read; fchmod
    // undoes a umask that took bits away from the owner.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    std::error_code failure = ok ? std::error_code() : lastError();
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = lastError();
    }
    if (ok && ::rename(temporary.c_str(), file.c_str()) != 0) {
        ok = false;
        failure = lastError();
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return failure;
    }
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::optional<std::string> readFile(const fs::path& file, std::error_code& error) {
    error.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = lastError();
        return std::nullopt;
    }
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = lastError();
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buffer, size_t(n));
    }
    ::close(fd);
    return data;
}

}  // namespace ostrel::account::files
