// The model's creation, its recording states and their transitions, the panel's actions, the
// storage and note lines. Inputs and tracks are in RecorderModelInputs.cpp, saved settings and
// presets in RecorderModelSettings.cpp.
#include "RecorderModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "AppInfo.h"
#include "DeviceWatcher.h"
#include "KelvaneAccount.h"
#include "Log.h"
#include "MainQueue.h"
#include "MainTimers.h"
#include "RecorderFolders.h"
#include "RecorderMIDIClock.h"
#include "UserDefaults.h"

namespace ostrel::recorder {
namespace {

const ostrel::log::Logger kLog("org.ostrel.recorder", "RecorderModel");

constexpr double kStatePoll_s = 0.25;
constexpr double kStoragePoll_s = 3.0;
constexpr double kRestartDelay_s = 0.3;

// The engine's writer thread (or the main thread inside KRRecorderStop): only a hop to the main
// queue. `context` is the model, taken without a reference.
void onTakeFinished(void* context, const char* folder);

}  // namespace

RecorderModel::Environment RecorderModel::systemEnvironment() {
    Environment e;
    e.libraryDirectory = applicationRecordingsDirectory().value_or(std::filesystem::current_path() / "Recordings");
    // The group is the information table's, read directly (not through the shell's identity).
    e.pluginDirectory = appGroupRecordingsDirectory(generatedAppInfo());
    return e;
}

template <class F>
std::function<void()> RecorderModel::weakly(F f) {
    std::weak_ptr<RecorderModel*> weak = self_;
    return [weak, f]() mutable {
        if (auto s = weak.lock()) f(**s);
    };
}

RecorderModel::RecorderModel(Environment environment)
    : env_(std::move(environment)),
      queue_(env_.queue ? *env_.queue : platform::mainQueue()),
      timers_(env_.timers ? *env_.timers : platform::mainTimers()),
      defaults_(env_.defaults ? *env_.defaults : platform::UserDefaults::standard()),
      account_(env_.account ? *env_.account : account::KelvaneAccount::shared()),
      self_(std::make_shared<RecorderModel*>(this)) {
    if (!env_.makeInput) env_.makeInput = makeJackRecorderInput;
    if (!env_.availableCapacity)
        env_.availableCapacity = [](const std::filesystem::path& folder) -> std::optional<uint64_t> {
            std::error_code ec;
            const auto space = std::filesystem::space(folder, ec);
            if (ec) return std::nullopt;
            return uint64_t(space.available);
        };

    recorder_ = KRRecorderCreate();
    player_ = std::make_unique<TakePlayer>(queue_, env_.player);
    macSelected_ = defaults_.stringArrayForKey("inputDevices");
    rearmOnLaunch_ = defaults_.boolForKey("rearmOnLaunch");
    if (env_.midiClock) midiClock_ = std::make_unique<RecorderMIDIClock>(queue_, env_.midiClientName);

    library_ = TakeLibrary::create(env_.libraryDirectory, env_.pluginDirectory, "org.ostrel.recorder.library", &queue_);

    loadSettings();

    // The launch sign-in sheet waits from the start when the recorder will arm at launch.
    if (rearmOnLaunch_ && !account_.deferLaunchSheet()) account_.setDeferLaunchSheet(true);

    KRRecorderSetTakeFinished(recorder_, onTakeFinished, this);

    library_->onChange = weakly([](RecorderModel& m) {
        ++m.revision_;
        m.redraw();
        m.changed();
    });
    player_->onChange = weakly([](RecorderModel& m) { m.redraw(); });

    if (env_.watchDevices) {
        std::weak_ptr<RecorderModel*> weak = self_;
        platform::MainQueue* queue = &queue_;
        watcher_ = std::make_unique<audio::DeviceWatcher>(
            [weak, queue] {
                queue->async([weak] {
                    if (auto s = weak.lock()) (*s)->engineChanged();
                });
            },
            "org.ostrel.recorder.watch");
    }

    library_->reload(std::nullopt);
    updateStorage();
    storageTimer_ = timers_.every(kStoragePoll_s, weakly([](RecorderModel& m) {
        m.updateStorage();
        std::error_code ec;
        if (m.library_->pluginDirectory() && std::filesystem::exists(*m.library_->pluginDirectory(), ec) &&
            !m.inBackground_)
            m.library_->reload(std::nullopt);
    }));
}

RecorderModel::~RecorderModel() {
    watcher_.reset();
    storageTimer_.reset();
    stateTimer_.reset();
    // The input goes before the engine it pushes into.
    macInput_.reset();
    KRRecorderDestroy(recorder_);
    player_.reset();
    midiClock_.reset();
}

namespace {
void onTakeFinished(void* context, const char* folder) {
    if (!context || !folder) return;
    static_cast<RecorderModel*>(context)->postTakeFinished(folder);
}
}  // namespace

void RecorderModel::postTakeFinished(const char* folder) {
    // self_ is only read here; it lives until the engine is gone.
    std::weak_ptr<RecorderModel*> weak = self_;
    std::filesystem::path path(folder);
    queue_.async([weak, path] {
        if (auto s = weak.lock()) (*s)->takeFinished(path);
    });
}

// ---- Published state

std::shared_ptr<RecorderModel::Observer> RecorderModel::observe(Observer observer) {
    auto held = std::make_shared<Observer>(std::move(observer));
    observers_.push_back(held);
    return held;
}

void RecorderModel::changed() {
    std::erase_if(observers_, [](const auto& w) { return w.expired(); });
    const auto targets = observers_;
    for (const auto& w : targets)
        if (auto o = w.lock()) (*o)();
}

void RecorderModel::redraw() {
    if (auto scene = scene_.lock()) scene->setNeedsFrame();
}

void RecorderModel::setRearmOnLaunch(bool value) {
    rearmOnLaunch_ = value;
    defaults_.setBool("rearmOnLaunch", value);
    changed();
}

const QelBeatShared* RecorderModel::beatShared() const { return midiClock_ ? midiClock_->shared() : nullptr; }

// ---- Opening and closing the input

RecorderInput& RecorderModel::input() {
    if (!macInput_) macInput_ = env_.makeInput(recorder_);
    return *macInput_;
}

void RecorderModel::listen(std::function<void()> then) {
    const CaptureAuthorization status = input().authorizationStatus();
    if (status == CaptureAuthorization::notDetermined) {
        std::weak_ptr<RecorderModel*> weak = self_;
        platform::MainQueue* queue = &queue_;
        input().requestAccess([weak, queue, then](bool granted) {
            queue->async([weak, then, granted] {
                auto s = weak.lock();
                if (!s) return;
                RecorderModel& m = **s;
                m.permissionDenied_ = !granted;
                if (granted) {
                    m.reopenInput();
                    if (then && m.running_) then();
                }
                m.redraw();
                m.changed();
            });
        });
        return;
    }
    if (status == CaptureAuthorization::authorized) {
        // A server that came (back) up grants what its absence refused.
        permissionDenied_ = false;
        reopenInput();
        if (then && running_) then();
        changed();
        return;
    }
    permissionDenied_ = true;
    redraw();
    changed();
}

void RecorderModel::startMacInput() {
    refreshMacDevices();
    const std::vector<MacInputDevice> active = macActiveDevices();
    std::vector<std::string> uids;
    for (const MacInputDevice& d : active) uids.push_back(d.uid);
    double rate = 0;
    std::string error;
    const int channels = input().open(uids, &rate, &error);
    inputName_ = joinedNames(active);
    if (channels < 1) {
        engineError_ = error;
        input().close();
        redraw();
        changed();
        return;
    }
    inputChannels_ = channels;
    sampleRate_ = rate;
    channelNames_ = macChannelNames();
    fitTracks();
    configureRecorder();
    const int status = input().start();
    if (status != 0) {
        engineError_ = "The input does not start (error " + std::to_string(status) + ")";
        input().close();
    } else {
        running_ = true;
        xrunsSeen_ = input().xruns();
        openDevices_.clear();
        for (const MacInputDevice& d : active) openDevices_.emplace_back(d.uid, d.channels);
        startStateTimer();
        kLog.notice("Mac input started: %s, %ld ch, %f Hz", inputName_.c_str(), long(inputChannels_), sampleRate_);
    }
    redraw();
    changed();
}

void RecorderModel::startStateTimer() {
    stateTimer_.reset();
    stateTimer_ = timers_.every(kStatePoll_s, weakly([](RecorderModel& m) {
        const bool recording = KRRecorderState(m.recorder_) == 2;
        if (recording != m.recordingNow_) {
            m.recordingNow_ = recording;
            m.updateSheetDeferral();
            m.changed();
        }
        m.noteXruns(recording);
        if (!recording && !m.armed_ && m.running_) m.stopEngine();
    }));
}

void RecorderModel::closeInput() {
    input().close();
    KRRecorderStop(recorder_);  // a running take is finished and kept
    running_ = false;
    stateTimer_.reset();
    recordingNow_ = false;
    updateSheetDeferral();
    changed();
}

void RecorderModel::noteXruns(bool recording) {
    const int64_t xruns = input().xruns();
    if (xruns == xrunsSeen_) return;
    const int64_t fresh = xruns - xrunsSeen_;
    xrunsSeen_ = xruns;
    if (recording) {
        kLog.error(
            "JACK reported %lld xrun(s) while a take recorded: it may have gaps (%d in this take)",
            static_cast<long long>(fresh), int(KRRecorderTakeGaps(recorder_)));
        redraw();  // the note line says so
    } else {
        kLog.notice("JACK reported %lld xrun(s) (no take was recording)",
                    static_cast<long long>(fresh));
    }
}

bool RecorderModel::openInputChanged() {
    refreshMacDevices();
    std::vector<std::pair<std::string, int>> now;
    for (const MacInputDevice& d : macActiveDevices()) now.emplace_back(d.uid, d.channels);
    // A device that went away, came back or changed its channels changes the active list; the
    // input itself knows when a port it reads from went (even one replaced under the same name).
    return now != openDevices_ || !input().intact();
}

void RecorderModel::stopEngine() {
    if (running_) closeInput();
}

void RecorderModel::probe() {
    if (running_) return;
    // A refusal known already shows before the first ARM (over JACK: no server).
    permissionDenied_ = input().authorizationStatus() == CaptureAuthorization::denied;
    configureSession();
    refreshMacDevices();
    const std::vector<MacInputDevice> active = macActiveDevices();
    int channels = 0;
    for (const MacInputDevice& d : active) channels += d.channels;
    inputChannels_ = channels;
    sampleRate_ = 0;
    inputName_ = joinedNames(active);
    channelNames_ = macChannelNames();
    if (inputChannels_ > 0) fitTracks();
    // With no rate the engine takes its own fallback.
    configureRecorder();
    redraw();
    changed();
}

void RecorderModel::appeared() {
    if (launched_) {
        probe();
        return;
    }
    launched_ = true;
    library_->recoverUnfinished(kRecoveredSource, weakly([](RecorderModel& m) { m.library_->reload(std::nullopt); }));
    probe();
    if (rearmOnLaunch_)
        setValue(KRParamArmed, 1.0f, 2);
    else
        updateSheetDeferral();
}

// ---- Parameters

void RecorderModel::setValue(uint32_t address, float value, int32_t phase) {
    if (address == 901 || address == 904) {
        setViewOption(address, value);
        return;
    }
    if (address >= uint32_t(KRParamCount)) return;
    const KRParamInfo* row = KRParamInfoAt(address);
    if (!row) return;
    const float previous = settings_[address];
    // NaN stays out of the settings: it would never compare equal again.
    const float next = std::isnan(value) ? previous : std::clamp(value, row->minValue, row->maxValue);
    settings_[address] = next;
    KRRecorderSetParam(recorder_, address, next);
    if (phase == 0 || phase == 2) defaults_.setFloat(std::string("param.") + row->key, next);
    if (address <= KRParamMinTake && next != previous) {
        presetName_ = matchingPreset();
    } else if (phase == 2 && address == KRParamTrigger && next != previous) {
        // The track groups are built when the engine is configured.
        reopen([this] { configureRecorder(); });
    }
    armed_ = settings_[KRParamArmed] >= 0.5f;
    updateSheetDeferral();
    if (address == KRParamArmed && next != previous) {
        if (next >= 0.5f && !running_)
            listen();
        else if (next < 0.5f && KRRecorderState(recorder_) != 2)
            stopEngine();  // disarming during a take leaves the input open until it ends
    }
    ++revision_;
    redraw();
    changed();
}

float RecorderModel::value(uint32_t address) const {
    if (address < uint32_t(KRParamCount)) return settings_[address];
    switch (address) {
        case 901: return history_;
        case 904: return frameRate_;
        case 911: return beatGrid_;
        case 912: return beatSource_;
        default: return -1.0f;
    }
}

// ---- Panel actions

void RecorderModel::perform(int32_t action, int index, float value, ControlRect rect, RecorderPresenter* view) {
    const auto& takes = library_->takes();
    const RecordedTakeRef take = index >= 0 && size_t(index) < takes.size() ? takes[size_t(index)] : nullptr;
    switch (action) {
        case 1:
            setValue(KRParamArmed, value, 2);
            break;
        case 2:
            if (value >= 0.5f) {
                if (running_)
                    KRRecorderManual(recorder_, 1);
                else
                    listen(weakly([](RecorderModel& m) { KRRecorderManual(m.recorder_, 1); }));
            } else {
                KRRecorderManual(recorder_, 0);
            }
            break;
        case 3:
            if (index != library_->selected() && player_->isPlaying()) player_->stop();
            library_->setSelected(index);
            redraw();
            break;
        case 4:
            if (take) library_->toggleChecked(*take);
            break;
        case 5:
            togglePlay(take);
            break;
        case 6:
            if (take) player_->seek(take, double(value));
            break;
        case 7:
            if (take) player_->seek(take, 0);
            break;
        case 8:
            if (take) share({take}, view, rect);
            break;
        case 9:
            if (take) confirmDelete({take}, view);
            break;
        case 10:
            toggleStar(take);
            break;
        case 11:
            showingTakes_ = value >= 0.5f;
            changed();
            break;
        default:
            break;  // unknown
    }
}

void RecorderModel::togglePlay(const RecordedTakeRef& given) {
    const RecordedTakeRef take = given ? given : library_->selectedTake();
    if (!take) return;
    if (isPlaying(take)) {
        player_->pause();
        return;
    }
    if (auto error = player_->play(take)) presentError("Cannot play " + take->meta.name, *error);
}

void RecorderModel::takeFinished(const std::filesystem::path& folder) {
    // While armed, takes come on their own, while the user may be working in the list: the take
    // they chose (and the player on it) stays chosen, and the list is not moved to another.
    const bool keep = (player_->hasPlayers() && player_->isPlaying()) || (armed_ && library_->selected() >= 0);
    library_->reload(keep ? std::nullopt : std::optional<std::filesystem::path>(folder));
    if (auto scene = scene_.lock()) {
        if (!keep) scene->revealSelected();
        scene->setNeedsFrame();
    }
    if (!armed_ && KRRecorderState(recorder_) != 2) stopEngine();
}

// ---- Device changes

void RecorderModel::engineChanged() {
    // Clients of a server that went away are closed at once: no client of the process can be
    // opened while one is left.
    player_->reconnect();
    if (midiClock_) midiClock_->connectSources();
    queue_.async(weakly([](RecorderModel& m) { m.restart(); }));
}

void RecorderModel::restart() {
    if (restartPending_) return;
    restartPending_ = true;
    timers_.after(kRestartDelay_s, weakly([](RecorderModel& m) {
        m.restartPending_ = false;
        const bool recording = KRRecorderState(m.recorder_) == 2;
        if (!m.running_ && !m.armed_ && !recording) {
            if (!m.inBackground_) m.probe();
            return;
        }
        if (m.inBackground_ && !m.armed_ && !recording) return;
        // Only a change of what the open input uses counts: other programs' clients come and go
        // all the time on a studio machine, and must neither end a take nor cut one in two.
        if (m.running_ && !m.openInputChanged()) {
            m.changed();  // the device list is fresh
            return;
        }
        m.reopenInput();
    }));
}

void RecorderModel::scenePhaseChanged(ScenePhase phase) {
    switch (phase) {
        case ScenePhase::background:
            inBackground_ = true;
            if (armed_ || KRRecorderState(recorder_) == 2) return;
            stopEngine();
            break;
        case ScenePhase::active: {
            const bool was = inBackground_;
            inBackground_ = false;
            if (was && !running_) probe();
            library_->reload(std::nullopt);
            break;
        }
        case ScenePhase::inactive:
            break;
    }
}

void RecorderModel::updateSheetDeferral() {
    const bool value = armed_ || recordingNow_;
    account::KelvaneAccount* account = &account_;
    auto apply = [account, value] {
        if (account->deferLaunchSheet() != value) account->setDeferLaunchSheet(value);
    };
    if (queue_.isMainThread())
        apply();
    else
        queue_.async(apply);
}

// ---- Alerts

RecorderPresenter* RecorderModel::presenter(RecorderPresenter* view) const {
    if (view) return view;
    return panelView_.lock().get();  // the view's owner keeps it while the main thread runs
}

void RecorderModel::presentError(const std::string& title, const std::string& message) {
    if (auto view = panelView_.lock()) view->presentError(title, message);
}

// ---- Storage and note lines

void RecorderModel::updateStorage() {
    const std::optional<uint64_t> capacity = env_.availableCapacity(library_->directory());
    if (!capacity) return;
    std::string line = RecordedTake::byteCountText(int64_t(std::min<uint64_t>(*capacity, INT64_MAX))) + " free";
    int channels = 0;
    for (const TrackChoice& t : tracks_) channels += t.count;
    if (channels > 0 && sampleRate_ > 0) {
        // 3 bytes per sample: the files are 24-bit.
        const double hours = double(*capacity) / (sampleRate_ * 3.0 * channels) / 3600.0;
        char text[80];
        if (hours >= 1.0)
            std::snprintf(text, sizeof text, " · about %.0f h of recording", hours);
        else
            std::snprintf(text, sizeof text, " · about %.0f min of recording", hours * 60.0);
        line += text;
    }
    if (const int64_t dropped = KRRecorderOverruns(recorder_); dropped > 0)
        line += " · " + std::to_string(dropped) + " blocks dropped";
    if (line != storageCache_) {
        storageCache_ = line;
        redraw();
    }
}

std::optional<std::string> RecorderModel::noteText() const {
    if (permissionDenied_) {
        if (macInput_)
            if (auto note = macInput_->deniedNote()) return note;
        return std::string(kPermissionNote);
    }
    if (engineError_) return engineError_;
    char error[256] = "";
    KRRecorderLastError(recorder_, error, sizeof error);
    if (error[0]) return std::string(error);
    // While a take records across xruns, the user hears of it before the take ends.
    if (const int32_t gaps = running_ ? KRRecorderTakeGaps(recorder_) : 0; gaps > 0)
        return gaps == 1 ? std::string("JACK reported an xrun in this take: it may have a gap")
                         : "JACK reported " + std::to_string(gaps) +
                               " xruns in this take: it may have gaps";
    if (!tracks_.empty()) {
        const std::vector<MacInputDevice> active = macActiveDevices();
        const bool demo = !env_.demoInput.empty() &&
                          std::any_of(active.begin(), active.end(),
                                      [&](const MacInputDevice& d) { return d.uid == env_.demoInput; });
        if (demo) return std::string(kDemoInputNote);
        return std::nullopt;
    }
    if (inputChannels_ > 0) return std::string("No track: choose the inputs to record in the Inputs menu");
    return std::string(running_ ? "No audio input" : "Input off · ARM to listen");
}

double RecorderModel::playbackPosition() const {
    if (player_->take() == library_->selectedTake()) return player_->position();
    return 0;
}

}  // namespace ostrel::recorder
