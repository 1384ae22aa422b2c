/*
 * Gives view tests a shared application object and ways to turn drawing into pixels they can
 * probe. Registering a global environment creates the application before the first test, while
 * app() also creates it on demand. Widgets and canvas functions are both rendered into
 * premultiplied ARGB images, which pixelNear() and writePng() then take.
 */
#include <gtest/gtest.h>

#include "ViewsTestSupport.h"

#include <QPainter>
#include <QtTest/QTest>

#include "QtTestApp.h"
#include "QtWaitFor.h"

namespace ostrel::account::testing {

QApplication& app() {
    // The static's initialiser runs once, so later calls return the same application without
    // setting the names again.
    static QApplication& a = []() -> QApplication& {
        auto& application = ostrel::testing::qtTestApp<QApplication>();
        QApplication::setApplicationName("ostrel-recorder");
        QApplication::setApplicationDisplayName("Ostrel Recorder");
        return application;
    }();
    return a;
}

namespace {
// Every test of the program has the application, also one that makes a widget first thing.
class ApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { app(); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// only to make the registration run during static initialisation.
[[maybe_unused]] const auto* const kApplication = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);
}  // namespace

QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without the fill, places the widget leaves
    // unpainted would be random.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

QImage render(QSizeF size, const std::function<void(Canvas&)>& draw, QColor background, double scale) {
    // The size is rounded to whole pixels: 10.5 points at scale 2 give 21. The painter is scaled
    // equally, so `draw` keeps working in points.
    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    painter.scale(scale, scale);
    KelvanePainterCanvas canvas(painter);
    draw(canvas);
    return image;
}

void writePng(const QImage& image, const std::string& name) {
    EXPECT_TRUE(image.save(QString::fromStdString(name), "PNG")) << "cannot write " << name;
}

::testing::AssertionResult pixelNear(const QImage& image, int x, int y, QColor expected, int tolerance) {
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside the image";
    const QColor got = image.pixelColor(x, y);
    // The tolerance is inclusive: 100 with a tolerance of 6 accepts 94 to 106.
    if (std::abs(got.red() - expected.red()) <= tolerance && std::abs(got.green() - expected.green()) <= tolerance &&
        std::abs(got.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << got.name().toStdString()
                                         << ", expected " << expected.name().toStdString();
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) { return ostrel::testing::qtWaitFor(done, timeoutMs); }

}  // namespace ostrel::account::testing
