#pragma once
// Plays one take of the take library: every track file at once, all started on the same frame
// so that the tracks stay together, mixed to a stereo JACK output (a mono track to both sides, a
// stereo track to its own). It keeps the paused position, seeks by a fraction of the take's
// length, reports its position for the panel's play head and tells its owner of every change.
//
// The JACK output is a client of its own ("org.ostrel.recorder.player") with the ports out_1 and
// out_2, connected to the system's first two playback ports. A reader thread fills one ring per
// track from its file (libsndfile) ahead of the audio thread; the process callback only mixes
// what the rings hold and never allocates, locks, logs or does I/O. Every track is consumed in
// step with the others, so a ring that runs dry (a slow disk) delays all of them together.
//
// A take recorded at another rate than the server's is converted to the server's rate on the
// reader thread (libsamplerate), so it plays at its own speed and pitch; positions are always in
// the take's own seconds.
//
// Threads: every member is for the main thread; onChange runs there.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RecordedTake.h"

namespace ostrel::platform {
class MainQueue;
}

namespace ostrel::recorder {

struct TakePlayerOptions {
    std::string clientName;       // empty: "org.ostrel.recorder.player"
    bool useServer = true;        // false: no JACK output at all (tests of other parts)
    bool connectPlayback = true;  // connect out_1 and out_2 to the system's playback ports
};

class TakePlayer {
public:
    using Options = TakePlayerOptions;

    // `queue` receives the end-of-play notices; it must outlive the player.
    explicit TakePlayer(platform::MainQueue& queue, Options options = {});
    ~TakePlayer();
    TakePlayer(const TakePlayer&) = delete;
    TakePlayer& operator=(const TakePlayer&) = delete;

    // Seconds into the take: where the first track plays while it plays, else pausedAt().
    double position() const;

    // Plays the take from pausedAt() (from 0 when that is within 0.01 s of the end), loading it
    // first unless it is the loaded one. Every track starts together 0.05 s from now. Returns
    // the error's description when a track file cannot be opened (nothing stays loaded then) or
    // there is no audio output.
    std::optional<std::string> play(const RecordedTakeRef& take);
    // Keeps the position and silences every track.
    void pause();
    // Moves to fraction (held to 0…1) of the take's length, loading it unless it is the loaded
    // one (a load failure is ignored: nothing plays). While playing, every track goes on from
    // there together 0.02 s from now.
    void seek(const RecordedTakeRef& take, double fraction);
    // Silences and drops every track, forgets the take and goes back to 0.
    void stop();

    // Tracks are loaded.
    bool hasPlayers() const { return !tracks_.empty(); }
    // The first track plays (or is about to start).
    bool isPlaying() const;
    // The loaded take (held weakly); null when none or gone.
    RecordedTakeRef take() const { return take_.lock(); }
    double pausedAt() const { return pausedAt_; }

    // Called after every change of the playing state or the position.
    std::function<void()> onChange;

    // Full names of the output ports; empty without an output.
    std::vector<std::string> outputPorts() const;
    // After the server went away or came back: closes a client of a server that is gone and
    // opens one when there is none (what plays stops).
    void reconnect();

    struct Track;
    struct Output;

private:
    std::optional<std::string> load(const RecordedTakeRef& take);
    void openOutput();
    void closeOutput();
    // Silences the output and waits until the audio thread has left the tracks.
    void quiesce();
    // Starts every track at `seconds` into its file, `delay` seconds from now.
    void startAt(double seconds, double delay);
    void finished(uint64_t generation);

    platform::MainQueue& queue_;
    Options options_;
    std::unique_ptr<Output> output_;
    std::vector<std::unique_ptr<Track>> tracks_;
    std::vector<Track*> trackPointers_;  // what the audio thread walks
    std::weak_ptr<RecordedTake> take_;
    double pausedAt_ = 0;
    double startSeconds_ = 0;  // where the playing run started in the files
    bool playing_ = false;
    uint64_t generation_ = 0;  // of the run the audio thread is told about
    std::shared_ptr<TakePlayer*> self_;
};

}  // namespace ostrel::recorder
