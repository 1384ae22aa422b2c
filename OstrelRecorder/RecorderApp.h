#pragma once
// The recorder application's outermost layer: the program's identity for Qt and the settings,
// its one running copy per user (a later start hands its callback URL over and ends), the one
// model, and the one window: the main window inside the support chat's sheet and the launch
// sign-in gate, with "Support…" in its Help menu.
//
//     int main(int argc, char** argv) { return RecorderApp::main(argc, argv); }
//
// Threads: the main (GUI) thread.
#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::platform {
class SingleInstance;
}

namespace ostrel::recorder {

class ContentView;
class RecorderModel;

class RecorderApp {
public:
    // The program entry: runs the event loop until the window closes; the exit status.
    static int main(int argc, char** argv);

    // The arguments that are URLs of the application's scheme (the rest are Qt's or unknown).
    static std::vector<std::string> urlArguments(const std::vector<std::string>& arguments,
                                                 const std::string& scheme);

    // The application's names: QCoreApplication's organisation, name and version are set from
    // these before anything reads the settings or the account.
    static constexpr const char* kOrganisation = "Ostrel";
    static constexpr const char* kName = "Corvalet";
    // The single-instance socket's and the desktop entry's name.
    static constexpr const char* kInstanceName = "ostrel-recorder";
};

// The main window: the menu bar's Help menu with "Support…", and the content (the gate over the
// support sheet over ContentView). Made by RecorderApp::main; tests make one over their model.
class RecorderWindow final : public QMainWindow {
public:
    // `gate`: wrap the content in the launch sign-in gate (the program does; window tests may not).
    RecorderWindow(std::shared_ptr<RecorderModel> model, bool gate);
    ContentView* content() const { return content_; }
    QMenu* helpMenu() const { return help_; }

private:
    ContentView* content_;
    QMenu* help_;
};

}  // namespace ostrel::recorder
