/*
 * Serves one group's messages to the view as a flat list whose roles are mostly computed on each
 * read instead of being stored. The setters replace the messages, member names, user id and the
 * two callbacks, then announce which rows and roles to read again. Download states, the unread
 * divider and the marked message are kept by message id, not row number, so they stay attached
 * when rows are added. Setters for a single message store their state first and then go through
 * `changed`, which finds the row and signals it. Texts for the user are in French.
 */
#include "ui/models/message_list_model.h"

#include "core/time_stamp.h"
#include "crypto/message_acts.h"
#include "storage/act_rules.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace tw::ui {

namespace {

// Reduces the payload type to the few kinds the delegate can draw. Editing, deleting and resuming
// a download are decided from this result too, so a notice sent by a peer counts as "text" there
// as well.
QString kindOf(const storage::LocalMessage& message) {
    const std::string t = message.plain.type();
    if (t == "notice") {
        // A "notice" that a peer sent is that sender's message, drawn as their
        // text: only this device's own notices are system lines.
        return message.localNotice ? QStringLiteral("notice") : QStringLiteral("text");
    }
    if (t == "text" || t == "file" || t == "history") {
        return QString::fromStdString(t);
    }
    // An unrecognised type still keeps its row: `rowCount` counts it, and dropping it here would
    // put rows and `m_messages` out of step.
    return QStringLiteral("other");
}

} // namespace

MessageListModel::MessageListModel(QObject* parent)
    : QAbstractListModel(parent) {}

// The list is flat, so a valid parent, meaning a row, has no children.
int MessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_messages.size());
}

// Converts the stored ISO time to the user's local time, without the year. A string that does not
// parse gives an empty text.
QString MessageListModel::whenText(const std::string& createdAt) {
    const QDateTime at =
        QDateTime::fromString(QString::fromStdString(createdAt), Qt::ISODateWithMs);
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("dd/MM HH:mm")) : QString();
}

// Divides by 1024 twice and keeps two decimals: 1572864 bytes gives "1.50 Mo". A file under about
// 5 KB therefore shows "0.00 Mo".
QString MessageListModel::sizeText(std::int64_t bytes) {
    return QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', 2) +
           QStringLiteral(" Mo · de pair à pair, jamais stocké");
}

// The member list wins over the name stored in the message, so a renamed member shows under the
// current name everywhere. The stored name serves for senders who are no longer in that list.
QString MessageListModel::senderOf(const storage::LocalMessage& message) const {
    const auto member = m_memberNames.find(message.senderUserId);
    QString name =
        QString::fromStdString(member != m_memberNames.end() ? member->second : message.senderName);
    if (message.shared) {
        name += QStringLiteral(" · historique partagé");
    }
    return name;
}

// The same preference for the current member name as in `senderOf`, for places that have only a
// user id, such as reactions and quotes.
QString MessageListModel::nameOf(const std::string& userId, const std::string& fallback) const {
    const auto member = m_memberNames.find(userId);
    return QString::fromStdString(member != m_memberNames.end() ? member->second : fallback);
}

// The part of the edit and delete conditions that does not depend on the kind. The answer depends
// on the clock: it turns false once `kActWindowMs` has elapsed since creation, and no signal is
// raised here at that moment. A creation time that does not parse refuses the change.
bool MessageListModel::mayChange(const storage::LocalMessage& message) {
    const QDateTime at = parseIsoTime(message.createdAt);
    return message.mine && !message.deleted && !message.localNotice && at.isValid() &&
           at.msecsTo(QDateTime::currentDateTimeUtc()) < storage::kActWindowMs;
}

// Groups the reactions by emoji, in the order each emoji first appears, and gives one map per
// group for the delegate. The linear search keeps that order, which a sorted map would lose.
QVariantList MessageListModel::reactionChips(const storage::LocalMessage& message) const {
    struct Chip {
        QString emoji;
        int count = 0;
        bool mine = false;
        QStringList names;
    };
    std::vector<Chip> chips;
    for (const storage::Reaction& reaction : message.reactions) {
        const QString emoji = QString::fromStdString(reaction.emoji);
        auto chip = std::find_if(chips.begin(), chips.end(),
                                 [&emoji](const Chip& c) { return c.emoji == emoji; });
        if (chip == chips.end()) {
            chips.push_back(Chip{emoji, 0, false, {}});
            chip = std::prev(chips.end());
        }
        // The count goes up for every reaction, while names stop at ten. With 12 reactions of one
        // emoji, ten names are kept and the text ends in " et 2 autres".
        ++chip->count;
        chip->mine = chip->mine || reaction.userId == m_myUserId;
        // A name for each of the first few; the count says the rest.
        if (chip->names.size() < 10) {
            chip->names << nameOf(reaction.userId, reaction.userName);
        }
    }
    QVariantList list;
    list.reserve(static_cast<qsizetype>(chips.size()));
    for (const Chip& chip : chips) {
        QString names = chip.names.join(QStringLiteral(", "));
        if (chip.count > chip.names.size()) {
            names += QStringLiteral(" et %1 autres").arg(chip.count - chip.names.size());
        }
        list.append(QVariantMap{
            {QStringLiteral("emoji"), chip.emoji},
            {QStringLiteral("count"), chip.count},
            {QStringLiteral("mine"), chip.mine},
            {QStringLiteral("accessible"), chip.emoji + QLatin1Char(' ') +
                                               QString::number(chip.count) + QStringLiteral(" : ") +
                                               names},
        });
    }
    return list;
}

// Prefers the quoted message itself when it is in the list, so its edits and deletion show in the
// quote. Otherwise it falls back on the sender and excerpt carried by the reply. Without a reply,
// each role gets an empty value of its own type.
QVariant MessageListModel::quoteData(const storage::LocalMessage& message, int role) const {
    const auto reply = crypto::readExtras(message.plain).replyTo;
    if (!reply) {
        return role == QuoteFromSenderRole ? QVariant(false) : QVariant(QString());
    }
    const int row = rowOf(reply->id);
    const storage::LocalMessage* quoted =
        row >= 0 ? &m_messages[static_cast<std::size_t>(row)] : nullptr;
    switch (role) {
    case QuoteIdRole:
        return QString::fromStdString(reply->id);
    case QuoteSenderRole:
        return quoted ? (quoted->mine ? QStringLiteral("Moi") : senderOf(*quoted))
                      : nameOf(reply->senderUserId, "Membre");
    case QuoteTextRole: {
        if (!quoted) {
            return QString::fromStdString(reply->excerpt);
        }
        // Checked before the payload is read, so that a quote does not go on showing the text of a
        // deleted message.
        if (quoted->deleted) {
            return QStringLiteral("Message supprimé");
        }
        const auto file = quoted->plain.as<crypto::FilePayload>();
        const auto text = quoted->plain.as<crypto::TextPayload>();
        return QString::fromStdString(file   ? file->name
                                      : text ? crypto::excerptOf(text->text)
                                             : std::string());
    }
    // True when the quoted message is not in the list, so what the quote shows rests only on what
    // the replying sender wrote.
    case QuoteFromSenderRole:
        return quoted == nullptr;
    default:
        return {};
    }
}

// Some roles call `data` again for another role of the same row, so the texts for display and for
// accessibility come from one place. Those calls must not form a cycle.
QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    // Refuses an index that is invalid, out of range or has a parent; the unchecked access to
    // `m_messages` below relies on this.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const storage::LocalMessage& message = m_messages[static_cast<std::size_t>(index.row())];
    const QString kind = kindOf(message);
    switch (role) {
    case KindRole:
        return kind;
    case MineRole:
        return message.mine;
    case SenderRole:
        return message.mine ? QString() : senderOf(message);
    case TextRole: {
        // Comes before the payload tests, so the placeholder replaces whatever text the message
        // still holds.
        if (message.deleted) {
            return QStringLiteral("Message supprimé");
        }
        if (const auto text = message.plain.as<crypto::TextPayload>()) {
            return QString::fromStdString(text->text);
        }
        if (const auto notice = message.plain.as<crypto::NoticePayload>()) {
            return QString::fromStdString(notice->text);
        }
        if (const auto share = message.plain.as<crypto::HistoryPayload>()) {
            if (message.mine) {
                return QStringLiteral("Historique partagé");
            }
            return QString::fromStdString(message.senderName) + QStringLiteral(" te partage ") +
                   QString::number(share->count) +
                   QStringLiteral(" message(s) de l'historique du groupe.");
        }
        return QString();
    }
    case FileNameRole: {
        const auto file = message.plain.as<crypto::FilePayload>();
        return file ? QString::fromStdString(file->name) : QString();
    }
    case FileSizeRole: {
        const auto file = message.plain.as<crypto::FilePayload>();
        return file ? sizeText(file->size) : QString();
    }
    case FileStatusRole: {
        const auto file = message.plain.as<crypto::FilePayload>();
        if (!file || !message.mine) {
            return QString();
        }
        // Only the user's own files have a status. Until `setOfferCheck` has supplied a callback,
        // they read as no longer shared.
        return m_offered && m_offered(file->fileId) ? QStringLiteral("Disponible")
                                                    : QStringLiteral("Plus partagé");
    }
    case DownloadingRole: {
        const auto it = m_downloads.find(message.id);
        // A failed download keeps its entry to hold the error, so finding an entry is not enough:
        // `running` must be set too.
        return it != m_downloads.end() && it->second.running;
    }
    case ProgressTextRole: {
        const auto it = m_downloads.find(message.id);
        const double progress = it != m_downloads.end() ? it->second.progress : 0.0;
        return QString::number(static_cast<int>(std::lround(progress * 100))) +
               QStringLiteral(" %");
    }
    case DownloadTextRole: {
        const auto it = m_downloads.find(message.id);
        // A running download shows its progress; only when none runs is the part already held
        // looked up through `m_held`.
        if (it != m_downloads.end() && it->second.running) {
            return data(index, ProgressTextRole);
        }
        const double held = m_held && kind == QLatin1String("file") ? m_held(message) : 0.0;
        if (held > 0) {
            // Rounds down and caps at 99, so an unfinished file never reads as complete: 0.996
            // gives 99 %, and 1.0 gives 99 % too. A tiny part such as 0.004 shows 0 %.
            return QStringLiteral("Reprendre (%1 %)")
                .arg(std::min(99L, std::lround(std::floor(held * 100))));
        }
        return QStringLiteral("Télécharger");
    }
    case DownloadErrorRole: {
        const auto it = m_downloads.find(message.id);
        return it != m_downloads.end() ? it->second.error : QString();
    }
    case WhenRole:
        return whenText(message.createdAt);
    case AccessibleRole: {
        QStringList parts;
        // A local notice has no sender worth naming, so its text alone is read out.
        if (kind == QLatin1String("notice")) {
            return data(index, TextRole);
        }
        parts << (message.mine ? QStringLiteral("Moi") : senderOf(message));
        const QString body = kind == QLatin1String("file") ? data(index, FileNameRole).toString()
                                                           : data(index, TextRole).toString();
        if (!body.isEmpty()) {
            parts << body;
        }
        parts << whenText(message.createdAt);
        if (message.edited) {
            parts << QStringLiteral("modifié");
        }
        for (const QVariant& chip : reactionChips(message)) {
            parts << chip.toMap().value(QStringLiteral("accessible")).toString();
        }
        return parts.join(QStringLiteral(", "));
    }
    case MessageIdRole:
        return QString::fromStdString(message.id);
    case FirstUnreadRole:
        // The empty id means that there is no divider; the first test keeps a message with an
        // empty id from matching it. `MarkedRole` does the same.
        return !m_firstUnreadId.empty() && message.id == m_firstUnreadId;
    case MarkedRole:
        return !m_markedId.empty() && message.id == m_markedId;
    case EditedRole:
        return message.edited;
    case DeletedRole:
        return message.deleted;
    case QuoteIdRole:
    case QuoteSenderRole:
    case QuoteTextRole:
    case QuoteFromSenderRole:
        if (message.deleted) {
            return role == QuoteFromSenderRole ? QVariant(false) : QVariant(QString());
        }
        return quoteData(message, role);
    case ReactionsRole:
        return reactionChips(message);
    case MentionsMeRole: {
        // The user's own messages never count as mentions, and nothing can match until
        // `setMyUserId` has been given an id.
        if (message.mine || message.deleted || m_myUserId.empty()) {
            return false;
        }
        const std::vector<std::string> mentions = crypto::readExtras(message.plain).mentions;
        return std::find(mentions.begin(), mentions.end(), m_myUserId) != mentions.end();
    }
    case CanEditRole:
        // Only texts can be edited, while texts and files can both be deleted.
        return kind == QLatin1String("text") && mayChange(message);
    case CanDeleteRole:
        return (kind == QLatin1String("text") || kind == QLatin1String("file")) &&
               mayChange(message);
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const {
    return {{KindRole, "kind"},
            {MineRole, "mine"},
            {SenderRole, "sender"},
            {TextRole, "body"},
            {FileNameRole, "fileName"},
            {FileSizeRole, "fileSize"},
            {FileStatusRole, "fileStatus"},
            {DownloadingRole, "downloading"},
            {ProgressTextRole, "progressText"},
            {DownloadTextRole, "downloadText"},
            {DownloadErrorRole, "downloadError"},
            {WhenRole, "when"},
            {AccessibleRole, "accessibleText"},
            {MessageIdRole, "messageId"},
            {FirstUnreadRole, "firstUnread"},
            {MarkedRole, "marked"},
            {EditedRole, "edited"},
            {DeletedRole, "deleted"},
            {QuoteIdRole, "quoteId"},
            {QuoteSenderRole, "quoteSender"},
            {QuoteTextRole, "quoteText"},
            {QuoteFromSenderRole, "quoteFromSender"},
            {ReactionsRole, "reactions"},
            {MentionsMeRole, "mentionsMe"},
            {CanEditRole, "canEdit"},
            {CanDeleteRole, "canDelete"}};
}

void MessageListModel::setMessages(std::vector<storage::LocalMessage> messages, bool sameGroup) {
    // The usual change: the same list with messages added at its end.
    const bool extends = sameGroup && messages.size() >= m_messages.size() &&
                         std::equal(m_messages.begin(), m_messages.end(), messages.begin(),
                                    [](const auto& a, const auto& b) { return a.id == b.id; });
    // Keeping the existing rows lets the view hold its delegates and position. The size test in
    // `extends` must come before `std::equal`, which would otherwise read past the end of a
    // shorter new list.
    if (extends) {
        if (messages.size() > m_messages.size()) {
            // With 5 rows held and 7 given, rows 5 to 6 are announced as inserted.
            const int first = static_cast<int>(m_messages.size());
            beginInsertRows({}, first, static_cast<int>(messages.size()) - 1);
            m_messages = std::move(messages);
            endInsertRows();
        } else {
            m_messages = std::move(messages);
            if (!m_messages.empty()) {
                // The ids are the same but the contents may differ, through an edit or a reaction
                // for example, so every role of every row is announced.
                Q_EMIT dataChanged(index(0), index(rowCount() - 1));
            }
        }
        return;
    }
    // Every row out, then the new ones in, rather than a reset: after a reset the
    // view cancels the bubble it was still making below its viewport by a row that
    // no longer exists ("DelegateModel::cancel: index out range").
    if (!m_messages.empty()) {
        beginRemoveRows({}, 0, rowCount() - 1);
        m_messages.clear();
        endRemoveRows();
    }
    // Done while the list is empty, so that the new rows are first read without the previous
    // group's state. For the same group, downloads and marks are kept because their ids may come
    // back.
    if (!sameGroup) {
        m_downloads.clear(); // a download state lasts as long as its message is listed
        m_firstUnreadId.clear();
        m_markedId.clear();
    }
    if (!messages.empty()) {
        beginInsertRows({}, 0, static_cast<int>(messages.size()) - 1);
        m_messages = std::move(messages);
        endInsertRows();
    }
}

void MessageListModel::setMembers(const std::vector<net::Member>& members) {
    m_memberNames.clear();
    for (const net::Member& member : members) {
        m_memberNames[member.userId] = member.displayName;
    }
    if (!m_messages.empty()) {
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {SenderRole, AccessibleRole});
    }
}

// Reaction chips and mentions depend on this id, so all rows are read again, but only when it
// really changes.
void MessageListModel::setMyUserId(std::string userId) {
    if (m_myUserId != userId) {
        m_myUserId = std::move(userId);
        if (!m_messages.empty()) {
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        }
    }
}

void MessageListModel::setOfferCheck(std::function<bool(const std::string&)> offered) {
    m_offered = std::move(offered);
    refreshOffers();
}

void MessageListModel::setPartialCheck(
    std::function<double(const storage::LocalMessage& message)> held) {
    m_held = std::move(held);
    if (!m_messages.empty()) {
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {DownloadTextRole});
    }
}

// To be called whenever the answers of `m_offered` may have changed: the model asks only when a
// row is read and cannot notice a change by itself.
void MessageListModel::refreshOffers() {
    if (!m_messages.empty()) {
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {FileStatusRole});
    }
}

// A linear search, with -1 for an id that is not listed. Callers use that as a normal answer, for
// a quote of an absent message or a cleared mark.
int MessageListModel::rowOf(const std::string& id) const {
    for (std::size_t i = 0; i < m_messages.size(); ++i) {
        if (m_messages[i].id == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Turns a count into the id of the first unread message, so the divider stays on it when more
// arrive. With 10 messages, 3 unread picks index 7; 25 unread is limited to 10 and picks index 0.
// Zero, a negative count or an empty list removes the divider.
void MessageListModel::setUnreadCount(int unread) {
    const std::string previous = m_firstUnreadId;
    m_firstUnreadId =
        unread > 0 && !m_messages.empty()
            ? m_messages[m_messages.size() -
                         std::min(m_messages.size(), static_cast<std::size_t>(unread))]
                  .id
            : std::string();
    changed(previous, {FirstUnreadRole});
    changed(m_firstUnreadId, {FirstUnreadRole});
}

int MessageListModel::firstUnreadRow() const {
    return m_firstUnreadId.empty() ? -1 : rowOf(m_firstUnreadId);
}

void MessageListModel::setMarked(const std::string& id) {
    // The old id is kept so that both rows are signalled: the one losing the mark and the one
    // gaining it.
    const std::string previous = m_markedId;
    m_markedId = id;
    changed(previous, {MarkedRole});
    changed(m_markedId, {MarkedRole});
}

// The pointer leads into `m_messages` and is valid only until the next `setMessages`; a row out of
// range gives null.
const storage::LocalMessage* MessageListModel::message(int row) const {
    return row >= 0 && row < rowCount() ? &m_messages[static_cast<std::size_t>(row)] : nullptr;
}

void MessageListModel::changed(const std::string& id, const QList<int>& roles) {
    const int row = rowOf(id);
    if (row >= 0) {
        Q_EMIT dataChanged(index(row), index(row), roles);
    }
}

// Replaces the whole entry, so a retry also clears the error of the previous attempt. `progress`
// is a fraction: 0.42 shows as "42 %".
void MessageListModel::setDownloading(const std::string& id, double progress) {
    m_downloads[id] = Download{true, progress, {}};
    changed(id, {DownloadingRole, ProgressTextRole, DownloadTextRole, DownloadErrorRole});
}

// The entry stays, no longer running, to carry the error. The button text then goes back to
// resuming or downloading, depending on what `m_held` reports.
void MessageListModel::setDownloadFailed(const std::string& id, const QString& error) {
    m_downloads[id] = Download{false, 0, error};
    changed(id, {DownloadingRole, ProgressTextRole, DownloadTextRole, DownloadErrorRole});
}

void MessageListModel::setDownloadDone(const std::string& id) {
    m_downloads.erase(id);
    changed(id, {DownloadingRole, ProgressTextRole, DownloadTextRole, DownloadErrorRole});
}

} // namespace tw::ui
