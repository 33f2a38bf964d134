/*
 * Starts the helper daemons that the host tests talk to: a dbus-daemon with a configuration
 * written into a temporary folder, and a gnome-keyring-daemon pointed at that bus. Both
 * constructors block until the service answers and throw std::runtime_error if it does not. Both
 * destructors ask the process to end and wait up to three seconds. The bus must be created before
 * the keyring and outlive it, since the keyring takes its address and its folders from the bus.
 */
#include "private_bus.h"

#include "common/wait_until.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>

#include <stdexcept>

namespace tw::test {

PrivateBus::PrivateBus() {
    const QString config = m_folder.filePath("bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write the bus configuration");
    }
    file.write(
        QStringLiteral(
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(m_folder.path())
            .toUtf8());
    // Closing flushes the text to disk; the daemon reads the file as soon as it starts.
    file.close();
    // Without forking the daemon stays our direct child, so terminate reaches it. The address is
    // printed on descriptor 1, its standard output, which is read below.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    // canReadLine waits for a whole line with its end, so the address cannot be read half written.
    if (!m_daemon.waitForStarted(5000) ||
        !waitUntil([this] { return m_daemon.canReadLine(); }, 5000)) {
        throw std::runtime_error("dbus-daemon did not start");
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed().toStdString();
}

PrivateBus::~PrivateBus() {
    m_daemon.terminate();
    m_daemon.waitForFinished(3000);
}

TestKeyring::TestKeyring(const PrivateBus& bus) {
    const QString home = bus.folder().filePath("home");
    // Starts from the inherited environment, so that the program is still found on the path, then
    // replaces what would lead to the user's own bus and keyrings.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_RUNTIME_DIR", bus.folder().path());
    m_daemon.setProcessEnvironment(env);
    m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                    QStringLiteral("--components=secrets")});
    if (!m_daemon.waitForStarted(5000)) {
        throw std::runtime_error("gnome-keyring-daemon did not start");
    }
    m_daemon.write("mot-de-passe-du-trousseau");
    // The daemon reads the unlock password up to the end of its input, so the channel has to be
    // closed.
    m_daemon.closeWriteChannel();
    QDBusConnection probe = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                          QStringLiteral("probe"));
    // A started process is not yet a usable service: the wait lasts until its name is owned on the
    // bus.
    const bool ready = waitUntil([&] {
        return probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
    });
    // Released before the result is checked, so the name is freed on the failing path too.
    QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
    if (!ready) {
        throw std::runtime_error("the keyring did not come up");
    }
}

TestKeyring::~TestKeyring() {
    m_daemon.terminate();
    m_daemon.waitForFinished(3000);
}

} // namespace tw::test
