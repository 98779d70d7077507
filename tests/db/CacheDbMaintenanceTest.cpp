// Orphan cleanup, clearing and compacting.
#include <filesystem>
#include <thread>

#include "CacheDbFixture.h"
#include "FaultVfs.h"
#include "platform/Platform.h"

using namespace qf;
using namespace qf::test;

namespace {

using TStrings = std::vector<std::string>;

// The exact texts the module puts into its error string. They are compared byte for byte,
// including the umlauts.
const std::string ErrNotAvailable = "Datenbank nicht verfügbar.";
const std::string ErrLocked = "DB gesperrt (anderer Prozess aktiv). Bitte alle TC-Instanzen schließen.";
const std::string ErrDeleteFailed = "Löschen fehlgeschlagen (DB gesperrt?).";

// One progress report: the done and total counts and the path that was just tested.
struct TProgress {
    int32_t Done;
    int32_t Total;
    std::string Path;
    bool operator==(const TProgress&) const = default;
};

class CacheDbMaintenance : public TCacheDbTest {
protected:
    void SetUp() override {
        TCacheDbTest::SetUp();
        Init();
    }
    // Files media/f000 ... stored in the cache; the files exist on disk.
    TStrings MakeFiles(int count) {
        TStrings paths;
        for (int i = 0; i < count; ++i) {
            char name[32];
            // The three-digit numbering makes sorting by path give the same order as the index,
            // which the trigger test relies on when it sorts with ORDER BY path.
            std::snprintf(name, sizeof name, "media/f%03d", i);
            paths.push_back(Dir.Write(name, "x"));
            UpsertFile(MakeMeta(paths.back()));
        }
        return paths;
    }
    int64_t Rows() const { return std::stoll(Scalar("SELECT COUNT(*) FROM files")); }
};

// Captures calls by reference, so the vector must outlive the cleanup call.
TCleanupProgressEvent Recorder(std::vector<TProgress>& calls) {
    return [&calls](int32_t done, int32_t total, const std::string& path) {
        calls.push_back({done, total, path});
    };
}

} // namespace

// With 120 paths, reports come only at 50 and 100; the last 20 paths bring no final report. Each
// report names the 50th or the 100th stored path, so paths are tested in the order they were
// inserted.
TEST_F(CacheDbMaintenance, CleanupReportsEveryFiftyPathsAndRemovesTheMissingFiles) {
    TStrings paths = MakeFiles(120);
    for (int i : {10, 60, 119})
        std::filesystem::remove(paths[i]);
    std::vector<TProgress> calls;
    int32_t removed = -1;
    EXPECT_TRUE(CleanOrphans(Recorder(calls), nullptr, removed));
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(calls, (std::vector<TProgress>{{50, 120, paths[49]}, {100, 120, paths[99]}}));
    EXPECT_EQ(Rows(), 117);
    for (int i : {10, 60, 119})
        EXPECT_FALSE(CacheHasPath(paths[i])) << i;
    EXPECT_TRUE(CacheHasPath(paths[11]));
}

// With no file missing, the cleanup must finish within 20 s while this thread holds the write
// lock. A cleanup that took the lock would still be waiting at that point.
TEST_F(CacheDbMaintenance, CleanupWithNothingToRemoveNeedsNoWriteLock) {
    MakeFiles(60);
    TSqliteDb* db = nullptr;
    ASSERT_TRUE(OpenWriteDb(db));
    std::atomic<bool> finished{false};
    bool result = false;
    int32_t removed = -1;
    std::thread t([&] {
        result = CleanOrphans(nullptr, nullptr, removed);
        finished = true;
    });
    bool withoutLock = WaitUntil([&] { return finished.load(); }, std::chrono::seconds(20));
    // The lock is released before the join whatever the outcome, so a waiting cleanup cannot hang
    // the test.
    CloseWriteDb(db);
    t.join();
    EXPECT_TRUE(withoutLock) << "the cleanup waited for the write lock";
    EXPECT_TRUE(result);
    EXPECT_EQ(removed, 0);
}

// An empty table gives no report and zero removed. A cancel flag that is already set stops the
// cleanup before any path is tested, even though one file is missing.
TEST_F(CacheDbMaintenance, CleanupOfAnEmptyTableOrCancelledAtOnceChangesNothing) {
    std::vector<TProgress> calls;
    int32_t removed = -1;
    EXPECT_TRUE(CleanOrphans(Recorder(calls), nullptr, removed));
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(calls.empty());

    TStrings paths = MakeFiles(60);
    std::filesystem::remove(paths[0]);
    std::atomic<bool> cancel{true};
    removed = -1;
    EXPECT_TRUE(CleanOrphans(Recorder(calls), &cancel, removed));
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Rows(), 60);
}

// The callback sets cancel at the first report, after 50 paths. paths[10] was tested and is
// removed, while paths[70] was never reached and stays. A cancelled cleanup still returns true.
TEST_F(CacheDbMaintenance, CancelFromTheCallbackRemovesTheOrphansTestedSoFar) {
    TStrings paths = MakeFiles(120);
    std::filesystem::remove(paths[10]);
    std::filesystem::remove(paths[70]);
    std::atomic<bool> cancel{false};
    std::vector<TProgress> calls;
    int32_t removed = -1;
    auto progress = [&](int32_t done, int32_t total, const std::string& path) {
        calls.push_back({done, total, path});
        cancel = true;
    };
    EXPECT_TRUE(CleanOrphans(progress, &cancel, removed));
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(calls, (std::vector<TProgress>{{50, 120, paths[49]}}));
    EXPECT_FALSE(CacheHasPath(paths[10]));
    EXPECT_TRUE(CacheHasPath(paths[70]));
}

// Dir.Path() is a folder and stays, because it exists. Quotes, a newline, % and _ and non-ASCII
// names must survive both the lookup and the delete. A path below a regular file makes the system
// report an error rather than plain absence, and that path is still removed.
TEST_F(CacheDbMaintenance, CleanupKeepsFoldersAndAwkwardNamesAndDropsWhatCannotBeReached) {
    const TStrings present = {
        Dir.Path(),
        Dir.Write("it's \"q\".mkv", "x"),
        Dir.Write("line\nbreak.mkv", "x"),
        Dir.Write("100% a_b.mkv", "x"),
        Dir.Write("Видео 日本.mkv", "x"),
    };
    const TStrings missing = {
        Dir.File("Видео 日本2.mkv"),
        // Below a regular file: the system refuses the path, as with a share that cannot be reached.
        Dir.File("it's \"q\".mkv/inner.mkv"),
    };
    for (const auto& p : present)
        UpsertFile(MakeMeta(p));
    for (const auto& p : missing)
        UpsertFile(MakeMeta(p));
    int32_t removed = -1;
    EXPECT_TRUE(CleanOrphans(nullptr, nullptr, removed));
    EXPECT_EQ(removed, 2);
    for (const auto& p : present)
        EXPECT_TRUE(CacheHasPath(p)) << p;
    for (const auto& p : missing)
        EXPECT_FALSE(CacheHasPath(p)) << p;
}

// removed is 4: paths[0] plus the three rows whose path is NULL or empty. paths[1] is deleted by
// the callback after it was tested, so the cleanup does not count it. 53 rows minus 5 leaves 48.
TEST_F(CacheDbMaintenance, CleanupRemovesRowsWithoutAPathAndCountsOnlyWhatItRemoved) {
    TStrings paths = MakeFiles(50);
    std::filesystem::remove(paths[0]);
    std::filesystem::remove(paths[1]);
    // Rows another program left without a path name no file.
    ASSERT_TRUE(Exec("INSERT INTO files(path) VALUES(NULL),(NULL),('');"));
    // The plugin removes one orphan itself after it was tested and before the cleanup deletes it.
    const auto pluginDeletes = [&](int32_t, int32_t, const std::string&) {
        EXPECT_TRUE(Exec("DELETE FROM files WHERE path='" + paths[1] + "';"));
    };
    int32_t removed = -1;
    EXPECT_TRUE(CleanOrphans(pluginDeletes, nullptr, removed));
    EXPECT_EQ(removed, 4);
    EXPECT_EQ(Rows(), 48);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files WHERE path IS NULL OR path=''"), "0");
}

// Of the three missing files, the trigger refuses paths[2]. The other two are still deleted and
// counted, yet the call returns false. Once the trigger is dropped, a second run removes the one
// that was left.
TEST_F(CacheDbMaintenance, CleanupWhoseDeleteIsRefusedIsNoSuccess) {
    TStrings paths = MakeFiles(4);
    for (int i : {0, 2, 3})
        std::filesystem::remove(paths[i]);
    // Another program's trigger stands for any refusal of one row's delete by the database.
    ASSERT_TRUE(Exec("CREATE TRIGGER keep BEFORE DELETE ON files WHEN old.path='" + paths[2] +
                     "' BEGIN SELECT RAISE(ABORT,'kept'); END;"));
    int32_t removed = -1;
    EXPECT_FALSE(CleanOrphans(nullptr, nullptr, removed));
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(Column("SELECT path FROM files ORDER BY path"), (TStrings{paths[1], paths[2]}));

    ASSERT_TRUE(Exec("DROP TRIGGER keep;"));
    EXPECT_TRUE(CleanOrphans(nullptr, nullptr, removed));
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(Column("SELECT path FROM files"), TStrings{paths[1]});
}

// A reader thread holds its read connection open, waiting on release, while CompactDb and ClearDb
// run. Both must succeed and leave err empty, and the table with its 57 columns and both indexes
// must remain usable afterwards.
TEST_F(CacheDbMaintenance, ClearAndCompactWorkWhileConnectionsAreOpen) {
    MakeFiles(30);
    EXPECT_TRUE(CacheHasPath(Dir.File("media/f000")));
    std::atomic<bool> release{false}, reading{false};
    std::thread reader([&] {
        EXPECT_EQ(GetAllPaths().size(), 30u);
        reading = true;
        WaitUntil([&] { return release.load(); }, std::chrono::seconds(60));
    });
    ASSERT_TRUE(WaitUntil([&] { return reading.load(); }, std::chrono::seconds(60)));

    // err starts out non-empty to show that a successful call clears it.
    std::string err = "stale";
    EXPECT_TRUE(CompactDb(err));
    EXPECT_EQ(err, "");
    err = "stale";
    EXPECT_TRUE(ClearDb(err));
    EXPECT_EQ(err, "");
    release = true;
    reader.join();

    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Column("SELECT COUNT(*) FROM pragma_table_info('files')"), TStrings{"57"});
    EXPECT_EQ(Column("SELECT name FROM pragma_index_list('files') ORDER BY name"),
              (TStrings{"idx_hash", "idx_path"}));
    EXPECT_TRUE(GetAllPaths().empty());
    UpsertFile(MakeMeta("/v/after.mkv"));
    EXPECT_EQ(Rows(), 1);
    EXPECT_TRUE(CompactDb(err));
    EXPECT_EQ(err, "");
}

// 2000 rows with 2000-byte titles fill about 4 MB. Compact, run on a table already emptied, and
// clear, run on the full table, must each shrink the main file below a tenth of its size and leave
// the -wal at zero bytes.
TEST_F(CacheDbMaintenance, OneCompactOrClearShrinksTheFileItself) {
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "clear" : "compact");
        // Rows with a long text fill a few megabytes; deleting them leaves the pages free in the file.
        std::vector<TVideoMeta> rows;
        for (int i = 0; i < 2000; ++i) {
            TVideoMeta m = MakeMeta("/v/" + std::to_string(i) + ".mkv");
            m.Title = std::string(2000, 'x');
            rows.push_back(m);
        }
        ASSERT_EQ(UpsertFiles(rows), 2000);
        // The TRUNCATE checkpoint moves every page into the main file, so before measures the full
        // data rather than a small file beside a large WAL.
        ASSERT_TRUE(Exec("PRAGMA wal_checkpoint(TRUNCATE);"));
        if (!clear) {
            ASSERT_TRUE(Exec("DELETE FROM files; PRAGMA wal_checkpoint(TRUNCATE);"));
        }
        const int64_t before = StatFile(DbFile()).Size;
        ASSERT_GT(before, 4000000);

        std::string err = "stale";
        ASSERT_TRUE(clear ? ClearDb(err) : CompactDb(err));
        EXPECT_EQ(err, "");
        EXPECT_EQ(Rows(), 0);
        EXPECT_LT(StatFile(DbFile()).Size, before / 10);
        EXPECT_EQ(StatFile(DbFile() + "-wal").Size, 0);
    }
}

// BEGIN IMMEDIATE takes the write lock on another connection. Once that connection commits, its
// row joins the five: 6.
TEST_F(CacheDbMaintenance, ClearWhileAnotherProcessWritesReportsTheLock) {
    MakeFiles(5);
    TSqliteDb plugin = Outside();
    ASSERT_EQ(plugin.Exec("BEGIN IMMEDIATE; INSERT INTO files(path) VALUES('/plugin/new.mkv');"), SQLITE_OK);
    std::string err;
    // Waits for the busy time-out of 5 s, then gives up.
    EXPECT_FALSE(ClearDb(err));
    EXPECT_EQ(err, ErrLocked);
    ASSERT_EQ(plugin.Exec("COMMIT;"), SQLITE_OK);
    EXPECT_EQ(Rows(), 6);

    EXPECT_TRUE(ClearDb(err));
    EXPECT_EQ(err, "");
    EXPECT_EQ(Rows(), 0);
}

// With the file and its side files gone, clear and compact report ErrNotAvailable and the cleanup
// returns false with zero removed. None of the three recreates the file.
TEST_F(CacheDbMaintenance, ClearAndCompactOfARemovedFileReportItsAbsence) {
    MakeFiles(2);
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(DbFile() + suffix);
    std::string err;
    EXPECT_FALSE(ClearDb(err));
    EXPECT_EQ(err, ErrNotAvailable);
    err.clear();
    EXPECT_FALSE(CompactDb(err));
    EXPECT_EQ(err, ErrNotAvailable);
    int32_t removed = -1;
    EXPECT_FALSE(CleanOrphans(nullptr, nullptr, removed));
    EXPECT_EQ(removed, 0);
    EXPECT_FALSE(FileExists(DbFile()));
}

// Uses the base fixture, so no Init runs first. ClearDb must fail on a file without the files
// table, leave the unrelated table alone, and release the write lock, which WriteDbOpens confirms.
TEST_F(TCacheDbTest, ClearOfAFileWithoutTheTableIsAFailure) {
    {
        TSqliteDb db = Outside(DbFile(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_EQ(db.Exec("CREATE TABLE other(x); INSERT INTO other VALUES(1),(2);"), SQLITE_OK);
    }
    ASSERT_TRUE(DbInit(DbFile()));
    ASSERT_TRUE(Exec("DROP TABLE files;"));
    std::string err;
    EXPECT_FALSE(ClearDb(err));
    EXPECT_EQ(err, ErrDeleteFailed);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM other"), "2");
    EXPECT_TRUE(WriteDbOpens());
}

// Commits that really fail: every write to the WAL file is refused for a moment.
class CacheDbFailingCommit : public CacheDbMaintenance {
protected:
    void SetUp() override {
        // The skip comes before the base SetUp, so no cache is created for a skipped test.
        if (!Vfs.Installed()) GTEST_SKIP() << "no VFS to wrap";
        CacheDbMaintenance::SetUp();
    }
    TFaultVfs Vfs;
};

TEST_F(CacheDbFailingCommit, CleanupWhoseCommitFailsRemovesNothingAndSaysSo) {
    TStrings paths = MakeFiles(5);
    std::filesystem::remove(paths[1]);
    std::filesystem::remove(paths[3]);
    int32_t removed = -1;
    // FailWalWrites is a static flag and so covers every connection; it is cleared straight after
    // the call so that the checks below can write.
    TFaultVfs::FailWalWrites = true;
    EXPECT_FALSE(CleanOrphans(nullptr, nullptr, removed));
    TFaultVfs::FailWalWrites = false;
    // The failed commit undoes both deletes, so removed is 0 even though two orphans were found.
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(Rows(), 5);
    // The kept connection is not left inside the failed transaction: the next write is committed at once.
    UpsertFile(MakeMeta("/v/next.mkv"));
    EXPECT_EQ(Rows(), 6);

    // The retry finds two orphans plus /v/next.mkv, which has no file on disk: 3 removed, 3 left.
    EXPECT_TRUE(CleanOrphans(nullptr, nullptr, removed));
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(Rows(), 3);
}

TEST_F(CacheDbFailingCommit, ClearWhoseCommitFailsIsNoSuccess) {
    MakeFiles(5);
    std::string err;
    TFaultVfs::FailWalWrites = true;
    EXPECT_FALSE(ClearDb(err));
    TFaultVfs::FailWalWrites = false;
    EXPECT_EQ(err, ErrDeleteFailed);
    EXPECT_EQ(Rows(), 5);
    EXPECT_TRUE(ClearDb(err));
    EXPECT_EQ(err, "");
    EXPECT_EQ(Rows(), 0);
}

// While writes fail, the upsert of b is lost and the delete of a returns false, so only a remains.
// Once writes are allowed again, both calls succeed.
TEST_F(CacheDbFailingCommit, UpsertAndDeleteWhoseCommitFailsLeaveTheRowAsItWas) {
    UpsertFile(MakeMeta("/v/a.mkv"));
    TFaultVfs::FailWalWrites = true;
    UpsertFile(MakeMeta("/v/b.mkv"));
    EXPECT_FALSE(DeleteCacheEntry("/v/a.mkv"));
    TFaultVfs::FailWalWrites = false;
    EXPECT_EQ(Column("SELECT path FROM files"), TStrings{"/v/a.mkv"});
    UpsertFile(MakeMeta("/v/b.mkv"));
    EXPECT_TRUE(DeleteCacheEntry("/v/a.mkv"));
    EXPECT_EQ(Column("SELECT path FROM files"), TStrings{"/v/b.mkv"});
}

// A batch whose commit fails reports 0, not the number of rows it prepared; the same batch then
// gives 2.
TEST_F(CacheDbFailingCommit, BatchWhoseCommitFailsStoresAndCountsNothing) {
    UpsertFile(MakeMeta("/v/a.mkv"));
    TFaultVfs::FailWalWrites = true;
    EXPECT_EQ(UpsertFiles({MakeMeta("/v/b.mkv"), MakeMeta("/v/c.mkv")}), 0);
    TFaultVfs::FailWalWrites = false;
    EXPECT_EQ(Column("SELECT path FROM files"), TStrings{"/v/a.mkv"});
    EXPECT_EQ(UpsertFiles({MakeMeta("/v/b.mkv"), MakeMeta("/v/c.mkv")}), 2);
    EXPECT_EQ(Rows(), 3);
}
