/*
 * Builds the program's single QML window and the object through which its screens reach the host,
 * then runs the event loop. runHost creates a HostWindow, loads the root document, and only after
 * that succeeds shows the window or leaves it in the tray. Calls from the page go through invoke
 * to the shared command table as JSON, and come back as a map holding either a result or an error.
 * The window, tray, notifier and bridge are tied together by callbacks that capture the window, so
 * the destructor detaches them in a fixed order.
 */
#include "host/host_window.h"

#include "core/error.h"
#include "host/logging.h"
#include "host/program_font.h"
#include "storage/open_history_store.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QQmlEngine>

#include <cstdio>

namespace tw::host {

namespace {

// Goes through compact JSON text, the form both libraries share; an empty map becomes "{}". A
// parse failure throws, and invoke turns it into an error answer.
Json toJson(const QVariantMap& map) {
    return Json::parse(
        QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact).toStdString());
}

QVariant toVariant(const Json& value) {
    // QJsonDocument holds an object or an array at its top, so a bare value is wrapped first: 5
    // travels as {"v":5} and is taken out again under "v".
    const Json wrapped{{"v", value}};
    return QJsonDocument::fromJson(QByteArray::fromStdString(wrapped.dump()))
        .toVariant()
        .toMap()
        .value("v");
}

// The window, made once the application carries the program's font.
std::unique_ptr<QQuickView> viewWithTheProgramsFont() {
    // The font is set before the view is constructed. HostWindow calls this from its initializer
    // list, so the application object must already exist.
    QGuiApplication::setFont(programFont());
    return std::make_unique<QQuickView>();
}

} // namespace

// The launch entry is built from m_config, not from the moved-from parameter, which relies on
// m_config being declared before m_launchAtLogin. An empty program, as main leaves it, means the
// path of the running executable.
DesktopHostBridge::DesktopHostBridge(std::shared_ptr<CommandTable> bridge, HostConfig config,
                                     QObject* parent)
    : ui::HostBridge(parent)
    , m_bridge(std::move(bridge))
    , m_config(std::move(config))
    , m_launchAtLogin(platformLaunchAtLogin(
          m_config.program.isEmpty() ? QCoreApplication::applicationFilePath() : m_config.program,
          m_config.profile)) {}

void DesktopHostBridge::setServedDocuments(int count) {
    ui::HostBridge::setServedDocuments(count);
    // Empty before the window has installed its callback and again once its destructor has cleared
    // it.
    if (m_servedTold) {
        m_servedTold(count);
    }
}

void DesktopHostBridge::quit() {
    QCoreApplication::quit();
}

// A hidden start needs a tray to wait in, so the option depends on the same test as showAtStart.
bool DesktopHostBridge::launchAtLoginAvailable() const {
    return BackgroundTray::available();
}

QString DesktopHostBridge::launchAtLoginUnavailableText() const {
    return QStringLiteral("Indisponible : ce bureau n'a pas de zone de notification où "
                          "Tarnwell pourrait rester ouvert.");
}

bool DesktopHostBridge::launchAtLogin() const {
    return m_launchAtLogin->enabled();
}

void DesktopHostBridge::setLaunchAtLogin(bool enabled) {
    m_launchAtLogin->setEnabled(enabled);
}

std::string DesktopHostBridge::serverUrl() const {
    // Without a trailing slash: request paths are appended as they are.
    QString url = m_config.serverUrl.toString(QUrl::StripTrailingSlash);
    return url.toStdString();
}

// Neither kind of exception caught here reaches the QML caller. The text of an Error is handed to
// the page as it is; any other standard exception is logged and the page gets a fixed text.
QVariantMap DesktopHostBridge::invoke(const QString& command, const QVariantMap& args) {
    try {
        return {{QStringLiteral("result"),
                 toVariant(m_bridge->invoke(command.toStdString(), toJson(args)))}};
    } catch (const Error& e) {
        return {{QStringLiteral("error"), QString::fromUtf8(e.what())}};
    } catch (const std::exception& e) {
        // Reading the page's arguments failed before any command ran.
        qCWarning(lcHost) << "host command" << command << "failed:" << e.what();
        return {{QStringLiteral("error"), QString::fromUtf8(kInternalErrorText)}};
    }
}

// The factory keeps a reference to the embedded files, so they must outlive this window; main
// holds them in a static. Everything set on the engine here has to be in place before load gives
// the view its source.
HostWindow::HostWindow(const HostConfig& config, const EmbeddedFiles& files,
                       std::shared_ptr<CommandTable> bridge)
    : m_config(config)
    , m_factory(files, NetworkPolicy(config.serverUrl))
    , m_interceptor(NetworkPolicy(config.serverUrl))
    , m_bridge(std::make_unique<DesktopHostBridge>(std::move(bridge), config))
    , m_view(viewWithTheProgramsFont()) {
    m_view->setTitle(config.title);
    m_view->resize(config.size);
    m_view->setMinimumSize(config.minimumSize);
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->engine()->setNetworkAccessManagerFactory(&m_factory);
    m_view->engine()->addUrlInterceptor(&m_interceptor);
    // The screens' C++ types, compiled in as the module "Tarnwell".
    m_view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The page's own storage lives in the application's data folder, beside the histories.
    m_view->engine()->setOfflineStoragePath(
        QDir(config.dataFolder.isEmpty() ? storage::defaultDataFolder() : config.dataFolder)
            .filePath(QStringLiteral("qml")));
    // Applied when the root object is created, hence before setSource. The engine gets a plain
    // pointer; the window keeps ownership of the bridge.
    m_view->setInitialProperties(
        {{QStringLiteral("hostBridge"), QVariant::fromValue<QObject*>(m_bridge.get())}});
    // A pressed notification brings the window forward and opens its group.
    m_notifications = m_bridge->bridge();
    m_notifications->notifier().onActivated([this](const std::string& groupId) {
        bringForward();
        Q_EMIT m_bridge->groupOpenRequested(QString::fromStdString(groupId));
    });
    const QString dataFolder =
        config.dataFolder.isEmpty() ? storage::defaultDataFolder() : config.dataFolder;
    // The tray uses the view and the notifier, so both exist by now. Its second action does not
    // end the program: it emits a signal on the bridge and leaves the rest to whoever listens.
    m_tray = std::make_unique<BackgroundTray>(
        *m_view, m_notifications->sharedNotifier(),
        QDir(dataFolder).filePath(QStringLiteral("arriere-plan-explique")),
        BackgroundTray::Actions{[this] { bringForward(); },
                                [this] { Q_EMIT m_bridge->quitWithdrawingRequested(); }});
    // Installed last because the callback dereferences m_tray.
    m_bridge->onServedDocuments([this](int count) { m_tray->setServedDocuments(count); });
}

HostWindow::~HostWindow() {
    // Detached first, so that a count changed while the screens are torn down cannot reach a tray
    // that is already gone.
    m_bridge->onServedDocuments({});
    m_tray.reset();
    // The notifier is shared with the command table and can outlive this window, so the callback
    // holding `this` must be removed.
    m_notifications->notifier().onActivated({});
    m_view.reset(); // the engine goes before the factory and the bridge it uses
}

void HostWindow::bringForward() {
    // Clears the minimised bit alone: a window both maximised and minimised keeps its maximised
    // state.
    m_view->setWindowStates(m_view->windowStates() & ~Qt::WindowMinimized);
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

void HostWindow::showAtStart() {
    // Without a tray a hidden window could not be reached, so the request to start hidden is then
    // ignored and the window is shown.
    if (m_config.startHidden && BackgroundTray::available()) {
        m_tray->startHidden();
    } else {
        m_view->show();
    }
}

std::optional<QString> HostWindow::load() {
    m_view->setSource(m_config.rootDocument);
    // The loop is entered only while loading is under way. If the status were already final, no
    // change would come to end the wait.
    if (m_view->status() == QQuickView::Loading) {
        QEventLoop loop;
        // With the loop as context object, the connection ends with it, so later status changes
        // cannot call a lambda that refers to a destroyed loop.
        QObject::connect(m_view.get(), &QQuickView::statusChanged, &loop,
                         [&](QQuickView::Status status) {
                             if (status != QQuickView::Loading) {
                                 loop.quit();
                             }
                         });
        loop.exec();
    }
    if (m_view->status() != QQuickView::Ready) {
        QStringList errors;
        for (const QQmlError& error : m_view->errors()) {
            errors << error.toString();
        }
        // Several errors are joined into one line, "a; b"; a failure that left no error still
        // yields a non-empty description.
        return errors.isEmpty() ? QStringLiteral("document racine illisible")
                                : errors.join(QStringLiteral("; "));
    }
    return std::nullopt;
}

int runHost(const HostConfig& config, const EmbeddedFiles& files,
            std::shared_ptr<CommandTable> bridge) {
    // Lives on the stack until the event loop returns, so the destructor's ordered teardown runs
    // while the application object still exists.
    HostWindow window(config, files, std::move(bridge));
    if (const auto failure = window.load()) {
        std::fprintf(stderr, "erreur au lancement de Tarnwell: %s\n", qPrintable(*failure));
        return kStartupFailureStatus;
    }
    window.showAtStart();
    return QGuiApplication::exec();
}

SystemTexts installFrenchSystemTexts() {
    // Whatever the desktop's language: the names of file types, numbers and the
    // system's own texts read in French, as the program does.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    SystemTexts installed;
    // A catalog that fails to load is dropped and nothing is installed for it. Qt searches the
    // latest installed translator first, so "qt_dialogs" is asked before "qt".
    const auto install = [&installed](const QString& name, const QString& folder) {
        auto texts = std::make_unique<QTranslator>();
        if (texts->load(QLocale(QLocale::French), name, QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(texts.get());
            installed.push_back(std::move(texts));
        }
    };
    install(QStringLiteral("qt"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // What Qt's catalogs leave in English in its own file dialog.
    install(QStringLiteral("qt_dialogs"), QStringLiteral(":/translations"));
    return installed;
}

} // namespace tw::host
