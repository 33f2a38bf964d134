#pragma once

// Documents offered to a group and shares of history offered to one member:
// the four operations behind the buttons of the conversation view and of the
// members panel. The content stays on the offering device and travels only
// device to device; the announcing message carries its id, key and digest.

#include "net/server_client.h"
#include "p2p/peer_transfer.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace tw::p2p {

inline constexpr qint64 kMaxDocumentBytes = 524288000; // 500 × 1024 × 1024
inline constexpr qint64 kHistoryWindowMs = 7776000000; // 90 days
inline constexpr const char* kDocumentTooLargeText = "500 Mo maximum par document";
inline constexpr const char* kDocumentAlteredText =
    "Empreinte différente : document altéré, refusé";
inline constexpr const char* kHistoryAlteredText = "Historique altéré, refusé";
inline constexpr const char* kHistoryUnreadableText = "Historique illisible, refusé";
inline constexpr const char* kDocumentOfferedText =
    "Document proposé : il reste téléchargeable tant que Tarnwell est ouvert sur cet ordinateur.";
inline constexpr const char* kFallbackMediaType = "application/octet-stream";

[[nodiscard]] std::string historyOfferedText(const std::string& displayName);
[[nodiscard]] std::string importedText(std::size_t count);

// A name another device sent, made safe to propose for saving: a base name with
// no folder, no "..", no control or reserved character, never empty.
[[nodiscard]] QString safeFileName(const QString& proposed);

// Puts a checked document where the user chose, whole or not at all: moved there
// when it is on the same volume, else copied. A symbolic link at that name is
// refused, never followed: another device chose the name, and a link planted
// there could lead anywhere (a folder of programs started at login).
void saveDocumentFile(const QString& checked, const QString& path);

// Whether a path names something that may be offered: an ordinary file of this
// computer; otherwise the French reason it may not.
[[nodiscard]] std::optional<std::string> whyNotOfferable(const QString& path);

// Saves a downloaded, checked document (the file `checked`, which it may move)
// under a proposed name with a media type; the desktop program asks the user
// where (its save dialog). Cancelling saves nothing and is no failure.
class DocumentSaver {
public:
    virtual ~DocumentSaver() = default;
    virtual QCoro::Task<void> save(QString checked, QString name, QString mediaType) = 0;
};

class Sharing {
public:
    Sharing(net::ServerClient& client, PeerTransfer& transfer,
            std::shared_ptr<DocumentSaver> saver);

    // Reads the file once for its digest, offers it to the group from the disk (its
    // bytes are never held) and announces it; gives the sender's copy of the
    // announcement. Fails with kDocumentTooLargeText before anything is read when
    // the file is too large.
    QCoro::Task<storage::LocalMessage> offerDocument(std::string groupId, QString filePath);
    // Fetches the document a "file" message announced into its partial file,
    // resuming what an earlier attempt left there, checks its digest over the
    // whole file and saves it. A cut keeps the partial file for the next attempt;
    // the end of the download, saved or not, removes it.
    QCoro::Task<void> downloadDocument(storage::LocalMessage message, std::string groupId,
                                       PeerTransfer::Progress progress = {});
    // Offers the group's last 90 days of history to one member; gives the count shared.
    QCoro::Task<std::size_t> shareHistoryWith(std::string groupId, std::string userId);
    // Fetches and imports the share a "history" message announced; gives the count imported.
    QCoro::Task<std::size_t> importSharedHistory(storage::LocalMessage message,
                                                 std::string groupId);

private:
    // What a wait may have outlived (a sign-out ends the session's transfer):
    // each fails with kSessionEndedText once gone.
    [[nodiscard]] net::ServerClient& client() const;
    [[nodiscard]] PeerTransfer& transfer() const;

    QPointer<net::ServerClient> m_client;
    QPointer<PeerTransfer> m_transfer;
    std::shared_ptr<DocumentSaver> m_saver;
};

} // namespace tw::p2p
