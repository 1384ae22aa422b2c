#include "OstrelUpdater.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <optional>

#include "ApplicationMainMenu.h"
#include "OstrelUpdaterEnvironment.h"
#include "UpdateDialogs.h"
#include "UpdaterController.h"
#include "UserDefaults.h"

namespace ostrel::updater {
namespace {

// The process's one updater, its dialogs and the object its menu actions go to. They are never
// destroyed (a test's reset aside): among the exit handlers the application object, whose event
// loop and network they use, is already gone.
update::UpdaterController* gController = nullptr;
OstrelUpdater* gDelegate = nullptr;
update::UpdateUserDriver* gDriver = nullptr;
std::optional<update::UpdaterController::Environment> gPendingEnvironment;

// Set on a Quit item once it goes to gDelegate (its value: that delegate).
constexpr char kReroutedProperty[] = "ostrelQuitRerouted";

QMenu* applicationMenu() {
    QMenuBar* bar = platform::applicationMainMenu();
    if (!bar || bar->actions().isEmpty()) return nullptr;
    return bar->actions().first()->menu();
}

bool isMainMenuMenu(QMenu* menu) {
    QMenuBar* bar = platform::applicationMainMenu();
    return bar && bar->actions().contains(menu->menuAction());
}

update::UpdaterController::Environment systemEnvironment() {
    update::UpdaterController::Environment e;
    e.defaults = &platform::UserDefaults::standard();
    e.settings = update::UpdateSettings::fromUserDefaults(*e.defaults);
    const QString version = QCoreApplication::applicationVersion();
    e.currentVersion = version.isEmpty() ? std::string(OSTREL_VERSION) : version.toStdString();
    gDriver = new update::UpdateDialogs(QGuiApplication::applicationDisplayName().toStdString());
    e.driver = gDriver;
    return e;
}

// The action's triggered signal now goes to the delegate only. The widgets that show the action
// listen to that signal too (a menu reports its triggered items through it), so the action is put
// back into each, in its place, and they connect again.
void reroute(QAction* quit) {
    if (quit->property(kReroutedProperty).value<quintptr>() == reinterpret_cast<quintptr>(gDelegate)) return;
    QObject::disconnect(quit, &QAction::triggered, nullptr, nullptr);
    for (QObject* owner : quit->associatedObjects()) {
        auto* widget = qobject_cast<QWidget*>(owner);
        if (!widget) continue;
        const QList<QAction*> actions = widget->actions();
        QAction* before = actions.value(actions.indexOf(quit) + 1, nullptr);
        widget->removeAction(quit);
        widget->insertAction(before, quit);
    }
    OstrelUpdater* delegate = gDelegate;
    QObject::connect(quit, &QAction::triggered, delegate, [delegate, quit] { delegate->quitEndingSheets(quit); });
    quit->setProperty(kReroutedProperty, QVariant::fromValue(reinterpret_cast<quintptr>(gDelegate)));
}

}  // namespace

void setEnvironment(update::UpdaterController::Environment environment) {
    gPendingEnvironment = std::move(environment);
}

bool isQuitAction(const QAction* action) {
    if (action->menuRole() == QAction::QuitRole) return true;
    if (action->menuRole() != QAction::TextHeuristicRole) return false;
    static const QRegularExpression quit(QStringLiteral("^(quit|exit)\\b"), QRegularExpression::CaseInsensitiveOption);
    return quit.match(QString(action->text()).remove(QLatin1Char('&')).trimmed()).hasMatch();
}

void OstrelEndSheets() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible() && dialog->parentWidget())
            dialog->reject();
}

void OstrelUpdater::start() {
    if (!qApp) return;
    // Off the main thread nothing of the updater is touched: the set-up looks for itself there.
    if (QThread::currentThread() != qApp->thread())
        QMetaObject::invokeMethod(qApp, &OstrelUpdater::setUp, Qt::QueuedConnection);
    else
        setUp();
}

void OstrelUpdater::setUp() {
    if (gController) return;
    gDelegate = new OstrelUpdater;
    update::UpdaterController::Environment e;
    if (gPendingEnvironment) {
        e = std::move(*gPendingEnvironment);
        gPendingEnvironment.reset();
    } else {
        e = systemEnvironment();
    }
    gController = new update::UpdaterController(true, std::move(e));
    installMenuItem();
    // Menus built or rebuilt later: the item goes back in when a menu of the main menu opens,
    // when another main menu is named, and once more a little after start.
    qApp->installEventFilter(gDelegate);
    QTimer::singleShot(kLateInstall_ms, gDelegate, &OstrelUpdater::installMenuItem);
}

bool OstrelUpdater::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        if (auto* menu = qobject_cast<QMenu*>(watched); menu && isMainMenuMenu(menu)) installMenuItem();
    } else if (event->type() == QEvent::DynamicPropertyChange && watched == qApp) {
        if (static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == platform::kApplicationMainMenuProperty)
            installMenuItem();
    }
    return false;
}

void OstrelUpdater::checkForUpdates() {
    if (gController) gController->checkForUpdates();
}

void OstrelUpdater::installMenuItem() {
    QMenu* menu = applicationMenu();
    if (!menu || !gController) return;
    for (QAction* action : menu->actions())
        if (isQuitAction(action)) reroute(action);
    for (QAction* action : menu->actions())
        if (action->objectName() == QLatin1String(kCheckForUpdatesItemID)) return;

    auto* item = new QAction(QString::fromUtf8(kCheckForUpdatesTitle), menu);
    item->setObjectName(QLatin1String(kCheckForUpdatesItemID));
    item->setMenuRole(QAction::NoRole);
    QObject::connect(item, &QAction::triggered, gDelegate, [] { OstrelUpdater::checkForUpdates(); });
    const QList<QAction*> actions = menu->actions();
    menu->insertAction(actions.value(1, nullptr), item);  // index 1, or 0 in an empty menu
}

void OstrelUpdater::quitEndingSheets(QObject*) {
    OstrelEndSheets();
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

update::UpdaterController* OstrelUpdater::controller() { return gController; }

void OstrelUpdater::resetForTesting() {
    delete gController;
    gController = nullptr;
    delete gDriver;
    gDriver = nullptr;
    if (gDelegate) {
        qApp->removeEventFilter(gDelegate);
        delete gDelegate;  // takes its connections and its late install along
        gDelegate = nullptr;
    }
}

}  // namespace ostrel::updater
