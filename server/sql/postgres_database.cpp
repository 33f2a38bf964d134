#include "server/sql/postgres_database.h"

#include <charconv>
#include <libpq-fe.h>
#include <utility>
#include <vector>

namespace tw::server::sql {

namespace {

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultDeleter>;

std::string lastError(PGconn* connection) {
    std::string message = PQerrorMessage(connection);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

ResultHandle checked(PGconn* connection, PGresult* raw) {
    ResultHandle result(raw);
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char* message = result ? PQresultErrorMessage(result.get()) : nullptr;
        std::string text = message && *message ? message : lastError(connection);
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        throw Failure(text);
    }
    return result;
}

class PostgresRows final : public Rows::Source {
public:
    explicit PostgresRows(ResultHandle result)
        : m_result(std::move(result))
        , m_count(PQntuples(m_result.get())) {}

    bool next() override { return ++m_row < m_count; }
    [[nodiscard]] bool isNull(int column) const override {
        return PQgetisnull(m_result.get(), m_row, column) != 0;
    }
    [[nodiscard]] std::string text(int column) const override {
        return {PQgetvalue(m_result.get(), m_row, column),
                static_cast<std::size_t>(PQgetlength(m_result.get(), m_row, column))};
    }
    [[nodiscard]] std::int64_t integer(int column) const override {
        const char* value = PQgetvalue(m_result.get(), m_row, column);
        const char* end = value + PQgetlength(m_result.get(), m_row, column);
        if (value == end) {
            return 0;
        }
        if (*value == 't' || *value == 'f') {
            return *value == 't' ? 1 : 0; // a boolean expression
        }
        std::int64_t number = 0;
        const auto [at, error] = std::from_chars(value, end, number);
        if (error != std::errc() || at != end) {
            throw Failure("Valeur non entière dans la colonne " + std::to_string(column));
        }
        return number;
    }

private:
    ResultHandle m_result;
    int m_count;
    int m_row = -1;
};

} // namespace

struct PostgresDatabase::Result {
    ResultHandle handle;
};

std::string numberedPlaceholders(std::string_view statement) {
    std::string numbered;
    numbered.reserve(statement.size() + 16);
    int next = 1;
    char quote = 0;
    for (const char c : statement) {
        if (quote) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?') {
            numbered += '$' + std::to_string(next++);
            continue;
        }
        numbered += c;
    }
    return numbered;
}

PostgresDatabase::PostgresDatabase(const std::string& url)
    : m_connection(PQconnectdb(url.c_str())) {
    if (!m_connection || PQstatus(m_connection) != CONNECTION_OK) {
        const std::string reason =
            m_connection ? lastError(m_connection) : std::string("mémoire insuffisante");
        PQfinish(m_connection);
        m_connection = nullptr;
        throw Failure("Connexion à PostgreSQL impossible : " + reason);
    }
    // Quiet notices ("relation already exists, skipping") stay out of the server's log.
    PQsetNoticeProcessor(
        m_connection, [](void*, const char*) {}, nullptr);
    executeScript("SET client_min_messages = warning");
}

PostgresDatabase::~PostgresDatabase() {
    PQfinish(m_connection);
}

bool PostgresDatabase::reconnectIfLost() {
    if (PQstatus(m_connection) == CONNECTION_OK) {
        return false;
    }
    PQreset(m_connection);
    if (PQstatus(m_connection) != CONNECTION_OK) {
        throw Failure("Connexion à PostgreSQL perdue : " + lastError(m_connection));
    }
    m_prepared.clear(); // they went with the old session
    executeScript("SET client_min_messages = warning");
    if (m_reconnected) {
        m_reconnected();
    }
    return true;
}

PostgresDatabase::Result PostgresDatabase::run(std::string_view statement,
                                               std::span<const Arg> args) {
    reconnectIfLost();
    const std::string text(statement);
    auto prepared = m_prepared.find(text);
    if (prepared == m_prepared.end()) {
        std::string name = "s" + std::to_string(m_prepared.size() + 1);
        checked(m_connection, PQprepare(m_connection, name.c_str(),
                                        numberedPlaceholders(statement).c_str(), 0, nullptr));
        prepared = m_prepared.emplace(text, std::move(name)).first;
    }
    std::vector<std::string> texts;
    texts.reserve(args.size());
    std::vector<const char*> values;
    values.reserve(args.size());
    for (const Arg& arg : args) {
        if (const auto* number = std::get_if<std::int64_t>(&arg.value())) {
            texts.push_back(std::to_string(*number));
            values.push_back(texts.back().c_str());
        } else if (const auto* value = std::get_if<std::string>(&arg.value())) {
            values.push_back(value->c_str());
        } else {
            values.push_back(nullptr);
        }
    }
    Result result{checked(m_connection, PQexecPrepared(m_connection, prepared->second.c_str(),
                                                       static_cast<int>(values.size()),
                                                       values.data(), nullptr, nullptr, 0))};
    keepNotices();
    return result;
}

Rows PostgresDatabase::doQuery(std::string_view statement, std::span<const Arg> args) {
    return Rows(std::make_unique<PostgresRows>(run(statement, args).handle));
}

std::int64_t PostgresDatabase::doExecute(std::string_view statement, std::span<const Arg> args) {
    const Result result = run(statement, args);
    const char* changed = PQcmdTuples(result.handle.get());
    std::int64_t count = 0;
    std::from_chars(changed, changed + std::char_traits<char>::length(changed), count);
    return count;
}

void PostgresDatabase::executeScript(std::string_view script) {
    reconnectIfLost();
    checked(m_connection, PQexec(m_connection, std::string(script).c_str()));
    keepNotices();
}

int PostgresDatabase::socket() const {
    return PQsocket(m_connection);
}

void PostgresDatabase::keepNotices() {
    const bool hadSome = !m_notices.empty();
    while (PGnotify* notice = PQnotifies(m_connection)) {
        m_notices.push_back(
            {notice->relname, notice->extra, notice->be_pid == PQbackendPID(m_connection)});
        PQfreemem(notice);
    }
    if (!hadSome && !m_notices.empty() && m_noticesWaiting) {
        m_noticesWaiting();
    }
}

std::vector<PostgresDatabase::Notice> PostgresDatabase::takeNotices() {
    if (!PQconsumeInput(m_connection)) {
        throw Failure("Connexion à PostgreSQL perdue : " + lastError(m_connection));
    }
    keepNotices();
    return std::exchange(m_notices, {});
}

void PostgresDatabase::begin() {
    executeScript("BEGIN");
}

void PostgresDatabase::commit() {
    executeScript("COMMIT");
}

void PostgresDatabase::rollback() noexcept {
    if (PQtransactionStatus(m_connection) != PQTRANS_IDLE) {
        PQclear(PQexec(m_connection, "ROLLBACK"));
    }
}

} // namespace tw::server::sql
