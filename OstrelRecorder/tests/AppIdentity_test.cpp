// The identity table: texts only, the empty text for a missing key or one of another type, and
// the generated table of a deliverable without a slug.
#include <gtest/gtest.h>

#include "AppIdentity.h"
#include "RecorderApp.h"

namespace ostrel::recorder {
namespace {

TEST(AppIdentity, OnlyTextValuesCount) {
    const AppInfo info = {
        {"OstrelMusicAppSlug", std::string("ostrel-recorder")},
        {"OstrelMusicAppTitle", 42.0},
        {"OstrelMusicURLScheme", true},
    };
    EXPECT_EQ(AppIdentity::text(info, AppIdentity::kSlugKey), "ostrel-recorder");
    EXPECT_EQ(AppIdentity::text(info, AppIdentity::kTitleKey), "") << "a number is not its text";
    EXPECT_EQ(AppIdentity::text(info, AppIdentity::kURLSchemeKey), "");
    EXPECT_EQ(AppIdentity::text(info, AppIdentity::kGroupKey), "") << "missing";
    EXPECT_EQ(AppIdentity::text({}, AppIdentity::kSlugKey), "");
}

TEST(AppIdentity, TheGeneratedTableGivesWhatTheBuildNamed) {
    // This test program's table names a title and a scheme but no slug.
    EXPECT_EQ(AppIdentity::title(), "Corvalet");
    EXPECT_EQ(AppIdentity::urlScheme(), "Ostrel-Test");
    EXPECT_EQ(AppIdentity::appSlug(), "");
    EXPECT_EQ(&AppIdentity::title(), &AppIdentity::title()) << "read once";
}

TEST(AppIdentity, OnlyUrlsOfTheSchemeAreHandedOn) {
    const std::vector<std::string> args = {"-platform", "xcb", "ostrel-test://callback?code=1",
                                           "OSTREL-TEST://x", "https://example.org/", "ostrel-testx://y"};
    EXPECT_EQ(RecorderApp::urlArguments(args, "ostrel-test"),
              (std::vector<std::string>{"ostrel-test://callback?code=1", "OSTREL-TEST://x"}));
    EXPECT_TRUE(RecorderApp::urlArguments(args, "").empty()) << "no scheme: no URL is taken";
}

}  // namespace
}  // namespace ostrel::recorder
