/*
 * Turns away a malformed address or one without a scheme before asking the desktop to open it.
 */
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include "UrlLauncher.h"

namespace ostrel::platform {

bool DesktopUrlLauncher::open(const std::string& url) {
    // The cast also gives null for a plain QCoreApplication.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || address.scheme().isEmpty()) return false;
    return QDesktopServices::openUrl(address);
}

}  // namespace ostrel::platform
