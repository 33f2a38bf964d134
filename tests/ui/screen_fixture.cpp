/*
 * Drives the real window through its accessibility tree, the way a screen reader's user would,
 * against a server on the local machine. Lookups walk the tree afresh and poll until a control
 * appears or time runs out; presses and typing build on them, and the sign-in and registration
 * helpers build on those. While a test runs, a message handler gathers QML warnings, and one left
 * at the end fails the test. Credentials and notifications are held in memory by the fixture, so
 * they outlast a window that is closed and opened again.
 */
#include "screen_fixture.h"

#include "host/command_table.h"

#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML plugin must be referenced somewhere or the linker may leave it out. This
// declares a global symbol, so it stays outside the namespace.
Q_IMPORT_QML_PLUGIN(TarnwellPlugin)

namespace tw::test {

void ScreenNotifications::notify(const host::Notification& notification) {
    shown.push_back(notification);
}

// Acts as a click on the notification of this group would, with nothing shown by the desktop.
void ScreenNotifications::press(const std::string& groupId) {
    activated(groupId);
}

namespace {

// Warnings of the QML engine and its views, collected by the test that runs.
std::vector<std::string>* g_warnings = nullptr; // NOLINT: a message handler has no context

void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The views' delegate models warn without a category of their own.
    const bool fromQml = (context.category && (QLatin1String(context.category) == "qml" ||
                                               QLatin1String(context.category) == "js")) ||
                         message.contains(QLatin1String(".qml:")) ||
                         message.startsWith(QLatin1String("DelegateModel::"));
    // Other severities are printed but not gathered. The pointer is null outside a test, when
    // there is nowhere to put a warning.
    if (type == QtWarningMsg && fromQml && g_warnings) {
        g_warnings->push_back(message.toStdString());
    }
    // An installed handler replaces Qt's own output, so messages would vanish from the log without
    // this.
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Lists a node before its children and the children by index, the order readingOrder relies on.
// Null nodes are skipped, and the depth limit ends the walk should the tree loop back on itself.
void collect(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& out, int depth) {
    if (!node || depth > 64) {
        return;
    }
    out.push_back(node);
    for (int i = 0; i < node->childCount(); ++i) {
        collect(node->child(i), out, depth + 1);
    }
}

} // namespace

// A name that was not stored gives nullopt, which differs from a stored empty value.
std::optional<std::string> MemoryCredentialStore::read(const std::string& name) {
    const auto it = m_items.find(name);
    return it == m_items.end() ? std::nullopt : std::optional(it->second);
}

void MemoryCredentialStore::write(const std::string& name, const std::string& value) {
    m_items[name] = value;
}

void MemoryCredentialStore::remove(const std::string& name) {
    m_items.erase(name);
}

void ScreenTest::SetUp() {
    TransferTest::SetUp();
    g_warnings = &qmlWarnings;
    qInstallMessageHandler(collectWarnings);
    // Usually an assistive tool switches accessibility on; no such tool runs here, so the test
    // does it.
    QAccessible::setActive(true);
    systemTexts = host::installFrenchSystemTexts();
}

void ScreenTest::TearDown() {
    // Closed while the handler is still in place, so warnings raised as the screens are destroyed
    // count too. The handler is then removed before the list it writes to is let go.
    closeWindow();
    qInstallMessageHandler(nullptr);
    g_warnings = nullptr;
    // The message is evaluated on failure alone, so front() is not called on an empty list.
    EXPECT_TRUE(qmlWarnings.empty()) << qmlWarnings.front();
    TransferTest::TearDown();
}

host::HostWindow& ScreenTest::openWindow(QSize size) {
    host::HostConfig config;
    config.serverUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    config.stunHost = "127.0.0.1";
    config.loopbackOnly = true;
    config.dataFolder = dataFolder.path();
    config.size = size;
    // Built once and shared by the windows of all tests in the process.
    static const host::EmbeddedFiles files = host::EmbeddedFiles::builtIn();
    // The fixture's own stores are handed over, so a second window finds what the first one saved.
    auto bridge = std::make_shared<host::CommandTable>(
        std::make_shared<host::SecretCommands>(credentials), notifications);
    window = std::make_unique<host::HostWindow>(config, files, bridge);
    const auto failure = window->load();
    EXPECT_FALSE(failure.has_value()) << failure->toStdString();
    window->view().show();
    return *window;
}

void ScreenTest::closeWindow() {
    // Does nothing without a window, so a test may close it itself before TearDown does.
    if (window) {
        window.reset();
        // What the screens leave to the event loop (deferred deletions) ends here.
        waitUntil([] { return false; }, 30);
        // Deferred deletions can stay queued when events are processed by hand; null sends them to
        // whichever objects wait for one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The pointers are good only as long as the items they describe, so search again after the screen
// changes.
std::vector<QAccessibleInterface*> ScreenTest::findAll(QAccessible::Role role) {
    std::vector<QAccessibleInterface*> all;
    collect(QAccessible::queryAccessibleInterface(&window->view()), all, 0);
    std::vector<QAccessibleInterface*> found;
    for (QAccessibleInterface* node : all) {
        if (node->role() == role && !node->state().invisible) {
            found.push_back(node);
        }
    }
    return found;
}

QStringList ScreenTest::readingOrder() {
    std::vector<QAccessibleInterface*> all;
    collect(QAccessible::queryAccessibleInterface(&window->view()), all, 0);
    QStringList names;
    for (QAccessibleInterface* node : all) {
        if (!node->state().invisible && !node->text(QAccessible::Name).isEmpty()) {
            names << node->text(QAccessible::Name);
        }
    }
    return names;
}

QStringList ScreenTest::unnamedControls() {
    std::vector<QAccessibleInterface*> all;
    collect(QAccessible::queryAccessibleInterface(&window->view()), all, 0);
    QStringList unnamed;
    for (QAccessibleInterface* node : all) {
        const QAccessible::Role role = node->role();
        // The roles a user can act on; other nodes may go unnamed. The result holds class names,
        // or "?" when a node has no object, to tell which control to look for.
        const bool control = role == QAccessible::Button || role == QAccessible::Link ||
                             role == QAccessible::CheckBox || role == QAccessible::PageTab ||
                             role == QAccessible::ComboBox || role == QAccessible::EditableText;
        // A password edit is named by its description (Qt 6.4 gives it no name).
        const QString name = node->state().passwordEdit ? node->text(QAccessible::Description)
                                                        : node->text(QAccessible::Name);
        if (control && !node->state().invisible && name.trimmed().isEmpty()) {
            QObject* object = node->object();
            unnamed << QString::fromLatin1(object ? object->metaObject()->className() : "?");
        }
    }
    return unnamed;
}

// Returns the first visible node in tree order with this role and exactly this name, or null when
// the time is up.
QAccessibleInterface* ScreenTest::find(QAccessible::Role role, const QString& name, int timeoutMs) {
    QAccessibleInterface* found = nullptr;
    waitUntil(
        [&] {
            for (QAccessibleInterface* node : findAll(role)) {
                if (node->text(QAccessible::Name) == name) {
                    found = node;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool ScreenTest::exists(QAccessible::Role role, const QString& name, int timeoutMs) {
    // An absent control costs the whole timeout, so pass a short one when absence is expected.
    return find(role, name, timeoutMs) != nullptr;
}

void ScreenTest::press(QAccessible::Role role, const QString& name) {
    QAccessibleInterface* control = find(role, name);
    // A failed ASSERT leaves this helper, not the test that called it: the test goes on, marked as
    // failed.
    ASSERT_NE(control, nullptr) << "no control named " << name.toStdString();
    ASSERT_NE(control->actionInterface(), nullptr) << name.toStdString();
    control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// With password set, the field name serves only the failure message and the first visible password
// edit is taken.
void ScreenTest::type(const QString& field, const QString& text, bool password) {
    QAccessibleInterface* input = nullptr;
    if (password) {
        // A password field is found by its role: its name is not trusted to be exposed.
        waitUntil([&] {
            for (QAccessibleInterface* node : findAll(QAccessible::EditableText)) {
                if (node->state().passwordEdit) {
                    input = node;
                    return true;
                }
            }
            return false;
        });
    } else {
        input = find(QAccessible::EditableText, field);
    }
    ASSERT_NE(input, nullptr) << "no field named " << field.toStdString();
    auto* item = qobject_cast<QQuickItem*>(input->object());
    ASSERT_NE(item, nullptr);
    // Keys are sent to the view, which passes them to the focused item; without this they would
    // land in another field.
    item->forceActiveFocus(Qt::TabFocusReason);
    // The key code is 0 and the text carries the character, so "é" needs no key of its own on a
    // keyboard.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(&window->view(), &press);
        QCoreApplication::sendEvent(&window->view(), &release);
    }
}

void ScreenTest::key(Qt::Key pressed, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(&window->view(), pressed, modifiers);
}

QObject* ScreenTest::object(const char* objectName) {
    QObject* found = nullptr;
    waitUntil([&] {
        // Searches below the root object at any depth, again at each try, as screens are created
        // while the test runs.
        found = window->view().rootObject()->findChild<QObject*>(QLatin1String(objectName));
        return found != nullptr;
    });
    return found;
}

void ScreenTest::signInThroughTheScreen(const QString& username) {
    type(QStringLiteral("Identifiant"), username);
    // The same password as in registerThroughTheScreen, so an account made there can sign in here.
    type(QStringLiteral("Mot de passe"), QStringLiteral("motdepasse-solide"), true);
    key(Qt::Key_Return);
    ASSERT_TRUE(exists(QAccessible::StatusBar, QStringLiteral("Connecté"), 10000));
}

void ScreenTest::screenshot(const QString& name) {
    const QString folder = QStringLiteral(TW_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    waitUntil([] { return false; }, 50); // let the last change be drawn
    window->view().grabWindow().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

void ScreenTest::answerQuestion(const QString& button) {
    QObject* pressed = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        if (QObject* box = openQuestion()) {
            for (QObject* b : box->findChildren<QObject*>()) {
                // The type is checked by its name because the class is private to Qt. Of several
                // visible buttons with this text, the last one is kept.
                if (b->inherits("QQuickAbstractButton") && b->property("text") == button &&
                    b->property("visible").toBool()) {
                    pressed = b;
                }
            }
        }
        return pressed != nullptr;
    })) << button.toStdString();
    // The press as the button box hears it.
    ASSERT_TRUE(QMetaObject::invokeMethod(pressed, "clicked"));
}

QObject* ScreenTest::openQuestion() {
    for (QObject* o : window->view().findChildren<QObject*>()) {
        // A closed dialog may still exist as an object, hence the check that it is visible.
        if (o->objectName() == QLatin1String("question") && o->property("visible").toBool()) {
            return o;
        }
    }
    return nullptr;
}

void ScreenTest::screenshotsAtBothWidths(const QString& name) {
    const int height = window->view().height();
    window->view().resize(1200, height);
    screenshot(name + QStringLiteral("-1200"));
    window->view().resize(900, height);
    screenshot(name + QStringLiteral("-900"));
    // Ends at a width of 1200 whatever the width was before; the height is left as it was.
    window->view().resize(1200, height);
}

void ScreenTest::registerThroughTheScreen(const QString& username, const QString& displayName) {
    press(QAccessible::PageTab, QStringLiteral("Créer un compte"));
    type(QStringLiteral("Identifiant"), username);
    type(QStringLiteral("Nom affiché"), displayName);
    type(QStringLiteral("Mot de passe"), QStringLiteral("motdepasse-solide"), true);
    // Names are compared whole, so the space at the end of this label counts.
    press(QAccessible::CheckBox, QStringLiteral("J'accepte les "));
    press(QAccessible::Button, QStringLiteral("Créer mon compte"));
    // Signing up also signs in: the same status as after signInThroughTheScreen is awaited, up to
    // ten seconds.
    ASSERT_TRUE(exists(QAccessible::StatusBar, QStringLiteral("Connecté"), 10000));
}

} // namespace tw::test
