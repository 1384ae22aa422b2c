#pragma once
// The application's identity: its slug (the account service's application identifier), its
// title (the window strip's), its URL scheme (on which the web sign-in returns) and its group
// (whose shared folder holds the recorder plug-in's takes). The values come from a table
// generated for each deliverable at build time (ostrel_app_identity in CMakeLists.txt), the
// stand-in for a bundle's information list; a key the table lacks, or one whose value is not a
// text, gives the empty text.
//
// Threads: any. Each constant is read once per process (thread-safe one-time initialisation) and
// never again.
#include <string>

#include "AppInfo.h"

namespace ostrel::recorder {

struct AppIdentity {
    static constexpr const char* kSlugKey = "OstrelMusicAppSlug";
    static constexpr const char* kTitleKey = "OstrelMusicAppTitle";
    static constexpr const char* kURLSchemeKey = "OstrelMusicURLScheme";
    static constexpr const char* kGroupKey = "OstrelMusicAppGroup";

    // The deliverable's table; empty when it was built without one.
    static const AppInfo& info();
    static const std::string& appSlug();
    static const std::string& title();
    static const std::string& urlScheme();

    // The value of `key` when it is present and a text; otherwise the empty text.
    static std::string text(const AppInfo& info, const std::string& key);
};

}  // namespace ostrel::recorder
