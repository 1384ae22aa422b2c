/*
 * Builds an account model on the world's session, defaults and folder, so that a test can change
 * the signed-in account directly. The model's environment points into the world, which must
 * outlive this object.
 */
#pragma once
// An account model for the chat's tests: a fake keychain, the world's defaults, signed out until
// signIn().
#include "FakeKeychain.h"
#include "KelvaneAccount.h"
#include "SupportFixture.h"

namespace ostrel::support::testing {

class TestAccount {
public:
    explicit TestAccount(SupportWorld& world) : model(environment(world)) {}

    // The id is the same for each email, and the world's own email field is left untouched.
    void signIn(const std::string& email) {
        account::KelvaneAccountInfo record;
        record.id = "u-1";
        record.name = "Ana";
        record.email = email;
        record.method = "email";
        record.manageUrl = "https://account.example.com/manage";
        model.setAccount(record);
    }
    void signOut() { model.setAccount(std::nullopt); }

private:
    account::KelvaneAccount::Environment environment(SupportWorld& world) {
        account::KelvaneAccount::Environment e;
        e.keychain = &keychain_;
        e.transport = world.session.get();
        e.defaults = &world.defaults;
        e.settings.sharedAccessGroup = "org.ostrel.account";
        e.settings.appAccessGroup = "org.ostrel.test-app";
        e.dataHome = world.dir / "data";
        return e;
    }
    // Declared before the model, whose environment takes its address: it is built first and
    // destroyed last.
    platform::FakeKeychain keychain_{{"org.ostrel.test-app", "org.ostrel.account"}};

public:
    account::KelvaneAccount model;
};

}  // namespace ostrel::support::testing
