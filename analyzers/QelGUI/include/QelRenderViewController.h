#pragma once
// A ready-made host for a renderer: a widget whose render view fills it, drawn by its renderer.
// The controller is the view's delegate: size changes go to the renderer's size_did_change and
// frames to its render_instanced_base. Main thread only.
#include <QWidget>
#include <memory>

#include "QelGUIExport.h"
#include "QelRenderView.h"
#include "QelRenderer.h"

class QELGUI_API QelRenderViewController : public QWidget, public QelRenderViewDelegate {
public:
    explicit QelRenderViewController(QWidget* parent = nullptr);
    ~QelRenderViewController() override;

    QelRenderView* render_view() const { return view_; }
    QelRenderer& qel_renderer() const { return *renderer_; }
    // Replaces the renderer and assigns it the view.
    void setRenderer(std::unique_ptr<QelRenderer> renderer);

    // QelRenderViewDelegate
    void drawableSizeWillChange(QelRenderView& view, QSizeF size) override;
    void draw(QelRenderView& view) override;

private:
    std::unique_ptr<QelRenderer> renderer_;
    QelRenderView* view_;  // a child: deleted by ~QWidget, after the renderer has gone
};
