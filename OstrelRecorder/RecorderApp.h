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
#include <functional>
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

// The main window: the menu bar with the program's menu first ("About …", where the update bundle
// puts "Check for Updates…", and "Quit …" on Ctrl+Q, which the bundle reroutes so that open sheets
// end first) and the Help menu with "Support…", drawn in the window's dark palette; and the
// content (the gate over the support sheet over ContentView). Closing the window quits the
// program, also while a sheet is open over it: the sheet ends first. Made by RecorderApp::main;
// tests make one over their model.
class RecorderWindow final : public QMainWindow {
public:
    // `gate`: wrap the content in the launch sign-in gate (the program does; window tests may not).
    RecorderWindow(std::shared_ptr<RecorderModel> model, bool gate);
    ~RecorderWindow() override;
    ContentView* content() const { return content_; }
    QMenu* programMenu() const { return program_; }
    QMenu* helpMenu() const { return help_; }
    QAction* quitAction() const { return quit_; }

    // What quitting does once the sheets have ended; the application's quit by default (tests
    // count instead).
    std::function<void()> quitApplication;
    // Ends every sheet (dialog) open over this window: asked to close, and hidden when it will
    // not close by itself.
    void endSheets();
    // The program's Quit: the sheets end, then quitApplication.
    void quitEndingSheets();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class CloseWhileSheet;
    class QuitKey;
    void showAbout();

    ContentView* content_;
    QMenu* program_;
    QMenu* help_;
    QAction* quit_;
    std::unique_ptr<CloseWhileSheet> closeWhileSheet_;
    std::unique_ptr<QuitKey> quitKey_;
};

}  // namespace ostrel::recorder
