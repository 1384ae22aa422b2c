#pragma once
// One take track file: 24-bit signed packed PCM, interleaved, WAV (little-endian) or AIFF
// (big-endian). The audio chunk is always the last chunk, so its size follows from the file size;
// the header carries its final sizes only after close(). A file cut short by a crash keeps the
// sizes written at create() (no audio), which take recovery patches from the file size.
//
// RIFF and FORM sizes are 32-bit, so a file must stay below 4 GiB. The writer never lets one
// grow past its size limit: append() refuses frames that would not fit, and framesLeft() tells
// the caller when to go on in a new file (the engine then continues the take as a new take).
//
// Appended audio is buffered and handed to the kernel whenever 50 ms of it (at most 64 KiB) has
// gathered, so a crash of the process loses less than that; the kernel keeps it for recovery.
//
// Writer-thread code: it allocates its buffer in create() and does file I/O. Not for an audio
// thread. Error results are errno values (0 for success).
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::recorder {

class TrackFileWriter {
public:
    enum class Format { Wav, Aiff };

    // The largest file the 32-bit header fields can describe (pad byte included).
    static constexpr uint64_t kSizeLimit = 0xFFFFFFFFull;

    TrackFileWriter() = default;
    ~TrackFileWriter();
    TrackFileWriter(const TrackFileWriter&) = delete;
    TrackFileWriter& operator=(const TrackFileWriter&) = delete;

    // Creates `path` as a new file (what was there is replaced, a link never followed) and writes
    // the header with an empty audio chunk. `channels` is
    // 1 or 2. `sizeLimit` lowers the file size limit (tests use it to reach the limit quickly).
    int create(const std::string& path, Format format, int channels, double sampleRate,
               uint64_t sizeLimit = kSizeLimit);

    bool isOpen() const { return fd_ >= 0; }
    int channels() const { return channels_; }

    // Appends `frames` frames, one float array per channel (−1…1 is full scale; values beyond
    // clip, NaN is written as 0). Refuses the whole call with EFBIG when the frames do not fit
    // under the size limit; a write error is returned but the writer stays usable.
    int append(const float* const* channelData, int frames);

    // Frames that still fit under the size limit.
    uint64_t framesLeft() const { return maxFrames_ - framesAccepted_; }

    // Frames appended so far (including any whose write failed).
    uint64_t framesAccepted() const { return framesAccepted_; }

    // Writes what is buffered, pads the audio chunk to an even size, writes the final header
    // sizes and closes. Safe to call on a closed writer (returns 0).
    int close();

    static uint64_t headerBytes(Format format) { return format == Format::Wav ? 44 : 54; }

    // The file header for `dataBytes` bytes of audio (the sizes the writer writes at create
    // and at close).
    static std::vector<uint8_t> header(Format format, int channels, double sampleRate,
                                       uint64_t dataBytes);

private:
    int flush();

    int fd_ = -1;
    Format format_ = Format::Wav;
    int channels_ = 1;
    double sampleRate_ = 48000.0;
    uint64_t maxFrames_ = 0;
    uint64_t framesAccepted_ = 0;
    uint64_t bytesOnDisk_ = 0;  // audio bytes the file holds past the header
    std::vector<uint8_t> buffer_;
    size_t bufferFill_ = 0;
};

}  // namespace ostrel::recorder
