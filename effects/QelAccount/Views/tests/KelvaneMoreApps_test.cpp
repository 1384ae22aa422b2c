// The more-apps section: group order and titles, the grid's columns, the tiles and their icons,
// loaded from a loopback HTTPS folder; and a screenshot of a whole sign-in sheet.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <algorithm>

#include "AccountFixture.h"
#include "KelvaneBrand.h"
#include "KelvaneCatalogue.h"
#include "KelvaneMoreApps.h"
#include "KelvaneSettings.h"
#include "KelvaneSheetChrome.h"
#include "KelvaneSignInControls.h"
#include "LoopbackHttps.h"
#include "QtMainQueue.h"
#include "RecordingCanvas.h"
#include "ViewsTestSupport.h"

namespace ostrel::account {
namespace {

using testing::CanvasCommand;
using testing::recorded;
using Op = CanvasCommand::Op;

// The display name and the page address are both derived from the slug, so entry("ostrel-q", ...)
// is called "Name of ostrel-q" and opens .../apps/ostrel-q/. Later expectations on drawn text,
// accessible names and opened addresses rely on exactly this form.
KelvaneOtherApp entry(const std::string& slug, const std::string& collection, bool soon = false) {
    return {slug, "Name of " + slug, "https://www.example.com/apps/" + slug + "/", soon, collection};
}

// Only the section itself is drawn here. Its tiles are widgets of their own with their own draw,
// so their names and badges stay out of the list and what remains is the group titles, in drawing
// order.
std::vector<std::string> drawnTitles(const KelvaneMoreApps& section) {
    std::vector<std::string> out;
    for (const auto& t : recorded([&](Canvas& c) { section.draw(c, section.size()); }).texts()) out.push_back(t.toStdString());
    return out;
}

// The callback keeps the caller's pointer, so the vector must outlive every section made from this
// environment. Without a vector, openURL stays as the environment has it by default.
KelvaneMoreApps::Environment offline(std::vector<QUrl>* opened = nullptr) {
    KelvaneMoreApps::Environment e;
    e.iconFolder = "";  // no valid icon address: every tile that is not stored keeps the mark
    if (opened) e.openURL = [opened](const QUrl& u) { opened->push_back(u); };
    return e;
}

// The five fixed keys are listed even when no record uses them, which is why the empty input still
// gives five. The other keys follow alphabetically, each once: "zz-top" is on records a and d but
// appears a single time, after "alpha" and "beta-tools".
TEST(KelvaneMoreApps, FixedGroupsFirstThenOtherKeysSortedOnce) {
    const std::vector<KelvaneOtherApp> apps = {entry("a", "zz-top"), entry("b", "effects"), entry("c", "beta-tools"),
                                               entry("d", "zz-top"), entry("e", "apps"),    entry("f", "alpha")};
    const std::vector<std::string> expected = {"apps", "analyzers", "dynamics", "eq-mastering", "effects",
                                               "alpha", "beta-tools", "zz-top"};
    EXPECT_EQ(KelvaneMoreApps::collections(apps), expected);
    EXPECT_EQ(KelvaneMoreApps::collections({}).size(), 5u);
    EXPECT_EQ(KelvaneOtherApp::title("zz-top"), "Zz Top");
}

// The records arrive interleaved (z1, d1, z2, d2) to show that grouping gathers them by key, puts
// the fixed group first and keeps the input order within a group. Unlike collections(), the drawn
// section leaves out groups without records.
TEST(KelvaneMoreApps, GroupsWithRecordsOnlyInOrderWithTheirTitles) {
    testing::app();
    platform::ScopedQtMainQueue main;
    const std::vector<KelvaneOtherApp> apps = {entry("z1", "zz-top"), entry("d1", "dynamics"), entry("z2", "zz-top"),
                                               entry("d2", "dynamics")};
    KelvaneMoreApps section(apps, offline());
    section.resize(400, section.heightForWidth(400));
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    EXPECT_EQ(drawnTitles(section), (std::vector<std::string>{"Dynamics", "Zz Top"}));
    std::vector<std::string> order;
    for (auto* tile : section.tiles()) order.push_back(tile->app().slug);
    EXPECT_EQ(order, (std::vector<std::string>{"d1", "d2", "z1", "z2"}));
    // The second group's title sits 16 below the first group's grid, and its grid 10 below it.
    const auto texts = recorded([&](Canvas& c) { section.draw(c, section.size()); }).all(Op::text);
    // At width 400 there are four columns, so the two tiles of each group share a row and the
    // group's grid is one tile high. The distances below depend on that.
    const QRect d2 = section.tiles()[1]->geometry();
    const QRect z1 = section.tiles()[2]->geometry();
    EXPECT_EQ(d2.top(), section.tiles()[0]->geometry().top()) << "one row";
    // QRect::bottom() is the last row inside the rectangle, so one is added to reach the edge
    // before the gap of 16. The recorded text rectangle has real coordinates and needs no such
    // step on the next line. The tolerance of 1 absorbs rounding to whole pixels.
    EXPECT_NEAR(texts[1].shape.rect.top(), d2.bottom() + 1 + 16, 1);
    EXPECT_NEAR(z1.top(), texts[1].shape.rect.bottom() + 10, 1);
    EXPECT_EQ(texts[0].font.weight(), QFont::DemiBold);
    EXPECT_NEAR(Font::points(texts[0].font), 14, 1e-6);

    KelvaneMoreApps empty({}, offline());
    EXPECT_TRUE(drawnTitles(empty).empty());
    // With no records the section asks for no height at all, so a layout around it shows no blank
    // band.
    EXPECT_EQ(empty.heightForWidth(400), 0);
}

// Columns are at least 76 wide with gaps of 8, so n columns need 76n + 8(n - 1). Two need 160,
// three 244 and four 328, and the table tests each of these and the value one below. Twelve need
// 912 + 88 = 1000, an exact fit.
TEST(KelvaneMoreApps, ColumnsFitTheWidthBetween76And110Points) {
    const struct {
        double width;
        int columns;
    } table[] = {{60, 1}, {76, 1}, {159, 1}, {160, 2}, {243, 2}, {244, 3}, {327, 3}, {328, 4}, {540, 6}, {1000, 12}};
    for (const auto& c : table) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(KelvaneMoreApps::columnCount(c.width), c.columns);
        // The lower bound holds even for width 60, where the single column is wider than the space
        // it is given. Code that uses columnWidth cannot assume that the result fits the width.
        const double w = KelvaneMoreApps::columnWidth(c.width);
        EXPECT_GE(w, 76);
        EXPECT_LE(w, 110);
    }
    EXPECT_DOUBLE_EQ(KelvaneMoreApps::columnWidth(150), 110);  // one column, capped; the rest stays empty
    EXPECT_DOUBLE_EQ(KelvaneMoreApps::columnWidth(160), 76);
    // Four columns have three gaps, 24 in all, so each column is 376 / 4 = 94 wide.
    EXPECT_DOUBLE_EQ(KelvaneMoreApps::columnWidth(400), (400 - 24) / 4.0);

    // In a laid-out section, tiles per row follow the width.
    testing::app();
    platform::ScopedQtMainQueue main;
    std::vector<KelvaneOtherApp> apps;
    for (int i = 0; i < 7; ++i) apps.push_back(entry("app" + std::to_string(i), "effects"));
    KelvaneMoreApps section(apps, offline());
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // These widths give 2, 4 and 6 columns, all fewer than the seven tiles, so the first row is
    // full and the rest wrap. The same section is resized each time, which also checks that an
    // existing layout is redone.
    for (int width : {170, 330, 540}) {
        SCOPED_TRACE(width);
        section.resize(width, section.heightForWidth(width));
        const int n = KelvaneMoreApps::columnCount(width);
        const int firstRow = section.tiles()[0]->geometry().top();
        int inFirstRow = 0;
        // The comparison adds 1 for each tile level with the first one. The first tile matches
        // itself, so the count is at least 1 and the index inFirstRow - 1 below stays valid.
        for (auto* t : section.tiles()) inFirstRow += t->geometry().top() == firstRow;
        EXPECT_EQ(inFirstRow, std::min(n, 7));
        EXPECT_LE(section.tiles()[size_t(inFirstRow) - 1]->geometry().right(), width);
        EXPECT_EQ(section.tiles()[0]->geometry().left(), 0);  // aligned leading
    }
}

TEST(KelvaneAppTile, IconNameBadgeAndComingSoon) {
    testing::app();
    platform::ScopedQtMainQueue main;
    std::vector<QUrl> opened;
    KelvaneMoreApps section({entry("ostrel-q", "eq-mastering"), entry("ostrel-x", "effects", true)}, offline(&opened));
    section.resize(400, section.heightForWidth(400));
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // "eq-mastering" comes before "effects" in the fixed order, so index 0 is the ready
    // application and index 1 the one that is coming soon.
    auto* ready = section.tiles()[0];
    auto* soon = section.tiles()[1];

    const auto canvas = recorded([&](Canvas& c) { ready->draw(c, ready->size()); });
    const auto clip = canvas.all(Op::clip);
    ASSERT_EQ(clip.size(), 1u);
    // The 48-point icon is centred across the tile and touches its top. The name starts at 53,
    // which leaves 5 between them.
    EXPECT_EQ(clip[0].shape.rect, QRectF((ready->width() - 48) / 2.0, 0, 48, 48));
    EXPECT_DOUBLE_EQ(clip[0].shape.radius, 11);
    const auto texts = canvas.all(Op::text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "Name of ostrel-q");
    EXPECT_NEAR(Font::points(texts[0].font), 10, 1e-6);
    EXPECT_NEAR(texts[0].shape.rect.top(), 53, 1e-9);
    EXPECT_EQ(texts[1].text, "Free");
    EXPECT_NEAR(Font::points(texts[1].font), 9.025, 1e-6);
    EXPECT_EQ(texts[1].font.weight(), QFont::Medium);
    const auto outline = canvas.all(Op::stroke);
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_DOUBLE_EQ(outline[0].shape.radius, 5);
    EXPECT_DOUBLE_EQ(outline[0].width, 1.5);
    EXPECT_DOUBLE_EQ(canvas.commands.front().opacity, 1);
    EXPECT_EQ(ready->accessibleName(), "Name of ostrel-q, free");

    const auto soonCanvas = recorded([&](Canvas& c) { soon->draw(c, soon->size()); });
    EXPECT_EQ(soonCanvas.texts().back(), QString::fromUtf8("Free · coming soon"));
    // The reduced opacity applies to each recorded command, so the icon, the name and the badge
    // fade together. Drawing something new in the tile outside that opacity would fail here.
    for (const auto& c : soonCanvas.commands) EXPECT_DOUBLE_EQ(c.opacity, 0.45);
    EXPECT_EQ(soon->accessibleName(), "Name of ostrel-x, free, coming soon");

    // Both are pressable over their whole rectangle and open their page.
    QTest::mouseClick(soon, Qt::LeftButton, {}, QPoint(1, soon->height() - 2));
    QTest::mouseClick(ready, Qt::LeftButton, {}, QPoint(ready->width() - 2, 1));
    ASSERT_EQ(opened.size(), 2u);
    // The addresses come in click order, not tile order: the coming-soon tile was clicked first.
    // Being unreleased dims a tile but does not disable it.
    EXPECT_EQ(opened[0], QUrl("https://www.example.com/apps/ostrel-x/"));
    EXPECT_EQ(opened[1], QUrl("https://www.example.com/apps/ostrel-q/"));

    // A long name takes two lines at most.
    KelvaneOtherApp longName = entry("ostrel-long", "effects");
    longName.name = "A very long application name that keeps going well past two lines of a tile";
    KelvaneMoreApps one({longName}, offline());
    // Width 200 gives two columns of (200 - 8) / 2 = 96, far too narrow for this name, so wrapping
    // and shortening both take place.
    one.resize(200, one.heightForWidth(200));
    const auto names = recorded([&](Canvas& c) { one.tiles()[0]->draw(c, one.tiles()[0]->size()); }).texts();
    ASSERT_EQ(names.size(), 3u);  // two name lines and the badge
    // The second line ends in an ellipsis, so text that does not fit is visibly cut and not
    // silently dropped.
    EXPECT_TRUE(names[1].endsWith(QChar(0x2026)));
}

// A loopback icon folder: red icons for the slugs it has, 404 for the others.
class IconFolder {
public:
    // The picture is encoded once and the route is registered before the server starts. The
    // handler captures this, so the object has to stay at its address while requests can arrive.
    // The garbled icon answers successfully and with an image type but cannot be decoded, which
    // separates a decoding failure from the plain 404.
    IconFolder() {
        QImage red(96, 96, QImage::Format_ARGB32);
        red.fill(QColor(220, 30, 30));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
        png_ = buffer.data().toStdString();
        server.routes().Get(R"(/icons/(.*))", [this](const httplib::Request& q, httplib::Response& r) {
            if (q.matches[1] == "ostrel-served.png")
                r.set_content(png_, "image/png");
            else if (q.matches[1] == "ostrel-garbled.png")
                r.set_content("not a picture", "image/png");
            else
                r.status = 404;
        });
        server.start();
        session = std::make_unique<net::HttpSession>(server.sessionOptions());
    }
    // The transport is a plain pointer to this folder's session. The folder must therefore outlive
    // the section that uses it, which the tests get by declaring the folder first.
    KelvaneMoreApps::Environment environment() {
        KelvaneMoreApps::Environment e;
        e.iconFolder = server.origin() + "/icons/";
        e.transport = session.get();
        return e;
    }
    // Downloads may reach the server in any order, so the paths are sorted to make comparison with
    // a fixed list possible.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.path);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Members are destroyed in reverse order, so the session goes before the server it talks to.
    net::testing::LoopbackHttpsServer server;
    std::unique_ptr<net::HttpSession> session;

private:
    std::string png_;
};

// The build's placeholder folder (the default setting) is no folder: no icon is asked for, the
// mark stands in. Only a folder on a host of a real deployment is asked.
TEST(KelvaneAppTile, APlaceholderIconFolderMeansNoRequest) {
    testing::app();
    struct Counting final : net::HttpTransport {
        // The completion is dropped without being called, so a tile that did ask stays in the
        // loading state. That is what the icon check in the loop expects.
        void send(net::HttpRequest request, net::HttpCompletion) override { urls.push_back(request.url); }
        std::vector<std::string> urls;
    };
    // The host decides, not the spelling of the address: capital letters, a trailing dot and
    // subdomains of a placeholder domain still count as placeholders, as do names under "example"
    // and "invalid". "notexample.com" only ends in the same letters and is asked, so the
    // comparison must respect the dots between labels.
    const struct {
        std::string folder;
        bool asked;
    } cases[] = {
        {KelvaneSettings{}.iconFolder, false},  // as built
        {"https://example.com/icons/", false},
        {"https://img.EXAMPLE.org./icons/", false},
        {"https://icons.shop.example/", false},
        {"https://icons.invalid/", false},
        {"https://cdn.ostrel-suite.net/icons/", true},
        {"https://notexample.com/icons/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        Counting transport;
        KelvaneMoreApps::Environment e;
        e.iconFolder = c.folder;
        e.transport = &transport;
        KelvaneMoreApps section({entry("ostrel-served", "effects")}, e);
        ASSERT_EQ(section.tiles().size(), 1u);
        // No event loop has run since the section was made, so a request has to be sent during
        // construction to be counted here.
        EXPECT_EQ(transport.urls.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(section.tiles()[0]->icon(), c.asked ? KelvaneAppTile::Icon::loading : KelvaneAppTile::Icon::mark);
        EXPECT_EQ(section.tiles()[0]->iconURL().has_value(), c.asked);
    }
}

TEST(KelvaneAppTile, IconsLoadFromTheFolderAndAFailureKeepsTheMark) {
    testing::app();
    platform::ScopedQtMainQueue main;
    IconFolder folder;
    const std::vector<KelvaneOtherApp> apps = {
        entry("ostrel-served", "effects"),  entry("ostrel-missing", "effects"), entry("ostrel-garbled", "effects"),
        entry("ostrel-q", "eq-mastering"),  // stored with the application
        entry("bad slug", "effects"),       // no valid address
    };
    KelvaneMoreApps section(apps, folder.environment());
    // Looks tiles up by slug because grouping moves them: "ostrel-q" is passed fourth but its
    // group comes first. The cast on the fallback gives both returns the same pointer type, which
    // the lambda needs to compile.
    auto tile = [&](const std::string& slug) {
        for (auto* t : section.tiles())
            if (t->app().slug == slug) return t;
        return static_cast<KelvaneAppTile*>(nullptr);
    };
    EXPECT_EQ(tile("ostrel-served")->icon(), KelvaneAppTile::Icon::loading) << "asynchronous: not there yet";
    EXPECT_EQ(tile("ostrel-q")->icon(), KelvaneAppTile::Icon::mark);  // no asset for it in this program
    // No image is found for this slug in the program, yet it has no web address either: a slug
    // that belongs to a stored icon is not looked for in the folder, even when a working one is
    // set.
    EXPECT_FALSE(tile("ostrel-q")->iconURL());
    EXPECT_EQ(tile("bad slug")->icon(), KelvaneAppTile::Icon::mark);
    EXPECT_FALSE(tile("bad slug")->iconURL());

    section.resize(540, section.heightForWidth(540));
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // Only these three tiles ever start loading. Each has to leave that state, by success or
    // failure, within ten seconds.
    ASSERT_TRUE(testing::waitFor([&] {
        return tile("ostrel-served")->icon() != KelvaneAppTile::Icon::loading &&
               tile("ostrel-missing")->icon() != KelvaneAppTile::Icon::loading &&
               tile("ostrel-garbled")->icon() != KelvaneAppTile::Icon::loading;
    }, 10000));
    EXPECT_EQ(tile("ostrel-served")->icon(), KelvaneAppTile::Icon::loaded);
    EXPECT_EQ(tile("ostrel-missing")->icon(), KelvaneAppTile::Icon::failed);
    EXPECT_EQ(tile("ostrel-garbled")->icon(), KelvaneAppTile::Icon::failed);
    EXPECT_EQ(folder.paths(), (std::vector<std::string>{"/icons/ostrel-garbled.png", "/icons/ostrel-missing.png",
                                                         "/icons/ostrel-served.png"}))
        << "the stored icon and the invalid address never reach the network";

    // A failed icon keeps the mark, the name, the badge and the accessibility text.
    auto* failed = tile("ostrel-missing");
    const auto drawn = recorded([&](Canvas& c) { failed->draw(c, failed->size()); });
    EXPECT_TRUE(drawn.all(Op::image).empty());
    EXPECT_EQ(drawn.all(Op::fill).size(), 3u);  // the mark
    auto texts = drawn.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.back(), "Free");
    texts.pop_back();
    // Where the name wraps depends on the tile's width and the font. With the badge taken off, the
    // lines are joined and their spaces removed, so "Name of" and "ostrel-missing" compare equal
    // however they were split.
    EXPECT_EQ(QStringList(texts.begin(), texts.end()).join(' ').remove(' '), "Nameofostrel-missing");  // wrapped
    EXPECT_EQ(failed->accessibleName(), "Name of ostrel-missing, free");
    const auto loaded = recorded([&](Canvas& c) { tile("ostrel-served")->draw(c, failed->size()); });
    // The canvas is handed the picture at its full 96 by 96 and not a copy reduced to the 48-point
    // frame, so detail is kept for dense screens.
    ASSERT_EQ(loaded.all(Op::image).size(), 1u);
    EXPECT_EQ(loaded.all(Op::image)[0].imageSize, QSize(96, 96));

    const QImage image = testing::render(section);
    testing::writePng(image, "kelvane_more_apps_icons.png");
    const QPoint served = tile("ostrel-served")->geometry().topLeft(), missing = failed->geometry().topLeft();
    // The icon is centred in its tile, so iconX + 24 is its middle column. The served icon is
    // sampled at its centre, while the mark is sampled only 4 below its top edge, where its base
    // colour shows.
    const int iconX = (tile("ostrel-served")->width() - 48) / 2;
    EXPECT_TRUE(testing::pixelNear(image, served.x() + iconX + 24, served.y() + 24, QColor(220, 30, 30)));
    EXPECT_TRUE(testing::pixelNear(image, missing.x() + iconX + 24, missing.y() + 4, KelvaneMark::base()));
}

TEST(KelvaneAppTile, StoredIconsComeFromTheApplicationWithoutTheNetwork) {
    testing::app();
    platform::ScopedQtMainQueue main;
    IconFolder folder;
    auto environment = folder.environment();
    std::vector<QString> asked;
    // Supplying this function is what turns the plain mark of the previous test into a stored
    // icon. It records each name it is asked for, so the test sees both the naming scheme and the
    // number of lookups.
    environment.storedImage = [&](const QString& name) {
        asked.push_back(name);
        QImage green(64, 64, QImage::Format_ARGB32);
        green.fill(Qt::green);
        return green;
    };
    KelvaneMoreApps section({entry("ostrel-q", "eq-mastering"), entry("ostrel-limiter", "dynamics")}, environment);
    for (auto* t : section.tiles()) EXPECT_EQ(t->icon(), KelvaneAppTile::Icon::stored);
    // One lookup per tile, in tile order: "dynamics" precedes "eq-mastering", although the records
    // were passed the other way round.
    EXPECT_EQ(asked, (std::vector<QString>{"KelvaneApp-ostrel-limiter", "KelvaneApp-ostrel-q"}));
    // A request sent by mistake would reach the server a little later, so the empty list means
    // something only after a short wait.
    QTest::qWait(50);
    EXPECT_TRUE(folder.paths().empty());
}

// The steps build on one another in the same defaults. The folder is first derived from the
// built-in site, then from the catalogue address, and an explicit folder wins over both and gains
// its missing final slash. An explicit folder without HTTPS is ignored, and the result falls back
// to the catalogue address set earlier, not to the built-in one.
TEST(KelvaneSettings, IconFolderFollowsTheCatalogueSiteUnlessSet) {
    account::testing::AccountWorld world;
    EXPECT_EQ(KelvaneSettings::fromUserDefaults(world.defaults, "x").iconFolder, "https://www.example.com/img/icons/");
    world.defaults.setString("KelvaneAccount.catalogueURL", "https://apps.example.org/");
    EXPECT_EQ(KelvaneSettings::fromUserDefaults(world.defaults, "x").iconFolder, "https://apps.example.org/img/icons/");
    world.defaults.setString("KelvaneAccount.iconFolderURL", "https://cdn.example.org/icons");
    EXPECT_EQ(KelvaneSettings::fromUserDefaults(world.defaults, "x").iconFolder, "https://cdn.example.org/icons/");
    world.defaults.setString("KelvaneAccount.iconFolderURL", "http://cdn.example.org/icons/");
    EXPECT_EQ(KelvaneSettings::fromUserDefaults(world.defaults, "x").iconFolder, "https://apps.example.org/img/icons/");
}

// The sign-in sheet's parts together, as a user would see them: the header with the close
// button over its corner, the e-mail field and its button, the provider buttons, the catalogue
// and the privacy link, in a fitted sheet.
TEST(KelvaneSheet, ScreenshotOfHeaderProviderButtonsAndMoreApps) {
    testing::app();
    account::testing::AccountWorld world;  // installs a drainable main queue of its own
    platform::ScopedQtMainQueue main;      // so this one comes after it
    IconFolder folder;
    KelvaneAccount account(world.environment());
    // The header is made from this account, and the expected background further down is looked up
    // by the same slug. The two have to agree for the corner pixel to match.
    account.app = kOwnAppSlug;

    QDialog sheet;
    auto* outer = new QVBoxLayout(&sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(12);
    auto* header = new KelvaneAppHeader(account);
    // With motion reduced the header does not animate, so the picture does not depend on the
    // moment it is taken.
    header->setReduceMotion(true);
    column->addWidget(header);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 4, 24, 0);
    body->setSpacing(10);
    auto* email = new QLineEdit;
    email->setPlaceholderText("you@example.com");
    EmailFieldTraits::apply(*email);
    auto* field = new QHBoxLayout;
    field->addWidget(new FieldBorder(email), 1);
    field->addWidget(new RowButton("Send code", false, [] {}));
    body->addLayout(field);
    auto* providers = new QHBoxLayout;
    auto* appleButton = new AppleSignInButton(false, [] {});
    providers->addWidget(appleButton);
    providers->addWidget(new GoogleSignInButton(false, [] {}));
    body->addLayout(providers);
    auto catalogue = builtInCatalogue(KelvaneSettings{});
    // The sheet offers other applications, so the running one is removed from the list first.
    std::erase_if(catalogue, [](const auto& a) { return a.slug == kOwnAppSlug; });
    // Only the slug changes; the entry keeps its name, page and group. This is the one slug for
    // which the loopback folder has a valid picture.
    catalogue[0].slug = "ostrel-served";  // one icon from the web folder
    auto* moreApps = new KelvaneMoreApps(catalogue, folder.environment());
    body->addSpacing(8);
    body->addWidget(moreApps);
    body->addWidget(new KelvanePrivacyLink(QUrl("https://www.example.com/privacy/"), [](const QUrl&) {}));
    column->addLayout(body);
    outer->addWidget(new KelvaneFittingScroll(content));
    // The button is a child of the sheet but in no layout, so it floats over the header. It has to
    // be placed by hand once the sheet has its final width, and raised so that the scroll area
    // does not cover it.
    auto* close = new KelvaneCloseButton([&] { sheet.done(QDialog::Rejected); }, &sheet);
    FittedSheet::apply(sheet);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    close->move(sheet.width() - close->width(), 0);
    close->raise();
    ASSERT_TRUE(testing::waitFor([&] {
        for (auto* t : moreApps->tiles())
            if (t->icon() == KelvaneAppTile::Icon::loading) return false;
        return true;
    }, 10000));
    // An icon's state can change before its tile is repainted. The pause lets the pending paint
    // events run before the picture is taken.
    QTest::qWait(50);

    const QImage image = testing::render(sheet);
    testing::writePng(image, "kelvane_sheet.png");
    EXPECT_EQ(image.width(), FittedSheet::kFormWidth);
    const auto style = KelvaneSignature::style(kOwnAppSlug);
    EXPECT_TRUE(testing::pixelNear(image, 4, 4, style.background));
    // The close button's frame is 56 wide in the top right corner, so its centre lies 28 from the
    // right edge and 28 down. At height 18 the sample falls on the disc above the cross. Both are
    // translucent over the header, hence the wide tolerance.
    EXPECT_TRUE(testing::pixelNear(image, sheet.width() - 28, 18, QColor(235, 235, 235), 20));  // the close disc
    EXPECT_TRUE(testing::pixelNear(image, sheet.width() - 28, 28, QColor(15, 15, 15), 20));     // its cross
    const QPoint apple = appleButton->mapTo(&sheet, QPoint(4, 16));
    EXPECT_TRUE(testing::pixelNear(image, apple.x(), apple.y(), QColor(Qt::black)));
    // Every tile lies inside the sheet, and the content fits it unscrolled when the screen allows.
    for (auto* t : moreApps->tiles()) EXPECT_LE(t->mapTo(&sheet, QPoint(t->width(), 0)).x(), sheet.width());
}

}  // namespace
}  // namespace ostrel::account
