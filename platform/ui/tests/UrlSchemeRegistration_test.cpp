// The program named the handler of its URL scheme, for this user only: with private home, data
// and configuration folders and the real xdg-mime, as the desktop's launcher would read them.
#include "UrlSchemeRegistration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <fstream>
#include <sstream>

#include "ScopedEnv.h"
#include "TempDir.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::ScopedEnv;
using ostrel::testing::TempDir;

// The whole file as text. A file that cannot be opened gives an empty string, not a failure, so
// the comparison at the caller is what reports it.
std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Standard output of a finished tool, without the white space around it. A tool that cannot start
// or takes over ten seconds fails the test but still returns what there is. Neither the exit
// status nor standard error is looked at.
std::string run(const QString& tool, const QStringList& arguments) {
    QProcess p;
    p.start(tool, arguments);
    EXPECT_TRUE(p.waitForFinished(10000)) << tool.toStdString();
    return p.readAllStandardOutput().trimmed().toStdString();
}

// A user of its own: home, data and configuration folders in a temporary folder, no desktop
// environment named (xdg-mime then keeps the choice in $XDG_CONFIG_HOME/mimeapps.list).
struct PrivateUser {
    // The order of the members matters: the paths are built from `dir`, and the variables below
    // from the paths. Destruction runs the other way round, so the folder is the last to go.
    TempDir dir{"ostrel-url-scheme"};
    fs::path home = dir.path() / "home", data = dir.path() / "data", config = dir.path() / "config";
    ScopedEnv h{"HOME", home.c_str()};
    ScopedEnv d{"XDG_DATA_HOME", data.c_str()};
    ScopedEnv c{"XDG_CONFIG_HOME", config.c_str()};
    ScopedEnv desktop{"XDG_CURRENT_DESKTOP", nullptr}, session{"DESKTOP_SESSION", nullptr};
    ScopedEnv kde{"KDE_FULL_SESSION", nullptr}, gnome{"GNOME_DESKTOP_SESSION_ID", nullptr};
    // Only the home folder is made. Data and configuration folders stay absent until something
    // under test writes there, which the refusal test relies on.
    PrivateUser() { fs::create_directories(home); }
    // Asks xdg-mime itself, so the answer is what the desktop would find and not what the
    // registration claims.
    std::string handler(const std::string& scheme) {
        return run("xdg-mime",
                   {"query", "default", QString::fromStdString("x-scheme-handler/" + scheme)});
    }
};

// The id differs from the scheme, so mixing up the two would show in the entry's name or its
// MimeType line. Only the program's path varies between calls, so they all concern the same entry
// file.
UrlSchemeHandler recorder(fs::path program = "/opt/ostrel/bin/OstrelRecorder") {
    return {.id = "ostrel-test-recorder",
            .name = "Corvalet",
            .scheme = "ostrel-test",
            .program = std::move(program)};
}

TEST(UrlSchemeRegistration, NamesTheRunningProgramOnceAndLeavesItBe) {
    PrivateUser user;
    const auto first = registerUrlSchemeHandler(recorder());
    ASSERT_TRUE(first.ok) << first.problem;
    EXPECT_TRUE(first.entryWritten);
    EXPECT_TRUE(first.defaultChanged);
    const fs::path entry = user.data / "applications" / "ostrel-test-recorder.desktop";
    EXPECT_EQ(first.entry, entry);
    // Compared as a whole, so an extra or missing line fails too. This path has no special
    // characters and therefore stands unquoted.
    EXPECT_EQ(contents(entry),
              "[Desktop Entry]\nType=Application\nVersion=1.4\nName=Corvalet\n"
              "Exec=/opt/ostrel/bin/OstrelRecorder "
              "%u\nTerminal=false\nMimeType=x-scheme-handler/ostrel-test;\n");
    struct stat st {};
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    // The mask also covers the set-id and sticky bits, so the mode must be exactly rw-r--r--.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(user.handler("ostrel-test"), "ostrel-test-recorder.desktop");
    EXPECT_NE(contents(user.config / "mimeapps.list")
                  .find("x-scheme-handler/ostrel-test=ostrel-test-recorder.desktop"),
              std::string::npos);

    // The next launch finds everything as it should be and changes nothing.
    const auto mtime = fs::last_write_time(entry);
    const std::string mimeapps = contents(user.config / "mimeapps.list");
    const auto again = registerUrlSchemeHandler(recorder());
    ASSERT_TRUE(again.ok) << again.problem;
    EXPECT_FALSE(again.entryWritten);
    EXPECT_FALSE(again.defaultChanged);
    // The unchanged time shows that the file was not written again, which equal contents alone
    // could not tell.
    EXPECT_EQ(fs::last_write_time(entry), mtime);
    EXPECT_EQ(contents(user.config / "mimeapps.list"), mimeapps);

    // A program that moved gets its entry rewritten; a handler chosen meanwhile is replaced.
    ASSERT_TRUE(
        registerUrlSchemeHandler(
            {.id = "other", .name = "Other", .scheme = "ostrel-test", .program = "/bin/true"})
            .ok);
    // Makes sure the choice really moved away; otherwise `defaultChanged` below would prove
    // nothing.
    EXPECT_EQ(user.handler("ostrel-test"), "other.desktop");
    // The space makes the quotes necessary, and a percent sign is doubled because a single one
    // begins a field code: "100%" becomes "100%%". The %u stays outside the quotes, where it still
    // stands for the URL.
    const auto moved = registerUrlSchemeHandler(recorder("/home/u/new place/100%/OstrelRecorder"));
    ASSERT_TRUE(moved.ok) << moved.problem;
    EXPECT_TRUE(moved.entryWritten);
    EXPECT_TRUE(moved.defaultChanged);
    EXPECT_EQ(user.handler("ostrel-test"), "ostrel-test-recorder.desktop");
    EXPECT_NE(contents(entry).find("Exec=\"/home/u/new place/100%%/OstrelRecorder\" %u\n"),
              std::string::npos);
    // The desktop's own validator takes the quoted form.
    EXPECT_EQ(run("desktop-file-validate", {QString::fromStdString(entry.string())}), "");

    // Nothing but the entry and the choice was written.
    std::vector<std::string> written;
    // Walks everything below the private user's folder. Directories are passed over, so the empty
    // home does not appear in the list.
    for (const auto& e : fs::recursive_directory_iterator(user.dir.path()))
        if (e.is_regular_file())
            written.push_back(fs::relative(e.path(), user.dir.path()).string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"config/mimeapps.list",
                                                 "data/applications/ostrel-test-recorder.desktop",
                                                 "data/applications/other.desktop"}));
}

TEST(UrlSchemeRegistration, RefusesWhatItCannotNameAndWritesNothing) {
    // Each case spoils one thing and keeps the rest valid, so the refusal can be put down to that
    // one. `dataFolder` false takes away both variables from which the data folder is found.
    const struct {
        const char* name;
        UrlSchemeHandler handler;
        bool dataFolder;
    } cases[] = {
        {"a scheme that is not one",
         {.id = "x", .name = "X", .scheme = "1bad", .program = "/bin/true"},
         true},
        {"an entry name that climbs",
         {.id = "../x", .name = "X", .scheme = "ostrel-test", .program = "/bin/true"},
         true},
        {"a relative program",
         {.id = "x", .name = "X", .scheme = "ostrel-test", .program = "bin/true"},
         true},
        {"no data folder",
         {.id = "x", .name = "X", .scheme = "ostrel-test", .program = "/bin/true"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh user for each case, so nothing written in one can be mistaken for the work of
        // another.
        PrivateUser user;
        // Laid over the values `user` has set, and undone before them because it is declared
        // later. HOME has to go as well, since it is the fallback when XDG_DATA_HOME is missing.
        ScopedEnv noData{"XDG_DATA_HOME", c.dataFolder ? user.data.c_str() : nullptr};
        ScopedEnv noHome{"HOME", c.dataFolder ? user.home.c_str() : nullptr};
        const auto r = registerUrlSchemeHandler(c.handler);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.problem.empty());
        // The folder itself must be absent: even an empty "applications" folder left behind would
        // count as writing.
        EXPECT_FALSE(fs::exists(user.data));
        EXPECT_FALSE(fs::exists(user.config / "mimeapps.list"));
    }
}

}  // namespace
}  // namespace ostrel::platform
