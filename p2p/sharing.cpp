/*
 * Offers documents and shares of history to a group, and fetches what other devices announced. The
 * sending side registers the content with PeerTransfer under a fresh id and key, then sends a
 * message carrying that id and key with the digest and size. The receiving side fetches by those
 * values from the sender's device, and saves or imports only once the digest matches. Documents go
 * through a partial file on disk, so a cut download can resume, while history is held in memory.
 * The session's objects are looked up through client() and transfer() at each use, since a
 * co_await may outlive them.
 */
#include "p2p/sharing.h"

#include "core/error.h"
#include "core/time_stamp.h"
#include "crypto/encoding.h"
#include "p2p/partial_file.h"
#include "p2p/transfer_protocol.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace tw::p2p {

using crypto::FilePayload;
using crypto::HistoryPayload;

namespace {

// What a newly made file gets: read and write for whom the user's mask allows.
QFileDevice::Permissions documentPermissions() {
#ifdef Q_OS_UNIX
    // umask() gives the old mask only while setting a new one, so it is set to 0 and put back at
    // once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QFileDevice::Permissions permissions;
    const std::pair<mode_t, QFileDevice::Permissions> bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner | QFileDevice::ReadUser},
        {S_IWUSR, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {S_IRGRP, QFileDevice::ReadGroup},
        {S_IWGRP, QFileDevice::WriteGroup},
        {S_IROTH, QFileDevice::ReadOther},
        {S_IWOTH, QFileDevice::WriteOther}};
    // A bit set in the mask withholds that permission: 022 gives read and write to the owner and
    // read to the rest, as 0644. Execute is never granted.
    for (const auto& [bit, permission] : bits) {
        if ((mask & bit) == 0) {
            permissions |= permission;
        }
    }
    return permissions;
#else
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
           QFileDevice::WriteUser;
#endif
}

// Text that is not an ISO date gives an invalid QDateTime, which the caller has to test for.
QDateTime parseTime(const std::string& text) {
    return QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
}

// Built outside the coroutines: g++ 12 mishandles aggregate temporaries kept
// alive across a co_await.
net::SendOptions historyTo(const std::string& userId) {
    net::SendOptions options;
    options.kind = "history";
    options.toUserId = userId;
    return options;
}

} // namespace

std::string historyOfferedText(const std::string& displayName) {
    return "Historique proposé à " + displayName +
           " (reste disponible tant que Tarnwell est ouvert).";
}

std::string importedText(std::size_t count) {
    return std::to_string(count) + " message(s) importé(s) dans ton historique local.";
}

QString safeFileName(const QString& proposed) {
    // Only what follows the last separator of either kind is a name.
    QString name = proposed.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    QString safe;
    for (const QChar c : name) {
        // Format characters include the marks that reverse the direction of text, which could make
        // an extension look like another one.
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7f ||
                             c.category() == QChar::Other_Format ||
                             c.category() == QChar::Other_Control;
        const bool reserved = QStringLiteral("<>:\"|?*").contains(c);
        safe += (control || reserved) ? QChar('_') : c;
    }
    // No leading dots (".." and hidden names), no trailing dots or spaces (Windows).
    while (safe.startsWith(QLatin1Char('.'))) {
        safe.remove(0, 1);
    }
    while (safe.endsWith(QLatin1Char('.')) || safe.endsWith(QLatin1Char(' '))) {
        safe.chop(1);
    }
    safe = safe.trimmed();
    // Names Windows keeps for devices, with or without an extension.
    static const QRegularExpression deviceName(
        QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    // "con.txt" becomes "_con.txt"; "console" stays, as the device name must be followed by a dot
    // or the end.
    if (deviceName.match(safe).hasMatch()) {
        safe.prepend(QLatin1Char('_'));
    }
    // Lengths count UTF-16 units. An extension of at most 16, dot included, survives the cut: 250
    // units ending in ".pdf" keep their first 196 plus ".pdf". A longer one is cut with the rest.
    if (safe.size() > 200) {
        const int dot = static_cast<int>(safe.lastIndexOf(QLatin1Char('.')));
        const QString extension = dot > 0 && safe.size() - dot <= 16 ? safe.mid(dot) : QString();
        safe = safe.left(200 - extension.size()) + extension;
    }
    // Nothing may be left by now: "..." loses all its dots, and "folder/" has no name after its
    // separator.
    return safe.isEmpty() ? QStringLiteral("document") : safe;
}

Sharing::Sharing(net::ServerClient& client, PeerTransfer& transfer,
                 std::shared_ptr<DocumentSaver> saver)
    : m_client(&client)
    , m_transfer(&transfer)
    , m_saver(std::move(saver)) {}

// The QPointer turns null when the client is destroyed. The reference given holds only until the
// next co_await, so callers ask again after each one instead of keeping it.
net::ServerClient& Sharing::client() const {
    if (!m_client) {
        throw Error(kSessionEndedText);
    }
    return *m_client;
}

PeerTransfer& Sharing::transfer() const {
    if (!m_transfer) {
        throw Error(kSessionEndedText);
    }
    return *m_transfer;
}

// Tries a rename first, which needs no second copy of the bytes, and copies only when that fails
// for a reason other than permissions. After a rename `checked` is gone; after a copy it is still
// there, and removing it is left to the caller.
void saveDocumentFile(const QString& checked, const QString& path) {
    const QFileInfo target(path);
    // Comes before both ways of writing: a rename would replace the link itself, but QSaveFile
    // writes to the file a link points to.
    if (target.isSymLink()) {
        throw Error("« " + target.fileName().toStdString() +
                    " » est un lien : choisis un autre nom.");
    }
    const std::string folder =
        "« " + QDir::toNativeSeparators(target.absolutePath()).toStdString() + " »";
    std::error_code moved;
    std::filesystem::rename(std::filesystem::path(checked.toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), moved);
    if (!moved) {
        // The partial file was the user's alone; the saved document is as any other.
        QFile::setPermissions(path, documentPermissions());
        return;
    }
    const std::string refused = "Impossible d'enregistrer le document dans " + folder +
                                " : dossier en lecture seule ou interdit.";
    // These errors end the save with the text about the folder. Any other, such as
    // cross_device_link, falls through to the copy.
    if (moved == std::errc::permission_denied || moved == std::errc::read_only_file_system ||
        moved == std::errc::operation_not_permitted) {
        throw Error(refused);
    }
    // Another volume: copied a block at a time, then put in place at once.
    QFile from(checked);
    if (!from.open(QIODevice::ReadOnly)) {
        throw Error("Impossible d'enregistrer le document : " + from.errorString().toStdString());
    }
    // Writes go to a temporary file until commit(), so a throw before that leaves an existing
    // document at `path` as it was.
    QSaveFile to(path);
    if (!to.open(QIODevice::WriteOnly)) {
        throw Error(QFileInfo(target.absolutePath()).isWritable()
                        ? "Impossible d'enregistrer le document dans " + folder + " : " +
                              to.errorString().toStdString()
                        : refused);
    }
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    // read() gives 0 at the end and -1 on failure, so only 0 ends the loop normally. A file of 2.5
    // MiB takes blocks of 1, 1 and 0.5 MiB, then the 0. A short write counts as a failure.
    for (qint64 read = 0; (read = from.read(block.data(), block.size())) != 0;) {
        if (read < 0 || to.write(block.constData(), read) != read) {
            throw Error("Impossible d'enregistrer le document dans " + folder + " : " +
                        (read < 0 ? from.errorString() : to.errorString()).toStdString());
        }
    }
    // Errors of buffered writes, a full disk for one, may show only here.
    if (!to.commit()) {
        throw Error("Impossible d'enregistrer le document dans " + folder + " : " +
                    to.errorString().toStdString());
    }
}

std::optional<std::string> whyNotOfferable(const QString& path) {
    const QFileInfo info(path);
    const std::string name = "« " + info.fileName().toStdString() + " »";
    // QFileInfo follows symbolic links: a link to an ordinary file passes, and one whose target is
    // gone is reported as not existing.
    if (!info.exists()) {
        return name + " n'existe pas.";
    }
    if (info.isDir()) {
        return name + " est un dossier : seuls des fichiers s'envoient.";
    }
    // A pipe, a socket or a device: reading one may never end.
    if (!info.isFile()) {
        return name + " n'est pas un fichier ordinaire : seuls des fichiers s'envoient.";
    }
    return std::nullopt;
}

QCoro::Task<storage::LocalMessage> Sharing::offerDocument(std::string groupId, QString filePath) {
    const QFileInfo info(filePath);
    if (const auto why = whyNotOfferable(filePath)) {
        throw Error(*why);
    }
    // Checked from the file's metadata, so that an oversized file is refused without being read.
    if (info.size() > kMaxDocumentBytes) {
        throw Error(kDocumentTooLargeText);
    }
    // Read once for its digest; served from the disk, never held in memory.
    OfferedFile file = describeFile(filePath);
    if (file.size > kMaxDocumentBytes) {
        throw Error(kDocumentTooLargeText); // it grew before it was read
    }
    FilePayload payload;
    payload.fileId = crypto::newMessageId();
    payload.name = info.fileName().toStdString();
    payload.size = file.size;
    // The default type says nothing about the content, so it is sent as an empty string;
    // downloadDocument puts kFallbackMediaType in its place.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    payload.mime = type.isDefault() ? std::string() : type.name().toStdString();
    payload.sha256 = file.sha256;
    payload.key = net::ServerClient::randomKey();
    payload.sentAt = nowIsoTime();
    std::string id = payload.fileId;
    std::string key = payload.key;
    // The offer must stand before the announcement goes out, as a member may ask for the document
    // as soon as the message arrives. If offering throws, nothing is announced.
    co_await transfer().offerFile(std::move(id), groupId, std::move(file), std::move(key));
    // Named, not defaulted: g++ 12 destroys a default argument of a co_await twice.
    const net::SendOptions toTheGroup;
    crypto::PlainPayload plain(payload);
    co_return co_await client().send(groupId, std::move(plain), toTheGroup);
}

QCoro::Task<void> Sharing::downloadDocument(storage::LocalMessage message, std::string groupId,
                                            PeerTransfer::Progress progress) {
    const auto file = message.plain.as<crypto::FilePayload>();
    if (!file) {
        throw Error("Ce message n'annonce pas de document");
    }
    // The size comes from another device's message, so it is bounded before a partial file is made
    // with it.
    if (file->size < 0 || file->size > kMaxDocumentBytes) {
        throw Error(kDocumentTooLargeText);
    }
    const QString path =
        transfer().partialDownloads().pathOf(groupId, file->fileId, message.senderDeviceId);
    auto partial = std::make_shared<PartialFile>(path, file->size);
    // A partial file that does not check out (changed or cut on the disk since an
    // earlier attempt) is fetched once more from its start.
    for (bool again = false;; again = true) {
        // Noted before the fetch, to tell bytes kept from an earlier attempt from a download made
        // whole in this pass. A partial file that is already complete skips the fetch and goes
        // straight to the digest.
        const bool resumed = partial->resumeFrom() > 0;
        if (!partial->isComplete()) {
            // Every argument a named local: g++ 12 destroys temporaries of a co_await twice.
            std::string id = file->fileId;
            std::string from = message.senderDeviceId;
            std::string key = file->key;
            const std::optional<int> defaultLimit;
            // A throw from here leaves the partial file on the disk, where the next attempt
            // resumes from it.
            co_await transfer().fetchInto(std::move(id), groupId, std::move(from), std::move(key),
                                          partial, progress, defaultLimit);
        }
        if (co_await partial->hasDigest(file->sha256)) {
            break;
        }
        partial->clear();
        // Only a first pass that built on older bytes earns a second. A download made from its
        // start and still wrong fails at once, so the loop runs at most twice.
        if (!resumed || again) {
            QFile::remove(path);
            throw Error(kDocumentAlteredText);
        }
    }
    // Closed before saving because the saver may move the file, which Windows by default refuses
    // while it is open.
    partial->close();
    QString name = safeFileName(QString::fromStdString(file->name));
    QString mediaType =
        QString::fromStdString(file->mime.empty() ? kFallbackMediaType : file->mime);
    // A cancelled save returns normally, so the partial file is removed then too; a throw skips
    // the removal.
    co_await m_saver->save(path, std::move(name), std::move(mediaType));
    QFile::remove(path); // saved elsewhere, or not wanted
}

QCoro::Task<std::size_t> Sharing::shareHistoryWith(std::string groupId, std::string userId) {
    const std::vector<storage::LocalMessage> all = co_await client().messages(groupId);
    const QDateTime since = QDateTime::currentDateTimeUtc().addMSecs(-kHistoryWindowMs);
    Json records = Json::array();
    std::string from;
    std::string to;
    for (const storage::LocalMessage& message : all) {
        const QDateTime at = parseTime(message.createdAt);
        // A message exactly 90 days old is already out, as is one whose date cannot be read.
        // Announcements of earlier shares are not passed on.
        if (!at.isValid() || at <= since || message.plain.type() == "history") {
            continue;
        }
        // `from` and `to` are the first and last kept messages in the order messages() gave them,
        // not a computed minimum and maximum. With nothing kept both stay empty, and a share with
        // a count of 0 is still sent.
        if (from.empty()) {
            from = message.createdAt;
        }
        to = message.createdAt;
        records.push_back(message.toListedJson());
    }
    const QByteArray content = QByteArray::fromStdString(json::dump(records));
    HistoryPayload payload;
    payload.transferId = crypto::newMessageId();
    payload.from = from;
    payload.to = to;
    payload.count = static_cast<std::int64_t>(records.size());
    payload.key = net::ServerClient::randomKey();
    payload.sha256 = crypto::sha256Hex(content);
    payload.size = content.size();
    payload.sentAt = nowIsoTime();
    // Offered before it is announced, as for documents, but to this one user only. The digest
    // above covers the very bytes offered here.
    transfer().offer(payload.transferId, groupId, content, payload.key, userId);
    const net::SendOptions toTheMember = historyTo(userId);
    crypto::PlainPayload plain(payload);
    co_await client().send(groupId, std::move(plain), toTheMember);
    co_return records.size();
}

QCoro::Task<std::size_t> Sharing::importSharedHistory(storage::LocalMessage message,
                                                      std::string groupId) {
    const auto share = message.plain.as<crypto::HistoryPayload>();
    if (!share) {
        throw Error("Ce message n'annonce pas d'historique");
    }
    std::string id = share->transferId;
    std::string from = message.senderDeviceId;
    std::string key = share->key;
    PeerTransfer::Progress noProgress;
    const std::optional<int> defaultLimit;
    const QByteArray content =
        co_await transfer().fetch(std::move(id), groupId, std::move(from), std::move(key),
                                  std::move(noProgress), defaultLimit);
    // Checked before parsing, so altered content never reaches the JSON reader.
    if (crypto::sha256Hex(content) != share->sha256) {
        throw Error(kHistoryAlteredText);
    }
    std::vector<storage::LocalMessage> records;
    // One unreadable record refuses the whole share: nothing is imported until the loop has
    // converted them all. The catch also takes the throw for a list that is not an array, and
    // gives the same text.
    try {
        const Json list = json::parse(
            std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
        if (!list.is_array()) {
            throw Error(kHistoryUnreadableText);
        }
        records.reserve(list.size());
        for (const Json& record : list) {
            records.push_back(storage::LocalMessage::fromJson(record));
        }
    } catch (const Error&) {
        throw Error(kHistoryUnreadableText);
    }
    co_return co_await client().importHistory(groupId, std::move(records));
}

} // namespace tw::p2p
