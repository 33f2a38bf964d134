// tarnwell: the desktop program.

#include "build_config.h"
#include "host/bundled_gstreamer.h"
#include "host/command_table.h"
#include "host/desktop_dialogs.h"
#include "host/host_window.h"
#include "host/launch_at_login.h"

#ifdef _WIN32
#include "host/windows_credential_store.h"
#include "host/windows_toast_notifier.h"
using PlatformCredentialStore = tw::host::WindowsCredentialStore;
#else
#include "host/dbus_notifier.h"
#include "host/secret_service_store.h"
using PlatformCredentialStore = tw::host::SecretServiceStore;
#endif

#include "storage/open_history_store.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::shared_ptr<tw::host::Notifier> platformNotifier() {
#ifdef _WIN32
    // A press on a toast comes from a thread of the system's pool: posted to Qt's loop.
    return std::make_shared<tw::host::ToastNotifier>([](std::function<void()> call) {
        QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
    });
#else
    return std::make_shared<tw::host::DesktopNotifier>();
#endif
}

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

// The program's options. Qt's own (-platform, -style, ...) are taken by the
// application object before these are read.
struct Options {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Affiche cette aide.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Affiche la version.")};
    // "--profile NAME": another identity on this computer, with its own secrets
    // and its own histories. Without it nothing changes.
    QCommandLineOption profile{QStringLiteral("profile"), QStringLiteral("Profil à utiliser."),
                               QStringLiteral("NOM")};
    // For development and tests only: another reference server on this computer.
    QCommandLineOption server{QStringLiteral("server"),
                              QStringLiteral("Serveur de référence local."), QStringLiteral("URL")};
    // What the desktop's session starts: the window waits in the tray.
    QCommandLineOption hidden{QString::fromLatin1(tw::host::kHiddenOption),
                              QStringLiteral("Démarre dans la zone de notification.")};

    Options() {
        parser.setApplicationDescription(QStringLiteral("Tarnwell, messagerie des entreprises"));
        parser.addOptions({help, version, profile, server, hidden});
    }
};

// --help and --version answer before the application object exists, so that
// they need no display.
bool answeredWithoutDisplay(int argc, char** argv) {
    QStringList arguments;
    bool asked = false;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
        asked = asked || (i > 0 && (arguments.back() == "--help" || arguments.back() == "-h" ||
                                    arguments.back() == "--version" || arguments.back() == "-v"));
    }
    if (!asked) {
        return false;
    }
    Options options;
    (void)options.parser.parse(arguments);
    if (options.parser.isSet(options.help)) {
        std::fputs(qPrintable(options.parser.helpText()), stdout);
    } else {
        std::printf("tarnwell %s\n", tw::build::kVersion);
    }
    return true;
}

} // namespace

// The screens' C++ types, compiled into the program.
Q_IMPORT_QML_PLUGIN(TarnwellPlugin)

int main(int argc, char** argv) {
    if (answeredWithoutDisplay(argc, argv)) {
        return 0;
    }
    tw::host::preferDesktopDialogs();
    const QtMessageHandler previous = qInstallMessageHandler(startupFailure);
    // The widgets' application: the tray's menu is a widget.
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    QGuiApplication::setApplicationName(QStringLiteral("Tarnwell"));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(tw::build::kVersion));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(tw::host::kApplicationId));
    const auto systemTexts = tw::host::installFrenchSystemTexts();
    // Before any peer connection starts GStreamer.
    tw::host::useBundledGStreamer(
        QCoreApplication::applicationDirPath(),
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
            QStringLiteral("/tarnwell"));

    Options options;
    QCommandLineParser& parser = options.parser;
    const QCommandLineOption& profileOption = options.profile;
    const QCommandLineOption& serverOption = options.server;
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "tarnwell : %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    const QString profile = parser.value(profileOption);
    static const QRegularExpression profileName(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    if (parser.isSet(profileOption) && !profileName.match(profile).hasMatch()) {
        std::fprintf(stderr, "tarnwell : nom de profil invalide (lettres, chiffres, « - » et "
                             "« _ », 32 caractères au plus)\n");
        return 2;
    }

    // Notifications ready, then the secret commands on the bridge, then the window.
    auto notifier = platformNotifier();
    auto secrets =
        std::make_shared<tw::host::SecretCommands>(std::make_shared<PlatformCredentialStore>(
            tw::host::serviceOfProfile(profile.toStdString())));
    auto bridge = std::make_shared<tw::host::CommandTable>(secrets, notifier);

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
    config.profile = profile;
    config.startHidden = parser.isSet(options.hidden);
    config.desktopFileDialogs = tw::host::desktopFileDialogsAnswer();
    config.dataFolder = profile.isEmpty() ? tw::storage::defaultDataFolder()
                                          : QDir(tw::storage::defaultDataFolder())
                                                .filePath(QStringLiteral("profiles/") + profile);
    static const tw::host::EmbeddedFiles files = tw::host::EmbeddedFiles::builtIn();
    return tw::host::runHost(config, files, bridge);
}
