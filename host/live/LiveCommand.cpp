// ostrel-host run PLUGIN: the plug-in live on JACK with its view in a window, until the window
// is closed or the program gets SIGINT, SIGTERM or SIGHUP (which close the window the same way).
#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostCommand.h"
#include "HostSession.h"
#include "LiveEngine.h"
#include "LiveWindow.h"
#include "QtMainQueue.h"
#include "QuitSignals.h"

namespace ostrel::host {
namespace {

using namespace ostrel::au;

constexpr const char* kUsage =
    "ostrel-host run PLUGIN [--name CLIENT] [--preset N] [--set ADDR=VALUE]...\n"
    "            [--in PORT...] [--out PORT...] [--no-connect]";

int usage(const std::string& why) {
    std::fprintf(stderr, "ostrel-host: %s\nusage: %s\n", why.c_str(), kUsage);
    return 2;
}

int failure(const std::string& why) {
    std::fprintf(stderr, "ostrel-host: %s\n", why.c_str());
    return 1;
}

// A connection to the X display, held until Qt has its own: an X server without other clients
// resets when its last client leaves, and would turn Qt away while it does.
class DisplayProbe {
public:
    DisplayProbe() = default;
    DisplayProbe(const DisplayProbe&) = delete;
    DisplayProbe& operator=(const DisplayProbe&) = delete;
    ~DisplayProbe() { close(); }
    // True when the display of $DISPLAY answers.
    bool open() {
        connection_ = xcb_connect(nullptr, nullptr);
        return xcb_connection_has_error(connection_) == 0;
    }
    void close() {
        if (connection_) xcb_disconnect(connection_);
        connection_ = nullptr;
    }

private:
    xcb_connection_t* connection_ = nullptr;
};

// Qt aborts the process when it cannot open its display; look first and say why not instead.
// Empty when the window can open (as far as can be told before Qt tries).
std::string displayProblem(DisplayProbe* probe) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platformVar = std::getenv("QT_QPA_PLATFORM");
    if (!display && !wayland && !platformVar)
        return "no display to open the plug-in's window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    const std::string platform = platformVar ? platformVar : "";
    const char* session = std::getenv("XDG_SESSION_TYPE");
    // Qt takes X (xcb) when told to, and when left to choose outside a Wayland session.
    const bool x = platform.rfind("xcb", 0) == 0 ||
                   (platform.empty() && !(wayland && session && std::strcmp(session, "wayland") == 0));
    if (!x) return {};
    if (!display || !*display) return "no X display to open the plug-in's window on (DISPLAY is not set)";
    if (!probe->open())
        return std::string("cannot open the display ") + display +
               " for the plug-in's window (no X server answers there, or it refused us)";
    return {};
}

// The ports a --in or --out names: every argument after it up to the next option.
bool takePorts(int argc, char** argv, int* i, std::vector<std::string>* ports) {
    while (*i + 1 < argc && std::strncmp(argv[*i + 1], "--", 2) != 0) ports->push_back(argv[++*i]);
    return !ports->empty();
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

struct Options {
    std::string plugin;
    std::string clientName;
    bool presetGiven = false;
    long long preset = 0;
    std::vector<std::pair<std::string, std::string>> sets;
    std::vector<std::string> inputs, outputs;  // given by --in and --out
    bool inGiven = false, outGiven = false, noConnect = false;
};

int runLive(int argc, char** argv) {
    if (argc < 3) return usage("run needs a PLUGIN");
    Options o;
    o.plugin = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--name") {
            if (!v || !*v || std::strchr(v, ':'))
                return usage("--name needs a JACK client name without ':'");
            o.clientName = v;
            ++i;
        } else if (a == "--preset") {
            char* end = nullptr;
            if (!v || !*v || (o.preset = std::strtoll(v, &end, 10), *end))
                return usage("--preset needs a number");
            o.presetGiven = true;
            ++i;
        } else if (a == "--set") {
            std::pair<std::string, std::string> s;
            std::string why;
            if (!v) return usage("--set needs ADDR=VALUE");
            if (!parseSet(v, &s, &why)) return usage(why);
            o.sets.push_back(s);
            ++i;
        } else if (a == "--in" || a == "--out") {
            if (!takePorts(argc, argv, &i, a == "--in" ? &o.inputs : &o.outputs))
                return usage(a + " needs one or more JACK ports (client:port)");
            (a == "--in" ? o.inGiven : o.outGiven) = true;
        } else if (a == "--no-connect") {
            o.noConnect = true;
        } else {
            return usage("unknown argument " + a);
        }
    }

    if (o.noConnect && (o.inGiven || o.outGiven))
        return usage("--no-connect and --in or --out exclude each other");
    DisplayProbe display;
    if (const std::string why = displayProblem(&display); !why.empty()) return failure(why);

    const auto path = pluginSearchPath(defaultPluginFolder());
    std::string why;
    const std::string file = resolvePlugin(o.plugin, path, &why);
    if (file.empty()) return failure(why);
    if (o.clientName.empty()) {
        // The file's name without "Extension": "OstrelQ" for OstrelQExtension.so.
        o.clientName = std::filesystem::path(file).stem().string();
        if (o.clientName.size() > 9 && o.clientName.ends_with("Extension"))
            o.clientName.resize(o.clientName.size() - 9);
    }

    // Declared before the application so that the extension's library is unloaded only after
    // the application is gone: the libraries it pulled in (Qt's GL widgets, say) leave objects
    // with Qt that the application frees when it ends.
    std::unique_ptr<LoadedPlugin> plugin;
    // Qt sees only the program's name: the arguments are ours.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    display.close();  // Qt has its own connection now
    platform::ScopedQtMainQueue mainQueue;

    plugin = loadPlugin(file, &why);
    if (!plugin) return failure(why);
    AUAudioUnit& unit = *plugin->unit;
    const std::string name = plugin->unit->componentName();

    if (o.presetGiven && !selectPreset(unit, o.preset, &why)) return failure(why);
    if (!applySets(unit, o.sets, &why)) return failure(why);

    // Declared in the reverse of the order they must go in, so every way out of here tears
    // down as the end does: the engine, the controller (it owns the view inside the window), the
    // window.
    std::unique_ptr<LiveWindow> window;
    std::unique_ptr<AUViewController> controller =
        plugin->loader->factory().createViewController(plugin->unit);
    auto engine = LiveEngine::start(unit, o.clientName, &why);
    if (!engine) {
        controller.reset();
        return failure(why);
    }
    std::printf("running %s on JACK as %s: %zu in, %zu out, MIDI in; %u Hz, %u frames a cycle\n",
                name.c_str(), engine->clientName().c_str(), engine->inputPorts().size(),
                engine->outputPorts().size(), engine->sampleRate(), engine->bufferSize());
    std::printf("latency: %lld samples (%.6f s), reported to JACK\n",
                static_cast<long long>(std::llround(unit.latency() * engine->sampleRate())),
                unit.latency());
    // As JACK programs do: the machine's inputs in, its outputs out, unless told otherwise.
    if (!o.noConnect) {
        std::vector<std::string> sources = o.inGiven ? o.inputs : engine->physicalCapturePorts();
        std::vector<std::string> destinations = o.outGiven ? o.outputs : engine->physicalPlaybackPorts();
        if (!o.inGiven) sources.resize(std::min(sources.size(), engine->inputPorts().size()));
        if (!o.outGiven) destinations.resize(std::min(destinations.size(), engine->outputPorts().size()));
        if (!engine->connect(sources, destinations, &why)) {
            engine.reset();
            controller.reset();
            return failure(why);
        }
        std::printf("inputs from: %s\noutputs to: %s\n", sources.empty() ? "nothing" : joined(sources).c_str(),
                    destinations.empty() ? "nothing" : joined(destinations).c_str());
    } else {
        std::printf("connected to nothing (--no-connect)\n");
    }
    std::fflush(stdout);

    window = std::make_unique<LiveWindow>(name, controller.get());
    int exitCode = 0;

    // Stop signals close the window as its close button does.
    std::optional<platform::QuitSignals> stopSignals(std::in_place,
                                                     [&window](int) { window->close(); });
    if (!stopSignals->ok()) return failure("cannot take the stop signals");

    // The audio side's news, four times a second: a server that went away ends the run; render
    // failures are reported when their count grows.
    uint64_t reportedErrors = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, window.get(), [&] {
        if (engine->serverGone() && exitCode == 0) {
            std::fprintf(stderr, "ostrel-host: the JACK server went away\n");
            exitCode = 1;
            window->close();
            return;
        }
        const auto s = engine->stats();
        if (s.renderErrors > reportedErrors) {
            std::fprintf(
                stderr,
                "ostrel-host: the plug-in failed to render %llu time(s); last error %d (%s)\n",
                static_cast<unsigned long long>(s.renderErrors), s.lastError,
                statusName(s.lastError));
            reportedErrors = s.renderErrors;
        }
    });
    poll.start(250);

    app.setQuitOnLastWindowClosed(true);
    window->show();
    app.exec();

    stopSignals.reset();
    poll.stop();
    // Audio first, then the controller and its view (while the window still exists), the window
    // and the unit; the library goes after the application. Work the plug-in left behind runs or
    // is dropped while the application lives: queued main-queue work, and the deferred deletes
    // of timers its widgets made (Qt frees those later, not with them).
    auto flushPluginWork = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    engine.reset();
    controller.reset();
    flushPluginWork();
    window.reset();
    plugin->unit.reset();
    flushPluginWork();
    return exitCode;
}

const bool registered = registerHostCommand({"run", kUsage, &runLive});

}  // namespace
}  // namespace ostrel::host
