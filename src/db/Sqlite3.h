// The only road from the database modules to SQLite: a connection and a prepared statement that own their
// engine handles. Results are the engine's result codes, passed back unchanged; nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace qf {

// The engine is linked into the program, so there is nothing to load; both always return true.
bool LoadSqlite3();
bool Sqlite3Loaded();

class TSqliteDb {
public:
    TSqliteDb() = default;
    ~TSqliteDb() { Close(); }
    TSqliteDb(const TSqliteDb&) = delete;
    TSqliteDb& operator=(const TSqliteDb&) = delete;
    TSqliteDb(TSqliteDb&& other) noexcept : Db(other.Db) { other.Db = nullptr; }
    TSqliteDb& operator=(TSqliteDb&& other) noexcept;

    // sqlite3_open_v2. The engine may hand out a connection even when opening fails; it is kept, so Close
    // (or the destructor) releases it.
    int Open(const std::string& fileName, int flags, const char* vfs = nullptr);
    // sqlite3_close; statements must be finalized first.
    int Close();
    // sqlite3_exec without a callback: one or more statements, no rows reported, no error text.
    int Exec(const std::string& sql);
    int Changes() const { return Db ? sqlite3_changes(Db) : 0; }
    int BusyTimeout(int ms) { return Db ? sqlite3_busy_timeout(Db, ms) : SQLITE_MISUSE; }
    // sqlite3_get_autocommit inverted: an explicit transaction is open on the connection.
    bool InTransaction() const { return Db && sqlite3_get_autocommit(Db) == 0; }
    bool IsOpen() const { return Db != nullptr; }
    sqlite3* Handle() const { return Db; }

private:
    sqlite3* Db = nullptr;
};

class TSqliteStmt {
public:
    TSqliteStmt() = default;
    ~TSqliteStmt() { Finalize(); }
    TSqliteStmt(const TSqliteStmt&) = delete;
    TSqliteStmt& operator=(const TSqliteStmt&) = delete;
    TSqliteStmt(TSqliteStmt&& other) noexcept : Stmt(other.Stmt) { other.Stmt = nullptr; }
    TSqliteStmt& operator=(TSqliteStmt&& other) noexcept;

    // sqlite3_prepare_v2 of one statement; a statement held before is finalized first.
    int Prepare(const TSqliteDb& db, std::string_view sql);
    int Step() { return Stmt ? sqlite3_step(Stmt) : SQLITE_MISUSE; }
    int Reset() { return Stmt ? sqlite3_reset(Stmt) : SQLITE_MISUSE; }
    int Finalize();
    bool IsPrepared() const { return Stmt != nullptr; }

    // Parameters are 1-based. Texts are UTF-8 and always copied by the engine (SQLITE_TRANSIENT); an empty
    // text binds '' and std::nullopt binds NULL: callers that want NULL for empty ask for it.
    int BindText(int index, std::string_view text);
    int BindText(int index, const std::string& text) { return BindText(index, std::string_view(text)); }
    int BindText(int index, const char* text) { return BindText(index, std::string_view(text)); }
    int BindText(int index, const std::optional<std::string>& text);
    int BindInt64(int index, int64_t value) {
        return Stmt ? sqlite3_bind_int64(Stmt, index, value) : SQLITE_MISUSE;
    }
    int BindInt(int index, int32_t value) {
        return Stmt ? sqlite3_bind_int(Stmt, index, value) : SQLITE_MISUSE;
    }
    int BindDouble(int index, double value) {
        return Stmt ? sqlite3_bind_double(Stmt, index, value) : SQLITE_MISUSE;
    }
    int BindNull(int index) { return Stmt ? sqlite3_bind_null(Stmt, index) : SQLITE_MISUSE; }
    int BindBlob(int index, const void* data, int bytes);

    // Columns are 0-based.
    int64_t ColumnInt64(int col) const { return sqlite3_column_int64(Stmt, col); }
    int32_t ColumnInt(int col) const { return sqlite3_column_int(Stmt, col); }
    double ColumnDouble(int col) const { return sqlite3_column_double(Stmt, col); }
    // UTF-8 text; empty for NULL.
    std::string ColumnText(int col) const;
    int ColumnType(int col) const { return sqlite3_column_type(Stmt, col); }
    const void* ColumnBlob(int col) const { return sqlite3_column_blob(Stmt, col); }
    int ColumnBytes(int col) const { return sqlite3_column_bytes(Stmt, col); }
    sqlite3_stmt* Handle() const { return Stmt; }

private:
    sqlite3_stmt* Stmt = nullptr;
};

} // namespace qf
