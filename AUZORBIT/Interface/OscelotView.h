#pragma once
// The scope view: a plain widget hosting the vector view, driven by an OscelotScene, that
// forwards the controller's settings to the scene. Main thread only.
#include <QWidget>
#include <memory>

#include "AUParameters.h"
#include "OscTap.h"

class QelNanoVGView;
class OscelotScene;

namespace ostrel::scope {

class OscelotView : public QWidget {
public:
    explicit OscelotView(QWidget* parent = nullptr);
    ~OscelotView() override;

    QelNanoVGView* nano() const { return nano_; }
    const std::shared_ptr<OscelotScene>& scene() const { return scene_; }

    std::shared_ptr<OscelotTap> tap() const;
    // A different tap (or none) clears the sweep and re-aligns reading to its current position.
    void setTap(std::shared_ptr<OscelotTap> tap);
    std::shared_ptr<au::AUParameter> splitParameter() const;
    void setSplitParameter(std::shared_ptr<au::AUParameter> p);
    std::shared_ptr<au::AUParameter> gridParameter() const;
    void setGridParameter(std::shared_ptr<au::AUParameter> p);
    double reservedBottomTrailing() const;
    void setReservedBottomTrailing(double width);

    void startDrawing();
    void stopDrawing();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QelNanoVGView* nano_;
    std::shared_ptr<OscelotScene> scene_;
};

}  // namespace ostrel::scope
