#pragma once

// The server's way to its database, whichever engine holds it: statements are
// written once with "?" placeholders in the SQL both engines understand, their
// values given apart (never spliced into the text), and rows read as texts and
// whole numbers.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::server::sql {

enum class Engine { Sqlite, Postgres };

// A statement failed, or the database could not be reached.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database cannot be reached now (a restart, an outage): worth asking again
// in a moment, unlike a statement the database refused.
class Unavailable : public Failure {
public:
    using Failure::Failure;
};

// One value given to a placeholder: nothing (NULL), a whole number or a text.
class Arg {
public:
    Arg(std::nullptr_t) {}
    Arg(std::nullopt_t) {}
    // Every integer type, booleans as 0 and 1.
    template <std::integral T>
    Arg(T value)
        : m_value(static_cast<std::int64_t>(value)) {}
    Arg(std::string value)
        : m_value(std::move(value)) {}
    Arg(std::string_view value)
        : m_value(std::string(value)) {}
    Arg(const char* value)
        : m_value(std::string(value)) {}
    Arg(const std::optional<std::string>& value) {
        if (value) {
            m_value = *value;
        }
    }

    [[nodiscard]] const std::variant<std::monostate, std::int64_t, std::string>& value() const {
        return m_value;
    }

private:
    std::variant<std::monostate, std::int64_t, std::string> m_value;
};
using Args = std::initializer_list<Arg>;

// "?, ?, ?": `count` placeholders, for an IN list or one row of values.
[[nodiscard]] std::string placeholders(std::size_t count);
// "(?, ?), (?, ?)": `rows` rows of `columns` values, for one INSERT of many rows.
[[nodiscard]] std::string valueRows(std::size_t rows, std::size_t columns);

// The rows of a query, read one after the other: `while (rows.next()) rows.text(0)`.
class Rows {
public:
    class Source {
    public:
        virtual ~Source() = default;
        virtual bool next() = 0;
        [[nodiscard]] virtual bool isNull(int column) const = 0;
        [[nodiscard]] virtual std::string text(int column) const = 0;
        [[nodiscard]] virtual std::int64_t integer(int column) const = 0;
    };

    explicit Rows(std::unique_ptr<Source> source)
        : m_source(std::move(source)) {}

    bool next() { return m_source->next(); }
    [[nodiscard]] bool isNull(int column) const { return m_source->isNull(column); }
    // NULL reads as an empty text and as 0.
    [[nodiscard]] std::string text(int column) const { return m_source->text(column); }
    [[nodiscard]] std::int64_t integer(int column) const { return m_source->integer(column); }
    [[nodiscard]] std::optional<std::string> optionalText(int column) const {
        return isNull(column) ? std::nullopt : std::optional(text(column));
    }

private:
    std::unique_ptr<Source> m_source;
};

class Database {
public:
    virtual ~Database() = default;

    [[nodiscard]] virtual Engine engine() const = 0;
    [[nodiscard]] Rows query(std::string_view statement, Args args = {}) {
        return timedQuery(statement, {args.begin(), args.size()});
    }
    [[nodiscard]] Rows query(std::string_view statement, const std::vector<Arg>& args) {
        return timedQuery(statement, args);
    }
    // Runs a statement that returns no rows; gives how many rows it changed.
    std::int64_t execute(std::string_view statement, Args args = {}) {
        return timedExecute(statement, {args.begin(), args.size()});
    }
    std::int64_t execute(std::string_view statement, const std::vector<Arg>& args) {
        return timedExecute(statement, args);
    }
    // Told how long each statement took (not counting the reading of a query's
    // rows afterwards), for the node's figures; nothing by default.
    void observeStatements(std::function<void(std::chrono::nanoseconds)> observer) {
        m_observer = std::move(observer);
    }
    // Statements separated by ";" with no values (the schema's migrations).
    virtual void executeScript(std::string_view script) = 0;

    // The first column of the first row, or nothing when there is no row.
    std::optional<std::string> firstText(std::string_view statement, Args args = {});
    std::optional<std::int64_t> firstInteger(std::string_view statement, Args args = {});

protected:
    [[nodiscard]] virtual Rows doQuery(std::string_view statement, std::span<const Arg> args) = 0;
    virtual std::int64_t doExecute(std::string_view statement, std::span<const Arg> args) = 0;

    friend class Transaction;
    // Writers wait for each other: a transaction that will write takes the
    // database's write lock at once rather than failing at its first write.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;

private:
    Rows timedQuery(std::string_view statement, std::span<const Arg> args);
    std::int64_t timedExecute(std::string_view statement, std::span<const Arg> args);

    std::function<void(std::chrono::nanoseconds)> m_observer;
};

// Everything between the constructor and commit() happens as one, or not at all
// (also when an exception leaves the scope).
class Transaction {
public:
    explicit Transaction(Database& db)
        : m_db(db) {
        m_db.begin();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (!m_done) {
            m_db.rollback();
        }
    }
    void commit() {
        m_db.commit();
        m_done = true;
    }

private:
    Database& m_db;
    bool m_done = false;
};

} // namespace tw::server::sql
