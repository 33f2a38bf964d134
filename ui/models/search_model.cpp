/*
 * Searches the message history for the typed text and feeds the hits to a list view. Each change
 * of the text restarts a short timer, whose end asks for the first page; scrolling asks for
 * further pages through the same coroutine, which then appends instead of replacing. The request
 * number and the stop source tie these together: whatever supersedes a search raises the number,
 * and the coroutine compares it after its wait before it touches the rows. Searches cover just the
 * groups last given to the model, so those names must arrive first.
 */
#include "ui/models/search_model.h"

#include "core/error.h"
#include "ui/models/main_model.h"
#include "ui/models/message_list_model.h"

#include <QPointer>

namespace tw::ui {

namespace {

// The marks are byte offsets into the raw UTF-8 excerpt and must come in rising order without
// overlap. The text is therefore cut first and each piece escaped afterwards, since escaping first
// would shift the offsets. With "Tom & Bob" and one mark from 6 to 9, the pieces are "Tom & "
// escaped, "Bob" in bold, and an empty tail.
QString styledExcerpt(const storage::SearchHit& hit, const QColor& markColor) {
    const std::string& excerpt = hit.excerpt;
    const auto piece = [&excerpt](std::size_t from, std::size_t to) {
        return QString::fromUtf8(excerpt.data() + from, static_cast<qsizetype>(to - from))
            .toHtmlEscaped();
    };
    QString styled;
    std::size_t at = 0;
    for (const storage::TextRange& mark : hit.marks) {
        styled += piece(at, mark.begin) + QStringLiteral("<b><font color=\"") + markColor.name() +
                  QStringLiteral("\">") + piece(mark.begin, mark.end) +
                  QStringLiteral("</font></b>");
        at = mark.end;
    }
    return styled + piece(at, excerpt.size());
}

} // namespace

SearchModel::SearchModel(MainModel& main)
    : QAbstractListModel(&main)
    , m_main(main) {
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &SearchModel::startSearch);
    // The colour is written into the excerpt's markup, so a new one means drawing that role again.
    // Without rows the last index would be row -1, hence the check.
    connect(this, &SearchModel::markColorChanged, this, [this] {
        if (!m_hits.empty()) {
            Q_EMIT dataChanged(index(0), index(rowCount() - 1), {ExcerptRole});
        }
    });
}

SearchModel::~SearchModel() {
    // A search still waiting holds only a guarded pointer to this model; it finds it null when it
    // resumes and leaves.
    m_stop.request_stop();
}

int SearchModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_hits.size());
}

// Null for a row out of range. The pointer goes into m_hits, so it must not be kept across a
// change of the list.
const storage::SearchHit* SearchModel::hit(int row) const {
    return row >= 0 && row < rowCount() ? &m_hits[static_cast<std::size_t>(row)] : nullptr;
}

QVariant SearchModel::data(const QModelIndex& index, int role) const {
    const storage::SearchHit* found = hit(index.row());
    if (!found || index.parent().isValid()) {
        return {};
    }
    const storage::LocalMessage& message = found->message;
    const auto groupName = [&] {
        const auto name = m_groupNames.find(message.groupId);
        return name == m_groupNames.end() ? QString() : name->second;
    };
    const auto sender = [&] {
        return message.mine ? QStringLiteral("Moi") : QString::fromStdString(message.senderName);
    };
    switch (role) {
    case GroupIdRole:
        return QString::fromStdString(message.groupId);
    case MessageIdRole:
        return QString::fromStdString(message.id);
    case GroupNameRole:
        return groupName();
    case SenderRole:
        return sender();
    case WhenRole:
        return MessageListModel::whenText(message.createdAt);
    case ExcerptRole:
        return styledExcerpt(*found, m_markColor);
    case Qt::DisplayRole:
    case AccessibleRole:
        return groupName() + QStringLiteral(", ") + sender() + QStringLiteral(", ") +
               MessageListModel::whenText(message.createdAt) + QStringLiteral(" : ") +
               QString::fromStdString(found->excerpt);
    default:
        return {};
    }
}

QHash<int, QByteArray> SearchModel::roleNames() const {
    return {{GroupIdRole, "groupId"},
            {MessageIdRole, "messageId"},
            {GroupNameRole, "groupName"},
            {SenderRole, "sender"},
            {WhenRole, "when"},
            {ExcerptRole, "excerpt"},
            {AccessibleRole, "accessibleText"}};
}

QString SearchModel::status() const {
    if (!active()) {
        return {};
    }
    // A failure comes before the count, so a failed later page shows its error while the rows
    // already found stay.
    if (!m_error.isEmpty() && !m_running && !m_debounce.isActive()) {
        return m_error;
    }
    if (m_hits.empty()) {
        // The pause after a key counts as searching too; otherwise "nothing found" would flash
        // before the search had begun.
        if (m_running || m_debounce.isActive()) {
            return QStringLiteral("Recherche…");
        }
        return storage::SearchQuery(m_query.toStdString()).empty()
                   ? QStringLiteral("Tape des lettres ou des chiffres.")
                   : QStringLiteral("Aucun message trouvé.");
    }
    const QString count = QString::number(m_hits.size());
    // A full last page means the count is only what has been loaded so far, so the text says that
    // more follows.
    if (!m_exhausted) {
        return count + QStringLiteral(" messages trouvés, les plus récents d'abord ; la suite en "
                                      "descendant");
    }
    return m_hits.size() == 1 ? QStringLiteral("1 message trouvé")
                              : count + QStringLiteral(" messages trouvés");
}

void SearchModel::setQuery(const QString& query) {
    if (query == m_query) {
        return;
    }
    m_query = query;
    m_error.clear();
    Q_EMIT queryChanged();
    // Done before the timer starts again, so an answer to the old text can no longer reach the
    // list. The old rows stay until the new first page replaces them, unless the new text is
    // blank.
    stopRunning();
    if (!active()) {
        m_debounce.stop();
        beginResetModel();
        m_hits.clear();
        m_exhausted = true;
        endResetModel();
    } else {
        m_debounce.start();
    }
    Q_EMIT statusChanged();
}

void SearchModel::clear() {
    setQuery({});
}

void SearchModel::stopRunning() {
    m_stop.request_stop();
    // A stop source cannot be reset once stopped, so the next search needs a fresh one. Raising
    // the number as well drops an answer that was already complete when the stop was asked.
    m_stop = std::stop_source();
    ++m_request;
    setRunning(false);
}

void SearchModel::setRunning(bool running) {
    if (m_running != running) {
        m_running = running;
        Q_EMIT searchingChanged();
        Q_EMIT statusChanged();
    }
}

storage::HistorySearch SearchModel::searchFor(std::size_t limit) const {
    storage::HistorySearch search{m_query.toStdString(), {}, limit, {}};
    for (const auto& [groupId, name] : m_groupNames) {
        search.groupIds.push_back(groupId);
    }
    if (search.groupIds.empty()) {
        search.groupIds.emplace_back(); // in no group: nothing to find, never every group
    }
    return search;
}

void SearchModel::startSearch() {
    runSearch(searchFor(kFirstPage), false);
}

bool SearchModel::canFetchMore(const QModelIndex& parent) const {
    // One page at a time, and never from an empty list: fetchMore reads the last hit to know where
    // to go on.
    return !parent.isValid() && active() && !m_running && !m_exhausted && !m_hits.empty();
}

void SearchModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) {
        return;
    }
    storage::HistorySearch search = searchFor(kNextPage);
    const storage::LocalMessage& last = m_hits.back().message;
    // The next page starts after the last hit shown, named by its time and its id, as the time
    // alone may be shared by several messages. The pair holds copies, so it outlives changes to
    // the rows.
    search.before = std::pair(last.createdAt, last.id);
    runSearch(std::move(search), true);
}

QCoro::Task<void> SearchModel::runSearch(storage::HistorySearch search, bool append) {
    net::ServerClient* client = m_main.app() ? m_main.app()->client() : nullptr;
    if (!client) {
        co_return;
    }
    QPointer<SearchModel> self(this);
    const std::uint64_t request = ++m_request;
    const std::uint64_t session = client->sessionGeneration();
    // Read now, because the search is moved away below and its limit is needed to judge the
    // answer.
    const std::size_t limit = search.limit;
    setRunning(true);
    std::vector<storage::SearchHit> hits;
    QString failure;
    try {
        hits = co_await client->searchHistory(std::move(search), m_stop.get_token());
    } catch (const Error& e) {
        failure = QStringLiteral("La recherche a échoué : ") + QString::fromUtf8(e.what());
    } catch (const std::exception&) {
        failure = QStringLiteral("La recherche a échoué : historique local illisible.");
    }
    // The pointer is tested first, since the number is a member. The running flag is left alone:
    // it now belongs to whoever raised the number.
    if (!self || request != m_request) {
        co_return; // gone, or a newer query owns the list
    }
    if (!m_main.app() || !m_main.app()->client() ||
        m_main.app()->client()->sessionGeneration() != session) {
        endSession(); // what was found belongs to a session that ended
        co_return;
    }
    m_error = failure;
    // 12 hits for a limit of 30 end the list. Exactly 30 leave it open; if nothing follows, the
    // next page brings 0 of 100 and closes it then.
    m_exhausted = hits.size() < limit; // a failed page too: the next query tries again
    if (append) {
        // An empty page must not announce an insertion, whose last row would lie before its first.
        // With 30 rows and 100 new hits, rows 30 to 129 are announced.
        if (!hits.empty()) {
            const int first = rowCount();
            beginInsertRows({}, first, first + static_cast<int>(hits.size()) - 1);
            std::move(hits.begin(), hits.end(), std::back_inserter(m_hits));
            endInsertRows();
        }
    } else {
        beginResetModel();
        m_hits = std::move(hits);
        endResetModel();
    }
    setRunning(false);
    Q_EMIT statusChanged();
    Q_EMIT resultsShown();
}

void SearchModel::open(int row) {
    if (const storage::SearchHit* found = hit(row)) {
        m_main.openGroupAt(QString::fromStdString(found->message.groupId),
                           QString::fromStdString(found->message.id));
    }
}

void SearchModel::setGroups(std::map<std::string, QString> names) {
    m_groupNames = std::move(names);
    // Results of a group the user is no longer in go.
    for (int row = rowCount() - 1; row >= 0; --row) {
        // Going from the last row up, a removal shifts only rows already checked.
        if (!m_groupNames.contains(m_hits[static_cast<std::size_t>(row)].message.groupId)) {
            beginRemoveRows({}, row, row);
            m_hits.erase(m_hits.begin() + row);
            endRemoveRows();
        }
    }
    if (!m_hits.empty()) {
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {GroupNameRole, AccessibleRole});
    }
    Q_EMIT statusChanged();
}

void SearchModel::endSession() {
    m_error.clear();
    m_debounce.stop();
    stopRunning();
    beginResetModel();
    m_hits.clear();
    m_exhausted = true;
    endResetModel();
    // The typed text stays, but without groups a search finds nothing until setGroups is called
    // again.
    m_groupNames.clear();
    Q_EMIT statusChanged();
}

} // namespace tw::ui
