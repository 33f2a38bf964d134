#pragma once

// The start-up flow: one ServerClient for the whole run, the signed-in user's
// history store and PeerTransfer per session, and which of the three screens
// fills the window: "loading", "auth" or "app".

#include "net/server_client.h"
#include "p2p/gst_peer_connection.h"
#include "p2p/peer_transfer.h"
#include "storage/history_store_holder.h"
#include "ui/models/host_bridge.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimer>

#include <memory>

namespace tw::ui {

class AppRoot : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(tw::ui::HostBridge* host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(QString view READ view NOTIFY viewChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY viewChanged)
    // How many documents this device serves now (their files still as offered).
    Q_PROPERTY(int servedDocuments READ servedDocuments NOTIFY servedDocumentsChanged)

public:
    explicit AppRoot(QObject* parent = nullptr);
    ~AppRoot() override;

    [[nodiscard]] HostBridge* host() const { return m_host; }
    void setHost(HostBridge* host);
    [[nodiscard]] const QString& view() const { return m_view; }
    [[nodiscard]] QString displayName() const;
    [[nodiscard]] int servedDocuments() const { return m_servedDocuments; }

    // The session's pieces, for the view-models of the screens.
    [[nodiscard]] net::ServerClient* client() const { return m_client.get(); }
    [[nodiscard]] p2p::PeerTransfer* transfer() const { return m_transfer.get(); }
    [[nodiscard]] std::shared_ptr<storage::HostCommands> commands() const;

    // A completed sign-in: the user's store is opened, then the main window.
    Q_INVOKABLE void signedIn();
    // Sign-out, from the settings dialog or a `logout` event. The documents this
    // device offers are kept for the next sign-in unless withdrawn.
    Q_INVOKABLE void logout(bool withdrawing = false);
    // Every document offer ends, kept ones included; then the program ends.
    Q_INVOKABLE void quitWithdrawingDocuments();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void hostChanged();
    void viewChanged();
    void servedDocumentsChanged();
    // A sign-out has begun: what the session's screens found or are finding goes
    // now, before the server has answered it.
    void sessionEnding();

private:
    QCoro::Task<void> start();
    QCoro::Task<void> enterSession();
    QCoro::Task<void> leaveSession(bool withdrawing);
    // Every document offer of the session ends, kept ones included.
    QCoro::Task<void> withdrawDocuments();
    QCoro::Task<void> withdrawAndQuit();
    void setView(const QString& view);
    // Counts the documents served now and tells the host, which keeps the
    // program in the background for them when the window closes.
    void updateServedDocuments();

    QPointer<HostBridge> m_host;
    QString m_view = QStringLiteral("loading");
    bool m_started = false;
    bool m_complete = false;
    bool m_warmedUp = false;
    std::shared_ptr<storage::Vault> m_vault;
    std::shared_ptr<storage::HistoryStoreHolder> m_holder;
    std::unique_ptr<net::ServerClient> m_client;
    std::shared_ptr<p2p::GstPeerConnectionFactory> m_rtc;
    std::unique_ptr<p2p::PeerTransfer> m_transfer;
    // A file offered may go or change on the disk with no word to the program.
    QTimer m_servedCheck;
    int m_servedDocuments = 0;
    bool m_leaving = false;
};

} // namespace tw::ui
