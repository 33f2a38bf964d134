// Desktop notifications reach a fake notification server on a private bus.

#include "common/wait_until.h"
#include "host/dbus_notifier.h"
#include "private_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace tw::host;

namespace {

// Exported slots appear on the bus under the interface named in Q_CLASSINFO, so callers find
// Notify where the desktop standard puts it. Q_OBJECT in a .cpp file needs the generated moc file
// to be included at the end.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Holds the arguments that the tests look at; the replaced id, the icon and the timeout are
    // dropped in Notify.
    struct Shown {
        QString app;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    std::vector<Shown> shown;

public Q_SLOTS:
    // The parameter types give the D-Bus signature of the method. Changing one, or their order,
    // would make calls with the standard signature miss this slot.
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
        shown.push_back({app, summary, body, actions, hints});
        // The size is taken after the push, so the ids run 41, 42, 43 and so on. The tests below
        // name these ids directly.
        return static_cast<uint>(shown.size()) + 40;
    }
};

// A private bus with the fake notification service on it, under the name
// desktops give theirs.
struct ServiceOnAPrivateBus {
    // The order of these members matters: the address comes from the running bus and the
    // connection from the address. Destruction goes the other way, so the bus ends last.
    tw::test::PrivateBus bus;
    QString address = QString::fromStdString(bus.address());
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("server"));
    FakeNotificationServer server;

    // Qt keeps connections in a table by name. Dropping "server" here keeps the next test from
    // being handed this connection to a bus that has ended.
    ~ServiceOnAPrivateBus() { QDBusConnection::disconnectFromBus(QStringLiteral("server")); }
    // The object is exported before the name is claimed, so a client that sees the service on the
    // bus also finds its object. If the export fails, the name is not requested.
    [[nodiscard]] bool registered() {
        return connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                         QDBusConnection::ExportAllSlots) &&
               connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
};

} // namespace

TEST(DesktopNotifier, SendsTitleBodyAndApplicationToTheService) {
    ServiceOnAPrivateBus service;
    ASSERT_TRUE(service.registered());
    const QString& address = service.address;
    FakeNotificationServer& server = service.server;

    DesktopNotifier notifier(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    for (int i = 0; i < 3; ++i) {
        notifier.notify({"Tarnwell", "Nouveau message chiffré", ""});
    }
    // The server object lives on the test thread, so its slot runs only when that thread handles
    // events; checking straight after notify would come too early.
    ASSERT_TRUE(tw::test::waitUntil([&] { return server.shown.size() == 3; }));
    EXPECT_EQ(server.shown[0].app, "works.orvik.tarnwell");
    EXPECT_EQ(server.shown[0].summary, "Tarnwell");
    EXPECT_EQ(server.shown[0].body, "Nouveau message chiffré");
    EXPECT_EQ(server.shown[0].hints.value("desktop-entry").toString(), "works.orvik.tarnwell");
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
}

// Covers two kinds of absence: a working bus without a notification service, and a connection name
// that was never opened. The test passes if both calls return without throwing.
TEST(DesktopNotifier, WithoutAServiceNothingIsReported) {
    tw::test::PrivateBus bus;
    DesktopNotifier notifier(QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                           QStringLiteral("alone")));
    notifier.notify(
        {"Tarnwell", "Nouveau message chiffré", "g"}); // returns at once, drops the failure
    DesktopNotifier noBus(QDBusConnection(QStringLiteral("nowhere")));
    noBus.notify({"Tarnwell", "x", "g"});
    QDBusConnection::disconnectFromBus(QStringLiteral("alone"));
}

namespace {

// What the notification service says on the bus when the person acts.
void emitSignal(QDBusConnection& bus, const QString& name, const QVariantList& arguments) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                   QStringLiteral("org.freedesktop.Notifications"), name);
    signal.setArguments(arguments);
    // A failed ASSERT in a helper leaves only this function; the test that called it goes on,
    // already marked as failed.
    ASSERT_TRUE(bus.send(signal));
}

} // namespace

TEST(DesktopNotifier, PressingANotificationOpensItsGroup) {
    ServiceOnAPrivateBus service;
    ASSERT_TRUE(service.registered());
    const QString& address = service.address;
    QDBusConnection& serverSide = service.connection;
    FakeNotificationServer& server = service.server;

    // Declared outside the block because the callback refers to it and the checks after the
    // notifier's end still read it.
    std::vector<std::string> opened;
    {
        DesktopNotifier notifier(QDBusConnection::connectToBus(address, QStringLiteral("client")));
        notifier.onActivated([&](const std::string& groupId) { opened.push_back(groupId); });
        notifier.notify({"Tarnwell", "Nouveau message chiffré", "groupe-achats"});     // id 41
        notifier.notify({"Tarnwell", "Nouveau message chiffré", "groupe-logistique"}); // id 42
        notifier.notify({"Tarnwell", "Nouveau message chiffré", ""});                  // id 43
        ASSERT_TRUE(tw::test::waitUntil([&] { return server.shown.size() == 3; }));
        // Actions travel as pairs of key and label. The key "default" is what the service sends
        // back in ActionInvoked; the label is only shown.
        EXPECT_EQ(server.shown[0].actions, (QStringList{"default", "Ouvrir le groupe"}));
        EXPECT_TRUE(server.shown[2].actions.isEmpty()); // nothing to open: nothing to press
        // The replies with the ids come back before the person can act.
        tw::test::waitUntil([] { return false; }, 100);

        // Another program on the bus says the same: not the service, not heard.
        QDBusConnection intruder =
            QDBusConnection::connectToBus(address, QStringLiteral("intruder"));
        // The id and the action key are both valid for a live notification, so the sender is the
        // only thing that can make the notifier ignore these signals.
        emitSignal(intruder, "ActivationToken", {42u, QStringLiteral("jeton-volé")});
        emitSignal(intruder, "ActionInvoked", {42u, QStringLiteral("default")});
        // A condition that is never true turns the wait into a plain pause of 100 ms. Proving that
        // nothing happens needs such a pause, because there is no event to wait for.
        tw::test::waitUntil([] { return false; }, 100);
        EXPECT_TRUE(opened.empty());
        QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));

        // The same signal as the intruder's, now from the owner of the service name. Id 42 belongs
        // to the second notification, so the second group must open.
        emitSignal(serverSide, "ActionInvoked", {42u, QStringLiteral("default")});
        ASSERT_TRUE(tw::test::waitUntil([&] { return opened.size() == 1; }));
        EXPECT_EQ(opened[0], "groupe-logistique");

        // Another action, an unknown id, a closed notification, one already used: nothing.
        emitSignal(serverSide, "ActionInvoked", {41u, QStringLiteral("autre")});
        // Ids start at 41 here, so 7 was never given out.
        emitSignal(serverSide, "ActionInvoked", {7u, QStringLiteral("default")});
        // In the notification standard reason 1 means expired and 2 means dismissed by the user.
        // After an expiry the id is forgotten, so the press on 41 that follows opens nothing.
        emitSignal(serverSide, "NotificationClosed", {41u, 1u});
        emitSignal(serverSide, "ActionInvoked", {41u, QStringLiteral("default")});
        emitSignal(serverSide, "ActionInvoked", {42u, QStringLiteral("default")});
        tw::test::waitUntil([] { return false; }, 100);
        EXPECT_EQ(opened.size(), 1u);

        // Closed as dismissed before the press is told: some services say it in that order.
        notifier.notify({"Tarnwell", "Nouveau message chiffré", "groupe-achats"}); // id 44
        ASSERT_TRUE(tw::test::waitUntil([&] { return server.shown.size() == 4; }));
        tw::test::waitUntil([] { return false; }, 100);
        // With reason 2 the group must stay known for a while, since the press that caused the
        // dismissal may be reported after it.
        emitSignal(serverSide, "NotificationClosed", {44u, 2u});
        emitSignal(serverSide, "ActionInvoked", {44u, QStringLiteral("default")});
        ASSERT_TRUE(tw::test::waitUntil([&] { return opened.size() == 2; }));
        EXPECT_EQ(opened[1], "groupe-achats");
    }
    // The notifier is gone: a late press reaches nothing.
    emitSignal(serverSide, "ActionInvoked", {41u, QStringLiteral("default")});
    tw::test::waitUntil([] { return false; }, 50);
    EXPECT_EQ(opened.size(), 2u);
    // The client's name is released only now, so its connection is still registered with Qt while
    // the late press goes out.
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
}

#include "notifier_test.moc"
