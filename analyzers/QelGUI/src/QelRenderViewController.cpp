/*
 * Ties a render view to a renderer: the view calls back through its delegate, and each size change
 * or draw request goes on to the current renderer, which can be replaced while the view stays.
 */
#include "QelRenderViewController.h"

#include "QelWidgetView.h"

QelRenderViewController::QelRenderViewController(QWidget* parent)
    : QWidget(parent), renderer_(std::make_unique<QelRenderer>()), view_(new QelRenderView(this)) {
    // The view fills the controller's area, following its resizes.
    qel::util_fill_superview(*view_);
    renderer_->assign(*view_);
    view_->setDelegate(this);
}

QelRenderViewController::~QelRenderViewController() {
    // Detached first, so the view cannot ask for a frame after the renderer is gone.
    view_->setDelegate(nullptr);
    renderer_.reset();  // while the view and its context still exist
}

void QelRenderViewController::setRenderer(std::unique_ptr<QelRenderer> renderer) {
    renderer_ = std::move(renderer);
    renderer_->assign(*view_);
    // The new renderer has missed the earlier size callbacks; without this its projection would
    // stay unset until the next resize.
    renderer_->size_did_change(*view_, view_->frameSize() * view_->contentsScale());
    view_->update();
}

void QelRenderViewController::drawableSizeWillChange(QelRenderView& view, QSizeF size) {
    renderer_->size_did_change(view, size);
}

void QelRenderViewController::draw(QelRenderView&) { renderer_->render_instanced_base(); }
