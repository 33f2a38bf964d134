#pragma once

// The program in the background: while documents are offered from this
// computer, closing the window leaves the program running with an icon in the
// system tray, so that other devices can still fetch them. Its menu opens the
// window again, or quits and withdraws the documents. Where the desktop has no
// tray, closing the window ends the program as before.

#include "host/notifier.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>

// Widgets stay out of this header: what includes it needs no widgets of its own.
class QMenu;
class QSystemTrayIcon;

namespace tw::host {

// "Tarnwell — 3 documents partagés".
[[nodiscard]] QString trayToolTip(int servedDocuments);

class BackgroundTray : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> open;            // the window, brought forward
        std::function<void()> quitWithdrawing; // documents withdrawn, then the end
    };

    // `marker`: a file whose presence says the person was told once already.
    BackgroundTray(QWindow& window, std::shared_ptr<Notifier> notifier, QString marker,
                   Actions actions);
    ~BackgroundTray() override;

    // Whether this desktop has a tray (and the program the widgets to draw its menu).
    [[nodiscard]] static bool available();

    void setServedDocuments(int count);
    // Started at the desktop's session: the window stays hidden, the icon shows.
    void startHidden();
    [[nodiscard]] bool isShown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toBackground();
    void tellOnce();

    QPointer<QWindow> m_window;
    std::shared_ptr<Notifier> m_notifier;
    QString m_marker;
    Actions m_actions;
    int m_served = 0;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace tw::host
