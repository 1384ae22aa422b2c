// The analyzer's extension as a host meets it: loaded from its library, it names its own bundle,
// its factory makes the unit and a view controller for it, and the library links the three
// analyzer frameworks while binding nothing of them but the bundle texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AUExtensionLoader.h"
#include "MainQueue.h"
#include "QelBundle.h"
#include "QelExports.h"

namespace {

using namespace ostrel::au;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::vector<std::string> lines(const std::string& command) {
    std::vector<std::string> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        out.push_back(s);
    }
    pclose(pipe);
    return out;
}

TEST(PXCorrelationExtension, NamesItsBundleAndMakesTheUnitAndItsViewController) {
    ostrel::platform::ScopedDrainableMainQueue queue;
    std::string error;
    auto loader = AUExtensionLoader::load(env("PXCORRELATION_EXTENSION"), &error);
    ASSERT_NE(loader, nullptr) << error;
    // The host is the running program: the extension's version text is its own.
    EXPECT_EQ(QelBundle::main().app_name(), "PXCorrelationExtension");
    EXPECT_EQ(QelBundle().app_name_version(),
              "PXCorrelationExtension " + QelBundle::main().version_number() + " (" +
                  QelBundle::main().build_number() + ")");
    const auto components = loader->factory().components();
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].name, "Ostrel: PXCorrelation");
    AUError e;
    auto unit = loader->factory().createAudioUnit(components[0].description, &e);
    ASSERT_NE(unit, nullptr);
    // Without a window nothing is shown; the controller keeps the unit for when it is.
    auto controller = loader->factory().createViewController(unit);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->preferredContentSize().width, 720);
    EXPECT_EQ(controller->preferredContentSize().height, 420);
    queue.drain();
    controller.reset();
    unit.reset();
    queue.drain();
}

TEST(PXCorrelationExtension, LinksTheFrameworksAndBindsOnlyTheBundleTexts) {
    const std::string file = env("PXCORRELATION_EXTENSION");
    const auto dynamic = lines("readelf -d '" + file + "' 2>/dev/null");
    ASSERT_FALSE(dynamic.empty()) << "readelf found nothing in " << file;
    for (const char* lib : {"libQelDSP.so", "libQelGUI.so", "libQelUtility.so"}) {
        bool needed = false;
        for (const std::string& l : dynamic)
            needed |= l.find("(NEEDED)") != std::string::npos &&
                      l.find(std::string("[") + lib + "]") != std::string::npos;
        EXPECT_TRUE(needed) << lib;
    }

    std::vector<std::string> undefined;
    for (const std::string& l : lines("nm -D --undefined-only -C '" + file + "' 2>/dev/null")) {
        const size_t u = l.find("U ");
        if (u != std::string::npos) undefined.push_back(l.substr(u + 2));
    }
    ASSERT_FALSE(undefined.empty());
    auto boundFrom = [&](const char* variable) {
        std::vector<std::string> bound;
        for (const std::string& s : qel::testing::exportedSymbols(env(variable)))
            for (const std::string& u : undefined)
                if (u == s) bound.push_back(s);
        return bound;
    };
    EXPECT_TRUE(boundFrom("QEL_DSP_FILE").empty());
    EXPECT_TRUE(boundFrom("QEL_GUI_FILE").empty());
    const auto utility = boundFrom("QEL_UTILITY_FILE");
    bool nameAndVersion = false;
    for (const std::string& s : utility) {
        EXPECT_EQ(s.rfind("QelBundle::", 0), 0u) << s;
        nameAndVersion |= s.rfind("QelBundle::app_name_version", 0) == 0;
    }
    EXPECT_TRUE(nameAndVersion);
}

}  // namespace
