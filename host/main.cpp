// ostrel-host: runs the suite's plug-ins as a DAW would, offline.
//
//   ostrel-host list
//   ostrel-host params PLUGIN [--preset N]
//   ostrel-host presets PLUGIN
//   ostrel-host render PLUGIN IN OUT [--block N] [--preset N] [--set ADDR=VALUE]...
//        [--event FRAME:ADDR=VALUE[:RAMP]]... [--state-in FILE] [--state-out FILE]
//        [--tempo BPM] [--meter N/D] [--playing] [--midi-clock] [--format float|pcm16|pcm24|pcm32]
//        [--no-latency-compensation]
//
// PLUGIN is a path to an extension or its name; extensions are looked up in $OSTREL_PLUGIN_PATH
// and in the plugins folder beside this program's folder. Each plug-in runs in its own process:
// `list` loads every extension in a child process of its own. Other commands (the live mode)
// register themselves through HostCommand.h.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "AUUserPresetStore.h"
#include "HostCommand.h"
#include "HostSession.h"
#include "MainQueue.h"

using namespace ostrel;
using namespace ostrel::au;

namespace {

// Lists plug-ins, prints the parameters or presets of one, or renders a file through it, one
// command per run. main handles `list` and help first, then the commands other code has
// registered, and only then reads the options of the remaining three into one RenderOptions. All
// arguments are checked before a plug-in is loaded, so a mistyped option never runs plug-in code.
// usage() gives exit code 2 for wrong arguments and failure() gives 1 for work that could not be
// done.
constexpr const char* kUsage =
    "usage: ostrel-host list\n"
    "       ostrel-host params PLUGIN [--preset N]\n"
    "       ostrel-host presets PLUGIN\n"
    "       ostrel-host render PLUGIN IN OUT [--block N] [--preset N] [--set ADDR=VALUE]...\n"
    "            [--event FRAME:ADDR=VALUE[:RAMP]]... [--state-in FILE] [--state-out FILE]\n"
    "            [--tempo BPM] [--meter N/D] [--playing] [--midi-clock]\n"
    "            [--format float|pcm16|pcm24|pcm32] [--no-latency-compensation]\n";

// Registered commands add their own usage lines, so the text above needs no change when one is
// added.
void printUsage(FILE* to) {
    std::fputs(kUsage, to);
    for (const auto& c : host::hostCommands()) std::fprintf(to, "       %s\n", c.usage);
}

// Prints the reason, if there is one, before the usage text, and returns the exit code so that a
// caller can write `return usage(...)`.
int usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "ostrel-host: %s\n", why.c_str());
    printUsage(stderr);
    return 2;
}

// For errors that aren't about how the command was written: the reason alone, without the usage
// text.
int failure(const std::string& why) {
    std::fprintf(stderr, "ostrel-host: %s\n", why.c_str());
    return 1;
}

const char* unitName(AudioUnitParameterUnit u) {
    switch (u) {
        case kAudioUnitParameterUnit_Indexed: return "indexed";
        case kAudioUnitParameterUnit_Boolean: return "boolean";
        case kAudioUnitParameterUnit_Percent: return "percent";
        case kAudioUnitParameterUnit_Seconds: return "seconds";
        case kAudioUnitParameterUnit_Hertz: return "hertz";
        case kAudioUnitParameterUnit_Decibels: return "decibels";
        case kAudioUnitParameterUnit_Milliseconds: return "milliseconds";
        case kAudioUnitParameterUnit_Ratio: return "ratio";
        // Every unit without a case of its own is shown as "generic".
        default: return "generic";
    }
}

// Loads each file in a forked child, one after the other, so a plug-in that crashes ends only its
// child and the list goes on. Finding none, or one that won't load, still gives 0.
int listPlugins(const std::vector<std::string>& path) {
    auto files = host::findPluginFiles(path);
    if (files.empty()) {
        std::printf("no plug-ins found\n");
        return 0;
    }
    for (const auto& file : files) {
        // fork copies unwritten stdio text into the child, whose own flush would print it a second
        // time.
        std::fflush(stdout);
        pid_t pid = ::fork();
        if (pid < 0) return failure(std::string("cannot start a process: ") + std::strerror(errno));
        if (pid == 0) {
            // A plug-in that crashes here is reported by the parent; no core file is wanted.
            struct rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            std::string why;
            auto loader = AUExtensionLoader::load(file, &why);
            if (!loader) {
                std::printf("%s: %s\n", file.c_str(), why.c_str());
                std::fflush(stdout);
                ::_exit(1);
            }
            for (const auto& c : loader->factory().components())
                std::printf("%s\t%s %s %s\t%s\n", c.name.c_str(),
                            fourCCString(c.description.componentType).c_str(),
                            fourCCString(c.description.componentSubType).c_str(),
                            fourCCString(c.description.componentManufacturer).c_str(), file.c_str());
            // _exit ends the child without flushing stdio, so the lines must be written out first.
            // It also skips the exit handlers and static destructors that the child shares with
            // its parent and the plug-in.
            std::fflush(stdout);
            ::_exit(0);
        }
        // Waiting before the next fork keeps the output in the order of the files.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Only death by a signal is reported here; a child that exits with 1 has already printed
        // why the file didn't load.
        if (WIFSIGNALED(status))
            std::printf("%s: crashed while loading (signal %d)\n", file.c_str(), WTERMSIG(status));
    }
    return 0;
}

// One line for each parameter, its fields separated by tabs: address, key path, name, range, unit,
// then value and flags. A unit without a parameter tree prints nothing.
void printParams(AUAudioUnit& unit) {
    auto tree = unit.parameterTree();
    if (!tree) return;
    for (const auto& p : tree->allParameters()) {
        AUValue v = p->value();
        std::string flags;
        if (p->flags() & kAudioUnitParameterFlag_CanRamp) flags += " ramp";
        if (p->flags() & kAudioUnitParameterFlag_DisplayLogarithmic) flags += " log";
        if (p->flags() & kAudioUnitParameterFlag_OmitFromPresets) flags += " not-in-presets";
        std::printf("%llu\t%s\t\"%s\"\t%g..%g\t%s\t= %g (%s)%s\n",
                    static_cast<unsigned long long>(p->address()), p->keyPath().c_str(),
                    p->displayName().c_str(), double(p->minValue()), double(p->maxValue()),
                    unitName(p->unit()), double(v), p->stringFromValue(&v).c_str(), flags.c_str());
        // Numbers the choices from 0, the first two as "0 Clean, 1 Dirty" for a parameter with
        // those names.
        if (!p->valueStrings().empty()) {
            std::string items;
            for (size_t i = 0; i < p->valueStrings().size(); ++i)
                items += (i ? ", " : "") + std::to_string(i) + " " + p->valueStrings()[i];
            std::printf("\t\tvalues: %s\n", items.c_str());
        }
    }
}

void printPresets(AUAudioUnit& unit) {
    auto current = unit.currentPreset();
    const auto factory = unit.factoryPresets();
    // The user presets are asked for only when the unit says it supports them.
    const auto user = unit.supportsUserPresets() ? unit.userPresets() : std::vector<AUPresetRef>{};
    // The current preset is recognised by its number, and only rows in the factory list are
    // marked.
    for (const auto& p : factory)
        std::printf("%lld\t%s%s\n", static_cast<long long>(p->number), p->name.c_str(),
                    current && current->number == p->number ? "\t(current)" : "");
    for (const auto& p : user)
        std::printf("%lld\t%s\t(user)\n", static_cast<long long>(p->number), p->name.c_str());
    if (factory.empty() && user.empty())
        std::printf("the plug-in has no presets\n");
}

// Accepts whole decimal numbers from 1 to 1048576 (1 << 20) and leaves *out alone otherwise. "512"
// passes; "0", "512x" and an empty string don't. The minus sign is tested separately because
// strtoul accepts it and wraps the value around.
bool parseUnsigned(const char* s, uint32_t* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 10);
    if (!*s || *end || s[0] == '-' || v == 0 || v > 1u << 20) return false;
    *out = uint32_t(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("");
    const std::string cmd = argv[1];
    // Built from argv[0] because the default plug-in folder is found relative to this program.
    const auto path = host::pluginSearchPath(host::defaultPluginFolder(argv[0]));
    if (cmd == "list") return argc == 2 ? listPlugins(path) : usage("list takes no arguments");
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        printUsage(stdout);
        return 0;
    }
    // These commands get the whole command line and read their own options. `list` and the help
    // words are compared earlier, so a registered command of the same name would not be reached.
    for (const auto& c : host::hostCommands())
        if (cmd == c.name) return c.run(argc, argv);
    if (cmd != "params" && cmd != "presets" && cmd != "render") return usage("unknown command " + cmd);
    if (argc < 3) return usage(cmd + " needs a PLUGIN");

    host::RenderOptions o;
    std::vector<std::string> positional;
    // Starts at 3, after the program, the command and PLUGIN.
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and moves `i` onto it, so the loop doesn't read the
        // value again as an option. Returns null when the option is the last argument.
        auto next = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            static_cast<void>(what);
            return argv[++i];
        };
        std::string why;
        if (a == "--block") {
            const char* v = next("N");
            if (!v || !parseUnsigned(v, &o.block)) return usage("--block needs a frame count from 1 to 1048576");
        } else if (a == "--preset") {
            const char* v = next("N");
            char* end = nullptr;
            // The empty string is refused here because strtoll would stop at its end and pass it
            // off as 0.
            if (!v || !*v) return usage("--preset needs a number");
            long long n = std::strtoll(v, &end, 10);
            if (*end) return usage("--preset needs a number");
            o.preset = n;
        } else if (a == "--set") {
            const char* v = next("ADDR=VALUE");
            std::pair<std::string, std::string> s;
            if (!v) return usage("--set needs ADDR=VALUE");
            if (!host::parseSet(v, &s, &why)) return usage(why);
            // Repeated --set options are kept in the order given, as are --event options below.
            o.sets.push_back(s);
        } else if (a == "--event") {
            const char* v = next("FRAME:ADDR=VALUE");
            host::ScheduledEvent ev;
            if (!v) return usage("--event needs FRAME:ADDR=VALUE[:RAMP]");
            if (!host::parseEvent(v, &ev, &why)) return usage(why);
            o.events.push_back(ev);
        } else if (a == "--state-in" || a == "--state-out") {
            const char* v = next("FILE");
            if (!v) return usage(a + " needs a FILE");
            (a == "--state-in" ? o.stateIn : o.stateOut) = v;
        } else if (a == "--tempo") {
            const char* v = next("BPM");
            char* end = nullptr;
            double t = v ? std::strtod(v, &end) : 0;
            // `!v` comes first because `end` is still null when there is no value. Written as a
            // negated range, the test also refuses "nan", which strtod accepts and for which every
            // comparison is false.
            if (!v || *end || !(t > 0 && t < 1000)) return usage("--tempo needs beats per minute above 0 and below 1000");
            o.tempo = t;
        } else if (a == "--meter") {
            const char* v = next("N/D");
            int n = 0, d = 0;
            char extra = 0;
            // %c catches anything after the second number: "6/8" fills two fields and passes,
            // "6/8x" fills three and "6" only one, so both are refused.
            if (!v || std::sscanf(v, "%d/%d%c", &n, &d, &extra) != 2 || n < 1 || n > 64 || d < 1 || d > 64)
                return usage("--meter needs N/D with both from 1 to 64");
            o.meterNumerator = n;
            o.meterDenominator = d;
            o.meterGiven = true;
        } else if (a == "--playing") {
            o.playing = true;
        } else if (a == "--midi-clock") {
            o.midiClock = true;
        } else if (a == "--no-latency-compensation") {
            o.latencyCompensation = false;
        } else if (a == "--format") {
            const char* v = next("FORMAT");
            if (!v) return usage("--format needs float, pcm16, pcm24 or pcm32");
            // Kept as text; this loop checks only that a value was given.
            o.format = v;
        } else if (a.rfind("--", 0) == 0) {
            // Caught here so that a mistyped option isn't taken for a file name. An argument with
            // a single dash still counts as positional.
            return usage("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    // params shows the values a preset gives when one is named.
    const bool paramsWithPreset = cmd == "params" && argc == 5 && o.preset;
    // The loop accepts render's options for any of the three commands; argc > 3 is what refuses
    // them here, as in `presets PLUGIN --playing`.
    if (cmd != "render" && (!positional.empty() || argc > 3) && !paramsWithPreset)
        return usage(cmd + (cmd == "params" ? " takes a PLUGIN and at most --preset N"
                                            : " takes only a PLUGIN"));
    if (cmd == "render" && positional.size() != 2) return usage("render needs PLUGIN IN OUT");

    std::string why;
    std::string file = host::resolvePlugin(argv[2], path, &why);
    if (file.empty()) return failure(why);
    auto plugin = host::loadPlugin(file, &why);
    if (!plugin) return failure(why);

    if (cmd == "params") {
        if (o.preset && !host::selectPreset(*plugin->unit, *o.preset, &why)) return failure(why);
        // The unit's change notices run now, while its library is loaded.
        platform::drainDefaultMainQueue();
        // Printed after the queue has run, so that the effects of choosing the preset are in the
        // values shown.
        printParams(*plugin->unit);
        // Whatever was queued during the printing must also run before the return destroys
        // `plugin`.
        platform::drainDefaultMainQueue();
        return 0;
    }
    if (cmd == "presets") {
        printPresets(*plugin->unit);
        return 0;
    }
    o.input = positional[0];
    o.output = positional[1];
    std::string report, warnings;
    // Fills `report` for stdout, `warnings` for stderr, and `why` for the message if it fails.
    bool ok = host::render(*plugin->unit, o, &report, &why, &warnings);
    std::fputs(report.c_str(), stdout);
    // Puts the report ahead of the warnings when both streams go to the same place. It is printed
    // before `ok` is looked at, so a failed render still shows what it reported.
    std::fflush(stdout);
    // Split into lines so that each warning gets the program's name in front.
    std::istringstream lines(warnings);
    for (std::string line; std::getline(lines, line);) std::fprintf(stderr, "ostrel-host: %s\n", line.c_str());
    if (!ok) return failure(why);
    return 0;
}
