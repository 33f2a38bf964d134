#include "server/database.h"

#include "core/error.h"
#include "server/sql/postgres_database.h"
#include "server/sql/sqlite_database.h"

#include <QDir>

#include <array>
#include <functional>

namespace tw::server {

namespace {

// The delivery queue's own sequence, in each engine's words.
std::string autoIncrement(const sql::Database& db, std::string script) {
    static constexpr std::string_view kMark = "{autoincrement}";
    const std::string_view column = db.engine() == sql::Engine::Sqlite
                                        ? "INTEGER PRIMARY KEY AUTOINCREMENT"
                                        : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
    for (auto at = script.find(kMark); at != std::string::npos; at = script.find(kMark, at)) {
        script.replace(at, kMark.size(), column);
    }
    return script;
}

// Migration N takes the schema from version N-1 to N; all those due run in one
// transaction, so a failed one leaves the schema as it was.
void migrateTo1(sql::Database& db) {
    db.executeScript(autoIncrement(db, R"sql(
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    username TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'active',
    is_super_admin INTEGER NOT NULL DEFAULT 0,
    failed_logins INTEGER NOT NULL DEFAULT 0,
    locked_until TEXT,
    created_at TEXT NOT NULL);
CREATE TABLE devices (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id),
    name TEXT NOT NULL,
    sign_pk TEXT NOT NULL,
    box_pk TEXT NOT NULL,
    created_at TEXT NOT NULL,
    last_seen_at TEXT,
    revoked_at TEXT);
CREATE INDEX devices_user ON devices (user_id);
CREATE TABLE sessions (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id),
    device_id TEXT NOT NULL REFERENCES devices(id),
    created_at TEXT NOT NULL);
CREATE INDEX sessions_device ON sessions (device_id);
CREATE TABLE communities (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    origin TEXT NOT NULL,
    admin_user_id TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL);
CREATE TABLE groups (
    id TEXT PRIMARY KEY,
    community_id TEXT NOT NULL REFERENCES communities(id),
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    org_id TEXT,
    history_share TEXT NOT NULL DEFAULT 'admins',
    created_at TEXT NOT NULL);
CREATE INDEX groups_community ON groups (community_id);
CREATE TABLE memberships (
    group_id TEXT NOT NULL REFERENCES groups(id),
    user_id TEXT NOT NULL REFERENCES users(id),
    role TEXT NOT NULL,
    joined_at TEXT NOT NULL,
    PRIMARY KEY (group_id, user_id));
CREATE INDEX memberships_user ON memberships (user_id);
CREATE TABLE orgs (
    id TEXT PRIMARY KEY,
    community_id TEXT NOT NULL REFERENCES communities(id),
    name TEXT NOT NULL,
    requester_user_id TEXT NOT NULL REFERENCES users(id),
    invited_by TEXT,
    status TEXT NOT NULL,
    created_at TEXT NOT NULL);
CREATE TABLE org_members (
    org_id TEXT NOT NULL REFERENCES orgs(id),
    user_id TEXT NOT NULL REFERENCES users(id),
    role TEXT NOT NULL,
    PRIMARY KEY (org_id, user_id));
CREATE TABLE join_requests (
    id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL REFERENCES groups(id),
    user_id TEXT NOT NULL REFERENCES users(id),
    status TEXT NOT NULL,
    created_at TEXT NOT NULL);
CREATE INDEX join_requests_group ON join_requests (group_id, status);
CREATE TABLE group_codes (
    code TEXT PRIMARY KEY,
    group_id TEXT NOT NULL REFERENCES groups(id),
    created_by TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE org_invites (
    code TEXT PRIMARY KEY,
    community_id TEXT NOT NULL REFERENCES communities(id),
    created_by TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    used_by_org TEXT);
CREATE TABLE payments (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id),
    community_name TEXT NOT NULL,
    org_name TEXT NOT NULL,
    network TEXT NOT NULL,
    phone TEXT NOT NULL,
    amount_xof INTEGER NOT NULL,
    status TEXT NOT NULL,
    failure_reason TEXT,
    created_at TEXT NOT NULL,
    due_at TEXT NOT NULL);
CREATE TABLE deliveries (
    seq {autoincrement},
    device_id TEXT NOT NULL,
    message_id TEXT NOT NULL,
    group_id TEXT NOT NULL,
    sender_user_id TEXT NOT NULL,
    sender_device_id TEXT NOT NULL,
    nonce TEXT NOT NULL,
    ciphertext TEXT NOT NULL,
    signature TEXT NOT NULL,
    wrapped_key TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (device_id, message_id));
CREATE TABLE apk_links (
    token_hash TEXT PRIMARY KEY,
    expires_at TEXT NOT NULL,
    used INTEGER NOT NULL DEFAULT 0);
)sql"));
}

// Failed sign-ins per (account, address) and per address.
void migrateTo2(sql::Database& db) {
    db.executeScript(R"sql(
CREATE TABLE login_failures (
    user_id TEXT NOT NULL REFERENCES users(id),
    address TEXT NOT NULL,
    failures INTEGER NOT NULL,
    locked_until TEXT,
    last_at TEXT NOT NULL,
    PRIMARY KEY (user_id, address));
CREATE TABLE address_failures (
    address TEXT PRIMARY KEY,
    failures INTEGER NOT NULL,
    window_start TEXT NOT NULL,
    locked_until TEXT);
UPDATE users SET failed_logins = 0, locked_until = NULL;
)sql");
}

// Indexes for every lookup that scanned a table (the delivery queue holds up to
// 30 days of messages for offline devices, so a scan there grows with it), and
// sign-in failures keyed by the name tried, so that an unknown name is throttled
// exactly as an existing one and the answers tell nothing of which names exist.
// The queue gets one index only: every delivery is written and deleted once, and
// each index on it costs both; the hourly purge may read it whole.
void migrateTo3(sql::Database& db) {
    db.executeScript(R"sql(
CREATE INDEX deliveries_message ON deliveries (message_id);
CREATE INDEX sessions_user ON sessions (user_id);
CREATE INDEX communities_admin ON communities (admin_user_id);
CREATE INDEX orgs_community ON orgs (community_id, status);
CREATE INDEX orgs_requester ON orgs (requester_user_id);
CREATE INDEX org_members_user ON org_members (user_id);
CREATE INDEX join_requests_user ON join_requests (user_id);
CREATE INDEX group_codes_group ON group_codes (group_id);
CREATE INDEX payments_status ON payments (status);
DROP TABLE login_failures;
CREATE TABLE login_failures (
    username TEXT NOT NULL,
    address TEXT NOT NULL,
    failures INTEGER NOT NULL,
    locked_until TEXT,
    last_at TEXT NOT NULL,
    PRIMARY KEY (username, address));
CREATE TABLE account_locks (
    username TEXT PRIMARY KEY,
    locked_until TEXT NOT NULL);
UPDATE users SET failed_logins = 0, locked_until = NULL;
)sql");
}

// A post now asks the queue for the rows it would replace through the queue's own
// key (device, message), so the index on message ids only cost every delivery
// written and every one acknowledged.
void migrateTo4(sql::Database& db) {
    db.executeScript("DROP INDEX IF EXISTS deliveries_message");
}

// Events between nodes too big for a notice wait here for the other nodes to read
// them; they are read within moments and purged after an hour.
void migrateTo5(sql::Database& db) {
    db.executeScript(autoIncrement(db, R"sql(
CREATE TABLE relayed_events (
    id {autoincrement},
    body TEXT NOT NULL,
    created_at TEXT NOT NULL);
)sql"));
}

// The secret nodes seal their notices to each other with: readable by the
// server's own role only, as every table is by default.
void migrateTo6(sql::Database& db) {
    db.executeScript("CREATE TABLE node_secret (id INTEGER PRIMARY KEY, secret TEXT NOT NULL)");
}

// The audit log: read newest first, whole or by community, and purged by age.
void migrateTo7(sql::Database& db) {
    db.executeScript(autoIncrement(db, R"sql(
CREATE TABLE audit_events (
    id {autoincrement},
    at TEXT NOT NULL,
    action TEXT NOT NULL,
    actor_user_id TEXT,
    actor_device_id TEXT,
    target_user_id TEXT,
    group_id TEXT,
    org_id TEXT,
    community_id TEXT,
    address TEXT NOT NULL,
    detail TEXT NOT NULL);
CREATE INDEX audit_events_at ON audit_events (at);
CREATE INDEX audit_events_community ON audit_events (community_id, id);
)sql"));
}

const std::array<std::function<void(sql::Database&)>, kServerSchemaVersion> kMigrations = {
    migrateTo1, migrateTo2, migrateTo3, migrateTo4, migrateTo5, migrateTo6, migrateTo7,
};

// Where the schema's version is kept: SQLite's own header field, a table on PostgreSQL.
int schemaVersion(sql::Database& db) {
    if (db.engine() == sql::Engine::Sqlite) {
        return static_cast<int>(db.firstInteger("PRAGMA user_version").value_or(0));
    }
    db.executeScript("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    return static_cast<int>(db.firstInteger("SELECT max(version) FROM schema_version").value_or(0));
}

void recordVersion(sql::Database& db, int version) {
    if (db.engine() == sql::Engine::Sqlite) {
        db.executeScript("PRAGMA user_version = " + std::to_string(version));
    } else {
        db.execute("DELETE FROM schema_version");
        db.execute("INSERT INTO schema_version (version) VALUES (?)", {version});
    }
}

void refuseNewer(int version) {
    if (version > kServerSchemaVersion) {
        throw Error("Base de données d'une version plus récente du serveur (" +
                    std::to_string(version) + ")");
    }
}

std::unique_ptr<sql::Database> connect(const ServerConfig& config) {
    if (!config.databaseUrl.empty()) {
        return std::make_unique<sql::PostgresDatabase>(config.databaseUrl, config.databasePassword);
    }
    if (!QDir().mkpath(config.dataFolder)) {
        throw Error("Dossier de données inaccessible : " + config.dataFolder.toStdString());
    }
    return std::make_unique<sql::SqliteDatabase>(serverDatabaseFile(config).toStdString());
}

} // namespace

QString serverDatabaseFile(const ServerConfig& config) {
    return QDir(config.dataFolder).filePath(QStringLiteral("tarnwell-server.sqlite3"));
}

std::unique_ptr<sql::Database> openServerDatabase(const ServerConfig& config) {
    try {
        std::unique_ptr<sql::Database> db = connect(config);
        // Nodes that start together on one PostgreSQL database migrate it once: the
        // first takes the lock, the others find the schema done when they get it.
        sql::Transaction migration(*db);
        if (db->engine() == sql::Engine::Postgres) {
            db->execute("SELECT pg_advisory_xact_lock(7410)");
        }
        const int version = schemaVersion(*db);
        refuseNewer(version); // before any change: the newer schema is left as it is
        for (int next = version + 1; next <= kServerSchemaVersion; ++next) {
            kMigrations[static_cast<std::size_t>(next - 1)](*db);
            recordVersion(*db, next);
        }
        migration.commit();
        return db;
    } catch (const sql::Failure& e) {
        throw Error(std::string("Impossible d'ouvrir la base du serveur : ") + e.what());
    }
}

} // namespace tw::server
