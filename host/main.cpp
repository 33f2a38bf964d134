// tarnwell: the desktop program.

#include "build_config.h"
#include "host/command_bridge.h"
#include "host/host_window.h"

#ifdef _WIN32
#include "host/windows_credential_store.h"
#include "host/windows_toast_notifier.h"
using PlatformNotifier = tw::host::ToastNotifier;
using PlatformCredentialStore = tw::host::WindowsCredentialStore;
#else
#include "host/dbus_notifier.h"
#include "host/secret_service_store.h"
using PlatformNotifier = tw::host::DesktopNotifier;
using PlatformCredentialStore = tw::host::SecretServiceStore;
#endif

#include "storage/open_history_store.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Until the window is up, a fatal Qt message (no usable window system, a platform
// plugin that will not load) ends the program the documented way instead of
// aborting.
void startupFailure(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "erreur au lancement de Tarnwell: %s\n", qPrintable(message));
        std::fflush(stderr);
        std::_Exit(tw::host::kStartupFailureStatus);
    }
}

} // namespace

// The screens' C++ types, compiled into the program.
Q_IMPORT_QML_PLUGIN(TarnwellPlugin)

int main(int argc, char** argv) {
    const QtMessageHandler previous = qInstallMessageHandler(startupFailure);
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(previous);
    QGuiApplication::setApplicationName(QStringLiteral("Tarnwell"));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(tw::build::kVersion));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(tw::host::kApplicationId));
    const auto systemTexts = tw::host::installFrenchSystemTexts();

    // "--profile NAME": another identity on this computer, with its own secrets
    // and its own histories. Without it nothing changes.
    QCommandLineParser parser;
    const QCommandLineOption profileOption(
        QStringLiteral("profile"), QStringLiteral("Profil à utiliser."), QStringLiteral("NOM"));
    // For development and tests only: another reference server on this computer.
    const QCommandLineOption serverOption(QStringLiteral("server"),
                                          QStringLiteral("Serveur de référence local."),
                                          QStringLiteral("URL"));
    parser.addOption(profileOption);
    parser.addOption(serverOption);
    parser.addVersionOption();
    parser.process(app);
    const QString profile = parser.value(profileOption);
    static const QRegularExpression profileName(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    if (parser.isSet(profileOption) && !profileName.match(profile).hasMatch()) {
        std::fprintf(stderr, "tarnwell : nom de profil invalide (lettres, chiffres, « - » et "
                             "« _ », 32 caractères au plus)\n");
        return 2;
    }

    // Notifications ready, then the secret commands on the bridge, then the window.
    auto notifier = std::make_shared<PlatformNotifier>();
    auto secrets =
        std::make_shared<tw::host::SecretCommands>(std::make_shared<PlatformCredentialStore>(
            tw::host::serviceOfProfile(profile.toStdString())));
    auto bridge = std::make_shared<tw::host::CommandBridge>(secrets, notifier);

    tw::host::HostConfig config;
    config.serverUrl = QUrl(QString::fromLatin1(tw::build::kServerUrl));
    if (parser.isSet(serverOption)) {
        // Plain http is only for a server on this computer.
        static const QRegularExpression loopback(
            QStringLiteral("^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]{1,5})?$"));
        const QString url = parser.value(serverOption);
        if (!loopback.match(url).hasMatch()) {
            std::fprintf(stderr, "tarnwell : --server n'accepte qu'un serveur local "
                                 "(http://127.0.0.1:PORT)\n");
            return 2;
        }
        config.serverUrl = QUrl(url);
    }
    config.stunHost = tw::build::kStunHost;
    config.dataFolder = profile.isEmpty() ? tw::storage::defaultDataFolder()
                                          : QDir(tw::storage::defaultDataFolder())
                                                .filePath(QStringLiteral("profiles/") + profile);
    static const tw::host::EmbeddedFiles files = tw::host::EmbeddedFiles::builtIn();
    return tw::host::runHost(config, files, bridge);
}
