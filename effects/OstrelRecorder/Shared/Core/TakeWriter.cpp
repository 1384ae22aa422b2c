/*
 * Carries one take from an empty folder to a finished one. After open, each block is first capped
 * by room and then passed to write, which feeds the same samples to a track's file, loudness meter
 * and peak data; finish closes the files and settles the outcome. A failure to create, write or
 * close a file sticks in fileFailed_ until the next open and keeps finish from writing a sidecar.
 */
#include "TakeWriter.h"

#include <algorithm>
#include <cmath>

#include "SampleRange.h"

namespace ostrel::recorder {

void TakeWriter::open(const Settings& settings, const std::vector<KRTrackSpec>& tracks, bool plainSingle,
                      int32_t number, double created, bool aiff, const ErrorFn& error) {
    settings_ = settings;
    number_ = number;
    created_ = created;
    aiff_ = aiff;
    name_ = takeName(created, number);
    int folderError = 0;  // a folder that could not be made shows up as files that cannot be
    folder_ = makeTakeFolder(settings_.directory, name_, &folderError);
    // Cleared before the resize below so that each track starts with a new file object and a zero
    // peak; resize alone would keep old entries.
    writers_.clear();
    framesWritten_ = 0;
    gaps_ = 0;
    fileFailed_ = false;

    std::vector<std::string> labels;
    for (const KRTrackSpec& t : tracks) labels.emplace_back(t.label);
    const std::vector<std::string> names = trackFileNames(name_, labels, plainSingle, aiff ? ".aif" : ".wav");
    writers_.resize(tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
        TrackWriter& w = writers_[i];
        w.spec = tracks[i];
        w.fileName = names[i];
        const int code = w.file->create(folder_ + "/" + w.fileName,
                                       aiff ? TrackFileWriter::Format::Aiff : TrackFileWriter::Format::Wav,
                                       w.spec.channelCount, settings_.sampleRate, settings_.fileSizeLimit);
        // The file stays closed, so room and write pass over it while the track's meter and peak
        // data still run.
        if (code) {
            error("Could not create " + w.fileName + " (error " + std::to_string(code) + ")");
            fileFailed_ = true;
        }
        w.loudness = std::make_unique<ostrel::dsp::LoudnessMeter>();
        w.loudness->prepare(settings_.sampleRate);
        w.peaks = PeakBuilder(settings_.sampleRate);
    }
}

// The fullest open file decides, so all files end at the same frame: wanted 512 with 300 and 4000
// frames left gives 300. With no file open, `wanted` comes back unchanged.
uint64_t TakeWriter::room(uint64_t wanted) const {
    for (const TrackWriter& w : writers_)
        if (w.file->isOpen()) wanted = std::min(wanted, w.file->framesLeft());
    return wanted;
}

void TakeWriter::write(const float* const* ch, uint64_t offset, int n, const ErrorFn& error) {
    for (TrackWriter& w : writers_) {
        const float* left = ch[w.spec.firstChannel] + offset;
        // Null marks a mono track; a one-channel file reads only pair[0].
        const float* right = w.spec.channelCount == 2 ? ch[w.spec.firstChannel + 1] + offset : nullptr;
        if (w.file->isOpen()) {
            const float* pair[2] = {left, right};
            if (int code = w.file->append(pair, n)) {
                error("Writing " + w.fileName + " failed (error " + std::to_string(code) + ")");
                fileFailed_ = true;
            }
        }
        w.loudness->process(left, right, n);
        // Peak buckets in runs that end where a bucket ends.
        for (int f = 0; f < n;) {
            // With n = 250 and 100 frames left in the bucket, the first run is 100. room() must be
            // at least 1 or the loop never advances.
            const int run = std::min(n - f, w.peaks.room());
            SampleRange r = sampleRange(left + f, run);
            if (right) {
                const SampleRange rr = sampleRange(right + f, run);
                // Both channels share one range: left -0.2..0.5 and right -0.7..0.1 give
                // -0.7..0.5, hence a peak of 0.7.
                r.lo = std::min(r.lo, rr.lo);
                r.hi = std::max(r.hi, rr.hi);
            }
            w.peak = std::max(w.peak, std::max(std::fabs(r.lo), std::fabs(r.hi)));
            w.peaks.addRun(r.lo, r.hi, run);
            f += run;
        }
    }
    framesWritten_ += uint64_t(n);
}

TakeWriter::Outcome TakeWriter::finish(bool keep, const ErrorFn& error) {
    bool anyFile = false;
    for (TrackWriter& w : writers_) {
        if (w.file->isOpen()) {
            anyFile = true;
            if (int code = w.file->close()) {
                error("Writing " + w.fileName + " failed (error " + std::to_string(code) + ")");
                fileFailed_ = true;
            }
        }
        w.peaks.finishPartialBucket();
    }

    // Tested before fileFailed_, so an unwanted take is removed even after an error. If one of two
    // files could not be created, anyFile is still true and a kept take goes to recovery.
    if (!keep || !anyFile) {
        removeTree(folder_);
        writers_.clear();
        return Outcome::Removed;
    }
    if (fileFailed_) {
        // The error is in the status already; recovery makes a take of what is on disk.
        writers_.clear();
        return Outcome::LeftForRecovery;
    }

    Sidecar s;
    s.name = name_;
    s.created = created_;
    s.sampleRate = settings_.sampleRate;
    s.frames = framesWritten_;
    s.aiff = aiff_;
    s.source = settings_.source;
    s.note = gapNote(gaps_);
    for (size_t k = 0; k < writers_.size(); ++k) {
        const TrackWriter& w = writers_[k];
        // Peak files are numbered from 1, in track order.
        const std::string peaks = peakFileName(int(k) + 1);
        writeWholeFile(folder_ + "/" + peaks, w.peaks.bytes().data(), w.peaks.bytes().size());
        s.tracks.push_back({w.fileName, w.spec.label, w.spec.channelCount, peakDecibels(w.peak),
                            double(w.loudness->integrated.load(std::memory_order_relaxed)), peaks});
    }
    // The sidecar data holds its own copies by now. Name, folder and frame count stay readable
    // until the next open.
    writers_.clear();
    // Written last, since a folder without a sidecar does not count as a finished take; on failure
    // the closed track files stay for recovery.
    if (int code = writeSidecarFile(folder_, sidecarText(s))) {
        error("Could not write the sidecar of " + name_ + " (error " + std::to_string(code) + ")");
        return Outcome::LeftForRecovery;
    }
    return Outcome::Kept;
}

}  // namespace ostrel::recorder
