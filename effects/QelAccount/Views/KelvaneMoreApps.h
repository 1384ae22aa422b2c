#pragma once
// The maker's other applications, inside the sign-in and account sheets: one titled group per
// catalogue collection (the fixed order first, other keys after it sorted), each a grid of tiles
// with the application's icon, its name and a price badge. A tile opens the application's page.
//
// Icons: a slug of the stored-icon set shows the asset "KelvaneApp-<slug>" and never touches
// the network; any other loads "<icon folder><slug>.png" asynchronously over HTTPS (nothing when
// the folder is the build's placeholder, see isPlaceholderAddress), the brand
// mark standing in while it loads and when it fails. Replies arrive on the main queue, so a
// program installs its Qt main queue (platform/ui) before it shows the section. Main thread only.
#include <QAbstractButton>
#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KelvaneCanvas.h"
#include "KelvaneFonts.h"
#include "KelvaneRecords.h"
#include "KelvaneSheetChrome.h"

namespace ostrel::net {
class HttpTransport;
}

namespace ostrel::account {

class KelvaneAppTile;

class KelvaneMoreApps final : public QWidget {
public:
    struct Environment {
        std::string iconFolder;                   // https address ending in "/" (KelvaneSettings::iconFolder)
        net::HttpTransport* transport = nullptr;  // the shared HTTPS session when none
        KelvaneOpenURL openURL = openInBrowser;
        // The application's stored images by name (KelvaneBundle::image when empty).
        std::function<QImage(const QString&)> storedImage;
    };

    // Grid measures, points.
    static constexpr double kMinColumn = 76, kMaxColumn = 110, kColumnSpacing = 8, kRowSpacing = 12;
    static constexpr double kGroupSpacing = 16, kTitleSpacing = 10;

    KelvaneMoreApps(std::vector<KelvaneOtherApp> apps, Environment environment, QWidget* parent = nullptr);

    // The collection keys in display order: the fixed order (even unused), then the records'
    // other keys, sorted, once each.
    static std::vector<std::string> collections(const std::vector<KelvaneOtherApp>& apps);
    // As many columns as fit at `width`, at least one; each as wide as they share, 76 ... 110.
    static int columnCount(double width);
    static double columnWidth(double width);

    const std::vector<KelvaneAppTile*>& tiles() const { return tiles_; }
    // The group titles as drawn, with their rectangles.
    void draw(Canvas& canvas, QSizeF size) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Group {
        QString title;
        std::vector<KelvaneAppTile*> tiles;
    };
    struct Placed {
        std::vector<std::pair<QString, QRectF>> titles;
        std::vector<QRectF> tiles;  // in the order of tiles_
        double height = 0;
    };
    Placed place(double width) const;

    std::vector<Group> groups_;
    std::vector<KelvaneAppTile*> tiles_;
};

// One record's tile: the icon (48 points, corner radius 11), the name (two lines at most) and
// the badge ("Free", or "Free · coming soon" at 45 % opacity), pressable over its whole rectangle.
class KelvaneAppTile final : public QAbstractButton {
public:
    enum class Icon { stored, mark, loading, loaded, failed };

    KelvaneAppTile(KelvaneOtherApp app, const KelvaneMoreApps::Environment& environment, QWidget* parent = nullptr);
    const KelvaneOtherApp& app() const { return app_; }
    Icon icon() const { return icon_; }
    // The address the icon is loaded from; none for a stored icon.
    const std::optional<QUrl>& iconURL() const { return iconURL_; }

    void draw(Canvas& canvas, QSizeF size) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    static QString badgeText(bool soon);
    static QString accessibilityLabel(const KelvaneOtherApp& app);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout {
        QRectF icon;
        FittedText name;
        double nameTop = 0;
        FittedText badge;
        QRectF badgeBox;
        double height = 0;
    };
    Layout layoutFor(double width) const;
    void loadIcon(net::HttpTransport& transport);

    KelvaneOtherApp app_;
    KelvaneOpenURL openURL_;
    Icon icon_ = Icon::mark;
    std::optional<QUrl> iconURL_;
    QImage image_;
};

}  // namespace ostrel::account
