// What the cache database's own source files share: the process-wide state, the connections and the small
// helpers for paths, text columns and text parameters. Not for other modules.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/CacheDb.h"
#include "db/Sqlite3.h"

namespace qf {

// Serialises every write of the process. Held from OpenWriteDb until CloseWriteDb.
extern std::mutex DbWriteLock;

// The path given to DbInit; empty before it and after DbFinalize.
std::string CacheDbPath();

// The calling thread's read connection, opened read-only on first use; null when the cache cannot be
// opened (the next call tries again). A connection whose file was deleted or replaced is dropped first.
TSqliteDb* ThreadReadDb();

// Enters DbWriteLock and hands out the write connection. True: Db is open and the lock is held. False: Db
// is null and the lock is free. The file is never created here, so a deleted cache stays deleted.
bool OpenWriteDb(TSqliteDb*& Db);
// The same for a writer bound to one cache file: when another file lies at the path than Expected, nothing
// is opened, Replaced is set and false returned.
bool OpenWriteDb(TSqliteDb*& Db, const std::optional<TCacheFileId>& Expected, bool* Replaced);
// Leaves DbWriteLock. A transaction the operation left open is rolled back, as closing the connection
// would do. Db may be null.
void CloseWriteDb(TSqliteDb*& Db);

// OpenWriteDb in the constructor, CloseWriteDb in the destructor.
class TWriteDb {
public:
    TWriteDb() { Ok = OpenWriteDb(Db); }
    TWriteDb(const std::optional<TCacheFileId>& expected, bool* replaced) {
        Ok = OpenWriteDb(Db, expected, replaced);
    }
    ~TWriteDb() {
        if (Ok) CloseWriteDb(Db);
    }
    TWriteDb(const TWriteDb&) = delete;
    TWriteDb& operator=(const TWriteDb&) = delete;
    explicit operator bool() const { return Ok; }
    TSqliteDb& operator*() const { return *Db; }
    TSqliteDb* operator->() const { return Db; }

private:
    TSqliteDb* Db = nullptr;
    bool Ok = false;
};

// A statement prepared on the current write connection and kept with it, so hot writes skip the prepare.
// Only while the write lock is held; reset after use (TStmtReset). Null when it cannot be prepared.
TSqliteStmt* WriteStmt(std::string_view sql);

// Resets a statement when the scope ends, so a kept statement never stays active.
class TStmtReset {
public:
    explicit TStmtReset(TSqliteStmt* stmt) : Stmt(stmt) {}
    ~TStmtReset() {
        if (Stmt) Stmt->Reset();
    }
    TStmtReset(const TStmtReset&) = delete;
    TStmtReset& operator=(const TStmtReset&) = delete;

private:
    TSqliteStmt* Stmt;
};

// Keep the write connection open between writes (the default). False gives one connection per write
// operation, opened and closed under the lock, with the engine's default syncing: the slow way, kept to
// measure against.
void SetKeepWriteDbOpen(bool keep);

// Program end, or a fresh start in tests: closes the write connection and the calling thread's read
// connection and forgets the path, so DbInit sets up again. Read connections of other threads are dropped
// at their next use.
void DbFinalize();

// The path with an upper-case drive letter when it has one ("e:..." becomes "E:..."); nothing else changes.
std::string NormalizePath(const std::string& Path);
// A text column; '' for NULL.
std::string ColumnWideStr(const TSqliteStmt& Stmt, int Col);
// A text parameter; the empty text binds NULL.
void BindWideStrOrNull(TSqliteStmt& Stmt, int Index, const std::string& S);

} // namespace qf
