#pragma once
// The recorder application's one model object. It owns the recorder engine, the input that feeds
// it, the take library, the take player and the MIDI clock follower; it decides when the input
// is open, passes arming, record and stop to the engine, keeps the recorder parameters, view
// options, inputs and tracks in the user defaults, and publishes the state the windows and the
// panel scene show.
//
// The recorder is in one of four states: idle (input closed), listening (input open, not armed:
// only until the next state poll, or while a manual start is on its way), armed (the threshold
// starts takes) and recording (a take runs). The input is open exactly while the 0.25 s state
// poll runs.
//
// Threads: the main thread only. What arrives from elsewhere (a finished take from the writer
// thread, a permission answer, a device change) is moved to the main queue first; timers fire
// there. Closures that outlive a call hold the model weakly and do nothing once it is gone.
// Free of any toolkit: the windows reach it through its members, the panel scene through
// RecorderScene, alerts through RecorderPresenter.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KRRecorder.h"
#include "QelBeat.h"
#include "RecorderInput.h"
#include "RecorderMenu.h"
#include "RecorderTracks.h"
#include "TakeLibrary.h"
#include "TakePlayer.h"
#include "TakeZip.h"

namespace ostrel::platform {
class MainQueue;
class MainTimers;
class MainTimer;
class UserDefaults;
}  // namespace ostrel::platform

namespace ostrel::account {
class KelvaneAccount;
}

namespace ostrel::audio {
class DeviceWatcher;
}

namespace ostrel::recorder {

class RecorderMIDIClock;

// What the model asks of the panel scene.
class RecorderScene {
public:
    virtual ~RecorderScene() = default;
    // Draw a new frame soon.
    virtual void setNeedsFrame() = 0;
    // Scroll the takes list to the selected take.
    virtual void revealSelected() = 0;
};

// One text field of the track-names alert.
struct TrackNameField {
    std::string placeholder;  // the label the track would have without a name
    std::string text;         // its name
};

// A control's rectangle in the view, in points.
struct ControlRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ControlRect&) const = default;
};

// An alert with buttons, and at most one text field.
struct Alert {
    struct Field {
        std::string text;  // what the field holds when the alert opens
    };
    struct Action {
        enum class Style { normal, cancel, destructive };
        std::string title;
        Style style = Style::normal;
        // Gets the field's text (empty without a field); none: the button only closes the alert.
        std::function<void(const std::string& fieldText)> handler;
    };
    std::string title;
    std::string message;  // empty: none
    std::optional<Field> field;
    std::vector<Action> actions;
};

// What the model asks of the view it presents alerts over.
class RecorderPresenter {
public:
    virtual ~RecorderPresenter() = default;
    // An alert with the title, the message and one "OK" button.
    virtual void presentError(const std::string& title, const std::string& message) = 0;
    // The alert "Track Names" with the message "Used in the lanes and in the file names of new
    // takes.", one field per track, "Cancel" and "Save"; `save` gets the fields' texts when the
    // user saves.
    virtual void presentTrackNames(std::vector<TrackNameField> fields,
                                   std::function<void(std::vector<std::string>)> save) = 0;
    virtual void presentAlert(Alert alert) = 0;
    // Hands the files to the desktop (opens them), anchored at `rect` when given.
    virtual void presentShare(std::vector<std::filesystem::path> files, std::optional<ControlRect> rect) = 0;
    // Lets the user pick a folder and copies the files into it.
    virtual void presentExport(std::vector<std::filesystem::path> files) = 0;
};

enum class ScenePhase { active, inactive, background };

class RecorderModel {
public:
    // The texts the user reads.
    static constexpr const char* kSource = "Corvalet";
    static constexpr const char* kRecoveredSource = "Corvalet (recovered)";
    static constexpr const char* kDefaultInputName = "Default input (System Settings › Sound)";
    static constexpr const char* kPermissionNote =
        "Microphone access is off: System Settings › Privacy & Security › Microphone";
    static constexpr const char* kDemoInputNote =
        "Demo input: a test tone stands in for a sound card (none was found)";

    // What the model works with. Null members take the program's own: the process's main queue
    // and timers, the standard user defaults, the account model, the JACK input.
    struct Environment {
        platform::MainQueue* queue = nullptr;
        platform::MainTimers* timers = nullptr;
        platform::UserDefaults* defaults = nullptr;
        account::KelvaneAccount* account = nullptr;
        std::function<std::unique_ptr<RecorderInput>(KRRecorder*)> makeInput;
        // The take library's folder, and the folder the recorder plug-in records into (none:
        // there is none).
        std::filesystem::path libraryDirectory;
        std::optional<std::filesystem::path> pluginDirectory;
        TakePlayer::Options player;
        bool midiClock = true;  // follow MIDI clock from the JACK server
        std::string midiClientName = "Corvalet";
        bool watchDevices = true;  // restart on device changes (the server's clients)
        // Bytes the volume of a folder has free for important data; none when unknown.
        std::function<std::optional<uint64_t>(const std::filesystem::path&)> availableCapacity;
        // Shows a file or folder in the desktop's file manager; none: nothing is shown.
        std::function<void(const std::filesystem::path&)> reveal;
        // The private folder ZIP archives are made in (each in a folder of its own); empty: the
        // user's cache folder.
        std::filesystem::path temporaryDirectory;
        // The current local time as "yyyy-MM-dd HH.mm.ss" (the archive stamp); none: the clock's.
        std::function<std::string()> stamp;
        // The device of a demo tone standing in for a sound card (scripts/run starts one on a
        // machine without): it is the default input, and the note line says what it is.
        std::string demoInput;
    };
    // The program's environment: the user's Recordings folder and the plug-in's group folder.
    static Environment systemEnvironment();

    explicit RecorderModel(Environment environment);
    ~RecorderModel();
    RecorderModel(const RecorderModel&) = delete;
    RecorderModel& operator=(const RecorderModel&) = delete;

    // ---- Published state. observe() hears of every change.
    bool armed() const { return armed_; }
    bool recordingNow() const { return recordingNow_; }
    bool showingTakes() const { return showingTakes_; }
    int64_t revision() const { return revision_; }
    const std::string& presetName() const { return presetName_; }
    const std::optional<std::string>& engineError() const { return engineError_; }
    bool permissionDenied() const { return permissionDenied_; }
    bool rearmOnLaunch() const { return rearmOnLaunch_; }
    // The options menu's "Re-arm on Launch": stores the new value.
    void setRearmOnLaunch(bool value);
    int inputChannels() const { return inputChannels_; }
    const std::string& inputName() const { return inputName_; }
    double sampleRate() const { return sampleRate_; }
    const std::vector<TrackChoice>& tracks() const { return tracks_; }
    const std::vector<std::string>& channelNames() const { return channelNames_; }
    const std::vector<MacInputDevice>& macDevices() const { return macDevices_; }
    const std::vector<std::string>& macSelected() const { return macSelected_; }

    using Observer = std::function<void()>;
    [[nodiscard]] std::shared_ptr<Observer> observe(Observer observer);

    // ---- What the panel scene reads.
    KRRecorder* recorder() const { return recorder_; }
    TakeLibrary& library() const { return *library_; }
    TakePlayer& player() const { return *player_; }
    const QelBeatShared* beatShared() const;
    float value(uint32_t address) const;
    float history() const { return history_; }
    float frameRate() const { return frameRate_; }
    float beatGrid() const { return beatGrid_; }
    float beatSource() const { return beatSource_; }
    std::optional<std::string> noteText() const;
    double playbackPosition() const;
    const std::string& storageCache() const { return storageCache_; }
    bool isPlaying() const { return player_->isPlaying(); }
    bool running() const { return running_; }

    // The scene and the view alerts start from; both held weakly.
    void setScene(std::weak_ptr<RecorderScene> scene) { scene_ = std::move(scene); }
    void setPanelView(std::weak_ptr<RecorderPresenter> view) { panelView_ = std::move(view); }

    // ---- Lifecycle and recording states.
    void scenePhaseChanged(ScenePhase phase);
    void appeared();
    void probe();
    void listen(std::function<void()> then = {});
    void startMacInput();
    void stopEngine();
    // An action of the recorder panel (arm, record, select, check, play, seek, star, tab …).
    void perform(int32_t action, int index, float value, ControlRect rect = {},
                 RecorderPresenter* view = nullptr);
    void setValue(uint32_t address, float value, int32_t phase);
    void takeFinished(const std::filesystem::path& folder);
    // Any thread (the engine's take-finished callback): queues takeFinished on the main queue.
    void postTakeFinished(const char* folder);
    // The audio configuration changed (devices came or went, the server left or returned).
    void engineChanged();
    void restart();
    // Plays or pauses the take (none: the selected one).
    void togglePlay(const RecordedTakeRef& take);
    // The given view, else the panel's, while it is there.
    RecorderPresenter* presenter(RecorderPresenter* view) const;
    void presentError(const std::string& title, const std::string& message);
    void updateStorage();

    // ---- Inputs, tracks and the audio session.
    void configureSession();
    void refreshMacDevices();
    std::vector<MacInputDevice> macActiveDevices() const;
    std::vector<std::string> macChannelNames();
    void toggleMacDevice(const MacInputDevice& device);
    std::string inputSummary() const;
    std::string channelName(int channel) const;
    std::string label(const TrackChoice& track) const;
    std::vector<std::string> trackLabels() const;
    bool isSelected(const TrackChoice& choice) const;
    void toggle(const TrackChoice& choice);
    void askTrackNames(RecorderPresenter* view = nullptr);
    void saveTracks();
    void fitTracks();
    void configureRecorder();

    // ---- Saved settings and presets.
    void setViewOption(uint32_t address, float value);
    void applyPreset(int32_t index);
    std::string matchingPreset() const;

    // ---- The window's menus (RecorderModelMenus.cpp).
    // The strip's Inputs menu: the input summary, the devices, stereo and mono track switches,
    // the armed-track line and "Track Names…".
    Menu inputsMenu();
    // The preset button's menu: "Presets", "View" and "Options" (the last ends with the support
    // chat's item, role "support").
    Menu presetMenu();

    // ---- The take menu, rename and delete (RecorderModelTakes.cpp).
    // The menu of the take at `index` of the library's list; `view` is what alerts start from.
    Menu contextMenu(const RecordedTakeRef& take, int index, RecorderPresenter* view = nullptr,
                     ControlRect viewBounds = {});
    void askRename(const RecordedTakeRef& take, RecorderPresenter* view = nullptr);
    void confirmDelete(const std::vector<RecordedTakeRef>& takes, RecorderPresenter* view = nullptr);
    // Flips the star, writes the sidecar (a failure keeps the flag in memory) and counts a revision.
    void toggleStar(const RecordedTakeRef& take);
    // The take is loaded in the player and its first track plays.
    bool isPlaying(const RecordedTakeRef& take) const;

    // ---- Export and sharing (RecorderModelExport.cpp).
    // The Export menu over the library as it is now.
    Menu exportMenu();
    // The audio files the sidecars list, take after take, present on disk or not; a listed
    // entry that is a link or a special file is left out (RecordedTake::trackFiles) and named
    // in *leftOut ("<file> in «<take>»").
    static std::vector<std::filesystem::path> audioFiles(
        const std::vector<RecordedTakeRef>& takes, std::vector<std::string>* leftOut = nullptr);
    void share(const std::vector<RecordedTakeRef>& takes, RecorderPresenter* view = nullptr,
               std::optional<ControlRect> rect = std::nullopt);
    void shareAllAsZip(RecorderPresenter* view = nullptr, std::optional<ControlRect> rect = std::nullopt);
    void exportTakes(const std::vector<RecordedTakeRef>& takes, RecorderPresenter* view = nullptr);
    // Builds the archive on a thread of its own, in a private folder (TakeZip.h); `completion`
    // runs on the main queue with the archive, or none and why (for the user) after any failure.
    // The archive is the completion's to keep or remove (removeTakeZip).
    void makeZip(const std::vector<RecordedTakeRef>& takes,
                 std::function<void(std::optional<std::filesystem::path>, const std::string& error)>
                     completion);
    void presentShare(std::vector<std::filesystem::path> files, RecorderPresenter* view = nullptr,
                      std::optional<ControlRect> rect = std::nullopt);
    void revealInFinder(const std::filesystem::path& file);
    // The take's audio files that can be read, to drag out as file URLs.
    std::vector<std::filesystem::path> dragItems(const RecordedTakeRef& take) const;

private:
    RecorderInput& input();  // made on first use
    // Reads the saved parameters, view options and tracks (RecorderModelSettings.cpp).
    void loadSettings();
    // Export and sharing (RecorderModelExport.cpp).
    void reportLeftOut(const std::vector<std::string>& leftOut, RecorderPresenter* view);
    void presentErrorOn(RecorderPresenter* view, const std::string& title,
                        const std::string& message);
    // Where archives are made: the environment's folder, else the user's cache.
    std::filesystem::path archiveDirectory() const;
    // Zips the takes and shares the archive; a failure is said to the user.
    void shareAsZip(const std::vector<RecordedTakeRef>& takes, RecorderPresenter* view,
                    std::optional<ControlRect> rect);
    void presentArchive(const std::filesystem::path& archive, RecorderPresenter* view,
                        std::optional<ControlRect> rect);
    void changed();
    void redraw();
    void startStateTimer();
    void updateSheetDeferral();
    void closeInput();
    // Closes the input (when open) and opens it again from a fresh audio session.
    void reopenInput();
    // The open input's devices (or their channels) are no longer what it would open now, or a
    // port it reads from went away. Refreshes the device list.
    bool openInputChanged();
    // Logs the xruns the input reported since the last look (the state poll).
    void noteXruns(bool recording);
    // Reopens the input when it runs, else does what the closed case asks.
    void reopen(const std::function<void()>& closed);
    template <class F>
    std::function<void()> weakly(F f);

    Environment env_;
    platform::MainQueue& queue_;
    platform::MainTimers& timers_;
    platform::UserDefaults& defaults_;
    account::KelvaneAccount& account_;

    // Published.
    bool armed_ = false;
    bool recordingNow_ = false;
    bool showingTakes_ = false;
    int64_t revision_ = 0;
    std::string presetName_;
    std::optional<std::string> engineError_;
    bool permissionDenied_ = false;
    bool rearmOnLaunch_ = false;
    int inputChannels_ = 0;
    std::string inputName_;
    double sampleRate_ = 0;
    std::vector<TrackChoice> tracks_;
    std::vector<std::string> channelNames_;
    std::vector<MacInputDevice> macDevices_;
    std::vector<std::string> macSelected_;

    // Private.
    KRRecorder* recorder_ = nullptr;
    std::shared_ptr<TakeLibrary> library_;
    std::unique_ptr<TakePlayer> player_;
    std::weak_ptr<RecorderScene> scene_;
    std::weak_ptr<RecorderPresenter> panelView_;
    std::unique_ptr<RecorderInput> macInput_;
    bool launched_ = false;
    std::unique_ptr<platform::MainTimer> stateTimer_;
    bool running_ = false;
    float settings_[KRParamCount] = {};
    float history_ = 2.0f, frameRate_ = 0, beatGrid_ = 0, beatSource_ = 0;
    std::unique_ptr<RecorderMIDIClock> midiClock_;
    std::string storageCache_;
    std::unique_ptr<platform::MainTimer> storageTimer_;
    bool restartPending_ = false;
    bool inBackground_ = false;
    std::unique_ptr<audio::DeviceWatcher> watcher_;
    // The devices the open input reads, with their channel counts, as it was opened.
    std::vector<std::pair<std::string, int>> openDevices_;
    int64_t xrunsSeen_ = 0;  // the input's xrun count at the last look

    // Archives handed to the desktop, removed at the end (or by the next of the same name).
    TakeZipKeeper archives_;

    std::vector<std::weak_ptr<Observer>> observers_;
    // Closures that outlive a call hold this weakly.
    std::shared_ptr<RecorderModel*> self_;
};

}  // namespace ostrel::recorder
