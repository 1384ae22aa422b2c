/*
 * Works out a one-line system name that is fit for a request header. systemName() tries the given
 * os-release files in order; osRelease() parses each into a key/value map, and the first that
 * yields a pair settles the matter. kernelNumbers() supplies the fallback when that file names
 * nothing or no file yields a pair. File values pass through headerSafe() and the kernel's text is
 * cut to digits and dots, so the result is printable ASCII either way. runningSystemName() does
 * this once per process and then returns the same string.
 */
#include "SystemName.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstring>
#include <map>
#include <optional>

#include "Files.h"

namespace ostrel::account {
namespace {

// One value of an os-release line: quoted ("…" with \-escapes, or '…') or bare; none when the
// quotes do not close.
std::optional<std::string> unquoted(const std::string& raw) {
    if (raw.empty() || (raw[0] != '"' && raw[0] != '\'')) return raw;
    const char quote = raw[0];
    std::string out;
    for (size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        // The closing quote has to be the last character, so "Arch" followed by more text gives
        // none. osRelease() strips trailing blanks beforehand, or they would fail this test.
        if (c == quote) return i + 1 == raw.size() ? std::optional(out) : std::nullopt;
        if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
            out += raw[++i];
            continue;
        }
        out += c;
    }
    return std::nullopt;
}

std::map<std::string, std::string> osRelease(const std::filesystem::path& file) {
    std::map<std::string, std::string> fields;
    std::vector<std::string> lines;
    if (files::readLines(file, lines, 64 * 1024, files::Links::Follow) != 0) return fields;
    for (std::string& line : lines) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos || equals == 0) continue;
        // A line whose quotes do not close is skipped and the others still count; a key that
        // occurs twice keeps its last good value.
        if (auto value = unquoted(line.substr(equals + 1))) fields[line.substr(0, equals)] = *value;
    }
    return fields;
}

// Printable ASCII only: the name goes into a request header.
std::string headerSafe(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        if (c >= 0x20 && c < 0x7f) out += char(c);
    return out;
}

// Takes up to three runs of digits from the front. Each dot is added together with the run after
// it, so "6.1.-rc" gives "6.1" with no dot left over, and text that starts with a letter gives an
// empty string.
std::string kernelNumbers(const std::string& release) {
    std::string out;
    int parts = 0;
    size_t i = 0;
    while (parts < 3 && i < release.size() &&
           std::isdigit(static_cast<unsigned char>(release[i]))) {
        const size_t start = i;
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) ++i;
        if (i - start > 6) break;  // no kernel counts that high
        out += (parts ? "." : "") + release.substr(start, i - start);
        ++parts;
        if (i >= release.size() || release[i] != '.') break;
        ++i;
    }
    return out;
}

}  // namespace

std::string systemName(const std::vector<std::filesystem::path>& osReleaseFiles,
                       const std::string& kernelRelease) {
    for (const auto& file : osReleaseFiles) {
        const auto fields = osRelease(file);
        if (fields.empty()) continue;
        // A missing key and a value with no printable ASCII both come back empty, so the choices
        // below treat them alike.
        auto field = [&](const char* key) {
            const auto it = fields.find(key);
            return it == fields.end() ? std::string() : headerSafe(it->second);
        };
        const std::string name = field("NAME"), version = field("VERSION_ID"),
                          pretty = field("PRETTY_NAME");
        if (!name.empty()) return version.empty() ? name : name + " " + version;
        if (!pretty.empty()) return pretty;
        break;  // the first readable file decides, as os-release(5) says
    }
    const std::string numbers = kernelNumbers(kernelRelease);
    return numbers.empty() ? "Linux" : "Linux " + numbers;
}

const std::string& runningSystemName() {
    static const std::string name = [] {
        utsname u{};
        const std::string release =
            uname(&u) == 0 ? std::string(u.release, strnlen(u.release, sizeof u.release)) : "";
        return systemName({"/etc/os-release", "/usr/lib/os-release"}, release);
    }();
    return name;
}

}  // namespace ostrel::account
