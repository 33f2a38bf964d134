// Desktop notifications reach a fake notification server on a private bus.

#include "common/wait_until.h"
#include "host/dbus_notifier.h"
#include "private_bus.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace tw::host;

namespace {

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        QString app;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    std::vector<Shown> shown;

public Q_SLOTS:
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int) {
        shown.push_back({app, summary, body, hints});
        return static_cast<uint>(shown.size());
    }
};

} // namespace

TEST(DesktopNotifier, SendsTitleBodyAndApplicationToTheService) {
    tw::test::PrivateBus bus;
    const QString address = QString::fromStdString(bus.address());
    QDBusConnection serverSide = QDBusConnection::connectToBus(address, QStringLiteral("server"));
    FakeNotificationServer server;
    ASSERT_TRUE(serverSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverSide.registerService(QStringLiteral("org.freedesktop.Notifications")));

    DesktopNotifier notifier(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    for (int i = 0; i < 3; ++i) {
        notifier.notify("Tarnwell", "Nouveau message chiffré");
    }
    ASSERT_TRUE(tw::test::waitUntil([&] { return server.shown.size() == 3; }));
    EXPECT_EQ(server.shown[0].app, "works.orvik.tarnwell");
    EXPECT_EQ(server.shown[0].summary, "Tarnwell");
    EXPECT_EQ(server.shown[0].body, "Nouveau message chiffré");
    EXPECT_EQ(server.shown[0].hints.value("desktop-entry").toString(), "works.orvik.tarnwell");
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
}

TEST(DesktopNotifier, WithoutAServiceNothingIsReported) {
    tw::test::PrivateBus bus;
    DesktopNotifier notifier(QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                           QStringLiteral("alone")));
    notifier.notify("Tarnwell", "Nouveau message chiffré"); // returns at once, drops the failure
    DesktopNotifier noBus(QDBusConnection(QStringLiteral("nowhere")));
    noBus.notify("Tarnwell", "x");
    QDBusConnection::disconnectFromBus(QStringLiteral("alone"));
}

#include "notifier_test.moc"
