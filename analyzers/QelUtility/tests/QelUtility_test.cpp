/*
 * Checks the text a bundle reports, the copying between byte arrays and vectors, colour
 * components, the platform flags and the symbols the library exports. The bundle tests share one
 * process-wide main bundle, replaced through QelBundle::setMain and never restored afterwards. A
 * test that depends on its content therefore sets it first, except the opening one, which needs it
 * still unset and so relies on running before the others.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>

#include "QelBundle.h"
#include "QelColor.h"
#include "QelData.h"
#include "QelExports.h"
#include "QelPlatform.h"

namespace {

// A null argument leaves its key out of the dictionary, which is not the same as storing empty
// text under it.
QelBundle meter(const char* name, const char* version, const char* build) {
    QelInfoDictionary info;
    if (name) info["CFBundleName"] = std::string(name);
    if (version) info["CFBundleShortVersionString"] = std::string(version);
    if (build) info["CFBundleVersion"] = std::string(build);
    return QelBundle(info);
}

}  // namespace

// First in this file: before any test has set the main bundle, it is the deliverable named like
// the executable, and no deliverable is called ostrel_qelutility_test.
TEST(QelBundle, WithoutASetMainBundleTheExecutableNamesIt) {
    // With all three parts empty, only the fixed characters remain: the space after the name, then
    // the space and brackets around the build number.
    EXPECT_EQ(QelBundle().app_name_version(), "  ()");
}

TEST(QelBundle, NameAndVersionTextOfTheMainBundle) {
    struct Case {
        const char *name, *version, *build, *want;
    };
    const Case cases[] = {
        {"Meter", "1.2", "34", "Meter 1.2 (34)"},
        {nullptr, nullptr, nullptr, "  ()"},  // both separators stay
        {"Meter", nullptr, nullptr, "Meter  ()"},
        {nullptr, "1.2", nullptr, " 1.2 ()"},
        {nullptr, nullptr, "34", "  (34)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // Each pass replaces the main bundle whole, so a key left out of one row cannot be filled
        // by the row before it.
        QelBundle::setMain(meter(c.name, c.version, c.build));
        EXPECT_EQ(QelBundle().app_name_version(), c.want);
        EXPECT_EQ(QelBundle::main().app_name_version(), c.want);
    }
    QelBundle::setMain(QelBundle());  // no dictionary at all
    EXPECT_EQ(QelBundle::main().app_name_version(), "  ()");
}

// The whole text comes from the main bundle, even when asked of another one: "Meter 1.2 (34)", not
// "Meter 9.9 (99)".
TEST(QelBundle, NameComesFromTheMainBundleVersionsFromTheOneAsked) {
    QelBundle::setMain(meter("Meter", "1.2", "34"));
    const QelBundle other = meter("Other", "9.9", "99");
    EXPECT_EQ(other.app_name(), "Meter");
    EXPECT_EQ(other.version_number(), "9.9");
    EXPECT_EQ(other.build_number(), "99");
    EXPECT_EQ(other.app_name_version(), "Meter 1.2 (34)");
}

// A number or boolean is not turned into text: 1.5 reads as "", not "1.5".
TEST(QelBundle, ValuesThatAreNotTextReadAsEmpty) {
    QelInfoDictionary info;
    info["CFBundleName"] = int64_t(7);
    info["CFBundleShortVersionString"] = 1.5;
    info["CFBundleVersion"] = true;
    const QelBundle b(info);
    EXPECT_EQ(b.version_number(), "");
    EXPECT_EQ(b.build_number(), "");
    // The name is read from the main bundle, so b has to become the main one before its numeric
    // name is reached.
    QelBundle::setMain(b);
    EXPECT_EQ(b.app_name_version(), "  ()");
}

TEST(QelBundle, TheGeneratedIdentityTableNamesEveryDeliverable) {
    for (const char* d : {"PXCorrelationExtension", "QelDSP", "QelGUI", "QelUtility", "OstrelRecorder",
                          "AUZORBIT", "OscelotExtension"}) {
        SCOPED_TRACE(d);
        const QelBundle b = QelBundle::withDeliverable(d);
        ASSERT_TRUE(b.infoDictionary().has_value());
        // Read with text(), which looks in this bundle's own dictionary; app_name() would answer
        // with the main bundle's name.
        EXPECT_EQ(b.text("CFBundleName"), d);
        EXPECT_EQ(b.version_number(), OSTREL_VERSION);
        EXPECT_EQ(b.build_number(), OSTREL_BUILD_NUMBER);
    }
    // An unknown name yields a bundle without a dictionary, so callers must check infoDictionary()
    // before using it.
    EXPECT_FALSE(QelBundle::withDeliverable("NoSuchThing").infoDictionary().has_value());

    QelBundle::setMain(QelBundle::withDeliverable("PXCorrelationExtension"));
    EXPECT_EQ(QelBundle().app_name_version(),
              std::string("PXCorrelationExtension " OSTREL_VERSION " (" OSTREL_BUILD_NUMBER ")"));
}

TEST(QelData, BytesAndDataCopyExactlyTheBytes) {
    // The length is given because the first byte is zero; without it the text would end there and
    // the array would be empty. The bytes above 0x7f check that a signed char of -2 comes back as
    // 0xfe.
    const QByteArray d("\x00\x01\xfe\xff", 4);
    const std::vector<uint8_t> b = qel::bytes(d);
    EXPECT_EQ(b, (std::vector<uint8_t>{0x00, 0x01, 0xfe, 0xff}));
    EXPECT_EQ(qel::data(b), d);
    EXPECT_TRUE(qel::bytes(QByteArray()).empty());
    EXPECT_TRUE(qel::data({}).isEmpty());
}

TEST(QelColor, ComponentsInRgbWhateverModelTheColourWasMadeIn) {
    struct Case {
        QColor color;
        double r, g, b, a;
    };
    const Case cases[] = {
        {QColor::fromRgbF(1, 0, 0, 1), 1, 0, 0, 1},
        {QColor::fromRgbF(0.25, 0.5, 0.75, 0.5), 0.25, 0.5, 0.75, 0.5},
        {QColor::fromHsvF(1.0 / 3, 1, 1, 1), 0, 1, 0, 1},  // green made as hue
        {QColor::fromCmykF(0, 0, 1, 0), 1, 1, 0, 1},        // yellow made as CMYK
        {QColor(Qt::transparent), 0, 0, 0, 0},
        {QColor::fromRgbF(1.5f, -0.25f, 0.5f, 1), 1.5, -0.25, 0.5, 1},  // extended range kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color.name(QColor::HexArgb).toStdString());
        // The tolerance allows for QColor keeping ordinary channels as 16-bit integers, where 0.25
        // becomes 16384 / 65535, slightly above 0.25.
        EXPECT_NEAR(qel::red(c.color), c.r, 1e-3);
        EXPECT_NEAR(qel::green(c.color), c.g, 1e-3);
        EXPECT_NEAR(qel::blue(c.color), c.b, 1e-3);
        EXPECT_NEAR(qel::alpha(c.color), c.a, 1e-3);
    }
}

TEST(QelPlatform, LinuxIsNeitherSimulatorNorIosNorCatalyst) {
    EXPECT_FALSE(QelPlatform::isSimulator);
    EXPECT_FALSE(QelPlatform::isiOS);
    EXPECT_FALSE(QelPlatform::isCatalyst);
}

TEST(QelUtilityLibrary, ExportsOnlyItsOwnInterface) {
    // Names are compared in demangled form, and a member function may be given without its
    // parameter list.
    const auto symbols = qel::testing::ownExports({"Qel", "qel::"});
    for (const char* name : {"qel::red(QColor const&)", "QelBundle::app_name_version",
                             "qel::util_fill_superview(QWidget&)", "vtable for QelView"})
        EXPECT_TRUE(qel::testing::exports(symbols, name)) << name;
    EXPECT_FALSE(qel::testing::exports(symbols, "qelDeliverableIdentities"));  // the generated table stays inside
}
