#pragma once
// The recorder application's one window: a dark teal gradient, the strip along the top (the
// Inputs menu, the Export menu and the application's title, in the widest of three variants
// that fits: full, regular without the title, compact with symbols only), the recorder panel
// filling the rest, and the window's own account button in the top-trailing corner. It tells the
// model when its content comes on screen and when the application's phase changes.
//
// Threads: the main (GUI) thread.
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>

#include "KelvaneAccount.h"
#include "RecorderModel.h"

class QLabel;
class QMenu;
class QToolButton;

namespace ostrel::recorder {

class RecorderModel;
class RecorderPanelContainer;

class ContentView final : public QWidget {
public:
    enum class Strip { full, regular, compact };

    // `account`: none takes KelvaneAccount::shared().
    explicit ContentView(std::shared_ptr<RecorderModel> model, account::KelvaneAccount* account = nullptr,
                         QWidget* parent = nullptr);
    ~ContentView() override;

    // The window's colours, top and bottom (the panel's background colours).
    static std::array<QColor, 2> backgroundColors();
    // The Export menu's entries, filled into `menu` as they are now.
    void fillExportMenu(QMenu* menu);
    void fillInputsMenu(QMenu* menu);

    Strip strip() const { return strip_; }
    // The variant for a strip `width` points wide.
    Strip stripFor(int width) const;
    QToolButton* inputsButton() const { return inputs_; }
    QToolButton* exportButton() const { return export_; }
    QToolButton* accountButton() const { return account_; }
    QLabel* titleLabel() const { return title_; }
    RecorderPanelContainer* panel() const { return panel_; }
    // The phase last told to the model: the application's state, and background while the
    // window is minimized or hidden (X11 reports only active and inactive for a program).
    ScenePhase phase() const { return phase_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyStrip(Strip strip);
    void placeAccountButton();
    int naturalWidth(Strip strip) const;
    ScenePhase currentPhase() const;
    void updatePhase();

    std::shared_ptr<RecorderModel> model_;
    account::KelvaneAccount& accountModel_;
    QWidget* stripRow_;
    QToolButton* inputs_;
    QToolButton* export_;
    QLabel* title_;
    QToolButton* account_;
    RecorderPanelContainer* panel_;
    Strip strip_ = Strip::full;
    ScenePhase phase_ = ScenePhase::inactive;
    QPointer<QWidget> watchedWindow_;
    account::KelvaneAccount::Subscription accountSubscription_;
};

}  // namespace ostrel::recorder
