/*
 * Makes a program the desktop's handler for a URL scheme in two steps: it writes a desktop entry
 * for the program, then has the xdg-mime tool name that entry the default for the scheme.
 * registerUrlSchemeHandler() skips a step whose result is already in place, so repeating a
 * successful call normally changes nothing. It checks the scheme and the id before they reach a
 * file name, the entry's text or the tool's arguments.
 */
#include "UrlSchemeRegistration.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cctype>
#include <system_error>

#include "Files.h"

namespace ostrel::platform {
namespace {

constexpr int kToolTimeout_ms = 10000;

// The permitted characters leave out ";" and line breaks, so the scheme cannot end the MimeType
// value early or add a key to the entry.
bool validScheme(const std::string& scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (unsigned char c : scheme)
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// Without a slash the id cannot lead out of the applications folder: even ".." only gives the file
// name "...desktop".
bool validId(const std::string& id) {
    if (id.empty()) return false;
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

// One line's value: no line break may end the key early.
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// The program as the first word of an Exec line: bare when it has no reserved character, else
// double-quoted with ", `, $ and \ escaped; then every \ doubled for the string value itself, and %
// written %%.
std::string execProgram(const std::string& path) {
    bool plain = true;
    for (unsigned char c : path)
        if (!std::isalnum(c) && c != '/' && c != '.' && c != '_' && c != '-' && c != '+')
            plain = false;
    std::string quoted;
    if (plain) {
        quoted = path;
    } else {
        quoted = "\"";
        for (char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    // The second pass works on the quoted text, so the escapes are doubled as well: /opt/a $b is
    // first "/opt/a \$b" and then "/opt/a \\$b". A backslash in the path ends up as four. A plain
    // path has nothing to double and passes unchanged.
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// Runs the tool; its standard output, or none when it could not run or failed.
std::optional<std::string> run(const std::string& tool, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QString::fromStdString(tool), arguments);
    if (!process.waitForStarted(kToolTimeout_ms)) return std::nullopt;
    // A tool that reads its standard input sees the end of it at once and does not wait for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(kToolTimeout_ms)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    // Empty output is still a success: the optional then holds an empty string, which differs from
    // nullopt.
    return process.readAllStandardOutput().trimmed().toStdString();
}

// The first entry named for `mime` in the [Default Applications] group of a mimeapps.list.
std::string chosenDefault(const std::filesystem::path& file, const std::string& mime) {
    std::vector<std::string> lines;
    // An unreadable file counts as no choice made. The empty result cannot equal an entry name,
    // which ends in ".desktop", so the caller goes on to run the tool.
    if (files::readLines(file, lines, 1024 * 1024, files::Links::Follow) != 0) return {};
    bool inGroup = false;
    for (std::string& line : lines) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // Each group header sets this anew, so the same key under another group is passed
            // over.
            inGroup = line == "[Default Applications]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inGroup || equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (key != mime) continue;
        std::string value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // For "a.desktop;b.desktop;" this gives "a.desktop"; without a semicolon find() returns
        // npos and the whole value is taken.
        return value.substr(0, value.find(';'));
    }
    return {};
}

}  // namespace

// The %u is added after execProgram() has run, because that would double its percent sign and turn
// the field code into literal text.
std::string urlSchemeDesktopEntry(const UrlSchemeHandler& handler) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.4\n"
           "Name=" +
           oneLine(handler.name) +
           "\n"
           "Exec=" +
           execProgram(oneLine(handler.program.string())) +
           " %u\n"
           "Terminal=false\n"
           "MimeType=x-scheme-handler/" +
           handler.scheme + ";\n";
}

UrlSchemeRegistration registerUrlSchemeHandler(const UrlSchemeHandler& handler) {
    UrlSchemeRegistration r;
    // Fills in the shared result, so a failure after the entry was written still reports its path
    // and entryWritten.
    auto failed = [&r](std::string problem) {
        r.problem = std::move(problem);
        return r;
    };
    if (!validScheme(handler.scheme)) return failed("not a URL scheme: " + handler.scheme);
    if (!validId(handler.id)) return failed("not a desktop entry name: " + handler.id);
    if (!handler.program.is_absolute()) return failed("the program's path is not absolute");
    const auto data = handler.dataHome ? std::optional(*handler.dataHome) : files::dataHome();
    if (!data || !data->is_absolute())
        return failed("no data folder (neither XDG_DATA_HOME nor HOME)");
    const std::filesystem::path folder = *data / "applications";
    r.entry = folder / (handler.id + ".desktop");

    const std::string text = urlSchemeDesktopEntry(handler);
    std::string present;
    // A file that cannot be read, or is missing, counts as different and is written anew.
    const bool same =
        files::readRegularFile(r.entry, present, 64 * 1024, files::Links::Refuse) == 0 &&
        present == text;
    if (!same) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return failed("cannot make " + folder.string() + ": " + ec.message());
        if (const int e = files::writeFileAtomically(r.entry, text, 0644); e != 0)
            return failed("cannot write " + r.entry.string() + ": " +
                          std::generic_category().message(e));
        r.entryWritten = true;
    }

    const QString mime = QString::fromStdString("x-scheme-handler/" + handler.scheme);
    const QString desktop = QString::fromStdString(handler.id + ".desktop");
    // The user's own choice, as xdg-mime writes it; xdg-mime's query would also name an entry it
    // merely found, which another program's entry for the scheme could displace.
    if (const auto config = files::configHome();
        config &&
        chosenDefault(*config / "mimeapps.list", mime.toStdString()) == desktop.toStdString()) {
        r.ok = true;
        return r;
    }
    // Only success matters here; the tool's output is ignored.
    if (!run(handler.xdgMime, {"default", desktop, mime}))
        return failed(handler.xdgMime + " could not name the handler of " + mime.toStdString());
    r.defaultChanged = true;
    r.ok = true;
    return r;
}

}  // namespace ostrel::platform
