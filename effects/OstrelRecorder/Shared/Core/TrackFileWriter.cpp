#include "TrackFileWriter.h"

#include "Files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::recorder {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
// The buffer goes to the kernel whenever it holds this much audio, so a crash of the process
// loses less than that of what the writer was given (a block in flight and the input ring
// add a few milliseconds more, still well within 100 ms).
constexpr double kFlushSeconds = 0.05;
constexpr int kBytesPerSample = 3;

void put32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void put16le(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void put16be(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// AIFF keeps its sample rate as an 80-bit IEEE extended number (big-endian, explicit integer bit).
void putExtended(uint8_t* p, double value) {
    std::memset(p, 0, 10);
    if (!(value > 0.0) || !std::isfinite(value)) return;
    int exponent = 0;
    double mantissa = std::frexp(value, &exponent);  // value = mantissa · 2^exponent, mantissa in [0.5, 1)
    uint16_t biased = uint16_t(exponent - 1 + 16383);
    uint64_t bits = uint64_t(std::ldexp(mantissa, 64));
    put16be(p, biased);
    for (int i = 0; i < 8; ++i) p[2 + i] = uint8_t(bits >> (56 - 8 * i));
}

// Full scale is 2^23; the positive side ends one step short of it. NaN is written as 0;
// rounding is to nearest.
inline int32_t toInt24(float v) {
    if (v != v) return 0;
    const float s = std::min(std::max(v * 8388608.0f, -8388608.0f), 8388607.0f);
    return int32_t(std::nearbyint(s));
}

// toInt24 over a run of samples.
void toInt24(const float* in, int n, int32_t* out) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(8388608.0f), lo = _mm_set1_ps(-8388608.0f), hi = _mm_set1_ps(8388607.0f);
    for (; i + 4 <= n; i += 4) {
        __m128 v = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN → 0
        v = _mm_min_ps(_mm_max_ps(v, lo), hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_cvtps_epi32(v));
    }
#endif
    for (; i < n; ++i) out[i] = toInt24(in[i]);
}

}  // namespace

std::vector<uint8_t> TrackFileWriter::header(Format format, int channels, double sampleRate,
                                             uint64_t dataBytes) {
    const uint64_t frameBytes = uint64_t(channels) * kBytesPerSample;
    const uint64_t pad = dataBytes & 1;
    std::vector<uint8_t> h(headerBytes(format), 0);
    uint8_t* p = h.data();
    if (format == Format::Wav) {
        std::memcpy(p, "RIFF", 4);
        put32le(p + 4, uint32_t(36 + dataBytes + pad));
        std::memcpy(p + 8, "WAVE", 4);
        std::memcpy(p + 12, "fmt ", 4);
        put32le(p + 16, 16);
        put16le(p + 20, 1);  // integer PCM
        put16le(p + 22, uint16_t(channels));
        const uint32_t rate = uint32_t(std::lround(sampleRate));
        put32le(p + 24, rate);
        put32le(p + 28, uint32_t(rate * frameBytes));
        put16le(p + 32, uint16_t(frameBytes));  // block align: 3 bytes per channel
        put16le(p + 34, 24);
        std::memcpy(p + 36, "data", 4);
        put32le(p + 40, uint32_t(dataBytes));
    } else {
        std::memcpy(p, "FORM", 4);
        put32be(p + 4, uint32_t(46 + dataBytes + pad));
        std::memcpy(p + 8, "AIFF", 4);
        std::memcpy(p + 12, "COMM", 4);
        put32be(p + 16, 18);
        put16be(p + 20, uint16_t(channels));
        put32be(p + 22, uint32_t(dataBytes / frameBytes));
        put16be(p + 26, 24);
        putExtended(p + 28, sampleRate);
        std::memcpy(p + 38, "SSND", 4);
        put32be(p + 42, uint32_t(dataBytes + 8));
        put32be(p + 46, 0);  // offset
        put32be(p + 50, 0);  // block size
    }
    return h;
}

TrackFileWriter::~TrackFileWriter() { close(); }

int TrackFileWriter::create(const std::string& path, Format format, int channels,
                            double sampleRate, uint64_t sizeLimit) {
    close();
    format_ = format;
    channels_ = channels >= 2 ? 2 : 1;
    sampleRate_ = sampleRate;
    framesAccepted_ = 0;
    bytesOnDisk_ = 0;
    bufferFill_ = 0;
    const uint64_t frameBytes = uint64_t(channels_) * kBytesPerSample;
    const uint64_t limit = sizeLimit < kSizeLimit ? sizeLimit : kSizeLimit;
    // One byte stays free for the pad byte of an odd-sized audio chunk.
    const uint64_t room = limit > headerBytes(format) + 1 ? limit - headerBytes(format) - 1 : 0;
    maxFrames_ = room / frameBytes;

    int fd = -1;
    if (int error = files::createFile(path, 0644, &fd)) return error;
    const std::vector<uint8_t> h = header(format_, channels_, sampleRate_, 0);
    if (int error = files::writeAll(fd, h.data(), h.size())) {
        ::close(fd);
        return error;
    }
    fd_ = fd;
    const double flushFrames = std::max(1.0, std::floor(sampleRate_ * kFlushSeconds));
    const uint64_t bufferFrames = std::min<double>(double(kBufferBytes / frameBytes), flushFrames);
    buffer_.assign(size_t(bufferFrames * frameBytes), 0);
    return 0;
}

int TrackFileWriter::append(const float* const* channelData, int frames) {
    if (fd_ < 0) return EBADF;
    if (frames <= 0) return 0;
    if (uint64_t(frames) > framesLeft()) return EFBIG;
    framesAccepted_ += uint64_t(frames);
    const size_t frameBytes = size_t(channels_) * kBytesPerSample;
    const bool bigEndian = format_ == Format::Aiff;
    constexpr int kRun = 256;
    int32_t ints[2][kRun];
    int error = 0;
    for (int f = 0; f < frames;) {
        const int run = int(std::min<size_t>({size_t(frames - f), size_t(kRun), (buffer_.size() - bufferFill_) / frameBytes}));
        for (int c = 0; c < channels_; ++c) toInt24(channelData[c] + f, run, ints[c]);
        uint8_t* p = buffer_.data() + bufferFill_;
        for (int i = 0; i < run; ++i) {
            for (int c = 0; c < channels_; ++c, p += kBytesPerSample) {
                const uint32_t u = uint32_t(ints[c][i]);
                if (bigEndian) {
                    p[0] = uint8_t(u >> 16);
                    p[1] = uint8_t(u >> 8);
                    p[2] = uint8_t(u);
                } else {
                    p[0] = uint8_t(u);
                    p[1] = uint8_t(u >> 8);
                    p[2] = uint8_t(u >> 16);
                }
            }
        }
        bufferFill_ += size_t(run) * frameBytes;
        f += run;
        if (bufferFill_ == buffer_.size())
            if (int e = flush(); e && !error) error = e;
    }
    return error;
}

int TrackFileWriter::flush() {
    if (bufferFill_ == 0) return 0;
    int error = files::writeAll(fd_, buffer_.data(), bufferFill_, &bytesOnDisk_);
    bufferFill_ = 0;  // what failed to go out is gone either way; the error says so
    return error;
}

int TrackFileWriter::close() {
    if (fd_ < 0) return 0;
    int error = flush();
    const uint64_t frameBytes = uint64_t(channels_) * kBytesPerSample;
    const uint64_t hb = headerBytes(format_);
    // A short write can leave part of a frame behind; the chunk holds whole frames only.
    uint64_t dataBytes = bytesOnDisk_ / frameBytes * frameBytes;
    if (dataBytes != bytesOnDisk_ && ::ftruncate(fd_, off_t(hb + dataBytes)) != 0 && !error)
        error = errno;
    if (dataBytes & 1) {
        const uint8_t zero = 0;
        if (::pwrite(fd_, &zero, 1, off_t(hb + dataBytes)) != 1 && !error) error = errno;
    }
    const std::vector<uint8_t> h = header(format_, channels_, sampleRate_, dataBytes);
    if (::pwrite(fd_, h.data(), h.size(), 0) != ssize_t(h.size()) && !error) error = errno ? errno : EIO;
    if (::close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
    return error;
}

}  // namespace ostrel::recorder
