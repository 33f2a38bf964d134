#pragma once

#include "host/notifier.h"

#include <QDBusConnection>
#include <QObject>

#include <map>
#include <string>

namespace tw::host {

// The freedesktop notification service on the session bus. The call is
// asynchronous and its failures dropped: no service, a refusal or no answer at
// all never reaches the client. Each notification carries the default action;
// the service's ActionInvoked signal for it opens the notification's group.
class DesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT

public:
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus());
    void notify(const Notification& notification) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onActivationToken(uint id, const QString& token);
    void onClosed(uint id, uint reason);

private:
    // The notifications shown and not yet closed, by the service's id; the
    // oldest go first past a hundred (a service that never says "closed").
    static constexpr std::size_t kRemembered = 100;
    struct Shown {
        std::string groupId;
        QString activationToken;
    };

    QDBusConnection m_bus;
    std::map<uint, Shown> m_shown;
};

} // namespace tw::host
