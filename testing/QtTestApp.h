#pragma once
// The one Qt application object of a test program (QCoreApplication, QGuiApplication or
// QApplication), made on first use and kept for the program's life: Qt allows one per process,
// and the tests of a program run in any order. Include the application's header first.
//
//     ostrel::testing::qtTestApp<QCoreApplication>();
namespace ostrel::testing {

template <class App>
App& qtTestApp() {
    static int argc = 1;
    static char name[] = "ostrel-test";
    static char* argv[] = {name, nullptr};
    static App app(argc, argv);
    return app;
}

}  // namespace ostrel::testing
