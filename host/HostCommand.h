#pragma once
// Commands that other parts of the host add to ostrel-host (the live mode over JACK adds "run").
// A command registers itself from a static initialiser in a library that ostrel-host links whole:
//
//     static const bool registered = ostrel::host::registerHostCommand(
//         {"run", "ostrel-host run PLUGIN [...]", &runLive});
#include <vector>

namespace ostrel::host {

struct HostCommand {
    const char* name;   // the word after ostrel-host
    const char* usage;  // one or more usage lines, without a trailing newline
    int (*run)(int argc, char** argv);  // gets the whole command line; returns the exit status
};

// Adds a command; returns true so it can initialise a static. Static initialisation only.
bool registerHostCommand(const HostCommand& command);
const std::vector<HostCommand>& hostCommands();

}  // namespace ostrel::host
