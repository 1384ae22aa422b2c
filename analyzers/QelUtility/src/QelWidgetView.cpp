#include "QelWidgetView.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QScrollArea>
#include <QWidget>

namespace qel {

namespace {

// The rectangle a child of `parent` is bound to, in the parent's coordinates.
QRect referenceRect(const QWidget& parent) { return parent.contentsRect(); }

// Keeps its widget over the parent's reference rectangle.
class FillSuperview final : public QObject {
public:
    explicit FillSuperview(QWidget& view) : QObject(&view), view_(&view) {
        view.parentWidget()->installEventFilter(this);
        apply();
    }
    void apply() {
        if (!view_ || !view_->parentWidget()) return;
        const QRect r = referenceRect(*view_->parentWidget());
        if (view_->geometry() != r) view_->setGeometry(r);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (view_ && watched == view_->parentWidget() &&
            (e->type() == QEvent::Resize || e->type() == QEvent::ContentsRectChange))
            apply();
        return false;
    }

private:
    QPointer<QWidget> view_;
};

void collect(QWidget& view, std::vector<QWidget*>& out) {
    for (QObject* child : view.children())
        if (auto* w = qobject_cast<QWidget*>(child)) {
            out.push_back(w);
            collect(*w, out);
        }
}

}  // namespace

void hide_view(QWidget& view) {
    if (!view.isHidden()) view.setHidden(true);
}

void show_view(QWidget& view) {
    if (view.isHidden()) view.setHidden(false);
}

void hide(QWidget& view, bool flag) {
    if (view.isHidden() != flag) view.setHidden(flag);
}

void show(QWidget& view, bool flag) {
    if (view.isHidden() == flag) view.setHidden(!flag);
}

std::vector<QWidget*> all_sub_views(QWidget& view) {
    std::vector<QWidget*> out;
    collect(view, out);
    return out;
}

void util_fill_superview(QWidget& view) {
    if (!view.parentWidget()) return;
    if (auto* existing = view.findChild<FillSuperview*>(QString(), Qt::FindDirectChildrenOnly)) {
        existing->apply();
        return;
    }
    new FillSuperview(view);
}

void setShadowWithCornerRadius(QWidget& view, double corners) {
    if (corners > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(view.rect()), corners, corners);
        view.setMask(QRegion(path.toFillPolygon().toPolygon()));
    } else {
        view.clearMask();
    }
    auto* shadow = new QGraphicsDropShadowEffect(&view);
    QColor grey(Qt::lightGray);
    grey.setAlphaF(0.5);
    shadow->setColor(grey);
    shadow->setOffset(1, 3);
    shadow->setBlurRadius(3);
    view.setGraphicsEffect(shadow);  // the widget owns it and deletes the one before
}

}  // namespace qel
