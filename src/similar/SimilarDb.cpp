// The similarity database and its statements.
#include "similar/SimilarDb.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "db/Sqlite3.h"
#include "platform/Platform.h"

namespace qf {

namespace {

const char* const SetupScript =
    "PRAGMA journal_mode=WAL;PRAGMA busy_timeout=5000;PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS fingerprints(  id         INTEGER PRIMARY KEY,  path       TEXT    NOT NULL, "
    " "
    "is_image   INTEGER NOT NULL DEFAULT 0,  thumb_mode TEXT    NOT NULL,  hash_index INTEGER NOT NULL,  "
    "pos_pct    INTEGER NOT NULL,  phash      INTEGER NOT NULL,  gray_w     INTEGER NOT NULL,  "
    "gray_h     INTEGER NOT NULL,  gray_blob  BLOB    NOT NULL,  cell_size  INTEGER NOT NULL,  "
    "gray_size  INTEGER NOT NULL,  duration_ms INTEGER NOT NULL DEFAULT 0,  width      INTEGER NOT NULL "
    "DEFAULT 0,  height     INTEGER NOT NULL DEFAULT 0,  UNIQUE(path, thumb_mode, hash_index));"
    "CREATE INDEX IF NOT EXISTS idx_sfp_path ON fingerprints(path);"
    "CREATE TABLE IF NOT EXISTS thumbnails(  path       TEXT PRIMARY KEY,  thumb_jpeg BLOB NOT NULL);";

// What each file's rows were made of, so that a build sees a file replaced by content of the same shape. A
// database made before this table existed gets it at its next open and is filled in as files are built.
const char* const SourcesScript = "CREATE TABLE IF NOT EXISTS fingerprint_sources(path TEXT PRIMARY KEY, "
                                  "size INTEGER NOT NULL, mtime INTEGER NOT NULL);";

// A lock handed on in the order it was asked for. The comparison's load gives the lock up between its
// pieces and asks again at once; with a plain mutex it mostly wins that race, and a thumbnail read of the
// UI thread waited for the whole load. Here the read, asked for during a piece, comes before the next one.
class TFairLock {
public:
    void lock() {
        std::unique_lock guard(M);
        const uint64_t ticket = Next++;
        Turn.wait(guard, [&] { return Serving == ticket; });
    }
    void unlock() {
        {
            std::lock_guard guard(M);
            ++Serving;
        }
        Turn.notify_all();
    }
    // Threads waiting for their turn, the holder not counted.
    size_t Waiting() {
        std::lock_guard guard(M);
        return static_cast<size_t>(Next - Serving) - (Next != Serving ? 1 : 0);
    }

private:
    std::mutex M;
    std::condition_variable Turn;
    uint64_t Next = 0;
    uint64_t Serving = 0;
};

// The one connection of the process and the lock every operation holds while it uses it.
TFairLock SimLock;
TSqliteDb SimDbHandle;
// What SimDbInit was last given, and why opening it failed.
std::string SimDbPath;
std::string SimOpenError;

const char* const NotOpenText = "similar.db not open";

// Another process's lock is waited for in short steps up to the busy time-out, so a wait can be given up.
constexpr int BusyStepMs = 10;
constexpr int BusyTimeoutMs = 5000;
thread_local const std::function<bool()>* BusyGiveUp = nullptr;

int SimBusyWait(void*, int count) {
    if (BusyGiveUp && (*BusyGiveUp)()) return 0;
    if (count >= BusyTimeoutMs / BusyStepMs) return 0;
    sqlite3_sleep(BusyStepMs);
    return 1;
}

// The engine's text of the connection's last error; the code's own text when the connection has none.
std::string SimErrorText(int rc) {
    const char* msg = SimDbHandle.IsOpen() ? sqlite3_errmsg(SimDbHandle.Handle()) : nullptr;
    if (rc == SQLITE_OK || !msg || !*msg || std::string(msg) == "not an error") msg = sqlite3_errstr(rc);
    return msg ? msg : "";
}

void SetError(TSimDbError* err, int rc) {
    if (!err) return;
    const int primary = rc & 0xFF;
    err->Busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    err->Text = SimErrorText(rc);
}

bool SimPrepare(const char* sql, TSqliteStmt& stmt) {
    stmt.Finalize();
    if (!SimDbHandle.IsOpen()) return false;
    return stmt.Prepare(SimDbHandle, sql) == SQLITE_OK;
}

int SimExec(const char* sql) {
    if (!SimDbHandle.IsOpen()) return SQLITE_OK;
    return SimDbHandle.Exec(sql);
}

void SimBindBlob(TSqliteStmt& stmt, int index, const TBytes& data) {
    if (data.empty())
        stmt.BindNull(index);
    else
        stmt.BindBlob(index, data.data(), static_cast<int>(data.size()));
}

TBytes SimColumnBlob(const TSqliteStmt& stmt, int col) {
    const void* p = stmt.ColumnBlob(col);
    const int n = stmt.ColumnBytes(col);
    if (!p || n <= 0) return {};
    const auto* b = static_cast<const uint8_t*>(p);
    return TBytes(b, b + n);
}

// The rows of one file, from index `from` to the end, in hash-index order; rows of other modes with the same
// index keep the index order of their modes.
void SortFileRows(TSimFlatFpArr& fps, size_t from) {
    std::stable_sort(fps.begin() + static_cast<std::ptrdiff_t>(from), fps.end(),
                     [](const TSimFlatFp& a, const TSimFlatFp& b) { return a.HashIndex < b.HashIndex; });
}

void RunOnPath(const char* sql, const std::string& path) {
    TSqliteStmt stmt;
    if (!SimPrepare(sql, stmt)) return;
    stmt.BindText(1, path);
    stmt.Step();
}

} // namespace

bool SimDbInit(const std::string& path) {
    std::lock_guard lock(SimLock);
    if (SimDbHandle.IsOpen()) return true;
    try {
        SimDbPath = path;
        SimOpenError.clear();
        if (const int rc = SimDbHandle.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            rc != SQLITE_OK) {
            SimOpenError = SimErrorText(rc);
            SimDbHandle.Close();
            return false;
        }
        SimExec(SetupScript);
        SimExec(SourcesScript);
        sqlite3_busy_handler(SimDbHandle.Handle(), SimBusyWait, nullptr);
        GuardDatabaseFile("similar", path);
        return true;
    } catch (...) {
        SimDbHandle.Close();
        return false;
    }
}

TSimDbWaitGiveUp::TSimDbWaitGiveUp(std::function<bool()> giveUp) : GiveUp(std::move(giveUp)) {
    BusyGiveUp = &GiveUp;
}

TSimDbWaitGiveUp::~TSimDbWaitGiveUp() {
    BusyGiveUp = nullptr;
}

void SimDbClose() {
    std::lock_guard lock(SimLock);
    SimDbHandle.Close();
    GuardDatabaseFile("similar", "");
}

std::string SimDbFileName() {
    std::lock_guard lock(SimLock);
    return SimDbPath;
}

bool SimDbWritable(std::string& err) {
    std::lock_guard lock(SimLock);
    err.clear();
    if (!SimDbHandle.IsOpen()) {
        err = SimOpenError.empty() ? NotOpenText : SimOpenError;
        return false;
    }
    if (sqlite3_db_readonly(SimDbHandle.Handle(), "main") == 1) {
        err = sqlite3_errstr(SQLITE_READONLY);
        return false;
    }
    // Preparing the writes reads the schema: a damaged file, or one without the tables, fails here.
    for (const char* sql : {"INSERT INTO fingerprints(path,thumb_mode,hash_index,pos_pct,phash,gray_w,gray_h,"
                            "gray_blob,cell_size,gray_size)VALUES(?,?,?,?,?,?,?,?,?,?)",
                            "INSERT INTO thumbnails(path,thumb_jpeg) VALUES(?,?)",
                            "INSERT INTO fingerprint_sources(path,size,mtime) VALUES(?,?,?)"}) {
        TSqliteStmt stmt;
        if (const int rc = stmt.Prepare(SimDbHandle, sql); rc != SQLITE_OK) {
            err = SimErrorText(rc);
            return false;
        }
    }
    return true;
}

bool SaveFingerprint(const TSimFpRecord& rec, TSimDbError* err, const TBytes* thumbnail,
                     const TFpSource* source, bool dropEarlier) {
    static const char* const InsertSql =
        "INSERT OR REPLACE INTO fingerprints(path,is_image,thumb_mode,hash_index,pos_pct,phash,gray_w,gray_h,"
        "gray_blob,cell_size,gray_size,duration_ms,width,height)VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    std::lock_guard lock(SimLock);
    if (err) *err = TSimDbError();
    const int count = std::min<int32_t>(std::max<int32_t>(rec.Count, 0), 16);
    if (!SimDbHandle.IsOpen()) {
        // Nothing to store is stored, also without a database.
        if (count == 0 && (!thumbnail || thumbnail->empty())) return true;
        if (err) err->Text = NotOpenText;
        return false;
    }
    // Whatever failed is taken back whole and told: a step the engine refused (another process's lock, a
    // full disk, a damaged file) must not end in a commit of what remains.
    const auto fail = [err](int rc) {
        SetError(err, rc);
        SimExec("ROLLBACK");
        return false;
    };
    if (const int rc = SimExec("BEGIN"); rc != SQLITE_OK) {
        SetError(err, rc);
        return false;
    }
    // A statement of the path that must run whole; the engine's code otherwise.
    const auto onPath = [&rec](const char* sql) {
        TSqliteStmt stmt;
        if (const int rc = stmt.Prepare(SimDbHandle, sql); rc != SQLITE_OK) return rc;
        stmt.BindText(1, rec.Path);
        const int rc = stmt.Step();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    };
    try {
        // Rows of the earlier content would outlive the new ones wherever these leave a place empty: a hash
        // index the new content has no row for, a row the table refuses, another thumb mode.
        if (dropEarlier) {
            if (const int rc = onPath("DELETE FROM fingerprints WHERE path=?"); rc != SQLITE_OK)
                return fail(rc);
            if (const int rc = onPath("DELETE FROM thumbnails WHERE path=?"); rc != SQLITE_OK)
                return fail(rc);
        }
        for (int i = 0; i < count; ++i) {
            TSqliteStmt stmt;
            if (const int rc = stmt.Prepare(SimDbHandle, InsertSql); rc != SQLITE_OK) return fail(rc);
            TBytes blob;
            GrayToBytes(rec.Gray[i], blob);
            stmt.BindText(1, rec.Path);
            stmt.BindInt64(2, rec.IsImage ? 1 : 0);
            stmt.BindText(3, rec.ThumbModeName);
            stmt.BindInt64(4, rec.HashIndex[i]);
            stmt.BindInt64(5, rec.PosPct[i]);
            stmt.BindInt64(6, rec.PHash[i]);
            stmt.BindInt64(7, rec.Gray[i].Width);
            stmt.BindInt64(8, rec.Gray[i].Height);
            SimBindBlob(stmt, 9, blob);
            stmt.BindInt64(10, rec.CellSize);
            stmt.BindInt64(11, rec.GraySize);
            stmt.BindInt64(12, rec.DurationMs);
            stmt.BindInt64(13, rec.Width);
            stmt.BindInt64(14, rec.Height);
            // A row the table refuses (an empty gray image) is left out; the file's other rows still count.
            // A refusal that took the whole transaction with it is a failure of the file.
            if (const int rc = stmt.Step();
                rc != SQLITE_DONE && ((rc & 0xFF) != SQLITE_CONSTRAINT || !SimDbHandle.InTransaction()))
                return fail(rc);
        }
        if (thumbnail && !thumbnail->empty()) {
            TSqliteStmt stmt;
            if (const int rc = stmt.Prepare(SimDbHandle,
                                            "INSERT OR REPLACE INTO thumbnails(path,thumb_jpeg) VALUES(?,?)");
                rc != SQLITE_OK)
                return fail(rc);
            stmt.BindText(1, rec.Path);
            SimBindBlob(stmt, 2, *thumbnail);
            if (const int rc = stmt.Step(); rc != SQLITE_DONE) return fail(rc);
        }
        if (source) {
            TSqliteStmt stmt;
            if (const int rc =
                    stmt.Prepare(SimDbHandle, "INSERT OR REPLACE INTO fingerprint_sources(path,size,"
                                              "mtime)VALUES(?,?,?)");
                rc != SQLITE_OK)
                return fail(rc);
            stmt.BindText(1, rec.Path);
            stmt.BindInt64(2, source->Size);
            stmt.BindInt64(3, source->MTimeNs);
            if (const int rc = stmt.Step(); rc != SQLITE_DONE) return fail(rc);
        }
        // A commit the engine refuses would leave the transaction open on the shared connection and
        // swallow every later statement: take it back and say so.
        if (const int rc = SimExec("COMMIT"); rc != SQLITE_OK) return fail(rc);
        return true;
    } catch (...) {
        SimExec("ROLLBACK");
        return false;
    }
}

bool HasFingerprint(const std::string& path, const std::string& thumbModeName) {
    std::lock_guard lock(SimLock);
    TSqliteStmt stmt;
    if (!SimPrepare("SELECT 1 FROM fingerprints WHERE path=? AND thumb_mode=? LIMIT 1", stmt)) return false;
    stmt.BindText(1, path);
    stmt.BindText(2, thumbModeName);
    return stmt.Step() == SQLITE_ROW;
}

bool LoadFingerprintSource(const std::string& path, const std::string& thumbModeName, int64_t& durationMs,
                           int32_t& width, int32_t& height) {
    durationMs = 0;
    width = height = 0;
    std::lock_guard lock(SimLock);
    TSqliteStmt stmt;
    if (!SimPrepare("SELECT duration_ms,width,height FROM fingerprints WHERE path=? AND thumb_mode=? "
                    "ORDER BY hash_index LIMIT 1",
                    stmt))
        return false;
    stmt.BindText(1, path);
    stmt.BindText(2, thumbModeName);
    if (stmt.Step() != SQLITE_ROW) return false;
    durationMs = stmt.ColumnInt64(0);
    width = stmt.ColumnInt(1);
    height = stmt.ColumnInt(2);
    return true;
}

bool LoadFileSource(const std::string& path, TFpSource& source) {
    source = TFpSource();
    std::lock_guard lock(SimLock);
    TSqliteStmt stmt;
    if (!SimPrepare("SELECT size,mtime FROM fingerprint_sources WHERE path=?", stmt)) return false;
    stmt.BindText(1, path);
    if (stmt.Step() != SQLITE_ROW) return false;
    source.Size = stmt.ColumnInt64(0);
    source.MTimeNs = stmt.ColumnInt64(1);
    return true;
}

bool AddFileSource(const std::string& path, const TFpSource& source) {
    std::lock_guard lock(SimLock);
    TSqliteStmt stmt;
    // Only beside rows: the pair list may have deleted the file and its entries since they were looked at.
    if (!SimPrepare("INSERT OR IGNORE INTO fingerprint_sources(path,size,mtime)SELECT ?1,?2,?3 "
                    "WHERE EXISTS(SELECT 1 FROM fingerprints WHERE path=?1)",
                    stmt))
        return false;
    stmt.BindText(1, path);
    stmt.BindInt64(2, source.Size);
    stmt.BindInt64(3, source.MTimeNs);
    return stmt.Step() == SQLITE_DONE && sqlite3_changes(SimDbHandle.Handle()) > 0;
}

bool LoadAllFingerprints(TSimFlatFpArr& fps) {
    return detail::LoadAllFingerprintsInPieces(fps, 2048, {}, {});
}

namespace detail {

bool LoadAllFingerprintsInPieces(TSimFlatFpArr& fps, size_t pieceRows,
                                 const std::function<void()>& betweenPieces,
                                 const std::function<void()>& duringPiece) {
    // The rows come in pieces of whole files, each piece read under the lock, so the UI thread's thumbnail
    // reads and the workers' writes get their turn during the load of a large table while no file is ever
    // seen half written. Only the reading holds the lock: the gray images are unpacked and the whole array
    // grows after it is given up. The pieces follow the table's unique index; within a file the rows are
    // then put in hash-index order.
    static const char* const FirstSql =
        "SELECT path,thumb_mode,hash_index,pos_pct,phash,gray_w,gray_h,gray_blob,duration_ms "
        "FROM fingerprints WHERE path>=? ORDER BY path,thumb_mode,hash_index";
    static const char* const NextSql =
        "SELECT path,thumb_mode,hash_index,pos_pct,phash,gray_w,gray_h,gray_blob,duration_ms "
        "FROM fingerprints WHERE path>? ORDER BY path,thumb_mode,hash_index";
    struct TStoredRow {
        TSimFlatFp Fp; // all but the gray image
        int32_t GrayW = 0, GrayH = 0;
        TBytes GrayBlob;
    };
    fps.clear();
    pieceRows = std::max<size_t>(pieceRows, 1);
    std::string after;
    std::vector<TStoredRow> piece;
    try {
        for (bool first = true;; first = false) {
            if (!first && betweenPieces) betweenPieces();
            piece.clear();
            bool more = false;
            {
                std::lock_guard lock(SimLock);
                if (duringPiece) duringPiece();
                TSqliteStmt stmt;
                if (!SimPrepare(first ? FirstSql : NextSql, stmt)) {
                    fps.clear();
                    return false;
                }
                stmt.BindText(1, after);
                while (stmt.Step() == SQLITE_ROW) {
                    std::string path = stmt.ColumnText(0);
                    if (piece.size() >= pieceRows && path != piece.back().Fp.Path) {
                        more = true;
                        break;
                    }
                    TStoredRow& row = piece.emplace_back();
                    row.Fp.Path = std::move(path);
                    row.Fp.ThumbModeName = stmt.ColumnText(1);
                    row.Fp.HashIndex = static_cast<int32_t>(stmt.ColumnInt64(2));
                    row.Fp.PosPct = static_cast<int32_t>(stmt.ColumnInt64(3));
                    row.Fp.PHash = stmt.ColumnInt64(4);
                    row.GrayW = static_cast<int32_t>(stmt.ColumnInt64(5));
                    row.GrayH = static_cast<int32_t>(stmt.ColumnInt64(6));
                    row.GrayBlob = SimColumnBlob(stmt, 7);
                    row.Fp.DurationMs = stmt.ColumnInt64(8);
                }
            }
            size_t fileStart = fps.size();
            for (TStoredRow& row : piece) {
                if (fps.size() > fileStart && row.Fp.Path != fps.back().Path) {
                    SortFileRows(fps, fileStart);
                    fileStart = fps.size();
                }
                BytesToGray(row.GrayBlob, row.GrayW, row.GrayH, row.Fp.Gray);
                fps.push_back(std::move(row.Fp));
            }
            SortFileRows(fps, fileStart);
            if (!more) return true;
            after = fps.back().Path;
        }
    } catch (...) {
        // Out of memory on a huge table or absurd stored sizes: report the load as failed, not half done.
        fps.clear();
        return false;
    }
}

size_t SimLockWaiting() {
    return SimLock.Waiting();
}

} // namespace detail

void DeleteSimilarEntries(const std::string& path) {
    std::lock_guard lock(SimLock);
    RunOnPath("DELETE FROM fingerprints WHERE path=?", path);
    RunOnPath("DELETE FROM thumbnails WHERE path=?", path);
    RunOnPath("DELETE FROM fingerprint_sources WHERE path=?", path);
}

bool CompactSimilarDb(std::string& err) {
    std::lock_guard lock(SimLock);
    err.clear();
    if (!SimDbHandle.IsOpen()) {
        err = "similar.db not open";
        return false;
    }
    if (SimDbHandle.Exec("VACUUM") != SQLITE_OK) {
        err = "VACUUM failed";
        return false;
    }
    // In WAL mode the compacted pages sit in the WAL until a checkpoint copies them back; only a complete
    // one shrinks the file itself, and a file that kept its size must not be reported as compacted. The
    // engine answers OK also when another connection's read kept it from finishing; its busy column tells.
    TSqliteStmt s;
    bool done = s.Prepare(SimDbHandle, "PRAGMA wal_checkpoint(TRUNCATE)") == SQLITE_OK &&
                s.Step() == SQLITE_ROW && s.ColumnInt(0) == 0;
    done = done && s.Step() == SQLITE_DONE;
    if (done) return true;
    err = "similar.db checkpoint failed (in use?)";
    return false;
}

bool LoadThumbnail(const std::string& path, TBytes& jpeg) {
    std::lock_guard lock(SimLock);
    jpeg.clear();
    TSqliteStmt stmt;
    if (!SimPrepare("SELECT thumb_jpeg FROM thumbnails WHERE path=?", stmt)) return false;
    stmt.BindText(1, path);
    if (stmt.Step() == SQLITE_ROW) jpeg = SimColumnBlob(stmt, 0);
    return !jpeg.empty();
}

bool SaveThumbnail(const std::string& path, const TBytes& jpeg) {
    if (jpeg.empty()) return false;
    std::lock_guard lock(SimLock);
    TSqliteStmt stmt;
    if (!SimPrepare("INSERT OR REPLACE INTO thumbnails(path,thumb_jpeg) VALUES(?,?)", stmt)) return false;
    stmt.BindText(1, path);
    SimBindBlob(stmt, 2, jpeg);
    return stmt.Step() == SQLITE_DONE;
}

} // namespace qf
