#include "QelNanoEscapeView.h"

#include <QShortcut>

QelNanoEscapeView::QelNanoEscapeView(QWidget* parent) : QWidget(parent), shortcut_(new QShortcut(this)) {
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    shortcut_->setKey(QKeySequence(Qt::Key_Escape));
    shortcut_->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut_, &QShortcut::activated, this, [this] {
        if (onEscape) onEscape();
    });
}
