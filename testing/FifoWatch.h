#pragma once
// For tests of code that must never block on a FIFO: runs the code on a thread and, when it has
// not returned in time, opens each FIFO for writing and closes it again, which lets a reader
// blocked in open() or read() through (it sees an empty file), so a failing test ends instead of
// hanging.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

namespace ostrel::testing {

// True when `work` returned within `seconds`; false when the FIFOs had to let it through.
template <typename Work>
bool returnsWithoutBlocking(Work work, const std::vector<std::filesystem::path>& fifos, double seconds = 5.0) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready) {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const auto& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    done.get();
    return false;
}

}  // namespace ostrel::testing
