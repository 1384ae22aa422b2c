#pragma once
// An invisible helper that turns the Escape key (without modifiers) in its window into a
// callback, ahead of the toolkit's own handling (shortcuts, dialogs closing), so a scene can close
// its popups from the keyboard. Give it the vector view (or any widget of the window) as parent.
#include <QWidget>
#include <functional>

class QelNanoEscapeView : public QWidget {
public:
    explicit QelNanoEscapeView(QWidget* parent);
    ~QelNanoEscapeView() override;

    std::function<void()> onEscape;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};
