#pragma once

// The open group's conversation: its messages from the local history, the
// composer's sending, documents offered and downloaded, and shares of history
// imported. The errors of sending, offering and importing go to one alert, and
// their success texts to one notice; a download's failure stays in its bubble.
// Each group keeps its own unsent text, and the alerts belong to the open group:
// a text typed for one group can never be sent to another by a slip.

#include "p2p/sharing.h"
#include "ui/models/message_list_model.h"
#include "ui/models/window_part_model.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>

namespace tw::ui {

class DialogSaver;

class ConversationModel : public tw::ui::WindowPartModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tw::ui::MessageListModel* messages READ messages CONSTANT)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool mayPost READ mayPost NOTIFY groupChanged)
    Q_PROPERTY(QString kindText READ kindText NOTIFY groupChanged)
    // A document waiting for the user to choose where to save it: the proposed
    // file (its safe name in the downloads folder) and the save dialog's filters.
    Q_PROPERTY(QUrl saveUrl READ saveUrl NOTIFY saveRequested)
    Q_PROPERTY(QStringList saveFilters READ saveFilters NOTIFY saveRequested)
    // What the next send does: "" a new message, "reply" or "edit"; the bar above
    // the composer says it ("Réponse à Nom : …", "Modification du message").
    Q_PROPERTY(QString composeMode READ composeMode NOTIFY composeChanged)
    Q_PROPERTY(QString composeText READ composeText NOTIFY composeChanged)
    // The group's members that the "@" being typed may name: [{userId, name}].
    Q_PROPERTY(
        QVariantList mentionCandidates READ mentionCandidates NOTIFY mentionCandidatesChanged)

public:
    explicit ConversationModel(QObject* parent = nullptr);
    ~ConversationModel() override;

    [[nodiscard]] MessageListModel* messages() { return &m_messages; }
    [[nodiscard]] const QString& notice() const { return m_notice; }
    [[nodiscard]] QString draft() const;
    void setDraft(const QString& text);
    [[nodiscard]] bool mayPost() const;
    [[nodiscard]] QString kindText() const;
    [[nodiscard]] QUrl saveUrl() const;
    [[nodiscard]] QStringList saveFilters() const;
    [[nodiscard]] QString composeMode() const;
    [[nodiscard]] QString composeText() const;
    [[nodiscard]] const QVariantList& mentionCandidates() const { return m_mentionCandidates; }

    // Sends the composer's text; once it went out, the group's draft empties
    // unless it was changed meanwhile.
    Q_INVOKABLE void send(const QString& text);
    Q_INVOKABLE void offerDocument(const QUrl& file);
    // Files dropped on the conversation or pasted into it, offered one after
    // another as "Document" offers one; a folder is refused with its name.
    Q_INVOKABLE void offerFiles(const QList<QUrl>& files);
    // Offers the files of the clipboard; false when it holds none (the text
    // box then pastes its text).
    Q_INVOKABLE bool pasteFiles();
    Q_INVOKABLE void download(int row);
    Q_INVOKABLE void importHistory(int row);
    Q_INVOKABLE void dismissNotice();
    // The answer of the save dialog: where to write, or nothing (cancelled).
    Q_INVOKABLE void saveTo(const QUrl& file);
    Q_INVOKABLE void cancelSave();
    Q_INVOKABLE void reload();
    // The mark of a message a search result opened goes.
    Q_INVOKABLE void clearMark();

    // Acts on one message of the list.
    Q_INVOKABLE void replyTo(int row);
    // The message's text goes into the composer; sending replaces it.
    Q_INVOKABLE void editMessage(int row);
    // Up in an empty composer: the user's last message that may still be edited.
    Q_INVOKABLE bool editLast();
    Q_INVOKABLE void cancelCompose();
    Q_INVOKABLE void deleteForEveryone(int row);
    // Adds the user's reaction with that emoji, or takes it back.
    Q_INVOKABLE void toggleReaction(int row, const QString& emoji);
    // Shows the message a reply quotes, marked, as a search result does.
    Q_INVOKABLE void openQuote(int row);
    // The members whose name starts a word with `typed` (accents and case aside).
    Q_INVOKABLE void findMentions(const QString& typed);
    // The member chosen for the "@" being typed; the text gets "@Nom".
    Q_INVOKABLE QString chooseMention(const QString& userId);

Q_SIGNALS:
    void noticeChanged();
    void draftChanged();
    void groupChanged();
    void sent();
    void saveRequested();
    void composeChanged();
    void mentionCandidatesChanged();
    // The list is to show this row: at the top of the view (the first unread
    // message, under its line) or in its middle (a message a search opened).
    void showRow(int row, bool atTop);

protected:
    void started() override;

private:
    void onGroupChanged();
    // Shows the message a search result asked for, when its group is listed;
    // tells whether it did.
    bool showAskedMessage();
    QCoro::Task<void> load();
    QCoro::Task<void> sendText(QString typed, QString text);
    // The payload the composer's text makes in the current mode.
    [[nodiscard]] crypto::PlainPayload composedPayload(const QString& text) const;
    QCoro::Task<void> sendAct(std::string groupId, crypto::PlainPayload plain);
    void setCompose(std::string mode, std::string messageId);
    // Gives each file's failure after those already known, in the error alert.
    QCoro::Task<void> offerInTurn(std::vector<QString> paths, QStringList failures);
    QCoro::Task<void> fetchDocument(storage::LocalMessage message);
    QCoro::Task<void> fetchHistory(storage::LocalMessage message);
    void setNotice(const QString& notice);
    // The outcome of work started for a group shows only while that group is open.
    void reportFor(const std::string& groupId, const QString& error, const QString& notice);
    [[nodiscard]] p2p::PeerTransfer* transfer() const;
    // How much of a document a cut download left in this profile, from 0 to 1.
    [[nodiscard]] double heldFraction(const storage::LocalMessage& message) const;
    [[nodiscard]] std::unique_ptr<p2p::Sharing> sharing();

    MessageListModel m_messages;
    std::shared_ptr<DialogSaver> m_saver;
    std::string m_groupId;
    std::string m_listedGroupId; // the group whose messages the list holds
    std::uint64_t m_load = 0;    // answers of earlier loads are dropped
    QString m_notice;
    std::map<std::string, QString> m_drafts; // group id → unsent text
    std::string m_composeMode;               // "", "reply" or "edit"
    std::string m_composeId;                 // the message replied to or edited
    QString m_draftBeforeEdit; // what the composer held before an edit took it; given back after
    std::map<std::string, QString> m_mentioned; // user id → the name written after "@"
    QVariantList m_mentionCandidates;
};

} // namespace tw::ui
