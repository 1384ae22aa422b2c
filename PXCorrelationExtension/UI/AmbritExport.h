#pragma once
// AmbritExport: the analyzer's picture of what it shows, apart from the view: the band display
// drawn with QPainter into a 1800 x 1000 image (one point a pixel), written as a PNG into the
// temporary folder and handed to the desktop. It reads the model, the mirror and the scene's
// labels and changes nothing in them. Main thread only.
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

    // Writes the image as a PNG named for `time` into `folder`, replacing a file of that name;
    // the path, or none when encoding or writing failed (and then no file of that name is left
    // half written: the data go to a temporary file renamed into place at the end).
    static std::optional<QString> write(const QImage& image, const QString& folder,
                                        const QDateTime& time);

    // The PNG button's action: renders the scene's display, writes it into the temporary
    // folder and hands the file to `open` (the desktop's opener of files by default). Nothing
    // happens, and nothing is shown, when writing fails. Returns the file written.
    static std::optional<QString> exportScene(
        const AmbritScene& scene, const std::function<void(const QString& path)>& open = {});
};

}  // namespace ostrel::ambrit
