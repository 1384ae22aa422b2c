#include "QelNanoEscapeView.h"

#include <QApplication>
#include <QKeyEvent>

QelNanoEscapeView::QelNanoEscapeView(QWidget* parent) : QWidget(parent) {
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Key events go to the focus widget first; watching the application sees them before it.
    qApp->installEventFilter(this);
}

QelNanoEscapeView::~QelNanoEscapeView() { qApp->removeEventFilter(this); }

bool QelNanoEscapeView::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::ShortcutOverride && e->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || !parentWidget() || target->window() != parentWidget()->window()) return false;
    if (e->type() == QEvent::ShortcutOverride) {
        e->accept();  // no shortcut takes it: it arrives as a key press
        return true;
    }
    if (onEscape) onEscape();
    return true;
}
