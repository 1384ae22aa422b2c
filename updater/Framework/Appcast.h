#pragma once
// The update feed: an RSS 2.0 document whose items each describe one release.
//
//     <rss version="2.0" xmlns:ostrel="urn:org.ostrel:update">
//       <channel>
//         <title>Ostrel Recorder</title>
//         <item>
//           <title>Ostrel Recorder 1.2</title>
//           <ostrel:version>1.2.0</ostrel:version>             <!-- compared; required -->
//           <ostrel:displayVersion>1.2</ostrel:displayVersion> <!-- shown; default: version -->
//           <link>https://www.example.com/download</link>       <!-- where the user gets it -->
//           <description>What is new, as plain text.</description>
//           <ostrel:signature>…base64 Ed25519 signature…</ostrel:signature>
//         </item>
//       </channel>
//     </rss>
//
// Elements the reader does not know are skipped. Every text is taken with the whitespace around it
// removed, and is what the signature covers (UpdateSignature.h).
#include <optional>
#include <string>
#include <vector>

class QByteArray;

namespace ostrel::update {

inline constexpr char kAppcastNamespace[] = "urn:org.ostrel:update";

struct AppcastItem {
    std::string title;
    std::string version;         // compared with the running version
    std::string displayVersion;  // shown to the user
    std::string link;            // the download page
    std::string notes;           // release notes, plain text
    std::string signature;       // base64, as it stands in the feed; empty when missing
    bool operator==(const AppcastItem&) const = default;
};

struct Appcast {
    std::string title;
    std::vector<AppcastItem> items;  // in feed order; items without a version are left out
};

// The feed in `xml`, or the reason it is not one (`error`, a sentence for the user) when the
// text is not well-formed XML or not an RSS document with a channel.
struct AppcastParse {
    std::optional<Appcast> appcast;
    std::string error;
};
AppcastParse parseAppcast(const QByteArray& xml);

}  // namespace ostrel::update
