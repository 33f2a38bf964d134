/*
 * Keeps the program alive behind a tray icon when its window is closed while documents are served.
 * The constructor settles once whether that is possible: without a tray it returns early, leaving
 * m_icon null, which the other methods test to fall back to plain window behaviour. Otherwise the
 * event filter turns each close of the window into hiding or quitting, depending on the last count
 * passed to setServedDocuments.
 */
#include "host/background_tray.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tw::host {

QString trayToolTip(int servedDocuments) {
    return servedDocuments == 1
               ? QStringLiteral("Tarnwell — 1 document partagé")
               : QStringLiteral("Tarnwell — %1 documents partagés").arg(servedDocuments);
}

bool BackgroundTray::available() {
    // The tray's menu is a widget: without the widgets' application, no tray.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
           QSystemTrayIcon::isSystemTrayAvailable();
}

BackgroundTray::BackgroundTray(QWindow& window, std::shared_ptr<Notifier> notifier, QString marker,
                               Actions actions)
    : m_window(&window)
    , m_notifier(std::move(notifier))
    , m_marker(std::move(marker))
    , m_actions(std::move(actions)) {
    if (!available()) {
        return; // the window's closing ends the program, as it always did
    }
    // Installed only past the check above, so toBackground, which is reached through this filter
    // alone, can use m_icon without testing it.
    window.installEventFilter(this);
    // The window's closing no longer ends the program by itself: this decides.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    m_menu = std::make_unique<QMenu>();
    QObject::connect(m_menu->addAction(QStringLiteral("Ouvrir Tarnwell")), &QAction::triggered,
                     this, [this] { m_actions.open(); });
    QObject::connect(m_menu->addAction(QStringLiteral("Quitter et retirer mes documents")),
                     &QAction::triggered, this, [this] { m_actions.quitWithdrawing(); });
    QIcon icon;
    icon.addFile(QStringLiteral(":/tray/icons/32x32.png"));
    icon.addFile(QStringLiteral(":/tray/icons/128x128.png"));
    m_icon = std::make_unique<QSystemTrayIcon>(icon);
    // setContextMenu does not take ownership. Members are destroyed in reverse order, so m_icon,
    // declared after m_menu, goes before the menu it points to.
    m_icon->setContextMenu(m_menu.get());
    m_icon->setToolTip(trayToolTip(m_served));
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // A right-click arrives as Context and is ignored here, so asking for the
                         // menu does not also open the window.
                         if (reason == QSystemTrayIcon::Trigger ||
                             reason == QSystemTrayIcon::DoubleClick) {
                             m_actions.open();
                         }
                     });
    // Back in the window, the icon goes: the tray holds the program only while hidden.
    QObject::connect(&window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible && m_icon) {
            m_icon->hide();
        }
    });
}

BackgroundTray::~BackgroundTray() {
    // The QPointer turns null if the window was destroyed first.
    if (m_window) {
        m_window->removeEventFilter(this);
    }
}

bool BackgroundTray::isShown() const {
    return m_icon && m_icon->isVisible();
}

// A count falling to 0 while the window is hidden only changes the tooltip; it does not quit the
// program.
void BackgroundTray::setServedDocuments(int count) {
    m_served = count;
    if (m_icon) {
        m_icon->setToolTip(trayToolTip(count));
    }
}

void BackgroundTray::startHidden() {
    if (m_icon) {
        m_icon->show();
    } else if (m_window) {
        m_window->show(); // nowhere else to be
    }
}

bool BackgroundTray::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Close) {
        // With 3 documents served the close is refused and the window hidden; with 0 the event
        // goes on to the window after quit is requested.
        if (m_served > 0) {
            event->ignore();
            toBackground();
            return true;
        }
        QCoreApplication::quit(); // nothing to serve: closing ends the program
    }
    return QObject::eventFilter(watched, event);
}

void BackgroundTray::toBackground() {
    m_window->hide();
    m_icon->setToolTip(trayToolTip(m_served));
    m_icon->show();
    tellOnce();
}

void BackgroundTray::tellOnce() {
    // An empty marker path turns the message off altogether. If the marker cannot be written, the
    // message is still sent and comes again at the next hiding.
    if (m_marker.isEmpty() || QFileInfo::exists(m_marker)) {
        return;
    }
    // QFile::open does not create missing folders.
    QDir().mkpath(QFileInfo(m_marker).absolutePath());
    QFile marker(m_marker);
    if (marker.open(QIODevice::WriteOnly)) {
        marker.write("1\n");
    }
    if (m_notifier) {
        m_notifier->notify(
            {"Tarnwell reste ouvert",
             "Tes documents partagés restent disponibles. Tarnwell est dans la zone de "
             "notification : « Quitter et retirer mes documents » l'arrête.",
             {}});
    }
}

} // namespace tw::host
