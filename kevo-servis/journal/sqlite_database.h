// A small RAII layer over SQLite's C interface: one connection, prepared
// statements with bound parameters, and errors as values carrying SQLite's
// own message. Nothing here builds SQL from data.
#pragma once

#include "journal/layer.h"

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kevo::journal {

// A failure as one line of text; no value means success.
using DbError = std::optional<std::string>;

// Told of every statement that SqliteStatement::run() carries out (the
// writes): how long it took, on the disk, and whether it failed.
// Process-wide; set once at start, before any database is opened.
using WriteObserver = void (*)(double seconds, bool failed);
void setWriteObserver(WriteObserver observer);

class SqliteStatement {
public:
    enum class Step { Row, Done, Failed };

    SqliteStatement() = default;
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters count from 1, as in the SQL text's ?1, ?2, ...
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, const std::string& text);
    SqliteStatement& bindNull(int index);
    // Empty text as NULL: an absent key then never meets a unique index.
    SqliteStatement& bindTextOrNull(int index, const std::string& text);

    // The next row, the end, or a failure (see error()).
    Step step();
    // Runs a statement that returns no rows; the failure's text.
    DbError run();
    std::string error() const;

    // Columns of the current row count from 0.
    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    std::string text(int column) const;

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

class SqliteDatabase {
public:
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens path for reading and writing, creating it when missing. The
    // error names the path and SQLite's reason.
    DbError open(const std::string& path);
    bool isOpen() const { return db_ != nullptr; }
    // Whether the file could be opened for reading only.
    bool readOnly() const;
    void close();

    // Runs fixed SQL text without parameters (schema, pragmas).
    DbError execute(const char* sql);
    // The statement, or an invalid one and the error when the text does not
    // compile.
    SqliteStatement prepare(const char* sql, DbError& error);
    // Rows changed by the last statement.
    int changes() const;
    // SQLite's primary result code of the last failure on this connection.
    int lastErrorCode() const;

private:
    std::string lastError() const;

    sqlite3* db_ = nullptr;
};

// Whether a primary result code says the file is not a sound database
// (SQLITE_CORRUPT, SQLITE_NOTADB), as opposed to an I/O or permission failure.
bool isCorruptionCode(int code);

}  // namespace kevo::journal
