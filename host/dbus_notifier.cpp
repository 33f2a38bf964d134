#include "host/dbus_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tw::host {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus)
    : m_bus(std::move(bus)) {
    // Only from whoever owns the service's name: any program on the session bus may
    // send these signals. Qt follows the name to its new owner when the service
    // restarts.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActivationToken"), this,
                  SLOT(onActivationToken(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

void DesktopNotifier::notify(const Notification& notification) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QString::fromUtf8(kApplicationId)}};
    // "default" is the press on the notification itself; its label is read where
    // a service shows it as a button.
    const QStringList actions =
        notification.groupId.empty()
            ? QStringList()
            : QStringList{QStringLiteral("default"), QStringLiteral("Ouvrir le groupe")};
    call << QString::fromUtf8(kApplicationId) << 0u << QString()
         << QString::fromStdString(notification.title) << QString::fromStdString(notification.body)
         << actions << hints << -1;
    if (notification.groupId.empty()) {
        m_bus.asyncCall(call); // nothing to remember: its answer is dropped
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, groupId = notification.groupId](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    return;
                }
                m_shown[reply.value()].groupId = groupId;
                while (m_shown.size() > kRemembered) {
                    m_shown.erase(m_shown.begin());
                }
            });
}

void DesktopNotifier::onActivationToken(uint id, const QString& token) {
    if (const auto found = m_shown.find(id); found != m_shown.end()) {
        found->second.activationToken = token;
    }
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action) {
    const auto found = m_shown.find(id);
    if (found == m_shown.end() || action != QLatin1String("default")) {
        return;
    }
    const Shown shown = found->second;
    m_shown.erase(found);
    // The compositor lets the window come forward with the token the press gave.
    if (!shown.activationToken.isEmpty()) {
        qputenv("XDG_ACTIVATION_TOKEN", shown.activationToken.toUtf8());
    }
    activated(shown.groupId);
}

void DesktopNotifier::onClosed(uint id, uint reason) {
    // Some services say "dismissed by the user" (2) before the action it was
    // dismissed with: that one is kept until the action comes or others push it out.
    if (reason != 2) {
        m_shown.erase(id);
    }
}

} // namespace tw::host
