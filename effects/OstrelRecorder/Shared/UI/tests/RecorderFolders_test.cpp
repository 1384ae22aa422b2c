/*
 * Checks how the documents folder and the recordings folders are worked out from HOME, the XDG
 * variables and the user-dirs.dirs file. The first test rewrites that file in a temporary config
 * folder and asks again after each change. The second compares paths built from the environment
 * alone. Both set variables through scoped objects, so the innermost one alive decides what the
 * next call sees.
 */
#include "RecorderFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ScopedEnv.h"
#include "TakeFixtures.h"
#include "TempDir.h"

namespace ostrel::recorder::test {
namespace {

using ostrel::testing::ScopedEnv;

TEST(RecorderFolders, DocumentsFollowTheUserDirsFile) {
    ostrel::testing::TempDir dir;
    const std::string home = (dir.path() / "home").string();
    const std::string config = (dir.path() / "config").string();
    fs::create_directories(config);
    // A value that is unquoted or relative counts as if the file were absent. "$HOME/" alone means
    // the home folder itself, returned without its slash, so recordings then go to home +
    // "/Recordings".
    const struct {
        const char* what;
        const char* file;  // nullptr: no file
        std::string expected;
    } cases[] = {
        {"no file", nullptr, home + "/Documents"},
        {"$HOME form", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         home + "/Dokumente"},
        {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
        {"switched off", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home},
        {"unquoted is not the defined form", "XDG_DOCUMENTS_DIR=$HOME/Other\n", home + "/Documents"},
        {"relative is ignored", "XDG_DOCUMENTS_DIR=\"docs\"\n", home + "/Documents"},
    };
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv c("XDG_CONFIG_HOME", config.c_str());
    // Cleared because the variable is a fallback of its own: a value from the developer's session
    // would change the cases that expect home + "/Documents".
    ScopedEnv e("XDG_DOCUMENTS_DIR", nullptr);
    for (const auto& k : cases) {
        // Starts each case without the previous case's file, which the "no file" case depends on.
        fs::remove(fs::path(config) / "user-dirs.dirs");
        if (k.file) writeBytes(fs::path(config) / "user-dirs.dirs", k.file);
        auto documents = userDocumentsDirectory();
        ASSERT_TRUE(documents) << k.what;
        EXPECT_EQ(documents->string(), k.expected) << k.what;
        EXPECT_EQ(applicationRecordingsDirectory()->string(), k.expected + "/Recordings") << k.what;
    }
    {
        fs::remove(fs::path(config) / "user-dirs.dirs");
        ScopedEnv fromEnvironment("XDG_DOCUMENTS_DIR", "/env/docs");
        EXPECT_EQ(userDocumentsDirectory()->string(), "/env/docs");
        writeBytes(fs::path(config) / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/File\"\n");
        EXPECT_EQ(userDocumentsDirectory()->string(), home + "/File");  // the file wins
    }
    {
        ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);  // ~/.config then
        fs::create_directories(home + "/.config");
        writeBytes(home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/FromDotConfig\"\n");
        EXPECT_EQ(userDocumentsDirectory()->string(), home + "/FromDotConfig");
    }
}

TEST(RecorderFolders, GroupRecordingsLiveUnderTheDataHomeAndTheIdentityCannotClimbOut) {
    ScopedEnv h("HOME", "/home/u");
    {
        ScopedEnv d("XDG_DATA_HOME", "/data");
        EXPECT_EQ(groupRecordingsDirectory("group.x")->string(), "/data/group.x/Recordings");
        EXPECT_EQ(groupRecordingsDirectory()->string(), std::string("/data/") + kOstrelMusicAppGroup + "/Recordings");
        // The identity becomes one folder name under the data home, so empty names, separators and
        // a leading dot are refused.
        for (const char* bad : {"", "..", ".", "a/b", "../up", ".hidden"})
            EXPECT_FALSE(groupRecordingsDirectory(bad)) << bad;
    }
    ScopedEnv relative("XDG_DATA_HOME", "relative");  // invalid: the default applies
    EXPECT_EQ(groupRecordingsDirectory("g")->string(), "/home/u/.local/share/g/Recordings");
    // Without HOME and with an unusable XDG_DATA_HOME there is no base left, so both functions
    // return nothing instead of a relative path.
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_FALSE(groupRecordingsDirectory("g"));
    EXPECT_FALSE(applicationRecordingsDirectory());
}

}  // namespace
}  // namespace ostrel::recorder::test
