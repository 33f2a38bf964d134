/*
 * Runs statements on one libpq connection and makes it again when it breaks. A statement goes from
 * run() through the retry wrapper to runOnce(), which prepares a text met for the first time and
 * executes it by name; scripts take the same wrapper but go unprepared. m_inTransaction decides
 * whether a broken connection may be retried, so begin(), commit() and rollback() keep it in step.
 * Notices that came in with a statement are gathered into m_notices after it, until takeNotices()
 * hands them over.
 */
#include "server/sql/postgres_database.h"

#include <QScopeGuard>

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

// Owns `raw` from the start, so it is freed when this throws too. A null result counts as fatal,
// and a status other than the two successes throws, with the result's own message or else the
// connection's.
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

// Holds the whole result in memory, so other statements may run while rows are read. With two
// rows, next() gives true at 0 and 1, then false at 2; columns may be read only after a true.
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
    // Values come as texts: NULL has length 0 and gives 0, "42" gives 42, and "4.5" stops at the
    // point, short of `end`, and throws, as does a number too large for 64 bits.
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

namespace {

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Where the quoted text, name or comment starting at `at` ends (one past it), or
// `at` itself when nothing starts there.
std::size_t skipQuoted(std::string_view sql, std::size_t at) {
    const char c = sql[at];
    // An "E" or "$" right after a word character belongs to that word: in date'x' the "e" opens no
    // E'' text, and in a$b$ the "$" opens no dollar quote.
    const bool afterWord = at > 0 && isWordCharacter(sql[at - 1]);
    if (c == '-' && sql.substr(at, 2) == "--") {
        const std::size_t end = sql.find('\n', at);
        return end == std::string_view::npos ? sql.size() : end + 1;
    }
    if (c == '/' && sql.substr(at, 2) == "/*") {
        int depth = 0; // PostgreSQL's block comments nest
        for (std::size_t i = at; i < sql.size(); ++i) {
            if (sql.substr(i, 2) == "/*") {
                ++depth;
                ++i;
            } else if (sql.substr(i, 2) == "*/") {
                ++i;
                if (--depth == 0) {
                    return i + 1;
                }
            }
        }
        return sql.size();
    }
    if ((c == 'E' || c == 'e') && !afterWord && at + 1 < sql.size() && sql[at + 1] == '\'') {
        for (std::size_t i = at + 2; i < sql.size(); ++i) {
            // In an E'' text a backslash takes the next character with it, so \' does not close
            // the text; a doubled quote does not either.
            if (sql[i] == '\\') {
                ++i;
            } else if (sql[i] == '\'') {
                if (i + 1 < sql.size() && sql[i + 1] == '\'') {
                    ++i;
                } else {
                    return i + 1;
                }
            }
        }
        return sql.size();
    }
    if (c == '\'' || c == '"') {
        // A doubled quote inside reads as the text closing and opening again.
        const std::size_t end = sql.find(c, at + 1);
        return end == std::string_view::npos ? sql.size() : end + 1;
    }
    // In "$a$x?$a$" the tag is "$a$", found again at 5, so the end is 5 + 3 = 8. "$$" is a tag
    // with an empty name; "$1" is none, as a name cannot start with a digit.
    if (c == '$' && !afterWord) {
        std::size_t tagEnd = at + 1;
        while (tagEnd < sql.size() && sql[tagEnd] != '$' && isWordCharacter(sql[tagEnd]) &&
               !(tagEnd == at + 1 && sql[tagEnd] >= '0' && sql[tagEnd] <= '9')) {
            ++tagEnd;
        }
        if (tagEnd < sql.size() && sql[tagEnd] == '$') {
            const std::string_view tag = sql.substr(at, tagEnd - at + 1);
            const std::size_t close = sql.find(tag, tagEnd + 1);
            return close == std::string_view::npos ? sql.size() : close + tag.size();
        }
    }
    return at;
}

} // namespace

// Copies a whole quoted stretch or one character at a time. "a = ? AND b = '?' AND c = ?" gets $1
// and $2, its '?' kept. A "?" used as an operator would be numbered too, so statements must not
// contain one.
std::string numberedPlaceholders(std::string_view statement) {
    std::string numbered;
    numbered.reserve(statement.size() + 16);
    int next = 1;
    for (std::size_t at = 0; at < statement.size();) {
        const std::size_t end = skipQuoted(statement, at);
        if (end != at) {
            numbered.append(statement.substr(at, end - at));
            at = end;
        } else if (statement[at] == '?') {
            numbered += '$' + std::to_string(next++);
            ++at;
        } else {
            numbered += statement[at++];
        }
    }
    return numbered;
}

namespace {

// The password goes apart from the address, never into it: given, it wins over
// PGPASSWORD and ~/.pgpass; libpq keeps it for the connections it makes again.
// Without a limit of its own a connection waits as long as the network lets it
// (a database host that accepts and never answers holds the node for good), and a
// connection whose other end vanished is noticed only at the next statement: the
// address may still say otherwise, as it comes after these.
pg_conn* connectTo(const std::string& url, const std::string& password) {
    // Paired by position with `values` up to the first null key, and later entries win: "password"
    // stands after "dbname" so that a password given replaces one in the address.
    const char* keys[] = {"connect_timeout",
                          "keepalives",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "dbname",
                          password.empty() ? nullptr : "password",
                          nullptr};
    // A probe goes out after 30 idle seconds, then every 10, and 3 unanswered ones end the
    // connection: a vanished host is noticed in about 60 seconds.
    const char* values[] = {
        "5",    "1", "30", "10", "3", url.c_str(), password.empty() ? nullptr : password.c_str(),
        nullptr};
    return PQconnectdbParams(keys, values, 1);
}

} // namespace

PostgresDatabase::PostgresDatabase(const std::string& url, const std::string& password)
    : m_connection(connectTo(url, password)) {
    if (!m_connection || PQstatus(m_connection) != CONNECTION_OK) {
        const std::string reason =
            m_connection ? lastError(m_connection) : std::string("mémoire insuffisante");
        // The destructor does not run when the constructor throws, so the connection is closed
        // here, after its message was copied.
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
        throw Unavailable("Connexion à PostgreSQL perdue : " + lastError(m_connection));
    }
    m_prepared.clear(); // they went with the old session
    executeScript("SET client_min_messages = warning");
    // Comes last, so that the callback may run statements on a session already set up, with no
    // stale prepared names left.
    if (m_reconnected) {
        m_reconnected();
    }
    return true;
}

// The return type is deduced, so this must stay above its callers. A Failure on a connection that
// still stands is passed on unchanged. On a broken one the second attempt reconnects through
// reconnectIfLost(); inside a transaction there is none, as the earlier statements went with the
// old session.
template <typename Attempt>
auto PostgresDatabase::retriedOnBrokenConnection(Attempt&& attempt) {
    const bool retriable = !m_inTransaction;
    try {
        return attempt();
    } catch (const Failure&) {
        if (PQstatus(m_connection) == CONNECTION_OK) {
            throw; // the database refused the statement itself
        }
        if (!retriable) {
            throw Unavailable("Connexion à PostgreSQL perdue : " + lastError(m_connection));
        }
    }
    try {
        return attempt();
    } catch (const Failure& e) {
        if (PQstatus(m_connection) == CONNECTION_OK) {
            throw;
        }
        throw Unavailable(e.what());
    }
}

PostgresDatabase::Result PostgresDatabase::run(std::string_view statement,
                                               std::span<const Arg> args) {
    return retriedOnBrokenConnection([&] { return runOnce(statement, args); });
}

PostgresDatabase::Result PostgresDatabase::runOnce(std::string_view statement,
                                                   std::span<const Arg> args) {
    // Must come before the lookup: reconnecting empties m_prepared, and a name found earlier would
    // belong to the ended session.
    reconnectIfLost();
    const std::string text(statement);
    auto prepared = m_prepared.find(text);
    if (prepared == m_prepared.end()) {
        // Names stay unique because m_prepared only grows or is emptied whole: with two texts
        // kept, the next name is "s3".
        std::string name = "s" + std::to_string(m_prepared.size() + 1);
        checked(m_connection, PQprepare(m_connection, name.c_str(),
                                        numberedPlaceholders(statement).c_str(), 0, nullptr));
        prepared = m_prepared.emplace(text, std::move(name)).first;
    }
    std::vector<std::string> texts;
    // Needed for more than speed: `values` points into these strings, and a vector that grew would
    // move them and leave earlier pointers dangling.
    texts.reserve(args.size());
    std::vector<const char*> values;
    values.reserve(args.size());
    std::vector<int> lengths;
    lengths.reserve(args.size());
    for (const Arg& arg : args) {
        if (const auto* number = std::get_if<std::int64_t>(&arg.value())) {
            texts.push_back(std::to_string(*number));
            values.push_back(texts.back().c_str());
            lengths.push_back(static_cast<int>(texts.back().size()));
        } else if (const auto* value = std::get_if<std::string>(&arg.value())) {
            // A text value is read up to its first NUL, which PostgreSQL's texts
            // cannot hold: refused rather than stored cut.
            if (value->find('\0') != std::string::npos) {
                throw Failure("Texte avec un caractère nul refusé par PostgreSQL");
            }
            values.push_back(value->c_str());
            lengths.push_back(static_cast<int>(value->size()));
        } else {
            values.push_back(nullptr);
            lengths.push_back(0);
        }
    }
    Result result{checked(m_connection, PQexecPrepared(m_connection, prepared->second.c_str(),
                                                       static_cast<int>(values.size()),
                                                       values.data(), lengths.data(), nullptr, 0))};
    keepNotices();
    return result;
}

Rows PostgresDatabase::doQuery(std::string_view statement, std::span<const Arg> args) {
    return Rows(std::make_unique<PostgresRows>(run(statement, args).handle));
}

std::int64_t PostgresDatabase::doExecute(std::string_view statement, std::span<const Arg> args) {
    // Kept in a variable because `changed` points into it. Three rows updated give "3"; a command
    // without a count gives an empty text, which leaves `count` at 0.
    const Result result = run(statement, args);
    const char* changed = PQcmdTuples(result.handle.get());
    std::int64_t count = 0;
    std::from_chars(changed, changed + std::char_traits<char>::length(changed), count);
    return count;
}

void PostgresDatabase::executeScript(std::string_view script) {
    retriedOnBrokenConnection([&] { executeScriptOnce(script); });
}

// PQexec accepts several statements in one text, which a prepared statement cannot hold. It stops
// at the first error and gives back only the last result, so checked() sees a failure anywhere in
// the script.
void PostgresDatabase::executeScriptOnce(std::string_view script) {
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
    // Told only when the list goes from empty to filled: two notices at once make one call, and
    // later ones none until takeNotices() empties it. After a statement, the call comes before its
    // result is returned.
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
    // Set only once BEGIN has succeeded, so that BEGIN itself may be sent again on a new
    // connection.
    m_inTransaction = true;
}

void PostgresDatabase::commit() {
    // Still inside while it runs: a commit that met a broken connection may or may
    // not have happened, so it is never sent again.
    const auto leave = qScopeGuard([this] { m_inTransaction = false; });
    executeScript("COMMIT");
}

// Uses PQexec directly, since executeScript() could throw out of a noexcept method or reconnect to
// a session with nothing to undo. An idle session needs no ROLLBACK; on a broken connection the
// attempt fails and its result is dropped.
void PostgresDatabase::rollback() noexcept {
    m_inTransaction = false;
    if (PQtransactionStatus(m_connection) != PQTRANS_IDLE) {
        PQclear(PQexec(m_connection, "ROLLBACK"));
    }
}

} // namespace tw::server::sql
