#pragma once
// What the window tests share: a test application, a temporary folder, defaults and a fake
// keychain behind a signed-out account, and the model's environment over that folder. Each test
// adds its own window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>
#include <string>

#include "FakeKeychain.h"
#include "KelvaneAccount.h"
#include "QtMainQueue.h"
#include "QtTestApp.h"
#include "RecorderModel.h"
#include "TempDir.h"
#include "UserDefaults.h"

namespace ostrel::recorder {

class RecorderWindowFixture : public ::testing::Test {
protected:
    static void startApplication(const char* applicationName) {
        ostrel::testing::qtTestApp<QApplication>();
        QCoreApplication::setOrganizationName("Ostrel");
        QCoreApplication::setApplicationName(applicationName);
    }

    explicit RecorderWindowFixture(const std::string& folderName) : dir{folderName} {}

    ostrel::testing::TempDir dir;
    platform::ScopedQtMainQueue queue;
    platform::UserDefaults defaults{dir / "defaults.ini"};
    platform::FakeKeychain keychain{{"org.ostrel.corvalet", "org.ostrel.account"}};
    std::unique_ptr<account::KelvaneAccount> account;
    std::shared_ptr<RecorderModel> model;

    void SetUp() override {
        account::KelvaneAccount::Environment e;
        e.keychain = &keychain;
        e.defaults = &defaults;
        account = std::make_unique<account::KelvaneAccount>(std::move(e));
    }
    // The model's environment with the library in the temporary folder, no MIDI clock and no
    // device watching, so that nothing outside the test changes what it sees.
    RecorderModel::Environment modelEnvironment() {
        RecorderModel::Environment m;
        m.defaults = &defaults;
        m.account = account.get();
        m.libraryDirectory = dir / "Recordings";
        m.midiClock = false;
        m.watchDevices = false;
        m.temporaryDirectory = dir.path();
        return m;
    }
    // The derived test's window goes first, then the model, then the events they leave behind.
    void TearDown() override {
        model.reset();
        QTest::qWait(20);
    }
};

}  // namespace ostrel::recorder
