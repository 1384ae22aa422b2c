#include "HostRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace ostrel::testing {

int runOstrelHost(const std::string& args)
{
    const char* host = std::getenv("OSTREL_HOST");
    if (!host) {
        ADD_FAILURE() << "OSTREL_HOST is not set";
        return -1;
    }
    const std::string cmd = std::string(host) + " " + args + " > /dev/null 2>&1";
    return std::system(cmd.c_str());
}

bool writeLoudStereo(const std::string& path, int frames, int sampleRate)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> buf(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const float tone = 0.45f * float(std::sin(2 * M_PI * 200 * i / sampleRate));
        buf[2 * i] = tone + u(rng);
        buf[2 * i + 1] = tone + u(rng);
    }
    const bool written = sf_writef_float(f, buf.data(), frames) == frames;
    return sf_close(f) == 0 && written;
}

std::vector<float> readSoundFile(const std::string& path, SF_INFO* info)
{
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
    if (!f) return {};
    std::vector<float> all(size_t(info->frames) * info->channels);
    sf_readf_float(f, all.data(), info->frames);
    sf_close(f);
    return all;
}

}  // namespace ostrel::testing
