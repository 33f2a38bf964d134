#pragma once

// The screens' view-models without QML, signed in against a reference server on
// a random port, with other users' devices in the same process when a test needs
// them (see TransferTest::signedIn).

#include "common/run_task.h"
#include "transfer_fixture.h"
#include "ui/models/app_root.h"
#include "ui/models/main_model.h"
#include "ui/models/sign_in_model.h"

#include <QTemporaryDir>

namespace tw::test {

// Per-run secrets, this test's server, a temporary data folder.
class TestHost final : public ui::HostBridge {
public:
    explicit TestHost(quint16 port)
        : m_url("http://127.0.0.1:" + std::to_string(port)) {}
    std::shared_ptr<storage::HostCommands> commands() const override { return nullptr; }
    std::string serverUrl() const override { return m_url; }
    std::string stunHost() const override { return "127.0.0.1"; }
    QString dataFolder() const override { return m_folder.path(); }
    bool loopbackOnly() const override { return true; }

    // A desktop with a tray, when a test says so; an entry that fails to be written.
    bool launchAtLoginAvailable() const override { return hasTray; }
    QString launchAtLoginUnavailableText() const override { return "Pas de zone ici."; }
    bool launchAtLogin() const override { return launching; }
    void setLaunchAtLogin(bool enabled) override {
        if (!refusal.empty()) {
            throw Error(refusal);
        }
        launching = enabled;
    }
    void quit() override { ++quits; }

    bool hasTray = false;
    bool launching = false;
    std::string refusal;
    int quits = 0;

private:
    std::string m_url;
    QTemporaryDir m_folder;
};

class ViewModelTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        host = std::make_unique<TestHost>(port);
        app = std::make_unique<ui::AppRoot>();
        app->setHost(host.get());
        app->componentComplete();
        ASSERT_TRUE(waitUntil([&] { return app->view() == "auth"; }));
    }
    void TearDown() override {
        app.reset();
        TransferTest::TearDown();
    }

    // Signs in through the form as `username`, registered beforehand by the fixture.
    void signInAs(const std::string& username) {
        ui::SignInModel form;
        form.setApp(app.get());
        form.setProperty("username", QString::fromStdString(username));
        form.setProperty("password", QStringLiteral("motdepasse-solide"));
        ASSERT_TRUE(form.submit());
        ASSERT_TRUE(waitUntil([&] { return app->view() == "app"; }, 10000));
    }

    // The main window's model over the signed-in session, once its home is loaded.
    std::unique_ptr<ui::MainModel> mainWindow() {
        auto window = std::make_unique<ui::MainModel>();
        window->setApp(app.get());
        window->componentComplete();
        EXPECT_TRUE(waitUntil([&] { return window->hasHome() && window->online(); }, 10000));
        return window;
    }

    std::unique_ptr<TestHost> host;
    std::unique_ptr<ui::AppRoot> app;
};

} // namespace tw::test
