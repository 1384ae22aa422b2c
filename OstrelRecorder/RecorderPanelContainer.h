#pragma once
// The recorder panel in the main window: a vector view showing the panel scene, bound to the
// model, with the native menus over the panel's menu anchors, the preset button (factory
// presets, the view options, "Re-arm on Launch" and "Support…"), the take menu on a right click,
// takes dragged out as file URLs and the scroll wheel over the takes list.
//
// Threads: the main (GUI) thread.
#include <QPointer>
#include <QWidget>
#include <memory>

class QelNanoVGView;
class QToolButton;
class QMenu;

namespace ostrel::recorder {

class RecorderModel;
class RecorderModelPanelHost;
class RecorderPanelScene;
class QtRecorderPresenter;

class RecorderPanelContainer final : public QWidget {
public:
    // The model is held weakly: once it is gone the panel draws nothing and the menus are empty.
    explicit RecorderPanelContainer(const std::shared_ptr<RecorderModel>& model, QWidget* parent = nullptr);
    ~RecorderPanelContainer() override;

    QelNanoVGView* nanoView() const { return nanoView_; }
    const std::shared_ptr<RecorderPanelScene>& scene() const { return scene_; }
    QToolButton* presetButton() const { return presetButton_; }
    QtRecorderPresenter& presenter() const { return *presenter_; }
    // The preset button's menu as it is built when it opens.
    void fillPresetMenu(QMenu* menu);
    // The take menu for a point of the view, or null over no take (the caller owns it).
    QMenu* takeMenu(QPoint point);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Chrome;

    QelNanoVGView* nanoView_;
    std::shared_ptr<RecorderPanelScene> scene_;
    QToolButton* presetButton_;
    std::weak_ptr<RecorderModel> model_;
    std::shared_ptr<RecorderModelPanelHost> host_;
    std::shared_ptr<QtRecorderPresenter> presenter_;
    std::shared_ptr<Chrome> chrome_;
    QPoint pressAt_;
    bool pressOnTake_ = false;
};

}  // namespace ostrel::recorder
