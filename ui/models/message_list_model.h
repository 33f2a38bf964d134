#pragma once

// The open group's messages as the bubbles draw them. Rows are appended in place
// when a reload only adds messages at the end (the usual case), so the view
// keeps what it has drawn; anything else resets the list. Each document keeps
// its own download state while it is listed.

#include "net/records.h"
#include "storage/local_message.h"

#include <QAbstractListModel>
#include <QQmlEngine>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tw::ui {

class MessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by ConversationModel")

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "notice", "text", "file", "history" or "other"
        MineRole,
        SenderRole, // the sender line, empty for the user's own messages
        TextRole,   // a text's body, a notice's line, or the history line
        FileNameRole,
        FileSizeRole,   // "1.50 Mo · de pair à pair, jamais stocké"
        FileStatusRole, // "Disponible", "Plus partagé" (own documents only)
        DownloadingRole,
        ProgressTextRole, // "42 %"
        // The download button: "Télécharger", "Reprendre (62 %)" when part of the
        // document is already here, or the progress while it runs.
        DownloadTextRole,
        DownloadErrorRole,
        WhenRole,       // "05/03 21:07", local time
        AccessibleRole, // sender, text and time, for a screen reader
        MessageIdRole,
        FirstUnreadRole, // the "Nouveaux messages" line goes above this row
        MarkedRole,      // the message a search result opened, briefly marked
        EditedRole,      // "(modifié)" after its time
        DeletedRole,     // "Message supprimé", its sender and time kept
        // The message it answers: the quoted sender and text, taken from this
        // device's copy when it holds one, else the excerpt the sender quoted.
        QuoteIdRole,
        QuoteSenderRole,
        QuoteTextRole,
        QuoteFromSenderRole, // the quote is only what the sender wrote of it
        // [{emoji, count, mine, accessible: "👍 2 : Awa, Bob"}], in the order first given.
        ReactionsRole,
        MentionsMeRole,
        CanEditRole,   // one's own text of less than 24 hours
        CanDeleteRole, // one's own text or document of less than 24 hours
    };

    explicit MessageListModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // The group's whole list, as the history store gives it.
    void setMessages(std::vector<storage::LocalMessage> messages, bool sameGroup);
    // Who the open group's members are now, and which documents this device offers.
    void setMembers(const std::vector<net::Member>& members);
    void setMyUserId(std::string userId);
    void setOfferCheck(std::function<bool(const std::string& fileId)> offered);
    void refreshOffers();
    // How much of a document a cut download left here, from 0 to 1.
    void setPartialCheck(std::function<double(const storage::LocalMessage& message)> held);

    void setDownloading(const std::string& id, double progress);
    void setDownloadFailed(const std::string& id, const QString& error);
    void setDownloadDone(const std::string& id);

    // The first of the last `unread` messages gets the unread line; 0 takes it away.
    void setUnreadCount(int unread);
    [[nodiscard]] int firstUnreadRow() const;
    // One message marked, or none (an empty id).
    void setMarked(const std::string& id);

    [[nodiscard]] const storage::LocalMessage* message(int row) const;
    [[nodiscard]] int rowOf(const std::string& id) const;

    // Whether the user may still edit or delete the message (its author, within a day).
    [[nodiscard]] static bool mayChange(const storage::LocalMessage& message);
    // The members' names this list knows, for the mentions a composer offers.
    [[nodiscard]] QString nameOf(const std::string& userId, const std::string& fallback) const;

    // "05/03 21:07" in local time; "" for a text that is not a time stamp.
    [[nodiscard]] static QString whenText(const std::string& createdAt);
    // The size in MiB with exactly two decimals and a decimal point.
    [[nodiscard]] static QString sizeText(std::int64_t bytes);

private:
    struct Download {
        bool running = false;
        double progress = 0;
        QString error;
    };
    [[nodiscard]] QString senderOf(const storage::LocalMessage& message) const;
    [[nodiscard]] QVariantList reactionChips(const storage::LocalMessage& message) const;
    [[nodiscard]] QVariant quoteData(const storage::LocalMessage& message, int role) const;
    void changed(const std::string& id, const QList<int>& roles);

    std::vector<storage::LocalMessage> m_messages;
    std::map<std::string, std::string> m_memberNames; // userId → displayName
    std::function<bool(const std::string&)> m_offered;
    std::function<double(const storage::LocalMessage&)> m_held;
    std::map<std::string, Download> m_downloads;
    std::string m_firstUnreadId;
    std::string m_markedId;
    std::string m_myUserId;
};

} // namespace tw::ui
