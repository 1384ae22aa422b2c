#pragma once
// Answers a widget's trait changes (display scale, palette, style, theme) with a warm-up of the
// vector view, whose drawing depends on them.
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "QelNanoVGView.h"

inline bool qelIsTraitChange(QEvent::Type type) {
    switch (type) {
        case QEvent::ScreenChangeInternal:
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::ThemeChange:
            return true;
        default:
            return false;
    }
}

class QelNanoTraitObserver : public QObject {
public:
    QelNanoTraitObserver(QWidget* watched, QelNanoVGView* nano) : QObject(watched), nano_(nano) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (qelIsTraitChange(e->type()) && nano_) nano_->setNeedsWarmup();
        return false;
    }

private:
    QPointer<QelNanoVGView> nano_;
};
