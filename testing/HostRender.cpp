/*
 * Launches the program named by OSTREL_HOST in three ways: through the shell with its output
 * dropped, through a pipe that collects the output, and as a background child that writes to files
 * in its own temporary directory. The remaining functions write float WAV input through libsndfile
 * and read sound files back as interleaved samples.
 */
#include "HostRender.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace ostrel::testing {

std::string ostrelHost()
{
    const char* host = std::getenv("OSTREL_HOST");
    if (!host) {
        ADD_FAILURE() << "OSTREL_HOST is not set";
        return {};
    }
    return host;
}

int runOstrelHost(const std::string& args)
{
    const std::string host = ostrelHost();
    if (host.empty()) return -1;
    const std::string cmd = host + " " + args + " > /dev/null 2>&1";
    return std::system(cmd.c_str());
}

HostRun runOstrelHostCapturing(const std::string& args, const std::string& environment)
{
    HostRun run;
    const std::string host = ostrelHost();
    if (host.empty()) return run;
    // With environment "A=1" the shell sees "env A=1 host args 2>&1". The final redirection puts
    // stderr into the same pipe as stdout, which keeps the order of writes.
    const std::string cmd =
        (environment.empty() ? "" : "env " + environment + " ") + host + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return run;
    }
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) run.out += buf;
    const int status = ::pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

HostProcess::HostProcess(const std::vector<std::string>& args)
{
    std::vector<std::string> all = args;
    all.insert(all.begin(), ostrelHost());
    if (all[0].empty()) return;
    std::vector<char*> argv;
    // The pointers refer to the strings in `all`, which must therefore stay alive and unchanged
    // until posix_spawn() has returned.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The value of pid_ is unspecified after a failed spawn, so it is set back to -1, which the
    // other methods take as no process.
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
}

HostProcess::~HostProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

namespace {
std::string readText(const std::filesystem::path& p)
{
    // A file that cannot be opened gives an empty string.
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
}  // namespace

std::string HostProcess::out() const { return readText(dir_ / "out"); }
std::string HostProcess::err() const { return readText(dir_ / "err"); }

bool HostProcess::exited(double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pid_ > 0) {
        // Polls without blocking. Once the child is reaped its pid may be reused, so pid_ becomes
        // -1: the destructor then signals nothing, and later calls return true at once with
        // status_ kept for exitCode().
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int HostProcess::exitCode() const
{
    // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

bool writeSoundFile(const std::string& path, const std::vector<float>& interleaved, int channels,
                    int sampleRate)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // Six samples in two channels make three frames; samples that do not fill a whole frame are
    // left out.
    const sf_count_t frames = sf_count_t(interleaved.size() / size_t(channels));
    const bool written = sf_writef_float(f, interleaved.data(), frames) == frames;
    // sf_close() comes first in the expression so that the file is closed even after a short
    // write.
    return sf_close(f) == 0 && written;
}

bool writeLoudStereo(const std::string& path, int frames, int sampleRate)
{
    // The fixed seed gives the same noise on each run.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> buf(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        // The tone reaches 0.45 and the noise 0.5, so a sample stays within about 0.95 and does
        // not clip.
        const float tone = 0.45f * float(std::sin(2 * M_PI * 200 * i / sampleRate));
        buf[2 * i] = tone + u(rng);
        buf[2 * i + 1] = tone + u(rng);
    }
    return writeSoundFile(path, buf, 2, sampleRate);
}

std::vector<float> readSoundFile(const std::string& path, SF_INFO* info)
{
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
    if (!f) return {};
    // sf_open() has filled in `info`, so its frame and channel counts give the size: 100 stereo
    // frames need 200 floats.
    std::vector<float> all(size_t(info->frames) * info->channels);
    sf_readf_float(f, all.data(), info->frames);
    sf_close(f);
    return all;
}

}  // namespace ostrel::testing
