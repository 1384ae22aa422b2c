/*
 * Lays out titled groups of application tiles in a grid and draws each tile with its icon, name
 * and badge. The section builds its tiles once, grouped by collection, and place computes the
 * positions for a width; height queries, resizing and title drawing go through it, so they agree.
 * A tile settles its icon when constructed: a stored image, the drawn mark, or a request whose
 * reply later changes the icon's state and repaints. Tile heights come from layoutFor, which
 * painting uses too, and feed the row heights in place.
 */
#include "KelvaneMoreApps.h"

#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <set>

#include "Http.h"
#include "KelvaneBrand.h"
#include "KelvaneSettings.h"
#include "KelvaneSignInControls.h"

namespace ostrel::account {

namespace {

constexpr double kIconSide = 48, kIconRadius = 11, kTileSpacing = 5;
constexpr double kBadgeInsetX = 6, kBadgeInsetY = 1.5, kBadgeRadius = 5, kBadgeLine = 1.5;
constexpr double kSoonOpacity = 0.45, kPressedOpacity = 0.7;
constexpr double kIconTimeoutSeconds = 30;
constexpr size_t kIconMaxBytes = size_t(4) << 20;

QFont titleFont() { return Font::avenir(QelFontWeight::semibold, 14); }
QFont nameFont() { return Font::avenir(QelFontWeight::regular, 10); }
// Fixed: the badge does not follow the text size.
QFont badgeFont() { return Font::avenir(QelFontWeight::medium, 9.025); }

// Integer widget geometry that keeps neighbouring cells edge to edge.
QRect pixelRect(const QRectF& r) {
    // Both side edges are rounded down, so a cell's width follows from its edges: one from 92.4 to
    // 176.8 gets left 92 and width 84. The bottom is rounded up, so that no part of the content is
    // cut off.
    const int left = int(std::floor(r.left())), top = int(std::floor(r.top()));
    return QRect(left, top, int(std::floor(r.right())) - left, int(std::ceil(r.bottom())) - top);
}

}  // namespace

// ---- Section

std::vector<std::string> KelvaneMoreApps::collections(const std::vector<KelvaneOtherApp>& apps) {
    const auto& fixed = KelvaneOtherApp::collectionOrder;
    std::vector<std::string> keys(fixed.begin(), fixed.end());
    std::set<std::string> rest;  // ascending by plain comparison, each once
    for (const auto& app : apps)
        if (std::find(fixed.begin(), fixed.end(), app.collection) == fixed.end()) rest.insert(app.collection);
    keys.insert(keys.end(), rest.begin(), rest.end());
    return keys;
}

// n columns take n * 76 + (n - 1) * 8 points; one more spacing makes that n * 84. So 328 points
// give 336 / 84 = 4 columns, and 327 give 3.
int KelvaneMoreApps::columnCount(double width) {
    // A hair of slack, so that a width made of whole columns is not lost to rounding.
    return std::max(1, int(std::floor((width + kColumnSpacing) / (kMinColumn + kColumnSpacing) + 1e-9)));
}

double KelvaneMoreApps::columnWidth(double width) {
    const int n = columnCount(width);
    // At 400 points four columns share 376, so 94 each. At 159 there is one column, held at 110
    // with the rest left empty; under 76 the column stays 76 and is wider than the section.
    return std::clamp((width - kColumnSpacing * (n - 1)) / n, kMinColumn, kMaxColumn);
}

KelvaneMoreApps::KelvaneMoreApps(std::vector<KelvaneOtherApp> apps, Environment environment, QWidget* parent)
    : QWidget(parent) {
    // Defaults are filled in before the loop, because the tiles read them from this environment
    // while they are constructed.
    if (!environment.transport) environment.transport = &net::HttpSession::shared();
    if (!environment.storedImage) environment.storedImage = KelvaneBundle::image;
    for (const auto& key : collections(apps)) {
        Group group{QString::fromStdString(KelvaneOtherApp::title(key)), {}};
        for (const auto& app : apps)
            if (app.collection == key) group.tiles.push_back(new KelvaneAppTile(app, environment, this));
        // collections returns the fixed keys even when no record uses them; skipping those leaves
        // no bare titles.
        if (group.tiles.empty()) continue;
        // Flattened in group order, the order in which place appends its rectangles, as
        // resizeEvent pairs the two by index. It has to happen before the group is moved from.
        tiles_.insert(tiles_.end(), group.tiles.begin(), group.tiles.end());
        groups_.push_back(std::move(group));
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

KelvaneMoreApps::Placed KelvaneMoreApps::place(double width) const {
    Placed p;
    const int columns = columnCount(width);
    const double cell = columnWidth(width);
    const double titleHeight = QFontMetricsF(titleFont()).lineSpacing();
    double y = 0;
    for (size_t g = 0; g < groups_.size(); ++g) {
        if (g > 0) y += kGroupSpacing;
        p.titles.emplace_back(groups_[g].title, QRectF(0, y, width, titleHeight));
        y += titleHeight + kTitleSpacing;
        const auto& tiles = groups_[g].tiles;
        for (size_t row = 0; row * columns < tiles.size(); ++row) {
            if (row > 0) y += kRowSpacing;
            double rowHeight = 0;
            for (int col = 0; col < columns && row * columns + col < tiles.size(); ++col) {
                const int h = tiles[row * columns + col]->heightForWidth(int(std::floor(cell)));
                p.tiles.emplace_back(col * (cell + kColumnSpacing), y, cell, h);
                // A row is as high as its tallest tile, since names can take one or two lines.
                rowHeight = std::max(rowHeight, double(h));
            }
            y += rowHeight;
        }
    }
    p.height = y;
    return p;
}

int KelvaneMoreApps::heightForWidth(int width) const { return int(std::ceil(place(width).height)); }

QSize KelvaneMoreApps::sizeHint() const {
    // Four minimum columns: 4 * 76 + 3 * 8 = 328. The height is taken at the current width when
    // that is larger, so a wide section does not ask for the taller four-column grid.
    const int width = int(4 * kMinColumn + 3 * kColumnSpacing);
    return {width, heightForWidth(std::max(width, this->width()))};
}

QSize KelvaneMoreApps::minimumSizeHint() const { return {int(kMinColumn), heightForWidth(int(kMinColumn))}; }

void KelvaneMoreApps::resizeEvent(QResizeEvent*) {
    const Placed p = place(width());
    for (size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->setGeometry(pixelRect(p.tiles[i]));
}

void KelvaneMoreApps::draw(Canvas& canvas, QSizeF size) const {
    const QFont font = titleFont();
    const QColor primary = palette().color(QPalette::WindowText);
    for (const auto& [title, rect] : place(size.width()).titles) {
        const FittedText shown = fitText(title, font, rect.width(), 1, 1);
        if (!shown.lines.isEmpty()) canvas.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, shown.lines.front(), font, primary);
    }
}

void KelvaneMoreApps::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    KelvanePainterCanvas canvas(painter);
    draw(canvas, size());
}

// ---- Tile

QString KelvaneAppTile::badgeText(bool soon) { return soon ? localized("Free · coming soon") : localized("Free"); }

QString KelvaneAppTile::accessibilityLabel(const KelvaneOtherApp& app) {
    return QString::fromStdString(app.name) + (app.soon ? localized(", free, coming soon") : localized(", free"));
}

KelvaneAppTile::KelvaneAppTile(KelvaneOtherApp app, const KelvaneMoreApps::Environment& environment, QWidget* parent)
    : QAbstractButton(parent), app_(std::move(app)), openURL_(environment.openURL) {
    setText(QString::fromStdString(app_.name));
    setAccessibleName(accessibilityLabel(app_));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A tile of a record still to come opens its page like any other.
        if (openURL_) openURL_(QUrl(QString::fromStdString(app_.url)));
    });

    // A bundled slug returns here in every case, so even a missing stored image shows the mark and
    // sends no request.
    if (KelvaneOtherApp::bundledIcons().contains(app_.slug)) {
        image_ = environment.storedImage ? environment.storedImage(QString::fromStdString("KelvaneApp-" + app_.slug))
                                         : QImage();
        icon_ = image_.isNull() ? Icon::mark : Icon::stored;
        return;
    }
    const QUrl url(QString::fromStdString(environment.iconFolder + app_.slug + ".png"), QUrl::StrictMode);
    // The build's placeholder folder is no folder: the mark, and no request.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || isPlaceholderAddress(environment.iconFolder)) {
        icon_ = Icon::mark;
        return;
    }
    // Address and state are set before the request: loadIcon dereferences the address, and a state
    // set afterwards could overwrite that of a reply already handled.
    iconURL_ = url;
    icon_ = Icon::loading;
    loadIcon(environment.transport ? *environment.transport : net::HttpSession::shared());
}

void KelvaneAppTile::loadIcon(net::HttpTransport& transport) {
    net::HttpRequest request;
    request.url = iconURL_->toString(QUrl::FullyEncoded).toStdString();
    request.timeoutSeconds = kIconTimeoutSeconds;
    // An icon is an image of a few hundred kilobytes at most; it may live on another host, and
    // the request carries nothing of the user's.
    request.maximumBytes = kIconMaxBytes;
    request.redirects = net::HttpRedirects::anyHttps;
    transport.send(std::move(request), [tile = QPointer<KelvaneAppTile>(this)](net::HttpResult result) {
        if (!tile) return;  // the sheet closed meanwhile
        QImage image;
        // A missing response, a status other than 200 and bytes that do not decode all end as
        // failed, and draw then shows the mark.
        const bool ok = result.response && result.response->status == 200 &&
                        image.loadFromData(reinterpret_cast<const uchar*>(result.response->body.data()),
                                           int(result.response->body.size()));
        tile->image_ = ok ? image : QImage();
        tile->icon_ = ok ? Icon::loaded : Icon::failed;
        // A repaint is enough, because the icon's square has a fixed size and the layout does not
        // depend on the image.
        tile->update();
    });
}

// Stacks icon, name and badge from the top. At width 76 the icon starts at x = 14, the name at y =
// 53, and the badge text has 64 points of room.
KelvaneAppTile::Layout KelvaneAppTile::layoutFor(double width) const {
    Layout l;
    l.icon = QRectF((width - kIconSide) / 2, 0, kIconSide, kIconSide);
    l.name = fitText(QString::fromStdString(app_.name), nameFont(), width, 2, 1);
    l.nameTop = kIconSide + kTileSpacing;
    // Unlike the name, the badge shrinks to as little as 80 percent before it is elided, from
    // 9.025 to 7.22 points. max keeps a tile narrower than the two insets from giving a negative
    // width.
    l.badge = fitText(badgeText(app_.soon), badgeFont(), std::max(0.0, width - 2 * kBadgeInsetX), 1, 0.8);
    const double badgeWidth = l.badge.width + 2 * kBadgeInsetX, badgeHeight = l.badge.lineHeight + 2 * kBadgeInsetY;
    l.badgeBox = QRectF((width - badgeWidth) / 2, l.nameTop + l.name.height() + kTileSpacing, badgeWidth, badgeHeight);
    l.height = l.badgeBox.bottom();
    return l;
}

int KelvaneAppTile::heightForWidth(int width) const { return int(std::ceil(layoutFor(width).height)); }

QSize KelvaneAppTile::sizeHint() const {
    const int width = int(KelvaneMoreApps::kMinColumn);
    return {width, heightForWidth(width)};
}

void KelvaneAppTile::draw(Canvas& canvas, QSizeF size) const {
    const Layout l = layoutFor(size.width());
    canvas.save();
    if (app_.soon) canvas.setOpacity(kSoonOpacity);
    if (isDown()) canvas.setOpacity(kPressedOpacity);

    // The inner save confines the translation and the rounded clip to the icon; the name and badge
    // are placed in the tile's own coordinates.
    canvas.save();
    canvas.translate(l.icon.x(), l.icon.y());
    canvas.clip(CanvasShape::rounded({0, 0, kIconSide, kIconSide}, kIconRadius));
    if (icon_ == Icon::stored || icon_ == Icon::loaded)
        canvas.drawImage({0, 0, kIconSide, kIconSide}, image_);
    else
        KelvaneMark{kIconSide}.draw(canvas);
    canvas.restore();

    const QColor primary = palette().color(QPalette::WindowText), secondary = secondaryColor(palette());
    for (int i = 0; i < l.name.lines.size(); ++i)
        canvas.drawText(QRectF(0, l.nameTop + i * l.name.lineHeight, size.width(), l.name.lineHeight), Qt::AlignCenter,
                        l.name.lines[i], l.name.font, primary);
    if (!l.badge.lines.isEmpty())
        canvas.drawText(l.badgeBox.adjusted(kBadgeInsetX, kBadgeInsetY, -kBadgeInsetX, -kBadgeInsetY), Qt::AlignCenter,
                        l.badge.lines.front(), l.badge.font, secondary);
    canvas.stroke(CanvasShape::rounded(l.badgeBox, kBadgeRadius), withOpacity(secondary, 0.6), kBadgeLine);
    canvas.restore();
}

void KelvaneAppTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    KelvanePainterCanvas canvas(painter);
    draw(canvas, size());
}

}  // namespace ostrel::account
