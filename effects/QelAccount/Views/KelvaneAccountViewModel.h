#pragma once
// What the account sheet shows for the account model's state, and what its buttons do: who is
// signed in, the management page (https only), sign-out, deletion after a confirmation, Done.
// With nobody signed in and no news sign-up the sheet is the sign-in sheet instead, so a sign-out
// or a deletion inside it turns it into the sign-in sheet without closing it. No widgets: the
// sheet (KelvaneAccountView) draws from it.
//
// Threads: the main thread only.
#include <functional>
#include <optional>
#include <string>

#include "KelvaneAccount.h"

namespace ostrel::account {

class KelvaneAccountViewModel {
public:
    KelvaneAccountViewModel(KelvaneAccount& account, std::function<void()> onDone);

    // Runs after every change of the sheet's own state (the confirmation).
    std::function<void()> changed;

    // Nobody signed in and no news sign-up: the sign-in sheet shows in this one's place.
    bool showsSignIn() const;

    struct Shown {
        bool newsOnly = false;                // "You signed up with your email address for news ..."
        std::optional<std::string> name, email;  // the record's lines, absent when empty
        bool sharedNote = false;              // "This sign-in is shared by our apps ..."
        std::optional<std::string> manageURL;  // "Manage Account" opens it
        bool signOutEnabled = false;
        bool deletePresent = false, deleteEnabled = false;
        bool deleteSpinner = false;  // the title stays, transparent, under a spinner
        std::optional<std::string> deleteError;
        bool moreApps = false;
    };
    Shown shown() const;

    // The address when it parses as a URL whose scheme is exactly "https".
    static std::optional<std::string> manageURL(const std::string& text);

    // ---- Actions
    void signOut();
    // "Delete account": clears the last deletion's error and asks for confirmation.
    void pressDelete();
    bool confirmDelete() const { return confirmDelete_; }
    // The confirmation's answer: "Delete" starts the deletion, "Cancel" only closes it.
    void answerDelete(bool remove);
    void done();

private:
    KelvaneAccount& account_;
    std::function<void()> onDone_;
    bool confirmDelete_ = false;
};

}  // namespace ostrel::account
