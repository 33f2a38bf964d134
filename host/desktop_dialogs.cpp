#include "host/desktop_dialogs.h"

#include <QByteArray>
#include <QtGlobal>

namespace tw::host {

void preferDesktopDialogs() {
#ifdef Q_OS_LINUX
    const bool desktopSession =
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qEnvironmentVariableIsSet("DISPLAY");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool drawnOnScreen =
        platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
    if (desktopSession && drawnOnScreen && !qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME")) {
        qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
    }
#endif
}

} // namespace tw::host
