// Cache maintenance of the Overview page: orphan cleanup, clearing and compacting.
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "platform/Platform.h"

namespace qf {

namespace {

// The plugin's own texts; they are shown untranslated.
constexpr const char* ErrNotAvailable = "Datenbank nicht verfügbar.";
constexpr const char* ErrLocked = "DB gesperrt (anderer Prozess aktiv). Bitte alle TC-Instanzen schließen.";
constexpr const char* ErrDeleteFailed = "Löschen fehlgeschlagen (DB gesperrt?).";
constexpr const char* ErrCheckpoint = "Checkpoint fehlgeschlagen (andere TC-Instanz aktiv?).";
constexpr const char* ErrVacuum = "VACUUM fehlgeschlagen (DB gesperrt?).";

// A truncating checkpoint that copied the whole WAL into the file. The engine answers OK also when a reader
// kept it from finishing; only its busy column tells.
bool CheckpointCompleted(TSqliteDb& db) {
    TSqliteStmt s;
    if (s.Prepare(db, "PRAGMA wal_checkpoint(TRUNCATE);") != SQLITE_OK || s.Step() != SQLITE_ROW)
        return false;
    const bool busy = s.ColumnInt(0) != 0;
    return !busy && s.Step() == SQLITE_DONE;
}

// The file is no database (damaged, overwritten) or cannot be opened as one (its journal cannot be created
// in a write-protected folder): telling the user that another program holds it would send them closing
// programs for nothing.
bool Unavailable(int rc) {
    rc &= 0xFF;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT || rc == SQLITE_CANTOPEN;
}

} // namespace

bool CleanOrphans(const TCleanupProgressEvent& OnProgress, const std::atomic<bool>* Cancel,
                  int32_t& Removed) {
    Removed = 0;
    TDynStringW paths;
    {
        TSqliteDb* db = ThreadReadDb();
        if (!db) return false;
        TSqliteStmt s;
        if (s.Prepare(*db, "SELECT path FROM files;") != SQLITE_OK) return false;
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW)
            paths.push_back(ColumnWideStr(s, 0));
        // A read that breaks off (a damaged file) is no list of every row.
        if (rc != SQLITE_DONE) return false;
    }
    // No statement is open from here on: the progress callback lets the window handle messages.
    const int32_t total = static_cast<int32_t>(paths.size());
    int32_t done = 0;
    TDynStringW orphans;
    for (const std::string& path : paths) {
        if (Cancel && *Cancel) break;
        ++done;
        // Anything that cannot be reached counts as missing; a folder counts as present.
        if (!FileExists(path)) orphans.push_back(path);
        if (OnProgress && done % 50 == 0) OnProgress(done, total, path);
    }
    if (orphans.empty()) return true;

    TWriteDb db;
    if (!db) return false;
    // The write lock is taken once, up front: under a deferred transaction every delete would wait out the
    // busy time-out of its own while another process writes, freezing the window for minutes, and the
    // cleanup would still end as a success that removed nothing.
    if (db->Exec("BEGIN IMMEDIATE;") != SQLITE_OK) return false;
    int32_t removed = 0;
    // An orphan whose delete the database refused (write-protected, damaged, a trigger of another program)
    // is still in the cache: the cleanup did not do its work and must not say it did.
    bool refused = false;
    {
        TSqliteStmt s;
        if (s.Prepare(*db, "DELETE FROM files WHERE path=?;") == SQLITE_OK) {
            bool pathlessGone = false;
            for (const std::string& path : orphans) {
                // A row without a path (NULL or '') names no file; a comparison with the path never matches
                // it, so it would be counted as removed and stay for ever.
                if (path.empty()) {
                    if (pathlessGone) continue;
                    pathlessGone = true;
                    if (db->Exec("DELETE FROM files WHERE path IS NULL OR path='';") == SQLITE_OK)
                        removed += db->Changes();
                    else
                        refused = true;
                    continue;
                }
                BindWideStrOrNull(s, 1, path);
                // Only rows that went count: one the plugin removed meanwhile was not removed here.
                if (s.Step() == SQLITE_DONE)
                    removed += db->Changes();
                else
                    refused = true;
                s.Reset();
            }
        } else {
            refused = true;
        }
    }
    // A commit that fails leaves every row in place (the transaction is rolled back when the write ends), so
    // nothing was removed.
    if (db->Exec("COMMIT;") != SQLITE_OK) return false;
    Removed = removed;
    return !refused;
}

bool ClearDb(std::string& Err) {
    Err.clear();
    TWriteDb db;
    if (!db) {
        Err = ErrNotAvailable;
        return false;
    }
    if (const int rc = db->Exec("BEGIN EXCLUSIVE;"); rc != SQLITE_OK) {
        Err = Unavailable(rc) ? ErrNotAvailable : ErrLocked;
        return false;
    }
    // Once the exclusive transaction runs, only a failed delete or commit can keep rows alive; that must not
    // pass for success. The transaction is rolled back when the write ends.
    int rc = db->Exec("DELETE FROM files;");
    if (rc == SQLITE_OK) rc = db->Exec("COMMIT;");
    if (rc != SQLITE_OK) {
        Err = Unavailable(rc) ? ErrNotAvailable : ErrDeleteFailed;
        return false;
    }
    db->Exec("VACUUM;");
    // The compacted file sits in the WAL until a checkpoint copies it back: without one the cache kept its
    // old size and the WAL grew by as much. The rows are gone either way, so a reader that holds the
    // checkpoint up leaves the shrinking to a later one and changes nothing of the result.
    db->Exec("PRAGMA wal_checkpoint(TRUNCATE);");
    return true;
}

bool CompactDb(std::string& Err) {
    Err.clear();
    TWriteDb db;
    if (!db) {
        Err = ErrNotAvailable;
        return false;
    }
    if (const int rc = db->Exec("PRAGMA wal_checkpoint(TRUNCATE);"); rc != SQLITE_OK) {
        Err = Unavailable(rc) ? ErrNotAvailable : ErrCheckpoint;
        return false;
    }
    if (const int rc = db->Exec("VACUUM;"); rc != SQLITE_OK) {
        Err = Unavailable(rc) ? ErrNotAvailable : ErrVacuum;
        return false;
    }
    // In WAL mode the compacted pages sit in the WAL until the next checkpoint; only that one shrinks the
    // file itself, and a file that kept its size must not be reported as compacted.
    if (!CheckpointCompleted(*db)) {
        Err = ErrCheckpoint;
        return false;
    }
    return true;
}

bool CacheDbWritable() {
    TWriteDb db;
    if (!db || sqlite3_db_readonly(db->Handle(), "main") == 1) return false;
    if (db->Exec("BEGIN IMMEDIATE;") != SQLITE_OK) return false;
    db->Exec("ROLLBACK;");
    return true;
}

} // namespace qf
