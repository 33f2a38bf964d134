#pragma once

#include "storage/host_commands.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>
#include <string>

namespace tw::ui {

// The host bridge (`hostBridge` in the root document): what the screens need from
// the program around them, the host's commands (storage/host_commands.h) among
// them, the server, the STUN host and the folder of this profile's histories.
// The desktop program gives its own; tests give theirs.
class HostBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by the program around the screens")
    Q_PROPERTY(bool desktopFileDialogs READ desktopFileDialogs CONSTANT)

public:
    using QObject::QObject;

    // The host's commands, or nothing outside the host (secrets then live for one run).
    [[nodiscard]] virtual std::shared_ptr<storage::HostCommands> commands() const = 0;
    [[nodiscard]] virtual std::string serverUrl() const = 0;
    [[nodiscard]] virtual std::string stunHost() const = 0;
    [[nodiscard]] virtual QString dataFolder() const = 0;
    // Candidates on 127.0.0.1 only (tests).
    [[nodiscard]] virtual bool loopbackOnly() const { return false; }
    // Whether the desktop shows its own file dialogs; otherwise the screens draw theirs.
    [[nodiscard]] virtual bool desktopFileDialogs() const { return false; }

    // How many documents this device serves: while there are some, closing the
    // window leaves the program running in the background (where the desktop
    // has a tray for it).
    virtual void setServedDocuments(int count) { m_servedDocuments = count; }
    [[nodiscard]] int servedDocuments() const { return m_servedDocuments; }
    // Ends the program.
    virtual void quit() {}

    // "Lancer Tarnwell à l'ouverture de session": started hidden in the tray at
    // each session of the desktop. Unavailable where there is no tray, with the
    // reason said.
    [[nodiscard]] virtual bool launchAtLoginAvailable() const { return false; }
    [[nodiscard]] virtual QString launchAtLoginUnavailableText() const {
        return QStringLiteral("Indisponible ici.");
    }
    [[nodiscard]] virtual bool launchAtLogin() const { return false; }
    // Throws tw::Error in French when the entry cannot be written or removed.
    virtual void setLaunchAtLogin(bool /*enabled*/) {}

Q_SIGNALS:
    // From the tray: the documents are to be withdrawn, then the program ends.
    void quitWithdrawingRequested();
    // The person pressed a notification about this group: the window is forward.
    void groupOpenRequested(const QString& groupId);

private:
    int m_servedDocuments = 0;
};

} // namespace tw::ui
