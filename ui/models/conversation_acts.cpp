// ConversationModel: replying, editing, deleting for everyone, reacting and
// mentioning, each checked here as every receiving device checks it, so that
// nothing goes out that would only show as an ordinary text.

#include "core/time_stamp.h"
#include "crypto/message_acts.h"
#include "storage/history_search.h"
#include "ui/models/conversation_model.h"
#include "ui/models/main_model.h"

#include <algorithm>

namespace tw::ui {

namespace {

constexpr const char* kNotOneEmojiText = "Une réaction est un seul emoji";
// The mention list stops at this count, in the order of main()->members(); a member further down
// appears only once more typed letters rule out earlier ones.
constexpr int kMaxMentionCandidates = 8;

// Yields an empty string for a payload that isn't text, such as a file, so callers that quote have
// to look for a FilePayload first.
QString textOf(const storage::LocalMessage& message) {
    const auto text = message.plain.as<crypto::TextPayload>();
    return text ? QString::fromStdString(text->text) : QString();
}

} // namespace

QString ConversationModel::composeMode() const {
    return QString::fromStdString(m_composeMode);
}

// The message is looked up by id on each call because rows move when the list is reloaded. If it
// is no longer in the list, the text is empty even though a mode is still set. A quoted text is
// cut to 80 characters before excerptOf() sees it, while a file is quoted by its whole name.
QString ConversationModel::composeText() const {
    const int row = m_messages.rowOf(m_composeId);
    const storage::LocalMessage* message = m_messages.message(row);
    if (!message) {
        return {};
    }
    if (m_composeMode == "edit") {
        return QStringLiteral("Modification du message");
    }
    const QString who = message->mine
                            ? QStringLiteral("Moi")
                            : m_messages.nameOf(message->senderUserId, message->senderName);
    const auto file = message->plain.as<crypto::FilePayload>();
    const QString what =
        file ? QString::fromStdString(file->name)
             : QString::fromStdString(crypto::excerptOf(textOf(*message).left(80).toStdString()));
    return QStringLiteral("Réponse à %1 : %2").arg(who, what);
}

// Keeps the rule that no mode means no message id, whatever id the caller passed. The signal goes
// out only when one of the two really changes, so calling this with the current values is
// harmless.
void ConversationModel::setCompose(std::string mode, std::string messageId) {
    if (mode.empty()) {
        messageId.clear();
    }
    if (m_composeMode != mode || m_composeId != messageId) {
        m_composeMode = std::move(mode);
        m_composeId = std::move(messageId);
        Q_EMIT composeChanged();
    }
}

void ConversationModel::replyTo(int row) {
    const storage::LocalMessage* message = m_messages.message(row);
    if (!message || message->deleted || message->localNotice || !mayPost()) {
        return;
    }
    setCompose("reply", message->id);
}

// Loads the old text into the composer and leaves the sending to send(), where composedPayload()
// turns it into an edit because of the mode set here. Someone else's message, a file or a message
// that may no longer change leaves everything untouched.
void ConversationModel::editMessage(int row) {
    const storage::LocalMessage* message = m_messages.message(row);
    if (!message || message->plain.type() != "text" || !MessageListModel::mayChange(*message)) {
        return;
    }
    // The names it mentions stay mentioned while their "@Nom" stays in the text.
    m_mentioned.clear();
    for (const std::string& userId : crypto::readExtras(message->plain).mentions) {
        m_mentioned[userId] = m_messages.nameOf(userId, "Membre");
    }
    // Going straight from one edit to another must not overwrite the saved draft. With "bonjour"
    // in the composer, editing A saves "bonjour"; editing B next finds A's text in draft(), and
    // saving that would lose "bonjour".
    if (m_composeMode != "edit") {
        m_draftBeforeEdit = draft();
    }
    setCompose("edit", message->id);
    setDraft(textOf(*message));
}

// Walks up from the newest row, passing over other people's messages and local notices, and stops
// at the first message of one's own. If that one is a file, the answer is false even when an
// editable text stands just above it. True means that the edit has begun.
bool ConversationModel::editLast() {
    for (int row = m_messages.rowCount() - 1; row >= 0; --row) {
        const storage::LocalMessage* message = m_messages.message(row);
        if (message->mine && !message->localNotice) {
            if (message->plain.type() != "text" || !MessageListModel::mayChange(*message)) {
                return false; // only the last one: an older one is reached from its bubble
            }
            editMessage(row);
            return true;
        }
    }
    return false;
}

// Ending an edit puts back what the composer held before it, which may be nothing; ending a reply
// leaves the typed words alone. The draft is written under m_groupId, so this has to run while the
// edited message's group is still the current one.
void ConversationModel::cancelCompose() {
    if (m_composeMode == "edit") {
        setDraft(m_draftBeforeEdit);
        m_draftBeforeEdit.clear();
    }
    setCompose({}, {});
}

// Builds what send() puts on the wire from the compose mode and the names chosen so far. A name
// picked from the list and then deleted from the text is dropped here, since only those whose
// "@Nom" is still present count. A reply whose target has left the list goes out as an ordinary
// text.
crypto::PlainPayload ConversationModel::composedPayload(const QString& text) const {
    std::vector<std::string> mentions;
    for (const auto& [userId, name] : m_mentioned) {
        if (text.contains(QLatin1Char('@') + name)) {
            mentions.push_back(userId);
        }
    }
    const std::string now = nowIsoTime();
    const storage::LocalMessage* target = m_messages.message(m_messages.rowOf(m_composeId));
    if (m_composeMode == "edit" && target) {
        return crypto::editPayload(target->id, text.toStdString(), now, mentions);
    }
    std::optional<crypto::ReplyTo> replyTo;
    if (m_composeMode == "reply" && target) {
        // The quote carries its own copy of the content, the file's name or the full text, beside
        // the id of the message it answers.
        const auto file = target->plain.as<crypto::FilePayload>();
        replyTo = crypto::ReplyTo{target->id, target->senderUserId,
                                  file ? file->name : textOf(*target).toStdString()};
    }
    return crypto::textWithExtras(text.toStdString(), now, replyTo, mentions);
}

void ConversationModel::deleteForEveryone(int row) {
    const storage::LocalMessage* message = m_messages.message(row);
    const std::string kind = message ? message->plain.type() : std::string();
    if (!message || (kind != "text" && kind != "file") || !MessageListModel::mayChange(*message)) {
        return;
    }
    // A reply to this message or an edit of it would refer to something deleted, so the composer
    // lets go of it first. After an edit, this also brings the earlier draft back.
    if (m_composeId == message->id) {
        cancelCompose();
    }
    setError({});
    sendAct(m_groupId, crypto::deletePayload(message->id, nowIsoTime()));
}

void ConversationModel::toggleReaction(int row, const QString& emoji) {
    const storage::LocalMessage* message = m_messages.message(row);
    if (!message || message->deleted || message->localNotice) {
        return;
    }
    // Spaces around the emoji are dropped before the check, so " 👍 " passes as "👍" while two
    // emojis in a row are refused with the error text.
    const std::string chosen = emoji.trimmed().toStdString();
    if (!crypto::isOneGrapheme(chosen)) {
        setError(QString::fromUtf8(kNotOneEmojiText));
        return;
    }
    const std::string me = client() && client()->session() ? client()->session()->userId : "";
    // User and emoji must both match. If this user has already given 👍, choosing 👍 again makes
    // `mine` true and the payload takes the reaction back; choosing ❤ leaves it false and adds a
    // second one.
    const bool mine = std::any_of(message->reactions.begin(), message->reactions.end(),
                                  [&](const storage::Reaction& reaction) {
                                      return reaction.userId == me && reaction.emoji == chosen;
                                  });
    setError({});
    sendAct(m_groupId, crypto::reactionPayload(message->id, chosen, nowIsoTime(), mine));
}

// Callers don't wait for this task, so it takes its arguments by value and turns an exception into
// an error text itself. Success changes nothing here: the list is read again when a MessagesEvent
// for the open group arrives. The model may be destroyed during the send, hence the check of
// `self` before reporting.
QCoro::Task<void> ConversationModel::sendAct(std::string groupId, crypto::PlainPayload plain) {
    if (!client() || groupId.empty()) {
        co_return;
    }
    QPointer<ConversationModel> self(this);
    QString failure;
    try {
        const net::SendOptions toTheGroup;
        co_await client()->send(groupId, std::move(plain), toTheGroup);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (self && !failure.isEmpty()) {
        reportFor(groupId, failure, {});
    }
}

// A row that quotes nothing and a quote whose message isn't in the list both end in the same
// notice, because both give -1 as target.
void ConversationModel::openQuote(int row) {
    const QString quoted =
        m_messages.data(m_messages.index(row), MessageListModel::QuoteIdRole).toString();
    const int target = quoted.isEmpty() ? -1 : m_messages.rowOf(quoted.toStdString());
    if (target < 0) {
        setNotice(QStringLiteral("Le message cité n'est pas sur cet appareil."));
        return;
    }
    m_messages.setMarked(quoted.toStdString());
    Q_EMIT showRow(target, false);
}

void ConversationModel::findMentions(const QString& typed) {
    QVariantList candidates;
    if (main()) {
        storage::TextFolder folder;
        const std::string wanted = folder.fold(typed.toStdString());
        const std::string me =
            client() && client()->session() ? client()->session()->userId : std::string();
        for (const net::Member& member : main()->members()) {
            if (member.userId == me) {
                continue;
            }
            // Both sides are folded the same way before they are compared. Typing "Du" finds "Awa
            // Dupont" through the space before the second word, while "po" finds nothing there;
            // typing nothing yet matches everyone but the user.
            const std::string name = folder.fold(member.displayName);
            // At the start of the name or of one of its words.
            const bool matches = wanted.empty() || name.rfind(wanted, 0) == 0 ||
                                 name.find(' ' + wanted) != std::string::npos;
            if (matches) {
                candidates.append(QVariantMap{
                    {QStringLiteral("userId"), QString::fromStdString(member.userId)},
                    {QStringLiteral("name"), QString::fromStdString(member.displayName)}});
            }
            if (candidates.size() >= kMaxMentionCandidates) {
                break;
            }
        }
    }
    if (candidates != m_mentionCandidates) {
        m_mentionCandidates = std::move(candidates);
        Q_EMIT mentionCandidatesChanged();
    }
}

// Returns the text to insert and remembers the same name under the user's id, because
// composedPayload() later searches the message for exactly "@" plus that name. An unknown id gives
// an empty string and leaves the candidates on show.
QString ConversationModel::chooseMention(const QString& userId) {
    if (!main()) {
        return {};
    }
    for (const net::Member& member : main()->members()) {
        if (QString::fromStdString(member.userId) == userId) {
            const QString name = QString::fromStdString(member.displayName);
            m_mentioned[member.userId] = name;
            m_mentionCandidates.clear();
            Q_EMIT mentionCandidatesChanged();
            return QLatin1Char('@') + name;
        }
    }
    return {};
}

} // namespace tw::ui
