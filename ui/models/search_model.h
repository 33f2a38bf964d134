#pragma once

// The history search of the sidebar: what the person types, searched after a
// short pause in every group they are in now, newest first, a page at a time as
// the list scrolls. Each search runs on a worker of the store; a newer query
// stops the older one and its answers are dropped, so are those that come after
// the session ended.

#include "storage/history_search.h"

#include <QAbstractListModel>
#include <QColor>
#include <QCoro/QCoroTask>
#include <QQmlEngine>
#include <QTimer>

#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

namespace tw::ui {

class MainModel;

class SearchModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by MainModel")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool active READ active NOTIFY queryChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchingChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    // The colour of the marked words in `excerpt` (the theme's, set by the view).
    Q_PROPERTY(QColor markColor MEMBER m_markColor NOTIFY markColorChanged)

public:
    enum Role {
        GroupIdRole = Qt::UserRole + 1,
        MessageIdRole,
        GroupNameRole,
        SenderRole,
        WhenRole,
        ExcerptRole, // styled text, the matches marked
        AccessibleRole,
    };

    static constexpr int kDebounceMs = 60;
    static constexpr std::size_t kFirstPage = 30;
    static constexpr std::size_t kNextPage = 100;

    explicit SearchModel(MainModel& main);
    ~SearchModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    [[nodiscard]] const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    [[nodiscard]] bool active() const { return !m_query.trimmed().isEmpty(); }
    [[nodiscard]] bool searching() const { return m_running; }
    [[nodiscard]] QString status() const;
    [[nodiscard]] const storage::SearchHit* hit(int row) const;

    // Empties the field and the results.
    Q_INVOKABLE void clear();
    // Opens the result's group at its message.
    Q_INVOKABLE void open(int row);

    // The groups of the signed-in user and their names, from the home overview:
    // only these are searched, and results of a group left go.
    void setGroups(std::map<std::string, QString> names);
    // The session ended: a running search stops and nothing more is shown.
    void endSession();

Q_SIGNALS:
    void queryChanged();
    void searchingChanged();
    void statusChanged();
    void markColorChanged();
    // A page of results was drawn into the model (for tests and the benchmark).
    void resultsShown();

private:
    // The query over the user's groups, at most `limit` results.
    [[nodiscard]] storage::HistorySearch searchFor(std::size_t limit) const;
    void startSearch();
    QCoro::Task<void> runSearch(storage::HistorySearch search, bool append);
    void stopRunning();
    void setRunning(bool running);

    MainModel& m_main;
    QString m_query;
    QTimer m_debounce;
    std::map<std::string, QString> m_groupNames;
    std::vector<storage::SearchHit> m_hits;
    bool m_running = false;
    QString m_error;         // why the last search failed, shown in place of the count
    bool m_exhausted = true; // the last page came short: nothing more to fetch
    std::uint64_t m_request = 0;
    std::stop_source m_stop;
    QColor m_markColor{QStringLiteral("#ffd866")};
};

} // namespace tw::ui
