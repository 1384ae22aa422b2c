/*
 * Keeps the menu bar as a QObject pointer in a dynamic property of qApp and casts it back on
 * reading.
 */
#include "ApplicationMainMenu.h"

#include <QApplication>
#include <QMenuBar>
#include <QVariant>

namespace ostrel::platform {

void setApplicationMainMenu(QMenuBar* menuBar) {
    if (!qApp || applicationMainMenu() == menuBar) return;
    qApp->setProperty(kApplicationMainMenuProperty, QVariant::fromValue<QObject*>(menuBar));
    if (menuBar)
        QObject::connect(menuBar, &QObject::destroyed, qApp, [menuBar] {
            // A replaced menu bar may be destroyed after its successor was named, so only the one
            // still stored clears the property.
            if (qApp->property(kApplicationMainMenuProperty).value<QObject*>() == menuBar)
                qApp->setProperty(kApplicationMainMenuProperty, QVariant());
        });
}

QMenuBar* applicationMainMenu() {
    if (!qApp) return nullptr;
    return qobject_cast<QMenuBar*>(qApp->property(kApplicationMainMenuProperty).value<QObject*>());
}

}  // namespace ostrel::platform
