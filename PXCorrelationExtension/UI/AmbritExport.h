#pragma once
// AmbritExport: the analyzer's picture of what it shows, apart from the view: the band display
// drawn with QPainter into a 1800 x 1000 image (one point a pixel), written as a PNG into the
// user's own temporary folder for exports (exportFolder()) and handed to the desktop. It reads the
// model, the mirror and the scene's labels and changes nothing in them. Main thread only.
#include <QDateTime>
#include <QImage>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AmbritScene.h"

namespace ostrel::ambrit {

struct AmbritExport {
    static constexpr int kWidth = 1800, kHeight = 1000;

    // The plot rectangle: x 130 to W - 200, y 110 to 880.
    static QRectF plot() { return {130, 110, kWidth - 330.0, kHeight - 230.0}; }

    // The image for the model in `view` over `range` with the scale's `ticks`; `now` is the
    // date line's time.
    static QImage render(const AmbritModel& model, AmbritView view, AmbritScene::Range range,
                         const std::vector<AmbritScene::Tick>& ticks, const std::string& preset,
                         const std::string& bandsLabel, const std::string& timeLabel,
                         const QDateTime& now = QDateTime::currentDateTime());

    // "Ambrit <UTC time in ISO 8601, every ':' a '-'>.png".
    static QString fileName(const QDateTime& time);

    // Writes the image as a PNG named for `time` into `folder`, as a new file (mode 0600) that
    // nothing was at: an entry already at the name (a file, a link, anything) is neither
    // replaced nor followed, and the file takes the next free name ("… 2.png", "… 3.png", …).
    // The path, or none when encoding or writing failed (and then the file is removed again).
    static std::optional<QString> write(const QImage& image, const QString& folder,
                                        const QDateTime& time);

    // The folder exports go to, made when missing: "ostrel-ambrit" in $XDG_RUNTIME_DIR when that
    // is a folder of this user's that nobody else may enter, else "ostrel/Ambrit" in the cache
    // folder ($XDG_CACHE_HOME, else ~/.cache). Never the shared temporary folder, where another
    // user could put links at the names to come. The folder must be a real folder (not a link)
    // of this user's, with no access for anybody else (0700); none when there is no such folder.
    static std::optional<QString> exportFolder();

    // The PNG button's action: renders the scene's display, writes it into the export folder
    // and hands the file to `open` (the desktop's opener of files by default). Nothing
    // happens, and nothing is shown, when writing fails. Returns the file written.
    static std::optional<QString> exportScene(
        const AmbritScene& scene, const std::function<void(const QString& path)>& open = {});
};

}  // namespace ostrel::ambrit
