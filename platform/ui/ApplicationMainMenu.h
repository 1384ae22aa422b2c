#pragma once
// The application's main menu: the menu bar a program names as its own, so that code loaded at
// run time (the update bundle) can find it without being handed it. Kept as a property of the
// application object, which every module of the process shares, and cleared when the menu bar
// goes away.
//
// Threads: the main (GUI) thread.
class QMenuBar;

namespace ostrel::platform {

// Names `menuBar` (null: none) the application's main menu. Needs a QApplication.
void setApplicationMainMenu(QMenuBar* menuBar);
// The main menu named last; null when none is or it was destroyed.
QMenuBar* applicationMainMenu();

// The application object's property that holds it; a change of it is the sign that the main menu
// was replaced.
inline constexpr char kApplicationMainMenuProperty[] = "ostrelApplicationMainMenu";

}  // namespace ostrel::platform
