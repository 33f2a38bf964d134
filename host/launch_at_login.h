#pragma once

// Starting the program at each of the person's desktop sessions, hidden in the
// tray: an XDG autostart entry on Linux, a value of the user's Run key on
// Windows. One entry per profile, so that each identity decides for itself.

#include <QString>
#include <QStringList>

#include <memory>

namespace tw::host {

class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    [[nodiscard]] virtual bool enabled() const = 0;
    // Writes or removes the entry; throws tw::Error in French.
    virtual void setEnabled(bool enabled) = 0;
};

// The option that starts the program hidden in the tray.
inline constexpr const char* kHiddenOption = "hidden";

// What starts `program` hidden for `profile` ("" for the default one).
[[nodiscard]] QStringList hiddenStartCommand(const QString& program, const QString& profile);

// The XDG autostart entry `name`.desktop in `folder` (the user's
// $XDG_CONFIG_HOME/autostart), running `command`.
class XdgAutostart final : public LaunchAtLogin {
public:
    XdgAutostart(QString folder, QString name, QStringList command);
    [[nodiscard]] bool enabled() const override;
    void setEnabled(bool enabled) override;
    [[nodiscard]] QString path() const;

private:
    QString m_folder;
    QString m_name;
    QStringList m_command;
};

// "Exec=" of a desktop entry: each argument quoted as the desktop entry format requires.
[[nodiscard]] QString desktopExecLine(const QStringList& command);

// This desktop's way, for this program and profile.
[[nodiscard]] std::unique_ptr<LaunchAtLogin> platformLaunchAtLogin(const QString& program,
                                                                   const QString& profile);

} // namespace tw::host
