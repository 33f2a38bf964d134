#pragma once

// One identity of the command-line client: its folder (the history database and
// the vault file), the client over the chosen server, and, once signed in, the
// user's history store and the peer-to-peer transfer.

#include "cli/file_vault.h"
#include "net/server_client.h"
#include "p2p/gst_peer_connection.h"
#include "p2p/peer_transfer.h"
#include "storage/history_store_holder.h"
#include "storage/vault.h"

#include <QString>

#include <memory>

namespace tw::cli {

struct ProfileOptions {
    QString folder;
    std::string serverUrl;
    std::string stunHost;
    bool loopbackOnly = false; // candidates on 127.0.0.1 only: two clients on one machine
};

class Profile {
public:
    // Opens the vault (asking for the passphrase) and makes the client; nothing
    // is sent yet. Throws tw::Error in French.
    explicit Profile(ProfileOptions options);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    [[nodiscard]] net::ServerClient& client() { return *m_client; }
    [[nodiscard]] const QString& folder() const { return m_options.folder; }

    // The saved session and its history store; fails when nobody is signed in.
    QCoro::Task<void> resume();
    // After a sign-in or a registration: the user's history store.
    QCoro::Task<void> openHistory();
    // The session's transfer, made on first use.
    p2p::PeerTransfer& transfer();
    // Pays WebRTC's first-use cost now, in the background, so that the first
    // transfer does not.
    void warmUpTransfers();
    // Lets a warm-up still under way end (a few seconds at most) rather than
    // tearing GStreamer down in the middle of its start.
    void finishWarmUp();
    // Connects the realtime channel and waits until the inbox has been drained,
    // so that the local history holds what was waiting.
    QCoro::Task<void> sync();

private:
    const std::shared_ptr<p2p::GstPeerConnectionFactory>& rtc();

    ProfileOptions m_options;
    std::shared_ptr<FileVault> m_file;
    std::shared_ptr<storage::Vault> m_vault;
    std::shared_ptr<storage::HistoryStoreHolder> m_holder;
    std::unique_ptr<net::ServerClient> m_client;
    std::shared_ptr<p2p::GstPeerConnectionFactory> m_rtc;
    std::unique_ptr<p2p::PeerTransfer> m_transfer;
    bool m_warmingUp = false;
};

} // namespace tw::cli
