// Reduce motion as the desktop sets it (GNOME's enable-animations, here on the tests' own schema
// folder and GLib's in-memory settings), followed as it changes, by the header of the real sheets.
#include "KelvaneDesktopMotion.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "FakeAccount.h"
#include "KelvaneAccountView.h"
#include "KelvaneBrand.h"
#include "KelvaneSignInView.h"
#include "MainTimers.h"
#include "ViewsTestSupport.h"

namespace ostrel::account {
namespace {

// The desktop's setting, as another program (the desktop's settings panel) would change it.
// The widgets here declare no meta-object of their own, so findChild cannot tell them apart.
KelvaneAppHeader* headerOf(QWidget& view) {
    for (QWidget* w : view.findChildren<QWidget*>())
        if (auto* header = dynamic_cast<KelvaneAppHeader*>(w)) return header;
    return nullptr;
}

struct DesktopSetting {
    DesktopSetting() : settings(g_settings_new("org.gnome.desktop.interface")) {}
    ~DesktopSetting() {
        set(true);
        g_object_unref(settings);
    }
    void set(bool animations) {
        g_settings_set_boolean(settings, "enable-animations", animations);
        g_settings_sync();
        // The change reaches watchers through GLib's main context, which Qt's event loop runs.
        testing::waitFor([] { return false; }, 50);
    }
    GSettings* settings;
};

TEST(KelvaneDesktopMotion, FollowsTheDesktopsAnimationsSetting) {
    testing::app();
    ASSERT_STREQ(getenv("GSETTINGS_BACKEND"), "memory") << "never the user's own settings";
    DesktopSetting desktop;
    KelvaneDesktopMotion motion;
    EXPECT_FALSE(motion.reduceMotion());
    std::vector<bool> seen;
    auto subscription = motion.observe([&](bool reduce) { seen.push_back(reduce); });
    desktop.set(false);
    EXPECT_TRUE(motion.reduceMotion());
    desktop.set(false);  // no change, no notice
    desktop.set(true);
    EXPECT_FALSE(motion.reduceMotion());
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    subscription.reset();
    desktop.set(false);
    EXPECT_EQ(seen.size(), 2u) << "a dropped subscription hears nothing";
}

TEST(KelvaneDesktopMotion, TheSheetsHeaderStandsStillWhileTheDesktopReducesMotion) {
    testing::app();
    DesktopSetting desktop;
    testing::AccountWorld world;
    testing::FakeAccount account(world);
    platform::ManualMainTimers clock;
    desktop.set(false);
    {
        KelvaneSignInView view(
            account, [] {}, nullptr, &clock);
        auto* header = headerOf(view);
        ASSERT_NE(header, nullptr);
        EXPECT_TRUE(header->reduceMotion()) << "read when the sheet is made";
        view.resize(540, 700);
        view.show();
        QCoreApplication::processEvents();
        EXPECT_FALSE(header->animationRunning());
        desktop.set(true);
        EXPECT_FALSE(header->reduceMotion()) << "followed while the sheet is open";
        EXPECT_TRUE(header->animationRunning());
        desktop.set(false);
        EXPECT_FALSE(header->animationRunning());
    }
    account.setAccount(testing::record("A"));
    KelvaneAccountView view(
        account, [] {}, nullptr, [](const QUrl&) {}, &clock);
    auto* header = headerOf(view);
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->reduceMotion());
    desktop.set(true);
    EXPECT_FALSE(header->reduceMotion());
}

}  // namespace
}  // namespace ostrel::account
