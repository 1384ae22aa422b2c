#include "HostCommand.h"

namespace ostrel::host {

namespace {
std::vector<HostCommand>& registry() {
    static std::vector<HostCommand> commands;  // built before first use, whatever the init order
    return commands;
}
}  // namespace

bool registerHostCommand(const HostCommand& command) {
    registry().push_back(command);
    return true;
}

const std::vector<HostCommand>& hostCommands() { return registry(); }

}  // namespace ostrel::host
