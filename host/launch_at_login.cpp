/*
 * Records, per profile, the command that starts the program hidden at login, and reports whether
 * that record exists. platformLaunchAtLogin derives the entry's name and command, then picks the
 * Run key on Windows or an autostart file elsewhere. Both keep no state of their own about being
 * enabled: each query looks at the system, and a failed change throws Error.
 */
#include "host/launch_at_login.h"

#include "build_config.h"
#include "core/error.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#ifdef _WIN32
#include "host/windows_run_key.h"
#endif

namespace tw::host {

#ifdef _WIN32
namespace {

class WindowsRunKey final : public LaunchAtLogin {
public:
    WindowsRunKey(QString name, QStringList command)
        : m_name(name.toStdWString()) {
        for (const QString& argument : command) {
            // Run key commands are written with backslashes: "C:/Apps/x.exe" becomes
            // "C:\Apps\x.exe".
            m_command.push_back(QDir::toNativeSeparators(argument).toStdWString());
        }
    }
    [[nodiscard]] bool enabled() const override { return runkey::has(m_name); }
    void setEnabled(bool enabled) override {
        // Setting and removing both report through one code, where 0 means success and anything
        // else goes into the message.
        const long error =
            enabled ? runkey::set(m_name, runkey::commandLine(m_command)) : runkey::remove(m_name);
        if (error != 0) {
            throw Error("Impossible de modifier le lancement à l'ouverture de session (erreur "
                        "Windows " +
                        std::to_string(error) + ").");
        }
    }

private:
    std::wstring m_name;
    std::vector<std::wstring> m_command;
};

} // namespace
#endif

// Arguments stay separate here and each platform does its own quoting. Profile "work" gives
// program, "--hidden", "--profile", "work". The default profile leaves the option out, since main
// refuses an empty profile name.
QStringList hiddenStartCommand(const QString& program, const QString& profile) {
    QStringList command{program, QStringLiteral("--") + QString::fromLatin1(kHiddenOption)};
    if (!profile.isEmpty()) {
        command << QStringLiteral("--profile") << profile;
    }
    return command;
}

QString desktopExecLine(const QStringList& command) {
    QStringList quoted;
    for (const QString& argument : command) {
        QString escaped;
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
                escaped += u'\\';
            }
            escaped += c;
        }
        // "%" is a field code everywhere, even quoted.
        escaped.replace(QStringLiteral("%"), QStringLiteral("%%"));
        // Quotes surround every argument, even plain ones, so a space in a path does not split it:
        // /opt/a b/x stays one argument.
        quoted << QStringLiteral("\"") + escaped + QStringLiteral("\"");
    }
    return quoted.join(u' ');
}

XdgAutostart::XdgAutostart(QString folder, QString name, QStringList command)
    : m_folder(std::move(folder))
    , m_name(std::move(name))
    , m_command(std::move(command)) {}

QString XdgAutostart::path() const {
    return QDir(m_folder).filePath(m_name + QStringLiteral(".desktop"));
}

bool XdgAutostart::enabled() const {
    // The file's presence alone decides; its content is not read.
    return QFile::exists(path());
}

void XdgAutostart::setEnabled(bool enabled) {
    if (!enabled) {
        // An entry that is already absent counts as removed, so disabling twice is no error.
        if (QFile::exists(path()) && !QFile::remove(path())) {
            throw Error("Impossible de retirer le lancement à l'ouverture de session (" +
                        QDir::toNativeSeparators(path()).toStdString() + ").");
        }
        return;
    }
    const std::string failure = "Impossible d'activer le lancement à l'ouverture de session (" +
                                QDir::toNativeSeparators(path()).toStdString() + ").";
    // The autostart folder may not exist yet; mkpath also succeeds when it does.
    if (!QDir().mkpath(m_folder)) {
        throw Error(failure);
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves any
    // earlier entry as it was.
    QSaveFile entry(path());
    if (!entry.open(QIODevice::WriteOnly)) {
        throw Error(failure);
    }
    // Both values go into one arg call, which substitutes them in a single pass. With chained
    // calls, a "%2" inside the program's path would be taken for the icon's place.
    const QString text =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Tarnwell\n"
                       "Comment=Garde tes documents partagés disponibles\n"
                       "Exec=%1\n"
                       "Icon=%2\n"
                       "Terminal=false\n"
                       "NoDisplay=true\n"
                       "X-GNOME-Autostart-enabled=true\n")
            .arg(desktopExecLine(m_command), QString::fromLatin1(build::kApplicationId));
    entry.write(text.toUtf8());
    // Also returns false when the write before it failed, which is why that result is not tested
    // separately.
    if (!entry.commit()) {
        throw Error(failure);
    }
}

std::unique_ptr<LaunchAtLogin> platformLaunchAtLogin(const QString& program,
                                                     const QString& profile) {
    // The default profile uses the application id alone and profile "work" adds "-work", so
    // profiles never overwrite each other's entry.
    const QString name = QString::fromLatin1(build::kApplicationId) +
                         (profile.isEmpty() ? QString() : QStringLiteral("-") + profile);
    const QStringList command = hiddenStartCommand(program, profile);
#ifdef _WIN32
    return std::make_unique<WindowsRunKey>(name, command);
#else
    return std::make_unique<XdgAutostart>(
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(QStringLiteral("autostart")),
        name, command);
#endif
}

} // namespace tw::host
