// The application group from the program's information table: the plug-in's folder only for a
// group given as a non-empty text, and none in a program whose table names no group.
#include "AppInfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "RecorderModel.h"

namespace ostrel::recorder {
namespace {

class AppGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = getenv("XDG_DATA_HOME")) saved_ = old;
        setenv("XDG_DATA_HOME", "/data", 1);
    }
    void TearDown() override {
        if (saved_)
            setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    std::optional<std::string> saved_;
};

TEST_F(AppGroupTest, OnlyANonEmptyTextNamesTheSharedFolder) {
    struct Case {
        const char* what;
        AppInfo info;
        std::optional<std::filesystem::path> folder;
    };
    const Case cases[] = {
        {"a group",
         {{kAppGroupKey, std::string("group.example.one")}},
         "/data/group.example.one/Recordings"},
        {"missing", {{"OstrelMusicAppTitle", std::string("Corvalet")}}, std::nullopt},
        {"empty", {{kAppGroupKey, std::string()}}, std::nullopt},
        {"a number", {{kAppGroupKey, 7.0}}, std::nullopt},
        {"a flag", {{kAppGroupKey, true}}, std::nullopt},
        {"no shared folder for it", {{kAppGroupKey, std::string("../elsewhere")}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(appGroupRecordingsDirectory(c.info), c.folder) << c.what;
}

TEST_F(AppGroupTest, AProgramWhoseTableNamesNoGroupHasNoPluginFolder) {
    // This test program is built without a table.
    EXPECT_TRUE(generatedAppInfo().empty());
    EXPECT_EQ(RecorderModel::systemEnvironment().pluginDirectory, std::nullopt);
}

}  // namespace
}  // namespace ostrel::recorder
