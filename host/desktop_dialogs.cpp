/*
 * Steers Qt's file dialogs to the XDG desktop portal on Linux and probes whether it can open
 * files. The two functions share only the environment: the first writes QT_QPA_PLATFORMTHEME, the
 * second reads it back, so their order matters. Elsewhere the first does nothing and the second
 * answers true.
 */
#include "host/desktop_dialogs.h"

#include <QByteArray>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#endif

namespace tw::host {

void preferDesktopDialogs() {
#ifdef Q_OS_LINUX
    const bool desktopSession =
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qEnvironmentVariableIsSet("DISPLAY");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Matched by prefix, so "wayland-egl" passes too; "offscreen" or "minimal" has no screen for a
    // portal dialog.
    const bool drawnOnScreen =
        platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
    if (desktopSession && drawnOnScreen && !qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME")) {
        qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
    }
#endif
}

bool desktopFileDialogsAnswer() {
#ifdef Q_OS_LINUX
    if (qgetenv("QT_QPA_PLATFORMTHEME") != "xdgdesktopportal") {
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        return false;
    }
    static constexpr auto kPortal = "org.freedesktop.portal.Desktop";
    // A portal that is installed but not yet running counts as present, since D-Bus can start it
    // on the first call.
    const bool present =
        bus.interface()->isServiceRegistered(QString::fromLatin1(kPortal)) ||
        bus.interface()->activatableServiceNames().value().contains(QString::fromLatin1(kPortal));
    if (!present) {
        return false;
    }
    // The portal runs without a file chooser where no desktop backend is installed:
    // ask for the chooser's version, which also starts the portal if it sleeps.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QString::fromLatin1(kPortal), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << QStringLiteral("org.freedesktop.portal.FileChooser") << QStringLiteral("version");
    constexpr int kPortalStartMs = 3000;
    // Blocks the caller for up to three seconds; an error reply or a timeout gives another message
    // type and so false.
    return bus.call(ask, QDBus::Block, kPortalStartMs).type() == QDBusMessage::ReplyMessage;
#else
    return true; // the operating system's own dialogs
#endif
}

} // namespace tw::host
