#pragma once

#include <QDBusConnection>

#include <string>

namespace tw::host {

inline constexpr const char* kApplicationId = "works.orvik.tarnwell";
inline constexpr const char* kProductName = "Tarnwell";

// Hands desktop notifications to the operating system without waiting for them.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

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
