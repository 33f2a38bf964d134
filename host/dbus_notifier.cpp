#include "host/dbus_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace tw::host {

DesktopNotifier::DesktopNotifier(QDBusConnection bus)
    : m_bus(std::move(bus)) {}

void DesktopNotifier::notify(const std::string& title, const std::string& body) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QString::fromUtf8(kApplicationId)}};
    call << QString::fromUtf8(kApplicationId) << 0u << QString() << QString::fromStdString(title)
         << QString::fromStdString(body) << QStringList() << hints << -1;
    // Sent without waiting; the pending reply is dropped with its outcome.
    m_bus.asyncCall(call);
}

} // namespace tw::host
