#pragma once

#include "host/notifier.h"

#include <QDBusConnection>

namespace tw::host {

// The freedesktop notification service on the session bus. The call is
// asynchronous and its outcome dropped: no service, a refusal or no answer at
// all never reaches the client.
class DesktopNotifier final : public Notifier {
public:
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus());
    void notify(const std::string& title, const std::string& body) override;

private:
    QDBusConnection m_bus;
};

} // namespace tw::host
