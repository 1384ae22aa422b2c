#pragma once
// Pressing a dialog's button as a person does: the pointer moved onto it through the X server
// and clicked there, so that the dialog sees the real events.
#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QTest>

#include "XTestPointer.h"

// Clicks the first button of `dialog` titled `title`; false when it has none.
inline bool pressButton(XTestPointer& pointer, QDialog* dialog, const QString& title) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == title) {
            const QPoint at = b->mapToGlobal(b->rect().center());
            pointer.move(at.x(), at.y());
            QTest::qWait(50);
            pointer.click(1);
            return true;
        }
    return false;
}
