/*
 * Turns a decoded configuration and the settings into a privacy address and a sorted list of
 * applications. An absent configuration is accepted by both and leads to a fallback: the settings'
 * address, or the built-in table. A listed entry gets its page address from its slug and its
 * display name from its full name; then the entry for the running application is removed and the
 * rest are sorted. The collator is built once and shared by later calls.
 */
#include "KelvaneCatalogue.h"

#include <QCollator>
#include <QLocale>
#include <QString>
#include <QUrl>
#include <algorithm>

namespace ostrel::account {

namespace {

struct Row {
    const char* slug;
    const char* name;
    bool soon;
    const char* collection;
};

// Placeholder rows for the maker's products: this suite's own, and some to come.
constexpr Row kBuiltIn[] = {
    {"ostrel-recorder", "Recorder", false, "apps"},
    {"ostrel-metronome", "Metronome", true, "apps"},
    {"ostrel-notes", "Notes", true, "apps"},
    {"ostrel-correlation", "Correlation", false, "analyzers"},
    {"ostrel-scope", "Scope", false, "analyzers"},
    {"ostrel-spectrum", "Spectrum", false, "analyzers"},
    {"ostrel-tuner", "Tuner", false, "analyzers"},
    {"ostrel-meter", "Loudness Meter", true, "analyzers"},
    {"ostrel-compressor", "Compressor", false, "dynamics"},
    {"ostrel-limiter", "Limiter", false, "dynamics"},
    {"ostrel-gate", "Gate", false, "dynamics"},
    {"ostrel-deesser", "De-esser", true, "dynamics"},
    {"ostrel-q", "Q", false, "eq-mastering"},
    {"ostrel-master", "Master", false, "eq-mastering"},
    {"ostrel-tape", "Tape", true, "eq-mastering"},
    {"ostrel-shaper", "Shaper", false, "effects"},
    {"ostrel-delay", "Delay", false, "effects"},
    {"ostrel-reverb", "Reverb", false, "effects"},
    {"ostrel-chorus", "Chorus", false, "effects"},
    {"ostrel-saturator", "Saturator", false, "effects"},
    {"ostrel-stereo", "Stereo Imager", true, "effects"},
};

// Applications with a store page: slug and numeric store identifier (placeholders).
constexpr std::pair<const char*, const char*> kStoreLinks[] = {
    {"ostrel-recorder", "1000000001"}, {"ostrel-q", "1000000002"},      {"ostrel-compressor", "1000000003"},
    {"ostrel-limiter", "1000000004"},  {"ostrel-master", "1000000005"}, {"ostrel-shaper", "1000000006"},
    {"ostrel-correlation", "1000000007"},
};

// A slug goes into a page address as one path segment: unreserved characters only.
bool isPageSlug(const std::string& slug) {
    // "." and ".." consist of allowed characters but are dot segments, which URL resolution
    // removes, so the address would point to another page.
    if (slug.empty() || slug == "." || slug == "..") return false;
    return std::all_of(slug.begin(), slug.end(), [](char c) {
        // Explicit ASCII ranges keep the result independent of the C locale, and bytes of
        // multi-byte UTF-8 characters fail them.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    });
}

// The store table is searched first, so its slugs skip the character check. With it, "ostrel-q"
// gives storeSite + "app/id1000000002", while "ostrel-gate" gives catalogueSite +
// "apps/ostrel-gate/". No separator is added after either site, so both settings must end with a
// slash.
std::optional<std::string> pageOf(const std::string& slug, const KelvaneSettings& settings) {
    for (const auto& [s, number] : kStoreLinks)
        if (slug == s) return settings.storeSite + "app/id" + number;
    if (!isPageSlug(slug)) return std::nullopt;
    return settings.catalogueSite + "apps/" + slug + "/";
}

}  // namespace

std::string privacyURL(const std::optional<KelvaneConfig>& config, const KelvaneSettings& settings) {
    if (config && config->privacyUrl) {
        // The trimmed text is both what gets checked and what is returned, so the address keeps
        // its spelling instead of being rewritten by QUrl.
        const QString trimmed = QString::fromStdString(*config->privacyUrl).trimmed();
        const QUrl url(trimmed, QUrl::StrictMode);
        // The scheme as written: QUrl would lower-case it.
        if (!trimmed.isEmpty() && url.isValid() && trimmed.startsWith("https:")) return trimmed.toStdString();
    }
    return settings.fallbackPrivacyURL;
}

std::string catalogueDisplayName(const std::string& name) {
    static const std::string prefix = "Ostrel Music ";  // 13 characters
    static const std::string suffix = " for Logic Pro";  // 14 characters
    std::string shown = name;
    // The size test leaves a name that is nothing but the 13-character prefix as it is, since
    // erasing it would show an empty name. "Ostrel Music Gate" has 17 characters and becomes
    // "Gate".
    if (shown.rfind(prefix, 0) == 0 && QString::fromStdString(shown).size() >= 14) shown.erase(0, prefix.size());
    if (shown.size() >= suffix.size() && shown.compare(shown.size() - suffix.size(), suffix.size(), suffix) == 0)
        shown.erase(shown.size() - suffix.size());
    return shown;
}

std::vector<KelvaneOtherApp> builtInCatalogue(const KelvaneSettings& settings) {
    std::vector<KelvaneOtherApp> rows;
    // The optional is dereferenced unchecked, which holds because the slugs in the table use only
    // lower-case letters and hyphens. A new row must keep to characters isPageSlug accepts.
    for (const Row& r : kBuiltIn) rows.push_back({r.slug, r.name, *pageOf(r.slug, settings), r.soon, r.collection});
    return rows;
}

bool localizedStandardLess(const std::string& a, const std::string& b) {
    // Built on the first call, so a later change of the system locale has no effect on the order.
    static const QCollator collator = [] {
        // The C locale collates by code point and knows no numbers: take English there.
        QLocale locale = QLocale::system();
        if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        // Digit runs compare by value: "Take 2" sorts before "Take 10", which plain character
        // order would reverse.
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
}

std::vector<KelvaneOtherApp> otherApps(const std::optional<KelvaneConfig>& config, const std::string& app,
                                       const KelvaneSettings& settings) {
    std::vector<KelvaneOtherApp> list;
    // An empty list counts as no list. If the configuration has entries but all are dropped below,
    // the result is empty and the built-in rows are not used.
    if (config && config->apps && !config->apps->empty()) {
        for (const auto& a : *config->apps) {
            auto url = pageOf(a.slug, settings);
            if (!url) continue;
            KelvaneOtherApp entry;
            entry.slug = a.slug;
            entry.name = catalogueDisplayName(a.name.value_or(a.slug));
            entry.url = std::move(*url);
            // A missing platform list and an empty one both mark the application as still to come.
            entry.soon = !a.platforms || a.platforms->empty();
            // Without a collection, kind "app" goes to "apps"; another kind, or none, goes to
            // "effects".
            entry.collection = a.collection ? *a.collection : (a.kind == "app" ? "apps" : "effects");
            list.push_back(std::move(entry));
        }
    } else {
        list = builtInCatalogue(settings);
    }
    // Removes every entry with this slug, so duplicates in the configuration go too. The match is
    // exact, case included.
    if (!app.empty())
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.slug == app; }), list.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& x, const auto& y) { return localizedStandardLess(x.name, y.name); });
    return list;
}

}  // namespace ostrel::account
