#pragma once

// The start-up flow: one ServerClient for the whole run, the signed-in user's
// history store and PeerTransfer per session, and which of the three screens
// fills the window: "loading", "auth" or "app".

#include "net/server_client.h"
#include "p2p/gst_peer_connection.h"
#include "p2p/peer_transfer.h"
#include "storage/history_store_holder.h"
#include "ui/models/host_services.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <memory>

namespace tw::ui {

class AppRoot : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(tw::ui::HostServices* host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(QString view READ view NOTIFY viewChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY viewChanged)

public:
    explicit AppRoot(QObject* parent = nullptr);
    ~AppRoot() override;

    [[nodiscard]] HostServices* host() const { return m_host; }
    void setHost(HostServices* host);
    [[nodiscard]] const QString& view() const { return m_view; }
    [[nodiscard]] QString displayName() const;

    // The session's pieces, for the view-models of the screens.
    [[nodiscard]] net::ServerClient* client() const { return m_client.get(); }
    [[nodiscard]] p2p::PeerTransfer* transfer() const { return m_transfer.get(); }
    [[nodiscard]] std::shared_ptr<storage::HostBridge> commandBridge() const;

    // A completed sign-in: the user's store is opened, then the main window.
    Q_INVOKABLE void signedIn();
    // Sign-out, from the settings dialog or a `logout` event.
    Q_INVOKABLE void logout();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void hostChanged();
    void viewChanged();

private:
    QCoro::Task<void> start();
    QCoro::Task<void> enterSession();
    QCoro::Task<void> leaveSession();
    void setView(const QString& view);

    QPointer<HostServices> m_host;
    QString m_view = QStringLiteral("loading");
    bool m_started = false;
    bool m_complete = false;
    bool m_warmedUp = false;
    std::shared_ptr<storage::Vault> m_vault;
    std::shared_ptr<storage::HistoryStoreHolder> m_holder;
    std::unique_ptr<net::ServerClient> m_client;
    std::shared_ptr<p2p::GstPeerConnectionFactory> m_rtc;
    std::unique_ptr<p2p::PeerTransfer> m_transfer;
};

} // namespace tw::ui
