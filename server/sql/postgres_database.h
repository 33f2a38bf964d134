#pragma once

// PostgreSQL through libpq, on one connection per node: statements are prepared
// once per text ("?" becomes "$1", "$2"…) and their values sent apart, as texts.
// The connection also listens for the other nodes' notices (LISTEN/NOTIFY).

#include "server/sql/database.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct pg_conn;

namespace tw::server::sql {

class PostgresDatabase final : public Database {
public:
    // `url` is "postgresql://USER@HOST:PORT/NAME"; the password is `password` when
    // given, else from PGPASSWORD or ~/.pgpass as for every PostgreSQL program.
    // Throws Failure.
    explicit PostgresDatabase(const std::string& url, const std::string& password = {});
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;
    ~PostgresDatabase() override;

    [[nodiscard]] Engine engine() const override { return Engine::Postgres; }
    void executeScript(std::string_view script) override;

    // A connection the database dropped (a restart, a terminated session) is made
    // again before the next statement; the statement that met the drop failed.
    // Gives whether it was made again just now (what it listened to is then lost).
    bool reconnectIfLost();
    void onReconnected(std::function<void()> reconnected) {
        m_reconnected = std::move(reconnected);
    }

    struct Notice {
        std::string channel;
        std::string payload;
        bool fromThisConnection = false; // this node's own NOTIFY, heard back
    };
    // The connection's socket, readable when a notice may have come.
    [[nodiscard]] int socket() const;
    // Notices also arrive while a statement runs; `waiting` is told then, so that
    // its owner takes them once the statement's caller is done.
    void onNoticesWaiting(std::function<void()> waiting) { m_noticesWaiting = std::move(waiting); }
    // Reads what the socket holds; gives every notice received so far, in order.
    [[nodiscard]] std::vector<Notice> takeNotices();

protected:
    [[nodiscard]] Rows doQuery(std::string_view statement, std::span<const Arg> args) override;
    std::int64_t doExecute(std::string_view statement, std::span<const Arg> args) override;
    void begin() override;
    void commit() override;
    void rollback() noexcept override;

private:
    struct Result;
    Result run(std::string_view statement, std::span<const Arg> args);
    Result runOnce(std::string_view statement, std::span<const Arg> args);
    void executeScriptOnce(std::string_view script);
    // Runs `attempt` again once when the connection broke under it outside a
    // transaction (nothing of it can have happened); a broken connection fails
    // with Unavailable.
    template <typename Attempt>
    auto retriedOnBrokenConnection(Attempt&& attempt);

    void keepNotices();

    pg_conn* m_connection = nullptr;
    std::unordered_map<std::string, std::string> m_prepared; // text → statement name
    std::vector<Notice> m_notices;
    std::function<void()> m_noticesWaiting;
    std::function<void()> m_reconnected;
    bool m_inTransaction = false;
};

// "SELECT ? , '?'" → "SELECT $1 , '?'": the placeholders outside quoted texts,
// quoted names, E'' texts, dollar-quoted texts and comments.
[[nodiscard]] std::string numberedPlaceholders(std::string_view statement);

} // namespace tw::server::sql
