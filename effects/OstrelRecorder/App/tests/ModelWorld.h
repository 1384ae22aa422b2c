#pragma once
// The model's world in tests: a drainable main queue, a manual clock for the timers, user
// defaults and the recordings folder in a temporary folder, an account model on a fake keychain,
// and the scripted input. JACK stays out unless a test asks for it.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "FakeKeychain.h"
#include "FakeRecorderInput.h"
#include "KelvaneAccount.h"
#include "MainQueue.h"
#include "MainTimers.h"
#include "RecorderModel.h"
#include "TempDir.h"
#include "UserDefaults.h"

namespace ostrel::recorder::testing {

// Counts the model's calls on the scene and the presenter.
struct SpyScene final : RecorderScene {
    int frames = 0, reveals = 0;
    void setNeedsFrame() override { ++frames; }
    void revealSelected() override { ++reveals; }
};

struct SpyPresenter final : RecorderPresenter {
    std::vector<std::pair<std::string, std::string>> errors;
    std::vector<TrackNameField> fields;
    std::function<void(std::vector<std::string>)> save;
    void presentError(const std::string& title, const std::string& message) override {
        errors.emplace_back(title, message);
    }
    void presentTrackNames(std::vector<TrackNameField> f, std::function<void(std::vector<std::string>)> s) override {
        fields = std::move(f);
        save = std::move(s);
    }
    std::vector<Alert> alerts;
    std::vector<std::pair<std::vector<std::filesystem::path>, std::optional<ControlRect>>> shares;
    std::vector<std::vector<std::filesystem::path>> exports;
    void presentAlert(Alert alert) override { alerts.push_back(std::move(alert)); }
    void presentShare(std::vector<std::filesystem::path> files, std::optional<ControlRect> rect) override {
        shares.emplace_back(std::move(files), rect);
    }
    void presentExport(std::vector<std::filesystem::path> files) override { exports.push_back(std::move(files)); }
    // Presses the button titled `title` of the last alert, with `field` in its text field.
    void press(const std::string& title, const std::string& field = {}) {
        for (const Alert::Action& a : alerts.back().actions)
            if (a.title == title && a.handler) a.handler(field.empty() && alerts.back().field ? alerts.back().field->text : field);
    }
};

class ModelWorld {
public:
    ModelWorld() {
        account::KelvaneAccount::Environment e;
        e.keychain = &keychain;
        e.defaults = &defaults;
        account = std::make_unique<account::KelvaneAccount>(std::move(e));
    }
    ~ModelWorld() {
        model.reset();
        drain();
    }

    RecorderModel::Environment environment() {
        RecorderModel::Environment e;
        e.queue = &main.queue();
        e.timers = &timers;
        e.defaults = &defaults;
        e.account = account.get();
        auto state = input;
        e.makeInput = [state](KRRecorder* engine) { return std::make_unique<FakeRecorderInput>(engine, state); };
        e.libraryDirectory = dir / "Recordings";
        e.player.useServer = false;
        e.midiClock = false;
        e.watchDevices = false;
        e.availableCapacity = [this](const std::filesystem::path&) { return capacity; };
        e.temporaryDirectory = dir / "tmp";
        std::filesystem::create_directories(e.temporaryDirectory);
        e.stamp = [] { return std::string("2026-12-17 19.45.11"); };
        e.reveal = [this](const std::filesystem::path& p) { revealed.push_back(p); };
        return e;
    }

    RecorderModel& make() {
        model = std::make_unique<RecorderModel>(environment());
        model->setScene(scene);
        model->setPanelView(presenter);
        drain();
        return *model;
    }

    // Runs the main queue and waits for the library's queue until both are quiet.
    void drain() {
        for (int i = 0; i < 100; ++i) {
            if (model) model->library().waitForQueue();
            if (main.drain() == 0 && (!model || !model->library().reloading())) return;
        }
    }

    // Drains and sleeps until `done` holds (10 s at most).
    bool until(const std::function<bool()>& done, double seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    platform::ScopedDrainableMainQueue main;
    platform::ManualMainTimers timers;
    ostrel::testing::TempDir dir{"ostrel-model"};
    platform::UserDefaults defaults{dir / "defaults.ini"};
    platform::FakeKeychain keychain{{"org.ostrel.corvalet", "org.ostrel.account"}};
    std::unique_ptr<account::KelvaneAccount> account;
    std::shared_ptr<FakeInputState> input = std::make_shared<FakeInputState>();
    std::shared_ptr<SpyScene> scene = std::make_shared<SpyScene>();
    std::shared_ptr<SpyPresenter> presenter = std::make_shared<SpyPresenter>();
    std::optional<uint64_t> capacity = uint64_t(500'000'000'000);
    std::vector<std::filesystem::path> revealed;
    std::unique_ptr<RecorderModel> model;
};

}  // namespace ostrel::recorder::testing
