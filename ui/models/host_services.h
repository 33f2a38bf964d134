#pragma once

#include "storage/host_bridge.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>
#include <string>

namespace tw::ui {

// What the screens need from the program around them: the host's commands, the
// server, the STUN host and the folder of this profile's histories. The desktop
// program gives its own; tests give theirs.
class HostServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by the program around the screens")
    Q_PROPERTY(bool desktopFileDialogs READ desktopFileDialogs CONSTANT)

public:
    using QObject::QObject;

    // The host's commands, or nothing outside the host (secrets then live for one run).
    [[nodiscard]] virtual std::shared_ptr<storage::HostBridge> commandBridge() const = 0;
    [[nodiscard]] virtual std::string serverUrl() const = 0;
    [[nodiscard]] virtual std::string stunHost() const = 0;
    [[nodiscard]] virtual QString dataFolder() const = 0;
    // Candidates on 127.0.0.1 only (tests).
    [[nodiscard]] virtual bool loopbackOnly() const { return false; }
    // Whether the desktop shows its own file dialogs; otherwise the screens draw theirs.
    [[nodiscard]] virtual bool desktopFileDialogs() const { return false; }

Q_SIGNALS:
    // The person pressed a notification about this group: the window is forward.
    void groupOpenRequested(const QString& groupId);
};

} // namespace tw::ui
