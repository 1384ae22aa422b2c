#pragma once
// The support chat as Qt widgets: a header (title, application name, Clear, Done), the scrolling
// list of the intro and the message bubbles with their status lines and Retry buttons, and the
// composer (a field that grows from one to six lines, and Send). It draws OstrelSupportChatModel
// and redraws when the conversation or the sign-in changes.
//
// Keys: Ctrl+Return (and Ctrl+Enter) sends, as Send does; Escape is Done's, handled by the sheet.
//
// Threads: the main (GUI) thread.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "KelvaneAccount.h"
#include "OstrelSupportChatModel.h"

class QLabel;
class QLayout;
class QPlainTextEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ostrel::support {

class OstrelSupportChatView final : public QWidget {
public:
    // `onDone` runs when Done is pressed. The draft starts empty.
    OstrelSupportChatView(OstrelSupport& support, account::KelvaneAccount* account, std::function<void()> onDone,
                          QWidget* parent = nullptr);
    ~OstrelSupportChatView() override;

    // Sends the draft when Send is enabled, emptying the field when the service took it.
    void sendDraft();

    // Parts, for tests and for the sheet.
    QPlainTextEdit* field() const { return field_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* clearButton() const { return clear_; }
    QPushButton* doneButton() const { return done_; }
    QScrollArea* list() const { return list_; }
    const OstrelSupportChatModel& model() const { return model_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLayout* makeHeader();
    QScrollArea* makeList();
    QLayout* makeComposer();
    void rebuildList();
    void updateComposer();
    void scrollToBottom(bool animated);
    void followBottom();

    OstrelSupportChatModel model_;
    std::function<void()> onDone_;
    QLabel* intro_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* done_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;  // the intro, then one row per message
    QPlainTextEdit* field_ = nullptr;
    QPushButton* send_ = nullptr;
    size_t shownCount_ = 0;
    bool scrolledOnce_ = false;
    // From a scroll to the bottom until the user scrolls: the list keeps its bottom in view while
    // new rows are laid out, in however many turns of the event loop a busy machine takes.
    bool following_ = false;
    bool followAnimated_ = false;
    QPointer<QPropertyAnimation> animation_;
    OstrelSupport::Subscription supportSubscription_;
    account::KelvaneAccount::Subscription accountSubscription_;
};

}  // namespace ostrel::support
