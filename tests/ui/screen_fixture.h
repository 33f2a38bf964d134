#pragma once

// The real window offscreen, signed in against a reference server on a random
// port, driven the way assistive technology sees it: controls found by role and
// accessible name, pressed through their press action, typed into from the
// keyboard. Any QML warning fails the test.

#include "host/host_window.h"
#include "transfer_fixture.h"

#include <QAccessible>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace tw::test {

// A credential store in memory: secrets last as long as the test.
class MemoryCredentialStore final : public host::CredentialStore {
public:
    std::optional<std::string> read(const std::string& name) override;
    void write(const std::string& name, const std::string& value) override;
    void remove(const std::string& name) override;

private:
    std::map<std::string, std::string> m_items;
};

// The notifications the window asked for, and a press on one, as the desktop
// would report it.
class ScreenNotifications final : public host::Notifier {
public:
    void notify(const host::Notification& notification) override;
    void press(const std::string& groupId);
    std::vector<host::Notification> shown;
};

class ScreenTest : public TransferTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the program's window at this size, over this test's credential store.
    host::HostWindow& openWindow(QSize size = {1200, 780});
    void closeWindow();

    // The accessible element of this role whose name is exactly `name`, or null.
    QAccessibleInterface* find(QAccessible::Role role, const QString& name, int timeoutMs = 5000);
    // Every accessible element of this role.
    std::vector<QAccessibleInterface*> findAll(QAccessible::Role role);
    // The names of every shown element, in the order a screen reader reads them.
    QStringList readingOrder();
    // The shown controls (buttons, links, fields, ...) that carry no name.
    QStringList unnamedControls();
    [[nodiscard]] bool exists(QAccessible::Role role, const QString& name, int timeoutMs = 0);
    void press(QAccessible::Role role, const QString& name);
    // Focuses the field and types into it, as from the keyboard.
    void type(const QString& field, const QString& text, bool password = false);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // A QML object of the window by its objectName (the system dialogs have no
    // accessible tree offscreen).
    QObject* object(const char* objectName);
    // Presses a button ("OK", "Annuler") of the open question.
    void answerQuestion(const QString& button);
    // The question box on screen, or null.
    QObject* openQuestion();
    // Saves the window as build/screenshots/<name>.png.
    void screenshot(const QString& name);
    // Saves <name>-1200 and <name>-900, then gives the window back its width of 1200.
    void screenshotsAtBothWidths(const QString& name);

    // Signs in through the sign-in screen as a user the fixture registered.
    void signInThroughTheScreen(const QString& username);
    // Registers a user through the sign-in screen and waits for the main window.
    void registerThroughTheScreen(const QString& username, const QString& displayName);

    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<ScreenNotifications> notifications = std::make_shared<ScreenNotifications>();
    QTemporaryDir dataFolder;
    std::unique_ptr<host::HostWindow> window;
    std::vector<std::string> qmlWarnings;
    host::SystemTexts systemTexts;
};

} // namespace tw::test
