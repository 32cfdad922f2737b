/*
 * Wraps SQLite's C calls so that connections and prepared statements are released by destructors
 * and failures come back as text. A statement comes from prepare() on an open connection, takes
 * its parameters through chained bind calls, and is then stepped row by row for a query or run()
 * once for a write. It holds a bare pointer to its connection for error texts, so it should be
 * gone before that connection closes.
 */
#include "journal/sqlite_database.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <utility>

namespace kevo::journal {

SqliteStatement::~SqliteStatement()
{
    // sqlite3_finalize ignores null, so a default or moved-from statement needs no check here.
    sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statement_(std::exchange(other.statement_, nullptr))
{}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    // Without this test a self-assignment would finalise the very handle it is about to keep.
    if (this != &other) {
        sqlite3_finalize(statement_);
        db_ = std::exchange(other.db_, nullptr);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary string may be
    // bound and destroyed before the statement is stepped.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    sqlite3_bind_null(statement_, index);
    return *this;
}

SqliteStatement& SqliteStatement::bindTextOrNull(int index, const std::string& text)
{
    return text.empty() ? bindNull(index) : bind(index, text);
}

SqliteStatement::Step SqliteStatement::step()
{
    // An empty statement, such as prepare() returns on failure, ends here as Failed, and error()
    // then says "no statement".
    if (!statement_)
        return Step::Failed;
    switch (sqlite3_step(statement_)) {
    case SQLITE_ROW: return Step::Row;
    case SQLITE_DONE: return Step::Done;
    default: return Step::Failed;
    }
}

namespace {

// Atomic because statements may run on several threads; null means nobody is observing.
std::atomic<WriteObserver> writeObserver{nullptr};

}  // namespace

void setWriteObserver(WriteObserver observer)
{
    writeObserver = observer;
}

DbError SqliteStatement::run()
{
    const auto start = std::chrono::steady_clock::now();
    const bool failed = step() == Step::Failed;
    // One load into a local, so the pointer tested is also the pointer called.
    if (const WriteObserver observe = writeObserver) {
        observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), failed);
    }
    // SQLite keeps the message per connection and later calls on it replace the text, so an
    // observer must not use this connection.
    if (failed)
        return error();
    return std::nullopt;
}

std::string SqliteStatement::error() const
{
    return db_ ? sqlite3_errmsg(db_) : "no statement";
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

std::string SqliteStatement::text(int column) const
{
    // Fetching the text first matters: the byte count is then that of the converted text. A NULL
    // column yields a null pointer and so an empty string; only isNull() tells the two apart.
    const auto* bytes = sqlite3_column_text(statement_, column);
    if (!bytes)
        return {};
    return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

SqliteDatabase::~SqliteDatabase()
{
    close();
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept
{
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

DbError SqliteDatabase::open(const std::string& path)
{
    close();
    const int code = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code == SQLITE_OK)
        return std::nullopt;
    // SQLite hands out a connection even on failure, only to carry the reason.
    const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    // The reason was copied into a string above, since closing frees the connection that owns the
    // message.
    close();
    return path + ": " + reason;
}

bool SqliteDatabase::readOnly() const
{
    return db_ && sqlite3_db_readonly(db_, "main") == 1;
}

void SqliteDatabase::close()
{
    // Every statement is finalised by its owner first; close_v2 would
    // otherwise keep the connection alive until they are.
    sqlite3_close_v2(db_);
    // Cleared so that the destructor, or open() on the same object, can close again harmlessly:
    // close_v2 ignores null.
    db_ = nullptr;
}

DbError SqliteDatabase::execute(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return std::nullopt;
    std::string error = message ? message : lastError();
    // SQLite allocated the message, so it is copied and then given back; freeing null does
    // nothing.
    sqlite3_free(message);
    return error;
}

SqliteStatement SqliteDatabase::prepare(const char* sql, DbError& error)
{
    sqlite3_stmt* statement = nullptr;
    // On success `error` is left untouched, so callers must pass one that is empty.
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        error = lastError();
        return {};
    }
    return {db_, statement};
}

int SqliteDatabase::changes() const
{
    return sqlite3_changes(db_);
}

int SqliteDatabase::lastErrorCode() const
{
    // The low byte is the primary code, the rest an extended detail: SQLITE_IOERR_READ, 266,
    // becomes 10, SQLITE_IOERR. isCorruptionCode() compares such primary codes.
    return sqlite3_errcode(db_) & 0xff;
}

std::string SqliteDatabase::lastError() const
{
    return db_ ? sqlite3_errmsg(db_) : "no database";
}

bool isCorruptionCode(int code)
{
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

}  // namespace kevo::journal
