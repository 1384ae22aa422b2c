#pragma once
// The files of one running take: its folder, a track file per track with the track's peak data,
// peak and loudness, and at the end the peak files and the sidecar, or the folder's removal.
// The engine's writer thread owns one per trigger group and decides when a take starts and ends;
// this is what a take puts on disk (the take folder format of TakeFormat.h).
//
// Writer-thread code: it allocates and does file I/O. Never for an audio thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KRRecorder.h"
#include "LoudnessMeter.h"
#include "TakeFormat.h"
#include "TrackFileWriter.h"

namespace ostrel::recorder {

class TakeWriter {
public:
    // What every take of an engine shares, fixed by Configure.
    struct Settings {
        std::string directory;  // the recordings folder
        std::string source;     // the sidecar's `source`
        double sampleRate = 48000.0;
        uint64_t fileSizeLimit = TrackFileWriter::kSizeLimit;  // bytes per track file
    };

    // Gets the error texts for the engine's status: "Could not create …", "Writing … failed …",
    // "Could not write the sidecar of …".
    using ErrorFn = std::function<void(const std::string& text)>;

    enum class Outcome {
        Kept,             // peak files and sidecar written: a finished take
        LeftForRecovery,  // a file failed, or the sidecar: the folder stays without a sidecar
        Removed,          // thrown away, or no file was ever open: the folder is deleted
    };

    // Starts a take of `tracks` numbered `number` whose first frame was at `created` (seconds
    // since 1970): makes the folder (a free name, see makeTakeFolder) and one track file per
    // track. `plainSingle`: the engine records one group of exactly one track (its file is the
    // take name alone). A file that cannot be made is reported; the take goes on without it.
    void open(const Settings& settings, const std::vector<KRTrackSpec>& tracks, bool plainSingle,
              int32_t number, double created, bool aiff, const ErrorFn& error);

    // Frames every open track file can still take, at most `wanted`; 0 means a file is full and
    // the take must go on in a new one.
    uint64_t room(uint64_t wanted) const;

    // Appends `n` frames (at most room()) of the engine's channels, from `offset` in each: the
    // track files, the loudness meters and the peak data. A failed write is reported each time.
    void write(const float* const* channels, uint64_t offset, int n, const ErrorFn& error);

    // Ends the take: closes the files; keeps it (`keep`, and a file was open) with its peak files
    // and sidecar, or removes the folder.
    Outcome finish(bool keep, const ErrorFn& error);

    // Counts gaps in the input (xruns) that fall inside this take; the sidecar notes them.
    void addGaps(int32_t count) { gaps_ += count; }
    int32_t gaps() const { return gaps_; }

    const std::string& name() const { return name_; }
    const std::string& folder() const { return folder_; }
    int32_t number() const { return number_; }
    double created() const { return created_; }
    // Frames per track, pre-roll included.
    uint64_t framesWritten() const { return framesWritten_; }

private:
    struct TrackWriter {
        KRTrackSpec spec{};
        std::unique_ptr<TrackFileWriter> file = std::make_unique<TrackFileWriter>();
        std::string fileName;
        float peak = 0.0f;
        std::unique_ptr<ostrel::dsp::LoudnessMeter> loudness;
        PeakBuilder peaks;
    };

    Settings settings_;
    int32_t number_ = 0;
    bool aiff_ = false;
    double created_ = 0.0;
    std::string name_;
    std::string folder_;
    uint64_t framesWritten_ = 0;
    int32_t gaps_ = 0;
    std::vector<TrackWriter> writers_;
    // A file of this take could not be created, written or closed: the take is left without a
    // sidecar for recovery to rebuild from what reached the disk, and never reported finished.
    bool fileFailed_ = false;
};

}  // namespace ostrel::recorder
