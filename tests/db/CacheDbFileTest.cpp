// The cache file: set-up script, migrations, read connections per thread and the shared write connection.
#include <atomic>
#include <filesystem>
#include <thread>

#include "CacheDbFixture.h"
#include "platform/Platform.h"

using namespace qf;
using namespace qf::test;

namespace {

const char* const ExpectedSchema =
    "PRAGMA journal_mode=WAL;PRAGMA busy_timeout=5000;PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS files("
    "  id                   INTEGER PRIMARY KEY,"
    "  path                 TEXT,"
    "  hash                 INTEGER,"
    "  size                 INTEGER,"
    "  mtime                INTEGER,"
    "  duration_ms          INTEGER,"
    "  vbitrate_kbps        INTEGER,"
    "  abitrate_kbps        INTEGER,"
    "  width                INTEGER,"
    "  height               INTEGER,"
    "  container            TEXT,"
    "  vcodec               TEXT,"
    "  acodec               TEXT,"
    "  dar                  TEXT,"
    "  scanned_at           INTEGER,"
    "  overall_bitrate_kbps INTEGER,"
    "  album                TEXT,"
    "  title                TEXT,"
    "  performer            TEXT,"
    "  artist               TEXT,"
    "  track_number         TEXT,"
    "  video_fps            REAL,"
    "  video_frame_count    INTEGER,"
    "  audio_stream_count   INTEGER,"
    "  audio_format         TEXT,"
    "  audio_br_mode        TEXT,"
    "  audio_sampling_rate  INTEGER,"
    "  audio_channels       INTEGER,"
    "  audio_fmt_endianness TEXT,"
    "  audio_fmt_sign       TEXT,"
    "  video_rotation       REAL,"
    "  audio_lang_code      TEXT,"
    "  recorded_date        TEXT,"
    "  audio_fmt_mode       TEXT,"
    "  img_width            INTEGER,"
    "  img_height           INTEGER,"
    "  img_pixels           INTEGER,"
    "  img_orientation      TEXT,"
    "  img_bpp              INTEGER,"
    "  img_dpi_x            REAL,"
    "  img_dpi_y            REAL,"
    "  audio_resolution     INTEGER,"
    "  photo_shutter_speed  TEXT,"
    "  photo_fnumber        TEXT,"
    "  photo_focal_length_35mm INTEGER,"
    "  photo_iso            INTEGER,"
    "  photo_flash          TEXT,"
    "  photo_datetime_orig  TEXT,"
    "  photo_camera         TEXT,"
    "  photo_gps_lat        REAL,"
    "  photo_gps_lon        REAL,"
    "  photo_has_gps        INTEGER,"
    "  photo_gps_alt        REAL,"
    "  photo_has_alt        INTEGER,"
    "  photo_has_thumbnail  INTEGER,"
    "  img_parameters       TEXT,"
    "  photo_manufacturer   TEXT"
    ");"
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_path ON files(path);"
    "CREATE INDEX IF NOT EXISTS idx_hash ON files(hash);";

// Yields one text per column, such as "path TEXT", in cid order, so two column lists compare equal
// only when the names, the declared types and the positions all match.
const char* const ColumnsQuery = "SELECT name||' '||type FROM pragma_table_info('files') ORDER BY cid";

// The layout of the plugin's first releases: columns 1 to 15.
const char* const OldLayout =
    "CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT, hash INTEGER, size INTEGER, mtime INTEGER,"
    " duration_ms INTEGER, vbitrate_kbps INTEGER, abitrate_kbps INTEGER, width INTEGER, height INTEGER,"
    " container TEXT, vcodec TEXT, acodec TEXT, dar TEXT, scanned_at INTEGER);";

} // namespace

// Pins both the set-up script and the number of migration steps, so changing either one fails here
// until this test is updated to match.
TEST(CacheDbSchema, SetUpScriptIsTheFileFormatByteForByte) {
    EXPECT_EQ(DbSchemaSql(), ExpectedSchema);
    EXPECT_EQ(DbMigrations.size(), 43u);
}

// Only a first character from a to z followed by a colon is raised. UNC paths, a lone letter, an
// empty string, a digit, a multi-byte letter such as "ä" and a colon later in the path all stay as
// they are. The rest of the path keeps its case, as "c:\dir\sub" shows.
TEST(CacheDbPaths, NormalizePathUpperCasesOnlyAnAsciiDriveLetter) {
    struct Case {
        const char* In;
        const char* Out;
    } cases[] = {
        {"e:\\x", "E:\\x"}, {"E:\\x", "E:\\x"},
        {"z:", "Z:"},       {"\\\\server\\share\\x", "\\\\server\\share\\x"},
        {"c", "c"},         {"", ""},
        {"1:\\x", "1:\\x"}, {"/home/c:/x", "/home/c:/x"},
        {"ä:/x", "ä:/x"},   {"c:\\dir\\sub", "C:\\dir\\sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.In);
        EXPECT_EQ(NormalizePath(c.In), c.Out);
    }
}

// The fixture calls DbFinalize before and after each test, so no connection or set-up state from
// DbInit carries from one test into the next.
class CacheDbFile : public TCacheDbTest {};

// DbInit has to create the missing folders a/b/c before it creates the file. The result is then
// read over a separate connection, which sees only what was actually written to the file.
TEST_F(CacheDbFile, NewFileInMissingFoldersGetsTheWholeTable) {
    std::string path = Dir.File("a/b/c/cache.db");
    ASSERT_TRUE(DbInit(path));
    TSqliteDb db = Outside(path);
    TSqliteStmt s;
    ASSERT_EQ(s.Prepare(db, ColumnsQuery), SQLITE_OK);
    std::vector<std::string> cols;
    while (s.Step() == SQLITE_ROW)
        cols.push_back(s.ColumnText(0));
    // 57 is the number of columns in ExpectedSchema, so the whole script ran; index 44 is
    // photo_focal_length_35mm when counted from 0.
    ASSERT_EQ(cols.size(), 57u);
    EXPECT_EQ(cols.front(), "id INTEGER");
    EXPECT_EQ(cols[44], "photo_focal_length_35mm INTEGER");
    EXPECT_EQ(cols.back(), "photo_manufacturer TEXT");

    TSqliteStmt idx;
    // The unique flag is 1 for idx_path and 0 for idx_hash, so a second row with the same path is
    // refused while equal hashes may repeat.
    ASSERT_EQ(idx.Prepare(db, "SELECT name||':'||\"unique\" FROM pragma_index_list('files') ORDER BY name"),
              SQLITE_OK);
    std::vector<std::string> indexes;
    while (idx.Step() == SQLITE_ROW)
        indexes.push_back(idx.ColumnText(0));
    EXPECT_EQ(indexes, (std::vector<std::string>{"idx_hash:0", "idx_path:1"}));
    TSqliteStmt mode;
    ASSERT_EQ(mode.Prepare(db, "PRAGMA journal_mode"), SQLITE_OK);
    ASSERT_EQ(mode.Step(), SQLITE_ROW);
    EXPECT_EQ(mode.ColumnText(0), "wal");
}

// A fresh file supplies the wanted column list. A file in the old 15-column layout with two rows
// is then set up by DbInit and must end with the same columns in the same order, its old values
// kept, the new columns NULL and both indexes present.
TEST_F(CacheDbFile, OldLayoutIsMigratedToTheColumnsAndOrderOfANewFile) {
    std::string fresh = Dir.File("fresh/cache.db");
    ASSERT_TRUE(DbInit(fresh));
    // Releases the fresh file so that the later Init really sets up <temp>/cache.db; as
    // SecondSetUpDoesNothingWhateverThePath shows, a second DbInit without this would do nothing.
    DbFinalize();
    std::vector<std::string> want;
    {
        TSqliteDb db = Outside(fresh);
        TSqliteStmt s;
        ASSERT_EQ(s.Prepare(db, ColumnsQuery), SQLITE_OK);
        while (s.Step() == SQLITE_ROW)
            want.push_back(s.ColumnText(0));
    }
    {
        // The old layout is written before any set-up of <temp>/cache.db; SQLITE_OPEN_CREATE is
        // needed because the file does not exist yet.
        TSqliteDb old = Outside(DbFile(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_EQ(old.Exec(OldLayout), SQLITE_OK);
        // Row b holds zeros and a NULL container, so the test sees that migration keeps zero and
        // NULL apart; IFNULL turns the NULL into "-" in the expected text.
        ASSERT_EQ(old.Exec("INSERT INTO files(path,hash,size,width,container) VALUES"
                           "('/v/a.mkv',7,100,1280,'MPEG-4'),('/v/b.mkv',0,200,0,NULL);"),
                  SQLITE_OK);
    }
    Init();
    EXPECT_EQ(Column(ColumnsQuery), want);
    EXPECT_EQ(Column("SELECT path||'|'||hash||'|'||size||'|'||width||'|'||IFNULL(container,'-') FROM files "
                     "ORDER BY id"),
              (std::vector<std::string>{"/v/a.mkv|7|100|1280|MPEG-4", "/v/b.mkv|0|200|0|-"}));
    // Five columns added at different later steps must be NULL in both rows, so the added columns
    // bring no default value.
    EXPECT_EQ(
        Scalar("SELECT COUNT(*) FROM files WHERE overall_bitrate_kbps IS NULL AND img_width IS NULL AND "
               "audio_resolution IS NULL AND photo_shutter_speed IS NULL AND photo_manufacturer IS NULL"),
        "2");
    // The old layout had no index at all, so finding two here shows that migration also created
    // idx_path and idx_hash.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pragma_index_list('files')"), "2");
}

// Set-up raises stored drive letters the same way NormalizePath does. In case 2 it leaves both
// rows alone, because raising "c:\a.mkv" would clash with "C:\a.mkv" under the unique idx_path.
// Case 3 holds only paths that are not drive paths, apart from "z:/x".
TEST_F(CacheDbFile, StoredDriveLettersAreUpperCasedUnlessTwoRowsWouldClash) {
    struct Case {
        std::vector<std::string> Stored;
        std::vector<std::string> After;
    } cases[] = {
        {{"c:\\a.mkv", "D:\\b.mkv"}, {"C:\\a.mkv", "D:\\b.mkv"}},
        {{"c:\\a.mkv", "C:\\a.mkv"}, {"c:\\a.mkv", "C:\\a.mkv"}},
        {{"z:/x", "1:/y", "é:/z", "/home/c:x", "c"}, {"Z:/x", "1:/y", "é:/z", "/home/c:x", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored.front() + " ...");
        // Each case begins without a file: the module lets go of its connections, the file is
        // removed, and the rows are written with the current script before Init migrates them.
        DbFinalize();
        std::filesystem::remove(DbFile());
        {
            TSqliteDb db = Outside(DbFile(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            ASSERT_EQ(db.Exec(DbSchemaSql()), SQLITE_OK);
            for (const auto& p : c.Stored) {
                TSqliteStmt s;
                ASSERT_EQ(s.Prepare(db, "INSERT INTO files(path) VALUES(?)"), SQLITE_OK);
                // Binding the value avoids SQL quoting of the backslashes and the non-ASCII bytes.
                s.BindText(1, std::string_view(p));
                ASSERT_EQ(s.Step(), SQLITE_DONE);
            }
        }
        Init();
        EXPECT_EQ(Column("SELECT path FROM files ORDER BY id"), c.After);
    }
}

// Once the cache is set up, DbInit returns true for any path without touching it. The "other"
// folder is never created, and both upserts land in the first file.
TEST_F(CacheDbFile, SecondSetUpDoesNothingWhateverThePath) {
    Init();
    UpsertFile(MakeMeta("/v/a.mkv"));
    std::string other = Dir.File("other/cache.db");
    EXPECT_TRUE(DbInit(other));
    EXPECT_TRUE(DbInit(DbFile()));
    EXPECT_FALSE(FileExists(Dir.File("other")));
    UpsertFile(MakeMeta("/v/b.mkv"));
    EXPECT_EQ(Column("SELECT path FROM files ORDER BY path"),
              (std::vector<std::string>{"/v/a.mkv", "/v/b.mkv"}));
}

// Counts the closes of the connections it is installed on.
static int WatchClose(sqlite3* db, std::atomic<int>& closes) {
    // Returns the result of sqlite3_trace_v2. The callback ignores the close details and only
    // increments the counter passed as its context, so that counter must outlive the connection.
    return sqlite3_trace_v2(
        db, SQLITE_TRACE_CLOSE,
        [](unsigned, void* ctx, void*, void*) {
            ++*static_cast<std::atomic<int>*>(ctx);
            return 0;
        },
        &closes);
}

// Each thread gets its own read connection and keeps it across calls. The connection is closed
// when its thread ends or when CloseThreadDb runs, and a second CloseThreadDb closes nothing more.
TEST_F(CacheDbFile, ReadConnectionsBelongToTheirThreadAndCloseWithIt) {
    Init();
    UpsertFile(MakeMeta("/v/a.mkv"));
    std::atomic<int> closes{0};

    TSqliteDb* mine = ThreadReadDb();
    ASSERT_NE(mine, nullptr);
    sqlite3* handle = mine->Handle();
    ASSERT_EQ(WatchClose(handle, closes), SQLITE_OK);
    EXPECT_TRUE(CacheHasPath("/v/a.mkv"));
    // The same handle comes back on a second call from the same thread, so the connection is
    // reused and not reopened.
    EXPECT_EQ(ThreadReadDb()->Handle(), handle);

    sqlite3* other = nullptr;
    std::thread t([&] {
        EXPECT_TRUE(CacheHasPath("/v/a.mkv"));
        other = ThreadReadDb()->Handle();
        // Installed from inside the worker, on the worker's own connection, so its close is
        // counted when that thread exits.
        WatchClose(other, closes);
    });
    t.join();
    EXPECT_NE(other, handle);
    // After the join the count is 1: only the worker's connection has closed, and this thread's
    // connection is still open.
    EXPECT_EQ(closes, 1) << "the ended thread's connection is still open";

    CloseThreadDb();
    EXPECT_EQ(closes, 2);
    CloseThreadDb();
    EXPECT_EQ(closes, 2);
    // After CloseThreadDb, a read opens a new connection when it is needed.
    EXPECT_TRUE(CacheHasPath("/v/a.mkv"));
    ASSERT_NE(ThreadReadDb(), nullptr);
    ASSERT_EQ(WatchClose(ThreadReadDb()->Handle(), closes), SQLITE_OK);
    // A new connection, so the close of the old one was real.
    CloseThreadDb();
    EXPECT_EQ(closes, 3);
}

// OpenWriteDb holds the write lock, so UpsertFile on another thread has to wait until CloseWriteDb
// runs. finished still being false while started is true shows that the writer waited rather than
// failing or skipping the write.
TEST_F(CacheDbFile, WriteWaitsForTheWriteLockThenSucceeds) {
    Init();
    TSqliteDb* db = nullptr;
    ASSERT_TRUE(OpenWriteDb(db));
    ASSERT_NE(db, nullptr);
    std::atomic<bool> started{false}, finished{false};
    std::thread t([&] {
        started = true;
        UpsertFile(MakeMeta("/v/late.mkv"));
        finished = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(finished);
    CloseWriteDb(db);
    // CloseWriteDb also resets the caller's pointer to null.
    EXPECT_EQ(db, nullptr);
    t.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files WHERE path='/v/late.mkv'"), "1");
}

// Runs once with the write connection kept between writes and once with a new connection for each
// write. Both ways must commit each write at once; only the kept connection has synchronous set to
// NORMAL.
TEST_F(CacheDbFile, KeptWriteConnectionCommitsEveryWriteAndSyncsNormally) {
    Init();
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "one connection per write");
        SetKeepWriteDbOpen(keep);
        std::string path = keep ? "/v/kept.mkv" : "/v/single.mkv";
        UpsertFile(MakeMeta(path));
        // Another process sees the row as soon as the call returns.
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files WHERE path='" + path + "'"), "1");
        EXPECT_TRUE(DeleteCacheEntry(path));
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files WHERE path='" + path + "'"), "0");

        TSqliteDb* db = nullptr;
        ASSERT_TRUE(OpenWriteDb(db));
        // No transaction may be left open between writes, or other connections would not see the
        // rows.
        EXPECT_FALSE(db->InTransaction());
        TSqliteStmt s;
        ASSERT_EQ(s.Prepare(*db, "PRAGMA synchronous"), SQLITE_OK);
        ASSERT_EQ(s.Step(), SQLITE_ROW);
        // NORMAL is 1; the engine's default FULL is 2.
        EXPECT_EQ(s.ColumnInt(0), keep ? 1 : 2);
        // Finalized before CloseWriteDb, because SQLite will not close a connection that still has
        // an unfinalized statement.
        s.Finalize();
        CloseWriteDb(db);
    }
    // The loop ends with keep set to false, so keep mode is switched back on for the tests that
    // follow.
    SetKeepWriteDbOpen(true);
}

// A BEGIN that the caller leaves open is rolled back when the write connection is released. The
// ghost row never becomes visible, and the next upsert is still committed.
TEST_F(CacheDbFile, TransactionLeftOpenIsRolledBackWhenTheWriteEnds) {
    Init();
    TSqliteDb* db = nullptr;
    ASSERT_TRUE(OpenWriteDb(db));
    ASSERT_EQ(db->Exec("BEGIN; INSERT INTO files(path) VALUES('/v/ghost.mkv');"), SQLITE_OK);
    CloseWriteDb(db);
    UpsertFile(MakeMeta("/v/real.mkv"));
    EXPECT_EQ(Column("SELECT path FROM files"), (std::vector<std::string>{"/v/real.mkv"}));
}

// With the file and its -wal and -shm files removed, OpenWriteDb must fail rather than create an
// empty file, and it must not keep DbWriteLock held. Every write after that reports failure or
// zero, and the file stays absent.
TEST_F(CacheDbFile, DeletedFileIsNotRecreatedAndLeavesTheLockFree) {
    Init();
    UpsertFile(MakeMeta("/v/a.mkv"));
    EXPECT_TRUE(CacheHasPath("/v/a.mkv"));
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(DbFile() + suffix);

    TSqliteDb* db = nullptr;
    if (OpenWriteDb(db)) {
        CloseWriteDb(db);
        FAIL() << "a write connection to the deleted file";
    }
    EXPECT_EQ(db, nullptr);
    // A successful try_lock shows that the failed open released the module's write mutex; if it
    // were still held, the upserts below would hang.
    ASSERT_TRUE(DbWriteLock.try_lock());
    DbWriteLock.unlock();
    UpsertFile(MakeMeta("/v/b.mkv"));
    EXPECT_EQ(UpsertFiles({MakeMeta("/v/b.mkv"), MakeMeta("/v/c.mkv")}), 0);
    EXPECT_FALSE(DeleteCacheEntry("/v/a.mkv"));
    EXPECT_FALSE(CacheHasPath("/v/a.mkv"));
    EXPECT_FALSE(FileExists(DbFile()));
}

// The cache is deleted and the plugin creates a new one at the same path while this process still holds
// connections to the old file.
TEST_F(CacheDbFile, ReplacedFileIsUsedAndNotDisturbedByTheOldConnections) {
    Init();
    UpsertFile(MakeMeta("/v/old.mkv"));
    EXPECT_TRUE(CacheHasPath("/v/old.mkv"));
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(DbFile() + suffix);

    // This connection stays open to the end of the test, so its committed row stays in the new
    // file's WAL and is not checkpointed into the main file.
    TSqliteDb plugin = Outside(DbFile(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_EQ(plugin.Exec(DbSchemaSql()), SQLITE_OK);
    // Committed, but still in the new file's WAL while the plugin keeps its connection.
    ASSERT_EQ(plugin.Exec("INSERT INTO files(path) VALUES('/v/plugin.mkv');"), SQLITE_OK);

    // The module must read the new file at the same path and no longer see the old row through its
    // earlier connections.
    EXPECT_FALSE(CacheHasPath("/v/old.mkv"));
    EXPECT_TRUE(CacheHasPath("/v/plugin.mkv"));
    UpsertFile(MakeMeta("/v/new.mkv"));
    // The -wal file is still there because the outside connection keeps the database open;
    // integrity_check then shows the two writers did not damage the file.
    EXPECT_TRUE(FileExists(DbFile() + "-wal"));
    EXPECT_EQ(Column("SELECT path FROM files ORDER BY path"),
              (std::vector<std::string>{"/v/new.mkv", "/v/plugin.mkv"}));
    EXPECT_EQ(Scalar("PRAGMA integrity_check"), "ok");
}

// 8 threads each write 150 distinct paths, 1200 in all, and read each one back straight away.
// missing counts any row that the writing thread's read connection did not yet see.
TEST_F(CacheDbFile, ConcurrentWritersAndReadersSeeEveryRowAtOnce) {
    Init();
    constexpr int threads = 8, perThread = 150;
    std::atomic<int> missing{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, &missing] {
            for (int i = 0; i < perThread; ++i) {
                std::string path = "/v/t" + std::to_string(t) + "/" + std::to_string(i) + ".mkv";
                UpsertFile(MakeMeta(path));
                if (!CacheHasPath(path)) ++missing;
            }
        });
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files"), std::to_string(threads * perThread));
    EXPECT_EQ(GetAllPaths().size(), static_cast<size_t>(threads * perThread));
}
