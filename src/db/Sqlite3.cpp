// Thin owners of SQLite connections and statements.
#include "db/Sqlite3.h"

#include <mutex>

namespace qf {

bool LoadSqlite3() {
    // The engine counts every allocation of every connection under one lock for the whole process unless it
    // is told otherwise before its first use. Nothing here reads those counts, and while a scan's writer
    // stores rows and its workers read, that lock costs the writer about a sixth of its time.
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    return true;
}
bool Sqlite3Loaded() {
    return true;
}

TSqliteDb& TSqliteDb::operator=(TSqliteDb&& other) noexcept {
    if (this != &other) {
        Close();
        Db = other.Db;
        other.Db = nullptr;
    }
    return *this;
}

int TSqliteDb::Open(const std::string& fileName, int flags, const char* vfs) {
    Close();
    return sqlite3_open_v2(fileName.c_str(), &Db, flags, vfs);
}

int TSqliteDb::Close() {
    if (!Db) return SQLITE_OK;
    int rc = sqlite3_close(Db);
    if (rc == SQLITE_OK) Db = nullptr;
    return rc;
}

int TSqliteDb::Exec(const std::string& sql) {
    if (!Db) return SQLITE_MISUSE;
    return sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr);
}

TSqliteStmt& TSqliteStmt::operator=(TSqliteStmt&& other) noexcept {
    if (this != &other) {
        Finalize();
        Stmt = other.Stmt;
        other.Stmt = nullptr;
    }
    return *this;
}

int TSqliteStmt::Prepare(const TSqliteDb& db, std::string_view sql) {
    Finalize();
    if (!db.IsOpen()) return SQLITE_MISUSE;
    return sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &Stmt, nullptr);
}

int TSqliteStmt::Finalize() {
    int rc = Stmt ? sqlite3_finalize(Stmt) : SQLITE_OK;
    Stmt = nullptr;
    return rc;
}

int TSqliteStmt::BindText(int index, std::string_view text) {
    if (!Stmt) return SQLITE_MISUSE;
    // A zero-length view may have no valid pointer; the engine needs one to bind '' rather than NULL.
    const char* data = text.empty() ? "" : text.data();
    return sqlite3_bind_text(Stmt, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

int TSqliteStmt::BindText(int index, const std::optional<std::string>& text) {
    return text ? BindText(index, std::string_view(*text)) : BindNull(index);
}

int TSqliteStmt::BindBlob(int index, const void* data, int bytes) {
    if (!Stmt) return SQLITE_MISUSE;
    // A null pointer would bind NULL; an empty blob is still a blob.
    static const char empty = 0;
    return sqlite3_bind_blob(Stmt, index, data ? data : &empty, bytes, SQLITE_TRANSIENT);
}

std::string TSqliteStmt::ColumnText(int col) const {
    const unsigned char* p = sqlite3_column_text(Stmt, col);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(sqlite3_column_bytes(Stmt, col)));
}

} // namespace qf
