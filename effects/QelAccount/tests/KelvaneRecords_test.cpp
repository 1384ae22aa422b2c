// Records, configuration and what is derived from it: the stored record's JSON, the strict
// configuration decoding, availability, the privacy address, the catalogue and its headings,
// and the device object.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "AccountFixture.h"
#include "KelvaneCatalogue.h"

namespace ostrel::account {
namespace {

using nlohmann::json;
using testing::record;

// The fixture's record already carries an expiry with a half second. Adding a device identifier
// and a name with a non-ASCII letter makes the round trip cover optional text and UTF-8 as well.
TEST(KelvaneAccountInfo, TheStoredFormRoundTripsAndLeavesAbsentValuesOut) {
    const KelvaneAccountInfo full = [] {
        auto r = record("a");
        r.deviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
        r.name = "Zoë";
        return r;
    }();
    const auto text = encodeAccountInfo(full);
    // Encoding answers an optional, so this must stop the test before the dereferences below.
    ASSERT_TRUE(text);
    EXPECT_EQ(decodeAccountInfo(*text), full);
    const json stored = json::parse(*text);
    EXPECT_EQ(stored["accessExpiresAt"], 700000000.5);  // seconds since 2001, as a number

    // The five braces fill id, name, email, method and manageUrl in that order, and the optionals
    // after them stay unset. The comparison is with a whole object, so an unset optional written
    // as null, or an empty name left out, would fail it.
    KelvaneAccountInfo bare{"id", "", "", "email", "https://m"};
    const json bareJson = json::parse(*encodeAccountInfo(bare));
    EXPECT_EQ(bareJson, json({{"id", "id"}, {"name", ""}, {"email", ""}, {"method", "email"}, {"manageUrl", "https://m"}}));

    KelvaneAccountInfo notText = bare;
    // The bytes FF and FE never occur in UTF-8, which JSON text has to be. Encoding must report
    // this as nullopt, not throw and not write a damaged record.
    notText.name = "\xff\xfe";
    EXPECT_EQ(encodeAccountInfo(notText), std::nullopt);
}

TEST(KelvaneAccountInfo, ReadingNeedsTheFiveTextsAndTakesOptionalsOnlyOfTheirType) {
    // The members stand here without braces, so that a row can close the object at once or append
    // more members after a comma.
    const std::string five = R"("id":"i","name":"n","email":"e","method":"m","manageUrl":"u")";
    struct Case {
        std::string json;
        bool reads;
    };
    // A required text must be present and be a string, so null fails there, while for an optional
    // value null counts the same as absent. Unknown members are ignored whatever they hold. The
    // expiry takes any number, including the integer 12, but not a date written as text. An array
    // around a good record is still refused.
    const Case cases[] = {
        {"{" + five + "}", true},
        {"{" + five + R"(,"accessToken":null,"refreshToken":null,"deviceId":null,"accessExpiresAt":null})", true},
        {"{" + five + R"(,"accessExpiresAt":12,"unknown":[1,{}]})", true},
        {R"({"id":"i","name":"n","email":"e","method":"m"})", false},  // no manageUrl
        {R"({"id":1,"name":"n","email":"e","method":"m","manageUrl":"u"})", false},
        {R"({"id":"i","name":null,"email":"e","method":"m","manageUrl":"u"})", false},
        {"{" + five + R"(,"accessToken":5})", false},
        {"{" + five + R"(,"accessExpiresAt":"2024-01-01T00:00:00Z"})", false},
        {"{" + five + R"(,"deviceId":true})", false},
        {"[" + std::string("{") + five + "}]", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeAccountInfo(c.json).has_value(), c.reads) << c.json;

    // Absent optionals must come back as nullopt, not as empty text or zero, because a caller
    // would take those for real values.
    const auto onlyFive = decodeAccountInfo("{" + five + "}");
    ASSERT_TRUE(onlyFive);
    EXPECT_EQ(onlyFive->accessToken, std::nullopt);
    EXPECT_EQ(onlyFive->accessExpiresAt, std::nullopt);
    EXPECT_EQ(onlyFive->refreshToken, std::nullopt);
    EXPECT_EQ(onlyFive->deviceId, std::nullopt);
}

// Decoding is all or nothing: one bad value deep in a list discards the good parts beside it, so a
// caller gets either a fully typed configuration or none.
TEST(KelvaneConfig, AWrongTypeAnywhereRejectsTheWholeDocument) {
    struct Case {
        const char* json;
        bool decodes;
    };
    // At the top level null means absent and unknown keys are skipped. Within an app only the slug
    // is required, so a null name passes and a null slug does not. Lists are checked item by item:
    // the number 1 after "mac", or the 3 after a good app, rejects the document. The document
    // itself must be an object.
    const Case cases[] = {
        {"{}", true},
        {R"({"webMethods":null,"nativeMethods":{},"text":{"title":"T"},"privacyUrl":null,"apps":null,"x":1})", true},
        {R"({"apps":[{"slug":"s","name":null,"platforms":["mac"],"collection":"apps","kind":"app","extra":0}]})", true},
        {R"({"webMethods":{"google":"yes"}})", false},
        {R"({"webMethods":{"apple":1}})", false},
        {R"({"webMethods":[]})", false},
        {R"({"text":{"note":3}})", false},
        {R"({"privacyUrl":42})", false},
        {R"({"apps":{}})", false},
        {R"({"apps":[{"name":"no slug"}]})", false},
        {R"({"apps":[{"slug":7}]})", false},
        {R"({"apps":[{"slug":null}]})", false},
        {R"({"apps":[{"slug":"s","platforms":["mac",1]}]})", false},
        {R"({"apps":[{"slug":"s","platforms":"mac"}]})", false},
        {R"({"apps":[{"slug":"s"}, 3]})", false},
        {"[]", false},
        {"null", false},
        {"{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(KelvaneConfig::decode(std::string(c.json)).has_value(), c.decodes) << c.json;

    const auto c = KelvaneConfig::decode(std::string(
        R"({"webMethods":{"google":true},"text":{"title":"T","subscribed":"S"},"apps":[{"slug":"s","platforms":[]}]})"));
    ASSERT_TRUE(c);
    // Google is the second member here. The first stays nullopt, not false, so "not mentioned" can
    // still be told from "switched off".
    EXPECT_EQ(c->webMethods, (KelvaneConfig::Methods{std::nullopt, true}));
    EXPECT_EQ(c->text, (KelvaneConfig::Text{"T", std::nullopt, std::nullopt, "S"}));
    ASSERT_TRUE(c->apps);
    // An empty platform list is kept as an empty list and does not turn into an absent one.
    EXPECT_EQ(c->apps->at(0).platforms, std::vector<std::string>{});
    EXPECT_EQ(c->nativeMethods, std::nullopt);
}

// The two providers follow different rules: a native flag alone is enough for Apple but does
// nothing for Google.
TEST(KelvaneConfig, GoogleNeedsTheWebMethodAndAppleEitherOne) {
    testing::AccountWorld world;
    KelvaneAccount model(world.environment());
    // Before a configuration is set, both providers are unavailable.
    EXPECT_FALSE(model.googleAvailable());
    EXPECT_FALSE(model.appleAvailable());
    struct Case {
        const char* json;
        bool google, apple;
    };
    // In the fourth row Apple counts through the web method although no native methods are given.
    // In the fifth a native Google flag leaves both unavailable.
    const Case cases[] = {
        {"{}", false, false},
        {R"({"webMethods":{"google":true}})", true, false},
        {R"({"nativeMethods":{"apple":true}})", false, true},
        {R"({"webMethods":{"apple":true,"google":false}})", false, true},
        {R"({"nativeMethods":{"google":true}})", false, false},
        {R"({"webMethods":{},"nativeMethods":{"apple":false}})", false, false},
    };
    // One model takes all the rows in turn, so each configuration must fully replace the one
    // before. The second row turns Google on and the third expects it off again, which fails if
    // the old flags were merged with the new.
    for (const auto& c : cases) {
        model.setConfig(KelvaneConfig::decode(std::string(c.json)));
        EXPECT_EQ(model.googleAvailable(), c.google) << c.json;
        EXPECT_EQ(model.appleAvailable(), c.apple) << c.json;
    }
}

TEST(KelvanePrivacyURL, TheConfiguredAddressWhenItIsHttpsElseTheFallback) {
    KelvaneSettings settings;
    settings.fallbackPrivacyURL = "https://fallback.example.com/privacy";
    auto with = [](const char* address) {
        KelvaneConfig c;
        c.privacyUrl = address;
        return std::optional<KelvaneConfig>(c);
    };
    const std::pair<std::optional<KelvaneConfig>, std::string> cases[] = {
        {std::nullopt, settings.fallbackPrivacyURL},
        {KelvaneConfig{}, settings.fallbackPrivacyURL},
        {with("https://service.example.com/privacy"), "https://service.example.com/privacy"},
        {with(" \n https://service.example.com/p?x=1 \t"), "https://service.example.com/p?x=1"},
        {with("http://service.example.com/privacy"), settings.fallbackPrivacyURL},
        {with("HTTPS://service.example.com/privacy"), settings.fallbackPrivacyURL},
        {with("   "), settings.fallbackPrivacyURL},
        {with(""), settings.fallbackPrivacyURL},
        {with("https://exa mple.com/"), settings.fallbackPrivacyURL},
    };
    // The address is optional inside an optional, so the message tests both before reading it.
    for (const auto& [config, expected] : cases)
        EXPECT_EQ(privacyURL(config, settings), expected) << (config && config->privacyUrl ? *config->privacyUrl : "none");
}

// The arguments follow the member order of the aggregate. The platform list defaults to "mac", so
// rows that test something else need not mention it.
KelvaneConfig::App app(std::string slug, std::optional<std::string> name, std::vector<std::string> platforms = {"mac"},
                       std::optional<std::string> collection = std::nullopt,
                       std::optional<std::string> kind = std::nullopt) {
    return {std::move(slug), std::move(name), std::move(platforms), std::move(collection), std::move(kind)};
}

TEST(KelvaneCatalogue, ConfigurationEntriesAreNamedPlacedAndAddressedAsShown) {
    KelvaneSettings settings;
    settings.catalogueSite = "https://catalogue.example.com/";
    settings.storeSite = "https://store.example.com/";
    KelvaneConfig c;
    // The prefix "Ostrel Music " and the suffix " for Logic Pro" are cut from names, so the first
    // entry becomes "Bravo". A name that is only the prefix stays whole, while one that is only
    // the suffix becomes empty. Without a name the slug is used. The last two entries are dropped:
    // one slug holds a slash and the other is empty.
    c.apps = std::vector<KelvaneConfig::App>{
        app("b-plain", "Ostrel Music Bravo for Logic Pro"),
        app("a-prefix-only", "Ostrel Music "),
        app("c-suffix-only", " for Logic Pro"),
        app("d-slug-as-name", std::nullopt, {}),
        {"e-no-platforms", "Echo", std::nullopt, std::nullopt, "app"},
        app("f-kind-app", "Foxtrot", {"mac"}, std::nullopt, "app"),
        app("g-collection", "Golf", {"mac"}, "analyzers", "app"),
        app("ostrel-q", "Ostrel Music Q", {"mac"}),
        app("bad/slug", "Hotel"),
        app("", "India"),
    };
    const auto list = otherApps(c, "", settings);
    // The order is that of the shortened names, so the empty one comes first and "Q" last. The
    // flag is true where the platform list is empty or absent. A given collection wins over the
    // kind, as "g-collection" shows; otherwise kind "app" gives "apps" and no kind gives
    // "effects". One slug, "ostrel-q", gets a store address instead of a catalogue page.
    const std::vector<KelvaneOtherApp> expected = {
        {"c-suffix-only", "", "https://catalogue.example.com/apps/c-suffix-only/", false, "effects"},
        {"b-plain", "Bravo", "https://catalogue.example.com/apps/b-plain/", false, "effects"},
        {"d-slug-as-name", "d-slug-as-name", "https://catalogue.example.com/apps/d-slug-as-name/", true, "effects"},
        {"e-no-platforms", "Echo", "https://catalogue.example.com/apps/e-no-platforms/", true, "apps"},
        {"f-kind-app", "Foxtrot", "https://catalogue.example.com/apps/f-kind-app/", false, "apps"},
        {"g-collection", "Golf", "https://catalogue.example.com/apps/g-collection/", false, "analyzers"},
        {"a-prefix-only", "Ostrel Music ", "https://catalogue.example.com/apps/a-prefix-only/", false, "effects"},
        {"ostrel-q", "Q", "https://store.example.com/app/id1000000002", false, "effects"},
    };
    EXPECT_EQ(list, expected);
}

TEST(KelvaneCatalogue, ThisApplicationIsNeverListedAndNamesSortAsFileNames) {
    KelvaneSettings settings;
    KelvaneConfig c;
    // The input is deliberately out of order, with mixed case and with numbers of different
    // lengths.
    c.apps = std::vector<KelvaneConfig::App>{
        app("s10", "Sampler 10"), app("s9", "Sampler 9"), app("me", "Mine"),
        app("low", "alpha"),      app("up", "Beta"),      app("twin-1", "Twin"), app("twin-2", "Twin"),
    };
    auto slugs = [](const std::vector<KelvaneOtherApp>& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.slug);
        return out;
    };
    // Case is ignored, so "alpha" comes before "Beta", and digits compare as numbers, so 9 comes
    // before 10 where a plain text comparison would put 10 first. Entries with equal names must
    // both survive.
    EXPECT_EQ(slugs(otherApps(c, "me", settings)),
              (std::vector<std::string>{"low", "up", "s9", "s10", "twin-1", "twin-2"}));
    EXPECT_EQ(otherApps(c, "", settings).size(), 7u);  // no slug yet: nothing removed

    // No configuration, or one without apps: the built-in catalogue, without this application.
    const auto builtIn = builtInCatalogue(settings);
    EXPECT_EQ(builtIn.size(), 21u);
    KelvaneConfig empty;
    // An empty list of apps is treated like no list: the built-in catalogue stands in, and 21
    // entries less this application make 20.
    empty.apps = std::vector<KelvaneConfig::App>{};
    EXPECT_EQ(otherApps(empty, "ostrel-recorder", settings).size(), 20u);
    EXPECT_EQ(otherApps(std::nullopt, "", settings).size(), 21u);
    std::set<std::string> builtInSlugs;
    for (const auto& e : builtIn) {
        // The set drops duplicates, so its size of 21 below proves that no two built-in entries
        // share a slug.
        builtInSlugs.insert(e.slug);
        // A collection that is not in the fixed order would have no place among the groups, so
        // each built-in entry is checked against that order.
        EXPECT_NE(std::find(KelvaneOtherApp::collectionOrder.begin(), KelvaneOtherApp::collectionOrder.end(),
                            e.collection),
                  KelvaneOtherApp::collectionOrder.end())
            << e.slug;
        EXPECT_EQ(e.url.rfind("https://", 0), 0u) << e.slug;
    }
    EXPECT_EQ(builtInSlugs.size(), 21u);
    EXPECT_EQ(KelvaneOtherApp::bundledIcons().size(), 15u);
    // An icon whose slug is missing from the catalogue could never be matched to an entry. Six of
    // the 21 entries have no bundled icon.
    for (const auto& slug : KelvaneOtherApp::bundledIcons()) EXPECT_TRUE(builtInSlugs.count(slug)) << slug;
}

TEST(KelvaneOtherApp, GroupHeadings) {
    // The general rule splits at hyphens, skips empty pieces and raises the first letter of each,
    // leaving the rest alone, so "mIxed" becomes "MIxed". It works on letters and not bytes, as
    // "élan" shows. "eq-mastering" needs a heading of its own, since the rule would give "Eq
    // Mastering".
    const std::pair<const char*, const char*> cases[] = {
        {"apps", "Apps"},
        {"analyzers", "Analyzers"},
        {"dynamics", "Dynamics"},
        {"eq-mastering", "EQ & Mastering"},
        {"effects", "Effects"},
        {"mixing-and-tools", "Mixing And Tools"},
        {"--double--and-trailing-", "Double And Trailing"},
        {"mIxed", "MIxed"},
        {"élan-vital", "Élan Vital"},
        {"", ""},
    };
    for (const auto& [key, heading] : cases) EXPECT_EQ(KelvaneOtherApp::title(key), heading) << key;
    EXPECT_EQ(std::string(KelvaneOtherApp::collectionOrder[3]), "eq-mastering");
}

TEST(KelvaneProvider, RawValuesAreTheServicesNames) {
    EXPECT_STREQ(rawValue(KelvaneProvider::google), "google");
    EXPECT_STREQ(rawValue(KelvaneProvider::apple), "apple");
    EXPECT_EQ(providerFromRawValue("apple"), KelvaneProvider::apple);
    // Matching is exact, so a different case is an unknown provider, not a near match.
    EXPECT_EQ(providerFromRawValue("Apple"), std::nullopt);
}

TEST(KelvaneDevice, TheFirstPreferredLanguageAsListedElseTheLocaleWithHyphens) {
    // With no preferred languages the locale identifier is used, and its underscore becomes a
    // hyphen: "en_GB" is sent as "en-GB".
    const json fromLocale = makeDeviceObject("dev", "ostrel-recorder", "2.3", {{}, "en_GB", "Europe/London"});
    EXPECT_EQ(fromLocale, json({{"id", "dev"},
                                {"app", "ostrel-recorder"},
                                {"platform", "mac"},
                                {"channel", "direct"},
                                {"appVersion", "2.3"},
                                {"locale", "en-GB"},
                                {"timezone", "Europe/London"}}));
    const json fromLanguages = makeDeviceObject("dev", "", "1.0", {{"pt_BR", "en-US"}, "de_DE", "UTC"});
    // A preferred language goes out as it is listed, underscore included. Only the locale fallback
    // is rewritten.
    EXPECT_EQ(fromLanguages["locale"], "pt_BR");

    testing::AccountWorld world;
    auto environment = world.environment();
    // The locale source has to be replaced before the model is built, because the model is given
    // the environment in its constructor.
    environment.locale = [] { return KelvaneLocale{{"fr-CA"}, "fr_CA", "America/Toronto"}; };
    KelvaneAccount model(environment);
    model.app = "ostrel-recorder";
    const json device = model.device();
    EXPECT_EQ(device["id"], model.ownDeviceId());
    EXPECT_EQ(device["locale"], "fr-CA");
    // The identity shares the application members with the device object but has no device id,
    // locale or timezone. The exact comparison would catch one slipping in.
    EXPECT_EQ(model.identity(), json({{"source", "app"},
                                      {"app", "ostrel-recorder"},
                                      {"platform", "mac"},
                                      {"channel", "direct"},
                                      {"appVersion", "2.3"}}));
}

}  // namespace
}  // namespace ostrel::account

namespace ostrel::account {
namespace {

TEST(KelvaneSettings, StoredValuesCountOnlyWhenUsable) {
    testing::AccountWorld world;
    const KelvaneSettings defaults = KelvaneSettings::fromUserDefaults(world.defaults, "Ostrel Recorder");
    EXPECT_EQ(defaults.serviceOrigin, "https://account.example.com");
    // The group comes from the application name, lower-cased and without its space. An empty name
    // falls back to "app", so the group never ends in a bare dot.
    EXPECT_EQ(defaults.appAccessGroup, "org.ostrel.ostrelrecorder");
    EXPECT_EQ(defaults.sharedAccessGroup, "org.ostrel.account");
    EXPECT_EQ(KelvaneSettings::fromUserDefaults(world.defaults, "").appAccessGroup, "org.ostrel.app");

    struct Case {
        const char* value;
        std::string origin;
    };
    // An origin is https, a host and perhaps a port. A closing slash is dropped, and a longer
    // path, a query or user details make the value unusable. An unusable value is ignored as a
    // whole and the default is used; nothing is cut off to repair it.
    const Case origins[] = {
        {"https://staging.example.org", "https://staging.example.org"},
        {"https://staging.example.org:8443/", "https://staging.example.org:8443"},
        {"http://staging.example.org", defaults.serviceOrigin},
        {"https://staging.example.org/api", defaults.serviceOrigin},
        {"https://user:pw@staging.example.org", defaults.serviceOrigin},
        {"https://staging.example.org?x=1", defaults.serviceOrigin},
        {"HTTPS://staging.example.org", defaults.serviceOrigin},
        {"staging.example.org", defaults.serviceOrigin},
        {"", defaults.serviceOrigin},
    };
    for (const auto& c : origins) {
        // Each row overwrites the same key, so a refused value must lead back to the default and
        // not to the last good one.
        world.defaults.setString("KelvaneAccount.serviceURL", c.value);
        EXPECT_EQ(KelvaneSettings::fromUserDefaults(world.defaults, "x").serviceOrigin, c.origin) << c.value;
    }

    // Unlike the service origin, the catalogue address may have a path, and it gains a closing
    // slash so that entry paths can be appended. The ftp address and the empty group count as not
    // set.
    world.defaults.setString("KelvaneAccount.catalogueURL", "https://apps.example.org/catalogue");
    world.defaults.setString("KelvaneAccount.storeURL", "ftp://store.example.org/");
    world.defaults.setString("KelvaneAccount.accessGroup", "org.example.recorder");
    world.defaults.setString("KelvaneAccount.sharedAccessGroup", "");
    const KelvaneSettings s = KelvaneSettings::fromUserDefaults(world.defaults, "x");
    EXPECT_EQ(s.catalogueSite, "https://apps.example.org/catalogue/");
    EXPECT_EQ(s.storeSite, defaults.storeSite);
    EXPECT_EQ(s.appAccessGroup, "org.example.recorder");
    EXPECT_EQ(s.sharedAccessGroup, defaults.sharedAccessGroup);
}

}  // namespace
}  // namespace ostrel::account
