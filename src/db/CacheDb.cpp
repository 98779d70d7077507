// The cache file itself: its schema and migrations, set-up, the per-thread read connections and the one
// write connection that all writes of the process share under DbWriteLock.
#include "db/CacheDb.h"

#include <atomic>
#include <list>
#include <utility>

#include "db/CacheDbInternal.h"
#include "platform/Platform.h"

namespace qf {

namespace {

struct TColumnDef {
    const char* Name;
    const char* Type;
};

// The plugin's files table, in column order.
constexpr TColumnDef Columns[] = {
    {"id", "INTEGER PRIMARY KEY"},
    {"path", "TEXT"},
    {"hash", "INTEGER"},
    {"size", "INTEGER"},
    {"mtime", "INTEGER"},
    {"duration_ms", "INTEGER"},
    {"vbitrate_kbps", "INTEGER"},
    {"abitrate_kbps", "INTEGER"},
    {"width", "INTEGER"},
    {"height", "INTEGER"},
    {"container", "TEXT"},
    {"vcodec", "TEXT"},
    {"acodec", "TEXT"},
    {"dar", "TEXT"},
    {"scanned_at", "INTEGER"},
    {"overall_bitrate_kbps", "INTEGER"},
    {"album", "TEXT"},
    {"title", "TEXT"},
    {"performer", "TEXT"},
    {"artist", "TEXT"},
    {"track_number", "TEXT"},
    {"video_fps", "REAL"},
    {"video_frame_count", "INTEGER"},
    {"audio_stream_count", "INTEGER"},
    {"audio_format", "TEXT"},
    {"audio_br_mode", "TEXT"},
    {"audio_sampling_rate", "INTEGER"},
    {"audio_channels", "INTEGER"},
    {"audio_fmt_endianness", "TEXT"},
    {"audio_fmt_sign", "TEXT"},
    {"video_rotation", "REAL"},
    {"audio_lang_code", "TEXT"},
    {"recorded_date", "TEXT"},
    {"audio_fmt_mode", "TEXT"},
    {"img_width", "INTEGER"},
    {"img_height", "INTEGER"},
    {"img_pixels", "INTEGER"},
    {"img_orientation", "TEXT"},
    {"img_bpp", "INTEGER"},
    {"img_dpi_x", "REAL"},
    {"img_dpi_y", "REAL"},
    {"audio_resolution", "INTEGER"},
    {"photo_shutter_speed", "TEXT"},
    {"photo_fnumber", "TEXT"},
    {"photo_focal_length_35mm", "INTEGER"},
    {"photo_iso", "INTEGER"},
    {"photo_flash", "TEXT"},
    {"photo_datetime_orig", "TEXT"},
    {"photo_camera", "TEXT"},
    {"photo_gps_lat", "REAL"},
    {"photo_gps_lon", "REAL"},
    {"photo_has_gps", "INTEGER"},
    {"photo_gps_alt", "REAL"},
    {"photo_has_alt", "INTEGER"},
    {"photo_has_thumbnail", "INTEGER"},
    {"img_parameters", "TEXT"},
    {"photo_manufacturer", "TEXT"},
};
static_assert(std::size(Columns) == 57);

std::string BuildSchemaSql() {
    std::string sql = "PRAGMA journal_mode=WAL;"
                      "PRAGMA busy_timeout=5000;"
                      "PRAGMA synchronous=NORMAL;"
                      "CREATE TABLE IF NOT EXISTS files(";
    bool first = true;
    for (const TColumnDef& c : Columns) {
        if (!first) sql += ',';
        first = false;
        std::string name = c.Name;
        if (name.size() < 20) name.append(20 - name.size(), ' ');
        sql += "  " + name + " " + c.Type;
    }
    sql += ");"
           "CREATE UNIQUE INDEX IF NOT EXISTS idx_path ON files(path);"
           "CREATE INDEX IF NOT EXISTS idx_hash ON files(hash);";
    return sql;
}

constexpr int OpenCreateFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX; // 0x8006
constexpr int OpenReadFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;                         // 0x8001
constexpr int OpenWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;                       // 0x8002

// The path and a generation that DbFinalize advances, so connections of an earlier set-up are not reused.
std::mutex StateLock;
std::string StatePath;
uint64_t StateGeneration = 0;

std::pair<std::string, uint64_t> StateSnapshot() {
    std::lock_guard<std::mutex> lock(StateLock);
    return {StatePath, StateGeneration};
}

bool SameFile(const TFileStat& a, uint64_t device, uint64_t inode) {
    return a.Exists && a.Device == device && a.Inode == inode;
}

// A connection bound to the file (device and inode) it was opened on.
struct TBoundDb {
    TSqliteDb Db;
    std::string Path;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Generation = 0;

    // Opens Path without ever creating it; fails when the file changed while it was being opened.
    bool Open(const std::string& path, uint64_t generation, int flags) {
        Close();
        TFileStat before = StatFile(path);
        if (!before.Exists) return false;
        if (Db.Open(path, flags) != SQLITE_OK) {
            Db.Close();
            return false;
        }
        Path = path;
        Device = before.Device;
        Inode = before.Inode;
        Generation = generation;
        if (!SameFile(StatFile(path), Device, Inode)) {
            Close();
            return false;
        }
        return true;
    }
    bool StillCurrent(const std::string& path, uint64_t generation) const {
        return Db.IsOpen() && generation == Generation && path == Path &&
               SameFile(StatFile(path), Device, Inode);
    }
    // The engine notices by itself when the file was moved or deleted and then leaves the -wal and -shm
    // files at the path alone, as they may belong to a new file by now.
    void Close() { Db.Close(); }
};

// One per thread; its connection is closed when the thread ends.
thread_local TBoundDb ReadSlot;

// The shared write connection and the statements kept with it; touched only under DbWriteLock.
struct TWriteConn : TBoundDb {
    std::list<std::pair<std::string, TSqliteStmt>> Stmts; // stable addresses while the list grows
    void CloseAll() {
        Stmts.clear();
        // When another file was put at the path (a backup restored) or the file was deleted, the journal
        // at the path still holds this file's last transactions, and the engine leaves it there: whoever
        // opens the path next would take them for its own and write them into the other file. They are
        // moved into this file and the journal is emptied first.
        if (Db.IsOpen() && !Path.empty() && !SameFile(StatFile(Path), Device, Inode))
            Db.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
        Close();
    }
    ~TWriteConn() { CloseAll(); }
};
TWriteConn WriteConn;
std::atomic<bool> KeepWriteDbOpen{true};

std::string FolderOf(const std::string& path) {
    size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos) return {};
    return path.substr(0, sep + 1);
}

} // namespace

std::mutex DbWriteLock;

const std::string& DbSchemaSql() {
    static const std::string sql = BuildSchemaSql();
    return sql;
}

const std::array<const char*, 43> DbMigrations = {
    "ALTER TABLE files ADD COLUMN overall_bitrate_kbps INTEGER;",
    "ALTER TABLE files ADD COLUMN album TEXT;",
    "ALTER TABLE files ADD COLUMN title TEXT;",
    "ALTER TABLE files ADD COLUMN performer TEXT;",
    "ALTER TABLE files ADD COLUMN artist TEXT;",
    "ALTER TABLE files ADD COLUMN track_number TEXT;",
    "ALTER TABLE files ADD COLUMN video_fps REAL;",
    "ALTER TABLE files ADD COLUMN video_frame_count INTEGER;",
    "ALTER TABLE files ADD COLUMN audio_stream_count INTEGER;",
    "ALTER TABLE files ADD COLUMN audio_format TEXT;",
    "ALTER TABLE files ADD COLUMN audio_br_mode TEXT;",
    "ALTER TABLE files ADD COLUMN audio_sampling_rate INTEGER;",
    "ALTER TABLE files ADD COLUMN audio_channels INTEGER;",
    "ALTER TABLE files ADD COLUMN audio_fmt_endianness TEXT;",
    "ALTER TABLE files ADD COLUMN audio_fmt_sign TEXT;",
    "ALTER TABLE files ADD COLUMN video_rotation REAL;",
    "ALTER TABLE files ADD COLUMN audio_lang_code TEXT;",
    "ALTER TABLE files ADD COLUMN recorded_date TEXT;",
    "ALTER TABLE files ADD COLUMN audio_fmt_mode TEXT;",
    "ALTER TABLE files ADD COLUMN img_width INTEGER;",
    "ALTER TABLE files ADD COLUMN img_height INTEGER;",
    "ALTER TABLE files ADD COLUMN img_pixels INTEGER;",
    "ALTER TABLE files ADD COLUMN img_orientation TEXT;",
    "ALTER TABLE files ADD COLUMN img_bpp INTEGER;",
    "ALTER TABLE files ADD COLUMN img_dpi_x REAL;",
    "ALTER TABLE files ADD COLUMN img_dpi_y REAL;",
    "ALTER TABLE files ADD COLUMN audio_resolution INTEGER;",
    "UPDATE files SET path=UPPER(SUBSTR(path,1,1))||SUBSTR(path,2) WHERE SUBSTR(path,2,1)=':' AND "
    "UPPER(SUBSTR(path,1,1))!=SUBSTR(path,1,1);",
    "ALTER TABLE files ADD COLUMN photo_shutter_speed TEXT;",
    "ALTER TABLE files ADD COLUMN photo_fnumber TEXT;",
    "ALTER TABLE files ADD COLUMN photo_focal_length_35mm INTEGER;",
    "ALTER TABLE files ADD COLUMN photo_iso INTEGER;",
    "ALTER TABLE files ADD COLUMN photo_flash TEXT;",
    "ALTER TABLE files ADD COLUMN photo_datetime_orig TEXT;",
    "ALTER TABLE files ADD COLUMN photo_camera TEXT;",
    "ALTER TABLE files ADD COLUMN photo_gps_lat REAL;",
    "ALTER TABLE files ADD COLUMN photo_gps_lon REAL;",
    "ALTER TABLE files ADD COLUMN photo_has_gps INTEGER;",
    "ALTER TABLE files ADD COLUMN photo_gps_alt REAL;",
    "ALTER TABLE files ADD COLUMN photo_has_alt INTEGER;",
    "ALTER TABLE files ADD COLUMN photo_has_thumbnail INTEGER;",
    "ALTER TABLE files ADD COLUMN img_parameters TEXT;",
    "ALTER TABLE files ADD COLUMN photo_manufacturer TEXT;",
};

std::string CacheDbPath() {
    return StateSnapshot().first;
}

bool DbInit(const std::string& Path) {
    if (!Sqlite3Loaded()) return false;
    {
        std::lock_guard<std::mutex> lock(StateLock);
        if (!StatePath.empty()) return true;
        StatePath = Path;
        ++StateGeneration;
    }
    GuardDatabaseFile("cache", Path);
    std::string folder = FolderOf(Path);
    if (!folder.empty() && !FileExists(folder)) ForceDirectories(folder);

    TSqliteDb db;
    if (db.Open(Path, OpenCreateFlags) != SQLITE_OK) return false;
    // A table of an older layout lacks some columns; every statement for a column it has fails harmlessly.
    db.Exec(DbSchemaSql());
    for (const char* migration : DbMigrations)
        db.Exec(migration);
    return true;
}

void CloseThreadDb() {
    ReadSlot.Close();
}

TSqliteDb* ThreadReadDb() {
    auto [path, generation] = StateSnapshot();
    TBoundDb& slot = ReadSlot;
    if (slot.Db.IsOpen()) {
        if (slot.StillCurrent(path, generation)) return &slot.Db;
        slot.Close();
    }
    if (!Sqlite3Loaded() || path.empty()) return nullptr;
    if (!slot.Open(path, generation, OpenReadFlags)) return nullptr;
    slot.Db.Exec("PRAGMA busy_timeout=5000;");
    return &slot.Db;
}

std::optional<TCacheFileId> CacheFileId() {
    const std::string path = CacheDbPath();
    if (path.empty()) return std::nullopt;
    const TFileStat st = StatFile(path);
    if (!st.Exists) return std::nullopt;
    return TCacheFileId{st.Device, st.Inode};
}

bool CacheFileStill(const TCacheFileId& Expected) {
    std::lock_guard<std::mutex> lock(DbWriteLock);
    const auto [path, generation] = StateSnapshot();
    if (WriteConn.Db.IsOpen() && !WriteConn.StillCurrent(path, generation)) WriteConn.CloseAll();
    const TFileStat st = StatFile(path);
    return !st.Exists || (st.Device == Expected.Device && st.Inode == Expected.Inode);
}

bool OpenWriteDb(TSqliteDb*& Db) {
    return OpenWriteDb(Db, std::nullopt, nullptr);
}

bool OpenWriteDb(TSqliteDb*& Db, const std::optional<TCacheFileId>& Expected, bool* Replaced) {
    Db = nullptr;
    if (Replaced) *Replaced = false;
    DbWriteLock.lock();
    auto [path, generation] = StateSnapshot();
    if (!Sqlite3Loaded() || path.empty()) {
        DbWriteLock.unlock();
        return false;
    }
    // Before every write: the kept connection must still point at the file at the path. A deleted file
    // must not be written through the old handle, nor recreated by a new one.
    if (WriteConn.Db.IsOpen() && !WriteConn.StillCurrent(path, generation)) WriteConn.CloseAll();
    const auto other = [&](uint64_t device, uint64_t inode) {
        return Expected && (device != Expected->Device || inode != Expected->Inode);
    };
    // Another file at the path is not opened at all, so the engine never touches it for this writer.
    if (const TFileStat st = StatFile(path); st.Exists && other(st.Device, st.Inode)) {
        if (Replaced) *Replaced = true;
        DbWriteLock.unlock();
        return false;
    }
    if (!WriteConn.Db.IsOpen()) {
        if (!WriteConn.Open(path, generation, OpenWriteFlags)) {
            DbWriteLock.unlock();
            return false;
        }
        WriteConn.Db.Exec("PRAGMA busy_timeout=5000;");
        // The set-up script asks for this, but the setting lives with the connection, so a kept connection
        // sets it again. In WAL mode it syncs at checkpoints only, not at every commit.
        if (KeepWriteDbOpen) WriteConn.Db.Exec("PRAGMA synchronous=NORMAL;");
    }
    // Replaced between the look above and the opening: nothing has been read or written yet.
    if (other(WriteConn.Device, WriteConn.Inode)) {
        if (Replaced) *Replaced = true;
        WriteConn.CloseAll();
        DbWriteLock.unlock();
        return false;
    }
    Db = &WriteConn.Db;
    return true;
}

void CloseWriteDb(TSqliteDb*& Db) {
    if (Db && Db->InTransaction()) {
        Db->Exec("ROLLBACK;");
        if (Db->InTransaction()) WriteConn.CloseAll();
    }
    if (!KeepWriteDbOpen) WriteConn.CloseAll();
    Db = nullptr;
    DbWriteLock.unlock();
}

TSqliteStmt* WriteStmt(std::string_view sql) {
    for (auto& [text, stmt] : WriteConn.Stmts)
        if (text == sql) return &stmt;
    TSqliteStmt stmt;
    if (stmt.Prepare(WriteConn.Db, sql) != SQLITE_OK) return nullptr;
    WriteConn.Stmts.emplace_back(std::string(sql), std::move(stmt));
    return &WriteConn.Stmts.back().second;
}

void SetKeepWriteDbOpen(bool keep) {
    std::lock_guard<std::mutex> lock(DbWriteLock);
    KeepWriteDbOpen = keep;
    if (!keep) WriteConn.CloseAll();
}

void DbFinalize() {
    {
        std::lock_guard<std::mutex> lock(DbWriteLock);
        WriteConn.CloseAll();
    }
    CloseThreadDb();
    std::lock_guard<std::mutex> lock(StateLock);
    StatePath.clear();
    ++StateGeneration;
    GuardDatabaseFile("cache", "");
}

std::string NormalizePath(const std::string& Path) {
    std::string result = Path;
    if (result.size() >= 2 && result[1] == ':' && result[0] >= 'a' && result[0] <= 'z')
        result[0] = static_cast<char>(result[0] - 'a' + 'A');
    return result;
}

std::string ColumnWideStr(const TSqliteStmt& Stmt, int Col) {
    if (Stmt.ColumnType(Col) == SQLITE_NULL) return {};
    return Stmt.ColumnText(Col);
}

void BindWideStrOrNull(TSqliteStmt& Stmt, int Index, const std::string& S) {
    if (S.empty())
        Stmt.BindNull(Index);
    else
        Stmt.BindText(Index, std::string_view(S));
}

} // namespace qf
