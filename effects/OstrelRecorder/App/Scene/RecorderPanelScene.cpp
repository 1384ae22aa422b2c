/*
 * Drives the recorder panel in two steps that meet in member state. Ticks fill the status record,
 * the held lane levels, the wave buffers and the selected take's overview, and answer whether a
 * frame is due; a draw lends those buffers to the panel as raw pointers, then clears the held
 * levels and passes queued actions to the host. A change of selection sends the overview to a
 * background queue, whose result comes back through the main queue. The panel's callbacks arrive
 * in the middle of a draw, so actions wait until it is over. Pointer queries reuse the origin
 * stored by the last draw.
 */
#include "RecorderPanelScene.h"

#include <algorithm>
#include <cmath>

#include "MainQueue.h"
#include "QelNanoFrameLoop.h"
#include "QelNanoVGFonts.h"
#include "RecorderPanelHost.h"
#include "TakeLibrary.h"

namespace ostrel::recorder {

// The player's own flag counts only once it has players; with none the answer is false without
// asking it.
bool RecorderModelPanelHost::isPlaying() const {
    return model_.player().hasPlayers() && model_.player().isPlaying();
}

// Addresses outside the four cases answer -1, which readers here take as unset: the history then
// falls back to 10 s and the frame rate to 120.
float RecorderModelPanelHost::viewOption(uint32_t address) const {
    switch (address) {
        case 901: return model_.history();
        case 904: return model_.frameRate();
        case 911: return model_.beatGrid();
        case 912: return model_.beatSource();
        default: return -1.0f;
    }
}

namespace {

constexpr int kThumbColumns = RecordedTake::kThumbColumns;
constexpr int kWaveColumnsPerSecond = 50;  // the engine's wave rate
constexpr const char* kPluginBadge = "PLUG-IN";

// Wave columns for the history option: 2, 5, 10 or 20 s of the wave (an unset option counts as
// index 2).
int columnsForHistory(float history) {
    static constexpr int kSeconds[] = {2, 5, 10, 20};
    // Rounds to the nearest index, then clamps: 2.4 gives index 2, 10 s, 500 columns; 7 gives
    // index 3, 20 s, 1000 columns.
    const int index = history < 0 ? 2 : std::clamp(int(std::lround(history)), 0, 3);
    // The cap is the length of one lane's slice in the wave buffers, so a longer history added to
    // the table could not make a read run into the next lane.
    return std::min(kSeconds[index] * kWaveColumnsPerSecond, RecorderPanelScene::kMaxWaveColumns);
}

}  // namespace

// Each wave buffer holds 32 × 1024 floats from the start, so the lane pointers lent to the panel
// are not moved by a later resize. self_ is a shared box around the raw pointer: background work
// holds it weakly and can tell whether the scene still exists without keeping it alive.
RecorderPanelScene::RecorderPanelScene(platform::MainQueue* queue)
    : panel_(KMRecorderPanelCreate()),
      waveMin_(size_t(kLanes) * kMaxWaveColumns, 0.0f),
      waveMax_(size_t(kLanes) * kMaxWaveColumns, 0.0f),
      main_(queue ? *queue : platform::mainQueue()),
      self_(std::make_shared<RecorderPanelScene*>(this)),
      loader_("org.ostrel.recorder.peaks") {}

RecorderPanelScene::~RecorderPanelScene() {
    // Overviews still on their way find the scene gone.
    self_.reset();
    // Waits for overview jobs already queued. It comes after the reset, so whatever they post to
    // the main queue finds the weak pointer expired and returns.
    loader_.sync();
    KMRecorderPanelDestroy(panel_);
}

std::pair<std::array<float, 3>, std::array<float, 3>> RecorderPanelScene::background() {
    std::array<float, 3> top{}, bottom{};
    KMRecorderBackgroundColors(top.data(), bottom.data());
    return {top, bottom};
}

void RecorderPanelScene::attach(QelNanoFrameLoop& view) {
    view_ = &view;
    // view_ is a plain pointer that may outlive its view; this token tells whether it may still be
    // used, and each later use of view_ checks it first.
    viewAlive_ = view.weakToken();
    const auto [top, bottom] = background();
    view.setBackgroundColor(nvgRGBf(bottom[0], bottom[1], bottom[2]));
}

// Fonts belong to a NanoVG context, so both faces are loaded again for each new one. A face that
// fails to load gives a negative id and gets no fallback attached.
void RecorderPanelScene::contextCreated(NVGcontext* vg, QelNanoFrameLoop&) {
    auto load = [vg](const char* name, QelFontWeight weight) {
        const QelFont font = QelAvenir::font(weight, false, 11.4, 12);
        const int id = QelNanoVGFonts::loadFace(vg, name, font);
        if (id >= 0) QelNanoVGFonts::addSystemFallback(vg, id);
    };
    load("sans", QelFontWeight::regular);
    load("sans-bold", QelFontWeight::semibold);
}

// The panel's wave images die with the context.
void RecorderPanelScene::contextWillBeDestroyed(NVGcontext* vg) { KMRecorderPanelReleaseContext(panel_, vg); }

void RecorderPanelScene::setNeedsFrame() {
    // The flag is kept even with no view to wake, so the next tick still reports the request.
    needsFrame_ = true;
    if (view_ && !viewAlive_.expired()) view_->setNeedsFrame();
}

void RecorderPanelScene::revealSelected() { KMRecorderPanelRevealSelected(panel_); }

bool RecorderPanelScene::tick(QelNanoFrameLoop& view) {
    // needsFrame_ is a one-time request consumed here, while wantsFrames_ stays as it is until the
    // next draw sets it anew. Both are read before the host check, so a request is answered even
    // without a host.
    bool result = needsFrame_ || wantsFrames_;
    needsFrame_ = false;
    const std::shared_ptr<RecorderPanelHost> host = host_.lock();
    if (!host) return result;

    const int columns = columnsForHistory(host->viewOption(901));
    if (columns != waveColumns_) {
        waveColumns_ = columns;
        result = true;
    }
    // An unset option (-1) falls below the threshold and picks 120.
    const float rate = host->viewOption(904) >= 0.5f ? 60.0f : 120.0f;
    if (view.preferredFrameRate() != rate) view.setPreferredFrameRate(rate);

    if (KRRecorder* recorder = host->recorder()) {
        KRRecorderReadStatus(recorder, &status_);
        // The lane arrays have 32 entries; the clamp keeps a negative or larger track count from
        // indexing outside them.
        const int lanes = std::clamp(int(status_.trackCount), 0, kLanes);
        bool signal = false;
        for (int i = 0; i < lanes; ++i) {
            // Levels are held at their maximum until a draw clears them, so a short peak between
            // two frames still shows: ticks reading 0.2, 0.8 and 0.3 draw 0.8.
            peaks_[size_t(i)] = std::max(peaks_[size_t(i)], status_.peak[i]);
            rmsSquares_[size_t(i)] = std::max(rmsSquares_[size_t(i)], status_.rms[i]);
            if (peaks_[size_t(i)] > 0) signal = true;
        }
        if (signal || status_.state == 2) {
            result = true;
            // Lanes start at multiples of 1024 whatever the current column count, so lane 1 begins
            // at 1024 even when 100 columns are read. The draw must use the same stride.
            for (int i = 0; i < lanes; ++i)
                KRRecorderReadWave(recorder, i, &waveMin_[size_t(i) * kMaxWaveColumns],
                                   &waveMax_[size_t(i) * kMaxWaveColumns], waveColumns_);
        }
        if (status_.state != lastState_ || status_.takesFinished != lastTakesFinished_) {
            lastState_ = status_.state;
            lastTakesFinished_ = status_.takesFinished;
            result = true;
        }
    }

    TakeLibrary& library = host->library();
    if (library.revision() != lastRevision_) {
        lastRevision_ = library.revision();
        result = true;
    }
    const RecordedTakeRef selected = library.selectedTake();
    const RecordedTakeRef shown = selectedTake_.lock();
    // If the shown take has been destroyed, its weak pointer reads as null and equals an empty
    // selection. hasSelection_ catches that case, so the old overview is still cleared.
    if (selected != shown || (!selected && hasSelection_)) {
        loadSelected(selected);
        result = true;
    }
    // Playback asks for a frame on each tick, since the position moves without any other change
    // seen here.
    return result || host->isPlaying();
}

void RecorderPanelScene::loadSelected(const RecordedTakeRef& take) {
    selectedTake_ = take;
    hasSelection_ = take != nullptr;
    // The old overview goes at once, before the new one is ready, so it is not drawn under the
    // newly selected take. A null take stops after this clearing.
    selPeaks_.clear();
    selPointers_.fill(nullptr);
    if (!take) return;

    // The job gets copies of the folder and metadata, so it does not read the take while the main
    // thread may be changing it.
    const std::filesystem::path folder = take->folder();
    const TakeMeta meta = take->meta;
    std::weak_ptr<RecorderPanelScene*> weak = self_;
    // Held weakly, so a queued job does not keep a removed take alive.
    std::weak_ptr<RecordedTake> wanted = take;
    // main_ is a reference, so this is the address of the queue itself and not of a scene member;
    // the job can post its result without touching the scene.
    platform::MainQueue* main = &main_;
    loader_.async([folder, meta, weak, wanted, main] {
        auto lanes = RecordedTake::overview(folder, meta, kOverviewColumns, false);
        // The scene is looked up and changed only in this inner task, on the main queue, where
        // ticks and draws also use these members.
        main->async([lanes = std::move(lanes), weak, wanted]() mutable {
            auto s = weak.lock();
            if (!s) return;
            RecorderPanelScene& scene = **s;
            // A newer selection made meanwhile discards this result.
            const RecordedTakeRef current = scene.selectedTake_.lock();
            if (!current || current != wanted.lock()) return;
            // Lanes past 32 are dropped because selPointers_ has no slot for them.
            if (lanes.size() > size_t(kLanes)) lanes.resize(size_t(kLanes));
            scene.selPeaks_ = std::move(lanes);
            scene.selPointers_.fill(nullptr);
            // The pointers are taken after the move, from the vectors the scene now owns; slots
            // past the last lane stay null.
            for (size_t i = 0; i < scene.selPeaks_.size(); ++i) scene.selPointers_[i] = scene.selPeaks_[i].data();
            scene.setNeedsFrame();
        });
    });
}

// The panel's records carry bare C strings, so the scene keeps the texts as members. This must run
// before a draw takes their pointers, since replacing a string would leave an earlier pointer
// dangling.
void RecorderPanelScene::refreshStrings(const RecorderPanelHost& host) {
    std::vector<std::string> labels = host.trackLabels();
    if (labels != labelStrings_) labelStrings_ = std::move(labels);
    std::string storage = host.storageText();
    if (storage != storageString_) storageString_ = std::move(storage);
    std::optional<std::string> note = host.noteText();
    if (note != noteString_) noteString_ = std::move(note);
}

// The context is the scene, as set in draw(). A host that has gone reads as 0.
float RecorderPanelScene::valueOf(void* context, uint32_t address) {
    auto* scene = static_cast<RecorderPanelScene*>(context);
    const auto host = scene->host_.lock();
    return host ? host->value(address) : 0.0f;
}

void RecorderPanelScene::editOf(void* context, uint32_t address, float value, int32_t phase) {
    auto* scene = static_cast<RecorderPanelScene*>(context);
    if (const auto host = scene->host_.lock()) host->setValue(address, value, phase);
    // Sets the flag directly, without waking the view: the next tick picks it up and the edited
    // value gets a frame.
    scene->needsFrame_ = true;
}

void RecorderPanelScene::onAction(void* owner, int32_t action, int32_t index, float value, float x, float y, float w,
                                  float h) {
    // Only recorded here: the panel is still drawing.
    auto* scene = static_cast<RecorderPanelScene*>(owner);
    if (!scene) return;
    // The rectangle is still in the panel's coordinates; draw() adds the origin when it hands the
    // action on.
    scene->pendingActions_.push_back({action, int(index), value, ControlRect{double(x), double(y), double(w), double(h)}});
}

void RecorderPanelScene::draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) {
    const std::shared_ptr<RecorderPanelHost> host = host_.lock();
    if (!host) return;
    refreshStrings(*host);
    const QelRect& safe = frame.safe;
    // Kept for the calls between frames: hit tests and scrolling subtract it to get from the
    // view's points to the panel's.
    panelOrigin_ = {safe.x, safe.y};

    KMPanelInput input{};
    // With a safe area at (10, 24), a pointer at (110, 74) in the view is (100, 50) for the panel.
    input.x = float(ui.mx - safe.x);
    input.y = float(ui.my - safe.y);
    input.down = ui.down ? 1 : 0;
    input.pressed = ui.pressed ? 1 : 0;
    input.released = ui.released ? 1 : 0;

    const auto [top, bottom] = background();
    // Painted before the translation to the safe area, so the gradient also covers the margins
    // around the panel.
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, float(frame.bounds.width), float(frame.bounds.height));
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, float(frame.bounds.height), nvgRGBf(top[0], top[1], top[2]),
                                       nvgRGBf(bottom[0], bottom[1], bottom[2])));
    nvgFill(vg);

    // A named local, because the callbacks keep a pointer into it until the panel has drawn.
    const std::string presetName = host->presetName();
    KMPanelCallbacks callbacks{};
    callbacks.context = this;
    callbacks.value = valueOf;
    callbacks.edit = editOf;
    callbacks.sampleRate = status_.sampleRate;
    for (float& v : callbacks.viewOptions) v = -1.0f;
    // Slots are indexed by address minus 900, so 911 lands in slot 11; the slots not filled here
    // keep -1 for unset.
    for (uint32_t option : {901u, 904u, 911u, 912u}) callbacks.viewOptions[option - 900] = host->viewOption(option);
    callbacks.presetName = presetName.c_str();
    callbacks.pixelRatio = float(frame.pixelRatio);
    callbacks.beat = host->beatShared();
    callbacks.title = kTitle;
    callbacks.tagline = kTagline;
    callbacks.meterColumnWidth = float(QelNanoFrameLoop::meterColumnWidth);
    float foldStart = 0, foldEnd = 0;
    if (!frame.hingeRect.isNull()) {
        const QelRect& hinge = frame.hingeRect;
        // A hinge at least as wide as it is high splits the panel into top and bottom; otherwise
        // it splits left and right, and only then are foldStart and foldEnd set. At y 400, 20
        // high, with safe.y 24, the fold runs from 376 to 396.
        if (hinge.height <= hinge.width) {
            callbacks.foldTop = float(hinge.y - safe.y);
            callbacks.foldBottom = float(hinge.y + hinge.height - safe.y);
            callbacks.hasFoldY = frame.hasHinge ? 1 : 0;
        } else {
            callbacks.foldLeft = float(hinge.x - safe.x);
            callbacks.foldRight = float(hinge.x + hinge.width - safe.x);
            foldStart = callbacks.foldLeft;
            foldEnd = callbacks.foldRight;
        }
    }

    // A lane needs both a label and an engine track: three labels with two tracks give 2. The
    // lower bound keeps a negative track count out of the resize.
    const int lanes = std::max(0, std::min({int(labelStrings_.size()), int(status_.trackCount), kLanes}));
    trackViews_.resize(size_t(lanes));
    for (int i = 0; i < lanes; ++i) {
        KMRecorderTrackView& t = trackViews_[size_t(i)];
        t.label = labelStrings_[size_t(i)].c_str();
        t.peak = peaks_[size_t(i)];
        t.rms = rmsSquares_[size_t(i)];
        t.recording = status_.trackRecording[i];
        t.mins = &waveMin_[size_t(i) * kMaxWaveColumns];
        t.maxs = &waveMax_[size_t(i) * kMaxWaveColumns];
    }

    TakeLibrary& library = host->library();
    const std::vector<RecordedTakeRef>& takes = library.takes();
    const bool plugin = host->isPlugin();
    // The records borrow their texts and thumbnails from the takes, so they are filled again for
    // each draw and not relied on afterwards.
    takeViews_.resize(takes.size());
    for (size_t i = 0; i < takes.size(); ++i) {
        const RecordedTake& take = *takes[i];
        KMRecorderTakeView& v = takeViews_[i];
        v.name = take.cName();
        v.info = take.cInfo();
        v.detail = take.cDetail();
        // Inside the plug-in every take is the plug-in's: no badge there.
        v.badge = !plugin && take.meta.source.rfind("Plug-in", 0) == 0 ? kPluginBadge : nullptr;
        v.starred = take.meta.starred ? 1 : 0;
        v.checked = library.checked().count(take.folderName()) ? 1 : 0;
        v.thumb = take.thumb();
        v.thumbColumns = kThumbColumns;
    }

    KMRecorderPanelData data{};
    data.isPlugin = host->isPlugin() ? 1 : 0;
    // status_ keeps its last reading when the recorder goes away, so the state is forced to 0
    // then.
    data.state = host->recorder() ? status_.state : 0;
    data.takeSeconds = status_.takeSeconds;
    data.takeNumber = status_.takeNumber;
    data.recordingCount = status_.recordingCount;
    data.storageText = storageString_ ? storageString_->c_str() : nullptr;
    data.noteText = noteString_ ? noteString_->c_str() : nullptr;
    data.trackCount = lanes;
    data.tracks = trackViews_.data();
    data.waveColumns = waveColumns_;
    data.takeCount = int32_t(takeViews_.size());
    data.takes = takeViews_.data();
    data.selected = library.selected();
    data.overviewCount = int32_t(selPeaks_.size());
    data.overview = selPointers_.data();
    data.overviewColumns = kOverviewColumns;
    // The rate check avoids a division by zero; 96000 frames at 48000 give 2 s, and without a
    // usable rate the duration stays 0.
    if (const RecordedTakeRef selected = library.selectedTake(); selected && selected->meta.sampleRate > 0)
        data.duration = double(selected->meta.frames) / selected->meta.sampleRate;
    data.position = host->playbackPosition();
    data.playing = host->isPlaying() ? 1 : 0;
    data.foldStart = foldStart;
    data.foldEnd = foldEnd;
    data.columnsWritten = status_.waveColumnsWritten;

    nvgSave(vg);
    nvgTranslate(vg, float(panelOrigin_.x), float(panelOrigin_.y));
    const int32_t more = KMRecorderPanelDraw(panel_, vg, &input, &callbacks, &data, onAction, float(safe.width),
                                             float(safe.height));
    nvgRestore(vg);

    const bool viewThere = view_ && !viewAlive_.expired();
    if (viewThere) {
        // Runs after the panel has drawn, so menus and the preset button follow this frame's
        // layout. Without a preset rectangle the button is hidden.
        if (const auto chrome = chrome_.lock()) {
            chrome->updateMenus(panel_, panelOrigin_);
            float x = 0, y = 0, w = 0, h = 0;
            if (KMPanelPresetRect(panel_, &x, &y, &w, &h))
                chrome->placePresetButton(QelRect{panelOrigin_.x + x, panelOrigin_.y + y, double(w), double(h)});
            else
                chrome->placePresetButton(std::nullopt);
        }
    }

    // The levels have been drawn, so holding starts afresh for the next frame.
    peaks_.fill(0);
    rmsSquares_.fill(0);
    wantsFrames_ = more != 0 || status_.state == 2;

    std::vector<PendingAction> actions;
    // Swapped out before any action runs, so an action queued by perform() would not disturb this
    // loop, and the queue is emptied even when the view has gone.
    actions.swap(pendingActions_);
    if (!viewThere) return;  // the view is gone: the actions go with it
    const auto presenter = presenter_.lock();
    for (const PendingAction& a : actions) {
        ControlRect rect = a.rect;
        rect.x += panelOrigin_.x;
        rect.y += panelOrigin_.y;
        host->perform(a.action, a.index, a.value, rect, presenter.get());
    }
    // Actions may change what was just drawn, so another frame is requested.
    if (!actions.empty()) needsFrame_ = true;
}

std::optional<std::pair<RecordedTakeRef, int>> RecorderPanelScene::take(QelPoint point) const {
    const auto host = host_.lock();
    if (!host) return std::nullopt;
    const int32_t index =
        KMRecorderPanelTakeAt(panel_, float(point.x - panelOrigin_.x), float(point.y - panelOrigin_.y));
    const auto& takes = host->library().takes();
    // The index comes from the panel while the list is the library's current one, which may have
    // become shorter since the last draw.
    if (index < 0 || size_t(index) >= takes.size()) return std::nullopt;
    return std::make_pair(takes[size_t(index)], int(index));
}

std::optional<Menu> RecorderPanelScene::contextMenu(QelPoint point, ControlRect viewBounds) {
    const auto found = take(point);
    const auto host = host_.lock();
    if (!found || !host) return std::nullopt;
    const auto presenter = presenter_.lock();
    return host->contextMenu(found->first, found->second, presenter.get(), viewBounds);
}

std::vector<std::filesystem::path> RecorderPanelScene::dragItems(QelPoint point) {
    const auto found = take(point);
    const auto host = host_.lock();
    if (!found || !host) return {};
    // A host that offers nothing to drag gives the same empty list as a point over no take.
    return host->dragItems(found->first).value_or(std::vector<std::filesystem::path>{});
}

void RecorderPanelScene::scrollWheel(QelPoint point, double dy) {
    if (!view_ || viewAlive_.expired()) return;
    KMRecorderPanelScrollBy(panel_, float(point.x - panelOrigin_.x), float(point.y - panelOrigin_.y), float(-dy));
    setNeedsFrame();
}

}  // namespace ostrel::recorder
