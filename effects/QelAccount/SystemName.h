#pragma once
// The operating system's name as the account requests and support reports give it: the
// distribution's name and version from os-release ("Debian GNU/Linux 12"), else "Linux" and the
// kernel's version ("Linux 6.1.0"). Any thread.
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::account {

// From the first of `osReleaseFiles` that can be read: NAME and VERSION_ID ("Debian GNU/Linux"
// and "12"), NAME alone when it has no VERSION_ID, PRETTY_NAME when it has no NAME; else, and
// when no file names a system, "Linux " + the leading "major.minor.patch" of `kernelRelease`
// ("6.1.0-18-amd64" gives "Linux 6.1.0"), just "Linux" without one.
std::string systemName(const std::vector<std::filesystem::path>& osReleaseFiles,
                       const std::string& kernelRelease);
// systemName of /etc/os-release, then /usr/lib/os-release, and the running kernel; read once.
const std::string& runningSystemName();

}  // namespace ostrel::account
