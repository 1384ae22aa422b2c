#include "QelRenderViewController.h"

#include <QVBoxLayout>

QelRenderViewController::QelRenderViewController(QWidget* parent)
    : QWidget(parent), renderer_(std::make_unique<QelRenderer>()), view_(new QelRenderView(this)) {
    // The view fills the controller's area: a layout without margins is the toolkit's form of
    // pinning all four edges.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_);
    renderer_->assign(*view_);
    view_->setDelegate(this);
}

QelRenderViewController::~QelRenderViewController() {
    view_->setDelegate(nullptr);
    renderer_.reset();  // while the view and its context still exist
}

void QelRenderViewController::setRenderer(std::unique_ptr<QelRenderer> renderer) {
    renderer_ = std::move(renderer);
    renderer_->assign(*view_);
    renderer_->size_did_change(*view_, view_->frameSize() * view_->contentsScale());
    view_->update();
}

void QelRenderViewController::drawableSizeWillChange(QelRenderView& view, QSizeF size) {
    renderer_->size_did_change(view, size);
}

void QelRenderViewController::draw(QelRenderView&) { renderer_->render_instanced_base(); }
