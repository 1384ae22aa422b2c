#pragma once
// The one Qt application object of a test program (QCoreApplication, QGuiApplication or
// QApplication), made on first use and kept for the program's life: Qt allows one per process,
// and the tests of a program run in any order. It is never destroyed: among the exit handlers
// Qt's own globals (the font cache, the input devices QTest made) are already gone, and a
// QGuiApplication or QApplication torn down after them crashes. Include the application's
// header first.
//
//     ostrel::testing::qtTestApp<QCoreApplication>();
namespace ostrel::testing {

template <class App>
App& qtTestApp() {
    static int argc = 1;
    static char name[] = "ostrel-test";
    static char* argv[] = {name, nullptr};
    static App* app = new App(argc, argv);
    return *app;
}

}  // namespace ostrel::testing
