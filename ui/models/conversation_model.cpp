/*
 * Runs the conversation of the open group: its message list, one draft per group, the sending of
 * texts, and the exchange of documents and shared histories through p2p::Sharing. A change of
 * group, a wiped history or a MessagesEvent leads to load(), which fills m_messages and may ask
 * the screen to show a row. The slow work runs in coroutines that are started without being
 * awaited, so after waiting they check that the model still exists, and they compare group ids
 * before touching what the open group shows. Questions about where to save go out through m_saver
 * and come back by saveTo() or cancelSave().
 */
#include "ui/models/conversation_model.h"

#include "core/time_stamp.h"
#include "ui/models/dialog_saver.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMimeDatabase>
#include <QStandardPaths>

namespace tw::ui {

// The saver is shared because each Sharing receives it too, and a download's coroutine can still
// hold its Sharing after this model is gone.
ConversationModel::ConversationModel(QObject* parent)
    : WindowPartModel(parent)
    , m_messages(this)
    , m_saver(std::make_shared<DialogSaver>()) {
    connect(m_saver.get(), &DialogSaver::saveRequested, this, &ConversationModel::saveRequested);
}

ConversationModel::~ConversationModel() {
    m_saver->answer(std::nullopt); // a question left open saves nothing
}

// Needs client() and main() to be set, as both are used without a check. Signals only tell of
// later changes, so the current members are read once here, and the closing onGroupChanged() picks
// up a group that was already open before the connections were made.
void ConversationModel::started() {
    client()->on(this, [this](const net::ClientEvent& event) {
        // Only the open group's messages, read at the moment of the event.
        if (const auto* messages = std::get_if<net::MessagesEvent>(&event);
            messages && messages->groupId == m_groupId) {
            load();
        }
    });
    connect(main(), &MainModel::openGroupChanged, this, &ConversationModel::onGroupChanged);
    connect(main(), &MainModel::historyWiped, this, &ConversationModel::reload);
    connect(main(), &MainModel::messageToShowChanged, this, &ConversationModel::showAskedMessage);
    connect(main(), &MainModel::membersChanged, this,
            [this] { m_messages.setMembers(main()->members()); });
    m_messages.setMembers(main()->members());
    // The transfer is asked for at each check instead of being captured, because AppRoot keeps one
    // per session and the pointer would not outlast a sign-out. Without one, no file counts as
    // served.
    m_messages.setOfferCheck([this](const std::string& fileId) {
        p2p::PeerTransfer* peers = transfer();
        return peers && peers->isServed(fileId);
    });
    m_messages.setPartialCheck(
        [this](const storage::LocalMessage& message) { return heldFraction(message); });
    if (AppRoot* app = main()->app()) {
        // Served or not: a file offered may have gone or changed meanwhile.
        connect(app, &AppRoot::servedDocumentsChanged, this,
                [this] { m_messages.refreshOffers(); });
    }
    onGroupChanged();
}

// groupChanged goes out even when the id is the same, since mayPost() and kindText() read
// properties of the group that can change while it stays open. The composer, the texts and the
// list are reset only for a different id.
void ConversationModel::onGroupChanged() {
    const std::string groupId = main() ? main()->openGroupId().toStdString() : std::string();
    Q_EMIT groupChanged();
    if (groupId != m_groupId) {
        if (m_composeMode == "edit") {
            cancelCompose(); // the group keeps what it held before the edit
        }
        // The edit has to be cancelled before this assignment: with the new id in place, the saved
        // draft would land in the group being entered. draftChanged has to come after it, because
        // draft() looks up the text by this id.
        m_groupId = groupId;
        setError({});
        setNotice({});
        setCompose({}, {});
        m_mentioned.clear();
        Q_EMIT draftChanged();
        load();
    }
}

void ConversationModel::reload() {
    load();
}

// Serves both as a refresh and as the opening of a group, told apart by m_listedGroupId. A refresh
// only replaces the messages; an opening also sets the unread count and picks the row to show.
QCoro::Task<void> ConversationModel::load() {
    if (!client() || m_groupId.empty()) {
        co_return;
    }
    QPointer<ConversationModel> self(this);
    // Several loads of one group can overlap. If load 4 is still waiting when an event starts load
    // 5, the answer to 4 is dropped even when it comes last, so an older list can't replace a
    // newer one.
    const std::uint64_t request = ++m_load;
    const std::string groupId = m_groupId;
    std::vector<storage::LocalMessage> list;
    try {
        list = co_await client()->messages(groupId);
    } catch (const std::exception&) {
        co_return; // the store yields what it can; nothing to show of a failure here
    }
    if (!self || request != m_load || groupId != m_groupId) {
        co_return;
    }
    const bool sameGroup = m_listedGroupId == groupId;
    if (const auto session = client()->session()) {
        m_messages.setMyUserId(session->userId);
    }
    m_messages.setMessages(std::move(list), sameGroup);
    if (sameGroup) {
        co_return;
    }
    // Has to be set before showAskedMessage(), which refuses to act until the listed group is the
    // open one. A message that was asked for wins over the first unread one, so only one row is
    // shown per opening.
    m_listedGroupId = groupId;
    // Where the unread messages start is shown until the group is opened again.
    m_messages.setUnreadCount(main() ? main()->unreadAtOpening() : 0);
    if (showAskedMessage()) {
        co_return;
    }
    if (const int firstUnread = m_messages.firstUnreadRow(); firstUnread >= 0) {
        Q_EMIT showRow(firstUnread, true);
    }
}

bool ConversationModel::showAskedMessage() {
    if (!main() || m_listedGroupId.empty() || m_listedGroupId != m_groupId) {
        return false; // the load of the open group shows it
    }
    // The request is taken only when the list belongs to the open group, so it isn't used up
    // before its row can be found. With no id, the row is -1 and the function returns before `*id`
    // is read.
    const std::optional<std::string> id = main()->takeMessageToShow(m_groupId);
    const int row = id ? m_messages.rowOf(*id) : -1;
    if (row < 0) {
        return false;
    }
    m_messages.setMarked(*id);
    Q_EMIT showRow(row, false);
    return true;
}

void ConversationModel::clearMark() {
    m_messages.setMarked({});
}

// In an "annonces" group only an admin may post; in the other kinds every member may. With no open
// group the answer is false.
bool ConversationModel::mayPost() const {
    const net::Group* group = main() ? main()->openGroup() : nullptr;
    return group && (group->kind != "annonces" || group->myRole == "admin");
}

QString ConversationModel::kindText() const {
    const net::Group* group = main() ? main()->openGroup() : nullptr;
    if (!group) {
        return {};
    }
    if (group->kind == "annonces") {
        return QStringLiteral("Annonces de la communauté");
    }
    return group->kind == "maison" ? QStringLiteral("Groupe de l'entreprise")
                                   : QStringLiteral("Groupe inter-entreprises");
}

// Proposes the download folder, or the home folder if the platform names none, with the file name
// of the question the saver is asking.
QUrl ConversationModel::saveUrl() const {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) {
        folder = QDir::homePath();
    }
    return QUrl::fromLocalFile(QDir(folder).filePath(m_saver->pendingName()));
}

// Builds filters in the file dialog's form, such as a description followed by "(*.png)" for
// image/png. A media type that Qt doesn't know leaves only the last filter, so any name can still
// be chosen.
QStringList ConversationModel::saveFilters() const {
    QStringList filters;
    const QMimeType type = QMimeDatabase().mimeTypeForName(m_saver->pendingMediaType());
    if (type.isValid() && !type.globPatterns().isEmpty()) {
        filters << type.comment() + QStringLiteral(" (") + type.globPatterns().join(u' ') +
                       QStringLiteral(")");
    }
    filters << QStringLiteral("Tous les fichiers (*)");
    return filters;
}

// Gives the part already on disk, from 0 to 1: 1,000,000 bytes held of 4,000,000 give 0.25. A size
// of zero or less returns 0 before the division, and more bytes than announced are capped at 1.
// Partial files are told apart by group, file and sending device, so the same file from another
// device doesn't count.
double ConversationModel::heldFraction(const storage::LocalMessage& message) const {
    p2p::PeerTransfer* peers = transfer();
    const auto file = message.plain.as<crypto::FilePayload>();
    if (!peers || !file || file->size <= 0) {
        return 0.0;
    }
    const qint64 held =
        peers->partialDownloads().sizeOf(message.groupId, file->fileId, message.senderDeviceId);
    return std::min(1.0, static_cast<double>(held) / static_cast<double>(file->size));
}

p2p::PeerTransfer* ConversationModel::transfer() const {
    return main() && main()->app() ? main()->app()->transfer() : nullptr;
}

// Made anew for each operation from the current session's client and transfer. Null means that one
// of them is missing, and callers then stop without a message.
std::unique_ptr<p2p::Sharing> ConversationModel::sharing() {
    p2p::PeerTransfer* peers = transfer();
    if (!peers || !client()) {
        return nullptr;
    }
    return std::make_unique<p2p::Sharing>(*client(), *peers, m_saver);
}

void ConversationModel::setNotice(const QString& notice) {
    if (m_notice != notice) {
        m_notice = notice;
        Q_EMIT noticeChanged();
    }
}

void ConversationModel::dismissNotice() {
    setNotice({});
}

QString ConversationModel::draft() const {
    const auto found = m_drafts.find(m_groupId);
    return found == m_drafts.end() ? QString() : found->second;
}

// An empty text removes the entry, so a group without a draft and one with an empty draft are the
// same thing. The comparison at the top also ends the loop in which the composer writes back the
// text it has just received through draftChanged.
void ConversationModel::setDraft(const QString& text) {
    if (m_groupId.empty() || draft() == text) {
        return;
    }
    if (text.isEmpty()) {
        m_drafts.erase(m_groupId);
    } else {
        m_drafts[m_groupId] = text;
    }
    Q_EMIT draftChanged();
}

// Both forms of the text are passed on: the trimmed one is sent, the typed one is compared with
// the stored draft afterwards. For " oui " the group receives "oui", and the draft " oui " is
// still recognized as the one that was sent. busy() keeps a second press from sending it twice.
void ConversationModel::send(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || m_groupId.empty() || busy()) {
        return; // nothing to send: no request, and the composer keeps its text
    }
    setError({});
    sendText(text, trimmed);
}

QCoro::Task<void> ConversationModel::sendText(QString typed, QString text) {
    QPointer<ConversationModel> self(this);
    std::optional<BusyScope> busy(std::in_place, *this);
    // Group and mode are noted before the wait, since the user can open another group or leave the
    // edit while the text is on its way.
    const std::string groupId = m_groupId;
    const bool editing = m_composeMode == "edit";
    QString failure;
    try {
        std::string to = groupId;
        crypto::PlainPayload plain = composedPayload(text);
        const net::SendOptions toTheGroup;
        co_await client()->send(std::move(to), std::move(plain), toTheGroup);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        co_return;
    }
    // Released by hand, before any error or signal, so that whoever reacts to them finds the model
    // ready for the next text. A failure then returns early and leaves draft and compose mode as
    // they were for another try.
    busy.reset();
    if (!failure.isEmpty()) {
        reportFor(groupId, failure, {});
        co_return;
    }
    // What the composer held before an edit comes back once the edit went out.
    const QString before = editing && groupId == m_groupId ? m_draftBeforeEdit : QString();
    // `before` was copied above because m_draftBeforeEdit is cleared here. If another group is
    // open by now, the compose state belongs to that group and must stay.
    if (groupId == m_groupId) {
        setCompose({}, {});
        m_mentioned.clear();
        m_draftBeforeEdit.clear();
    }
    // Words typed while the text was on its way are not thrown away.
    if (const auto found = m_drafts.find(groupId);
        found != m_drafts.end() && found->second == typed) {
        // Erasing keeps the rule of setDraft() that an empty draft has no entry.
        if (before.isEmpty()) {
            m_drafts.erase(found);
        } else {
            found->second = before;
        }
        if (groupId == m_groupId) {
            Q_EMIT draftChanged();
        }
    }
    Q_EMIT sent();
}

// An empty string means "leave as it is", not "clear": a success reported with an empty error
// doesn't wipe the failures of earlier files. Clearing is done with setError({}) or setNotice({}).
void ConversationModel::reportFor(const std::string& groupId, const QString& error,
                                  const QString& notice) {
    if (groupId != m_groupId) {
        return; // that group's draft, list and bubbles still tell what happened
    }
    if (!error.isEmpty()) {
        setError(error);
    }
    if (!notice.isEmpty()) {
        setNotice(notice);
    }
}

void ConversationModel::offerDocument(const QUrl& file) {
    if (file.isEmpty() || m_groupId.empty()) {
        return;
    }
    setError({});
    offerInTurn({file.toLocalFile()}, {});
}

// One bad file doesn't hold back the others: refusals are collected while the rest go on to be
// offered. A read-only group accepts none.
void ConversationModel::offerFiles(const QList<QUrl>& files) {
    if (files.isEmpty() || m_groupId.empty() || !mayPost()) {
        return;
    }
    std::vector<QString> paths;
    QStringList refused;
    for (const QUrl& url : files) {
        // A file URL with a host ("file://serveur/partage") names another computer's file.
        const bool here = url.isLocalFile() &&
                          (url.host().isEmpty() || url.host() == QStringLiteral("localhost"));
        if (!here) {
            refused << QStringLiteral("« %1 » n'est pas un fichier de cet ordinateur.")
                           .arg(url.toDisplayString());
        } else if (const auto why = p2p::whyNotOfferable(url.toLocalFile())) {
            refused << QString::fromStdString(*why);
        } else {
            paths.push_back(url.toLocalFile());
        }
    }
    // Shows the refusals at once, or clears an old error if there are none. This must precede the
    // next line, which moves the list away so that later failures are added to it.
    setError(refused.join(u'\n'));
    offerInTurn(std::move(paths), std::move(refused));
}

// True means that the paste has been dealt with, even if offerFiles() then refuses some of the
// files; false leaves the clipboard to be pasted as text. A single web link among the files is
// enough for false.
bool ConversationModel::pasteFiles() {
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    if (!copied || !copied->hasUrls() || !mayPost()) {
        return false;
    }
    const QList<QUrl> urls = copied->urls();
    if (urls.isEmpty() ||
        !std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
        return false; // a link copied from a page is pasted as its text
    }
    offerFiles(urls);
    return true;
}

QCoro::Task<void> ConversationModel::offerInTurn(std::vector<QString> paths, QStringList failures) {
    QPointer<ConversationModel> self(this);
    // The files stay bound to the group they were dropped on, even if another one is opened before
    // the last has been offered.
    const std::string groupId = m_groupId;
    // One after another, as if each had been chosen through "Document" in turn.
    for (QString& path : paths) {
        // Asked for again for each file, because the session may have ended during the previous
        // one; the remaining files are then left out.
        auto share = sharing();
        if (!share) {
            co_return;
        }
        QString failure;
        try {
            std::string to = groupId;
            (void)co_await share->offerDocument(std::move(to), std::move(path));
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self) {
            co_return;
        }
        if (failure.isEmpty()) {
            reportFor(groupId, {}, QString::fromUtf8(p2p::kDocumentOfferedText));
            m_messages.refreshOffers();
        } else {
            // setError() replaces the text shown, so the whole list is joined again each time.
            // With one file refused beforehand and one failing here, the error has two lines.
            failures << failure;
            reportFor(groupId, failures.join(u'\n'), {});
        }
    }
}

void ConversationModel::download(int row) {
    const storage::LocalMessage* message = m_messages.message(row);
    if (!message ||
        m_messages.data(m_messages.index(row), MessageListModel::DownloadingRole).toBool()) {
        return; // one download at a time per message
    }
    // The message is passed by value: a load() during the download replaces the list that
    // `message` points into. The task runs at once up to its first wait, so the downloading flag
    // is set before a second click can be handled.
    fetchDocument(*message);
}

QCoro::Task<void> ConversationModel::fetchDocument(storage::LocalMessage message) {
    QPointer<ConversationModel> self(this);
    auto share = sharing();
    if (!share) {
        co_return;
    }
    // Copied because the message itself is moved into the download, while progress and outcome
    // still need its id. They go by id and not by row, since rows can shift in a reload.
    const std::string id = message.id;
    m_messages.setDownloading(id, heldFraction(message)); // a resumption starts where it was
    QString failure;
    try {
        std::string groupId = m_groupId;
        // The callback holds the guarded pointer and not `this`, as progress may still come in
        // after the model has been destroyed.
        p2p::PeerTransfer::Progress progress = [self, id](double value) {
            if (self) {
                self->m_messages.setDownloading(id, value);
            }
        };
        co_await share->downloadDocument(std::move(message), std::move(groupId),
                                         std::move(progress));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        co_return;
    }
    if (failure.isEmpty()) {
        m_messages.setDownloadDone(id);
    } else {
        m_messages.setDownloadFailed(id, failure);
    }
}

void ConversationModel::importHistory(int row) {
    if (const storage::LocalMessage* message = m_messages.message(row)) {
        fetchHistory(*message); // the error stays as it is
    }
}

QCoro::Task<void> ConversationModel::fetchHistory(storage::LocalMessage message) {
    QPointer<ConversationModel> self(this);
    auto share = sharing();
    if (!share) {
        co_return;
    }
    // One copy stays here to decide where the outcome may be shown; the other is moved into the
    // import.
    const std::string groupId = m_groupId;
    QString failure;
    std::size_t count = 0;
    try {
        std::string from = groupId;
        count = co_await share->importSharedHistory(std::move(message), std::move(from));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        co_return;
    }
    if (failure.isEmpty()) {
        reportFor(groupId, {}, QString::fromStdString(p2p::importedText(count)));
    } else {
        reportFor(groupId, failure, {});
    }
}

void ConversationModel::saveTo(const QUrl& file) {
    m_saver->answer(file);
}

// Answers with no file, as the destructor does. Until this or saveTo() is called, the saver's
// question stays open.
void ConversationModel::cancelSave() {
    m_saver->answer(std::nullopt);
}

} // namespace tw::ui
