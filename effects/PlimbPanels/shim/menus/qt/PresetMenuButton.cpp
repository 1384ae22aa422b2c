/*
 * Shows the preset menu, its title and its alerts with Qt widgets, keeping no preset data of its
 * own. Opening the menu fires aboutToShow, which clears the QMenu and fills it from the elements
 * the model reads at that moment; choosing an item runs the element's perform function. In the
 * other direction the model talks to the nested host, which passes title changes and alerts on to
 * the button. The host is made before the model and destroyed after it, because the model keeps a
 * reference to it.
 */
#include "PresetMenuButton.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "QelNanoVGFonts.h"

namespace ostrel::app::panels {

class PresetMenuButton::Host final : public PresetMenuHost {
public:
    explicit Host(PresetMenuButton* button) : button_(button) {}
    void present(PresetAlert alert) override { button_->present(std::move(alert)); }
    void titleChanged() override { button_->applyTitle(); }

private:
    PresetMenuButton* button_;
};

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The design's symbols that the desktop's icon theme has a like of; the rest go without.
QIcon iconFor(const std::string& symbol) {
    if (symbol == "square.and.arrow.down") return QIcon::fromTheme(QStringLiteral("document-save"));
    if (symbol == "trash") return QIcon::fromTheme(QStringLiteral("edit-delete"));
    if (symbol == "arrow.counterclockwise") return QIcon::fromTheme(QStringLiteral("edit-undo"));
    return {};
}

// Recursive: a section's children go into the same menu below its heading, a submenu's into a
// QMenu of their own.
void fill(QMenu* menu, const std::vector<PresetMenuElement>& elements) {
    for (const PresetMenuElement& e : elements) {
        switch (e.kind) {
            case PresetMenuElement::section:
                // An untitled section becomes a bare separator, and none at all at the top of an
                // empty menu, where it would divide nothing.
                if (!menu->isEmpty() || !e.title.empty()) {
                    if (e.title.empty()) menu->addSeparator();
                    else menu->addSection(qs(e.title));
                }
                fill(menu, e.children);
                break;
            case PresetMenuElement::submenu: {
                // The subtitle sits where a shortcut would, right-aligned beside the title.
                QString title = qs(e.title);
                if (e.subtitle) title += QLatin1Char('\t') + qs(*e.subtitle);
                QMenu* sub = menu->addMenu(iconFor(e.symbol), title);
                fill(sub, e.children);
                break;
            }
            case PresetMenuElement::action: {
                QAction* a = menu->addAction(iconFor(e.symbol), qs(e.title));
                // Checkable only while checked, so plain commands and unchecked choices show no
                // empty box. A click may toggle the mark, but the next opening builds new actions
                // anyway.
                a->setCheckable(e.checked);
                a->setChecked(e.checked);
                if (e.destructive) a->setProperty("destructive", true);
                // perform is copied, since the element vector is a temporary that is gone before
                // an item is clicked.
                QObject::connect(a, &QAction::triggered, menu, [perform = e.perform] {
                    if (perform) perform();
                });
                break;
            }
        }
    }
}

}  // namespace

PresetMenuButton::PresetMenuButton(std::shared_ptr<au::AUAudioUnit> audioUnit, bool bare,
                                   QWidget* parent)
    : QToolButton(parent), host_(std::make_unique<Host>(this)) {
    setObjectName(QStringLiteral("PresetMenuButton"));
    setAccessibleName(QStringLiteral("Preset"));
    setPopupMode(QToolButton::InstantPopup);
    setFocusPolicy(Qt::NoFocus);
    menu_ = new QMenu(this);
    setMenu(menu_);
    // Built afresh on every opening, from the unit as it is then.
    connect(menu_, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    if (bare) {
        setAutoRaise(true);
        setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; }"
                                     "QToolButton::menu-indicator { image: none; width: 0px; }"));
    } else {
        setToolButtonStyle(Qt::ToolButtonTextOnly);
        setStyleSheet(QStringLiteral(
            "QToolButton { color: rgba(255, 255, 255, 217); background: transparent;"
            " border: 1px solid rgba(255, 255, 255, 89); border-radius: 10px;"
            " padding: 6px 26px 6px 12px; }"  // trailing: 6 to the chevron, 10 after it
            "QToolButton::menu-indicator { subcontrol-origin: padding;"
            " subcontrol-position: right center; width: 10px; height: 10px; right: 10px; }"));
        const QelFont avenir =
            QelFont::named(QelAvenir::faceName(QelFontWeight::medium, false), 13.3);
        QFont f = avenir.valid() ? QFont(qs(avenir.family)) : QApplication::font();
        f.setWeight(QFont::Medium);
        const double dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
        // Points from pixels: at 96 dpi 13.3 becomes 9.975 pt, and the 14 used without the named
        // font becomes 10.5 pt.
        f.setPointSizeF((avenir.valid() ? 13.3 : 14.0) * 72.0 / dpi);  // view points are pixels
        setFont(f);
    }
    model_ = std::make_unique<PresetMenuModel>(std::move(audioUnit), bare, *host_);
    // A titleChanged() while the model is being constructed finds model_ still null and is
    // dropped, so the title is applied once here.
    applyTitle();
}

// The model goes first, while the host and the button it reports to are still whole.
PresetMenuButton::~PresetMenuButton() { model_.reset(); }

QMenu* PresetMenuButton::presetMenu() const { return menu_; }

void PresetMenuButton::rebuildMenu() {
    menu_->clear();
    if (model_) fill(menu_, model_->menuElements());
}

void PresetMenuButton::applyTitle() {
    if (!model_) return;
    const auto& value = model_->accessibilityValue();
    setAccessibleDescription(value ? qs(*value) : QString());
    // Setting an invalid QVariant removes the property, so having no preset differs from a preset
    // with an empty name.
    setProperty("accessibilityValue", value ? QVariant(qs(*value)) : QVariant());
    if (!model_->bare()) {
        // Long names lose their middle, within the widest the button grows to.
        const int room = 220 - 12 - 26 - 2;
        const QString title = qs(model_->title());
        setText(fontMetrics().elidedText(title, Qt::ElideMiddle, room));
        setToolTip(title);
    } else {
        setText(QString());
    }
    // The size hint follows the text, so the layout has to ask for it again.
    updateGeometry();
}

QSize PresetMenuButton::sizeHint() const {
    QSize s = QToolButton::sizeHint();
    s.setWidth(std::clamp(s.width(), 44, 220));
    s.setHeight(std::max(s.height(), 32));
    return s;
}

QWidget* PresetMenuButton::hostController() const {
    QWidget* host = presenter ? presenter() : nullptr;
    if (!host) host = window();
    if (!host || !host->isVisible()) return nullptr;
    // Over the topmost dialog already open above it, unless that one is closing.
    for (;;) {
        QDialog* next = nullptr;
        // present() parents each alert to the widget it is shown over, so stacked dialogs form a
        // chain of direct children; each round climbs one step until no open modal one is found.
        for (QDialog* d : host->findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
            if (d->isVisible() && d->isModal()) next = d;
        if (!next) return host;
        host = next;
    }
}

void PresetMenuButton::present(PresetAlert alert) {
    QWidget* over = hostController();
    if (!over) return;  // nowhere to show it: nothing happens
    auto* dialog = new QDialog(over);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("PresetAlert"));
    dialog->setWindowTitle(qs(alert.title));
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(qs(alert.title), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    layout->addWidget(title);
    if (!alert.message.empty()) {
        auto* message = new QLabel(qs(alert.message), dialog);
        message->setWordWrap(true);
        layout->addWidget(message);
    }
    QLineEdit* field = nullptr;
    if (alert.hasTextField) {
        field = new QLineEdit(dialog);
        field->setPlaceholderText(qs(alert.placeholder));
        field->setClearButtonEnabled(true);
        layout->addWidget(field);
    }
    auto* buttons = new QDialogButtonBox(dialog);
    for (PresetAlert::Action& a : alert.actions) {
        const auto role = a.style == PresetAlert::cancel        ? QDialogButtonBox::RejectRole
                          : a.style == PresetAlert::destructive ? QDialogButtonBox::DestructiveRole
                                                                : QDialogButtonBox::AcceptRole;
        QPushButton* b = buttons->addButton(qs(a.title), role);
        if (a.style == PresetAlert::plain) b->setDefault(true);
        // The text is read before the dialog closes, and the handler runs after: an alert it
        // raises then finds this dialog hidden and goes over the widget below instead of over a
        // closing dialog.
        connect(b, &QPushButton::clicked, dialog, [dialog, field, handler = a.handler] {
            const std::string text = field ? field->text().toStdString() : std::string();
            dialog->close();
            if (handler) handler(text);
        });
    }
    layout->addWidget(buttons);
    // Returns at once, without a nested event loop; the handlers run later from the clicks, which
    // is why the connections hold copies of them.
    dialog->open();
}

}  // namespace ostrel::app::panels
