// The image export under the offscreen platform: a known model rendered at 1800 x 1000 and
// probed (title, bars, hold and reference marks, the overall column), the file's name and its
// writing, and a failed write that leaves nothing behind. The PNG lands in the build tree.
#include "AmbritExport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTimeZone>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "AmbritSceneTestSupport.h"
#include "QtTestApp.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace {

using namespace ambrit_test;
namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
std::string readText(const fs::path& path) {
    std::ostringstream out;
    out << std::ifstream(path).rdbuf();
    return out.str();
}

struct Export : ::testing::Test {
    ostrel::platform::ManualHostClock clock;
    AmbritModel model;
    void SetUp() override {
        clock.install();
        ostrel::testing::qtTestApp<QGuiApplication>();
    }
    // Sixteen bands: the first four in phase, band 12 in opposite phase; a hold under band 2.
    void sixteen() {
        std::vector<Powers> p(16, Powers{0.1, 0.1, 0.05});
        for (int i = 0; i < 4; ++i) p[size_t(i)] = {0.1, 0.1, 0.099};
        p[12] = {0.1, 0.1, -0.09};
        model.apply(snapshotOf(p, 1, 600, 2, 1, {0.1, 0.1, 0.03}), AmbritView::correlation, -0.2f);
        model.bands[2].holdLo = 0.25f;
    }
    QImage render(AmbritView view = AmbritView::correlation, int scale = 0) {
        return AmbritExport::render(model, view, AmbritScene::range(view, scale),
                                    AmbritScene::ticks(view, scale), "Preset", "16 bands", "1.7 s",
                                    QDateTime(QDate(2026, 12, 26), QTime(18, 48, 33)));
    }
    static bool lighter(QRgb a, QRgb b) {
        return qRed(a) + qGreen(a) + qBlue(a) > qRed(b) + qGreen(b) + qBlue(b) + 60;
    }
};

// Band i's bar centre x at 16 bands.
double barX(int i) {
    const QRectF P = AmbritExport::plot();
    const double slot = P.width() / 16;
    return P.left() + i * slot + slot / 2;
}
double yOf(float v) {  // correlation, full scale
    const QRectF P = AmbritExport::plot();
    return P.top() + P.height() * (1 - v) / 2;
}

TEST_F(Export, AKnownModelProbed) {
    sixteen();
    model.captureReference(AmbritView::correlation);
    model.reference->at(5) = -0.5f;
    const QImage image = render();
    ASSERT_EQ(image.size(), QSize(1800, 1000));
    const std::string out = std::string(OSTREL_EXPORT_PNG_DIR) + "/ambrit-export.png";
    ASSERT_TRUE(image.save(QString::fromStdString(out)));

    // The title's text: light pixels in its line from x = 60, none left of it.
    int titlePixels = 0;
    for (int x = 60; x < 700; ++x)
        for (int y = 38; y < 62; ++y) titlePixels += qGray(image.pixel(x, y)) > 150;
    EXPECT_GT(titlePixels, 300);
    for (int y = 38; y < 62; ++y) EXPECT_LT(qGray(image.pixel(40, y)), 120) << y;

    // An in-phase band's bar runs from the base line up to its value, green at the top.
    const double corr0 = model.bands[0].value;
    ASSERT_GT(corr0, 0.95);
    const QRgb top = image.pixel(int(barX(0)), int(yOf(float(corr0)) + 6));
    EXPECT_GT(qGreen(top), qRed(top) + 40);
    // The opposite-phase band's bar hangs below the base line, red, in its warning column.
    const QRgb low = image.pixel(int(barX(12)), int(yOf(-0.5f)));
    EXPECT_GT(qRed(low), qGreen(low) + 60);
    const QRectF P = AmbritExport::plot();
    const QRgb column = image.pixel(int(barX(12) - P.width() / 16 / 2 + 2), int(P.top() + 20));
    const QRgb plain = image.pixel(int(barX(11) - P.width() / 16 / 2 + 2), int(P.top() + 20));
    EXPECT_GT(qRed(column), qRed(plain));

    // The hold mark under band 2: white, 3 pixels about its value.
    const QRgb hold = image.pixel(int(barX(2)), int(std::lround(yOf(0.25f))));
    EXPECT_GT(qGray(hold), 240);
    // The reference mark of band 5 at -0.5, sky blue.
    const QRgb ref = image.pixel(int(barX(5)), int(std::lround(yOf(-0.5f))));
    EXPECT_GT(qBlue(ref), 230);
    EXPECT_LT(qRed(ref), 140);

    // The overall bar at +0.3 from the middle of its column upwards.
    const double mid = P.top() + P.height() / 2;
    EXPECT_TRUE(lighter(image.pixel(int(P.right() + 110), int(mid - 20)),
                        image.pixel(int(P.right() + 110), int(mid + 20))));
    // The footer on the right.
    int footer = 0;
    for (int x = 1600; x < 1740; ++x)
        for (int y = 960; y < 980; ++y) footer += qGray(image.pixel(x, y)) > 120;
    EXPECT_GT(footer, 50);
}

TEST_F(Export, WithoutBandsOnlyTheFrame) {
    const QImage image = render();
    const QRectF P = AmbritExport::plot();
    // No bars: the plot is its plain background away from the grid lines.
    const QRgb a = image.pixel(int(barX(3)), int(yOf(0.7f)));
    const QRgb b = image.pixel(int(barX(9)), int(yOf(0.3f)));
    EXPECT_LE(std::abs(qGray(a) - qGray(b)), 8);
    // The overall column's background, no bar in it.
    const QRgb top = image.pixel(int(P.right() + 110), int(P.top() + P.height() / 2 - 20));
    const QRgb under = image.pixel(int(P.right() + 110), int(P.top() + P.height() / 2 + 20));
    EXPECT_LE(std::abs(qGray(top) - qGray(under)), 8);
    // No edge labels under the plot.
    int labels = 0;
    for (int x = int(P.left()); x < int(P.right()); ++x)
        for (int y = int(P.bottom() + 12); y < int(P.bottom() + 32); ++y)
            labels += qGray(image.pixel(x, y)) > 140;
    EXPECT_EQ(labels, 0);
}

TEST_F(Export, ABandAtTheBaseIsTwoPixelsBelowIt) {
    sixteen();
    model.bands[7].value = 0;
    const QImage image = render(AmbritView::width);  // width 0..1: the base at the bottom
    const QRectF P = AmbritExport::plot();
    // At the base of the width view (0, the plot's bottom) the bar is a 2-pixel sliver.
    const QRgb sliver = image.pixel(int(barX(7)), int(P.bottom()) + 1);
    const QRgb beside = image.pixel(int(barX(7) + P.width() / 32 - 1), int(P.bottom()) + 1);
    EXPECT_NE(sliver, beside);
}

TEST_F(Export, FileNameInUtcWithoutColons) {
    const QDateTime t(QDate(2026, 12, 26), QTime(18, 48, 33), QTimeZone::utc());
    EXPECT_EQ(AmbritExport::fileName(t).toStdString(), "Ambrit 2026-12-26T18-48-33Z.png");
    const QDateTime local = t.toOffsetFromUtc(3600);
    EXPECT_EQ(AmbritExport::fileName(local), AmbritExport::fileName(t));
}

TEST_F(Export, WrittenAsANewFileNeverThroughWhatIsAtTheName) {
    ostrel::testing::TempDir dir{"ambrit-export"};
    const fs::path base = dir.path() / "exports";
    fs::create_directory(base);
    const QString folder = QString::fromStdString(base.string());
    const QDateTime t(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    const auto at = [&](int n) {
        std::string name = AmbritExport::fileName(t).toStdString();
        if (n > 1) name.insert(name.size() - 4, " " + std::to_string(n));
        return base / name;
    };
    QImage small(40, 20, QImage::Format_ARGB32);
    small.fill(Qt::red);
    // What someone put at the coming names: a file, a link to a file of the user's, a link to
    // where a file would be made.
    const fs::path victim = dir.path() / "victim.txt", planted = dir.path() / "planted.png";
    writeText(victim, "keep");
    writeText(at(1), "old");
    fs::create_symlink(victim, at(2));
    fs::create_symlink(planted, at(3));

    const auto path = AmbritExport::write(small, folder, t);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->toStdString(), at(4).string());
    EXPECT_EQ(QImage(*path).size(), QSize(40, 20));
    EXPECT_EQ(fs::status(at(4)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readText(victim), "keep");
    EXPECT_EQ(readText(at(1)), "old");
    EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
    EXPECT_TRUE(fs::is_symlink(at(2)) && fs::is_symlink(at(3)));

    // A folder that cannot take the file: no path, and nothing half written left anywhere.
    const fs::path notAFolder = base / "not a folder";
    writeText(notAFolder, "");
    EXPECT_FALSE(AmbritExport::write(small, QString::fromStdString(notAFolder.string()), t));
    EXPECT_FALSE(AmbritExport::write(small, folder + "/missing", t));
    EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 5);
}

// Where the PNG button's file goes: a folder of the user's own that nobody else may enter, never
// the shared temporary folder.
TEST_F(Export, TheSceneExportsIntoAPrivateFolderOfTheUsersAndHandsTheFileOn) {
    ostrel::testing::TempDir dir{"ambrit-export-folders"};
    const fs::path shared = dir.path() / "tmp", elsewhere = dir.path() / "elsewhere";
    for (const fs::path& p : {shared, elsewhere}) fs::create_directory(p);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    ostrel::testing::ScopedEnv tmp("TMPDIR", shared.c_str());
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> arrange;
        bool runtime, cache, home;
        std::optional<std::string> folder;  // under the case's root; none: no export
    };
    const auto privateRuntime = [](const fs::path& root) {
        fs::create_directory(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
    };
    const Case cases[] = {
        {"the runtime folder", privateRuntime, true, true, true, "run/ostrel-ambrit"},
        {"no runtime folder: the cache", [](const fs::path&) {}, false, true, true,
         "cache/ostrel/Ambrit"},
        {"no runtime folder nor cache: the home's", [](const fs::path&) {}, false, false, true,
         "home/.cache/ostrel/Ambrit"},
        {"a runtime folder others may enter: the cache",
         [](const fs::path& root) {
             fs::create_directory(root / "run");
             fs::permissions(root / "run", fs::perms::all);
         },
         true, true, true, "cache/ostrel/Ambrit"},
        {"the export folder a link",
         [&](const fs::path& root) {
             privateRuntime(root);
             fs::create_directory_symlink(elsewhere, root / "run" / "ostrel-ambrit");
         },
         true, true, true, std::nullopt},
        {"the export folder open to others",
         [](const fs::path& root) {
             fs::create_directories(root / "cache" / "ostrel" / "Ambrit");
             fs::permissions(root / "cache" / "ostrel" / "Ambrit", fs::perms::all);
         },
         false, true, true, std::nullopt},
        {"no folder of the user's at all", [](const fs::path&) {}, false, false, false,
         std::nullopt},
    };
    AmbritScene scene;
    scene.params.values = AmbritParams::defaults();
    for (const auto& c : cases) {
        const fs::path root = dir.path() / c.name;
        fs::create_directories(root / "home");
        c.arrange(root);
        ostrel::testing::ScopedEnv runtime("XDG_RUNTIME_DIR",
                                           c.runtime ? (root / "run").c_str() : nullptr);
        ostrel::testing::ScopedEnv cache("XDG_CACHE_HOME",
                                         c.cache ? (root / "cache").c_str() : nullptr);
        ostrel::testing::ScopedEnv home("HOME", c.home ? (root / "home").c_str() : nullptr);
        QString opened;
        const auto path = AmbritExport::exportScene(scene, [&](const QString& p) { opened = p; });
        EXPECT_TRUE(fs::is_empty(shared)) << c.name;
        EXPECT_TRUE(fs::is_empty(elsewhere)) << c.name;
        if (!c.folder) {
            EXPECT_FALSE(path) << c.name << ": " << path->toStdString();
            EXPECT_TRUE(opened.isEmpty()) << c.name;
            continue;
        }
        ASSERT_TRUE(path) << c.name;
        EXPECT_EQ(opened, *path) << c.name;
        const fs::path file = path->toStdString();
        EXPECT_EQ(file.parent_path(), root / *c.folder) << c.name;
        EXPECT_EQ(file.filename().string().rfind("Ambrit ", 0), 0u) << c.name;
        EXPECT_EQ(QImage(*path).size(), QSize(1800, 1000)) << c.name;
        EXPECT_EQ(fs::status(root / *c.folder).permissions() & fs::perms::all, fs::perms::owner_all)
            << c.name;
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << c.name;
    }
}

}  // namespace
