// Faults of the disk under a running tool: the disk filling up while rows are written (a small tmpfs, or a
// file size limit where no file system can be mounted), the cache made read-only and garbage written over it
// while its connections are open.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "CacheDbFixture.h"
#include "OtherProcess.h"

using namespace qf;
using namespace qf::test;

namespace {

// Rows large enough that a small disk fills after a few dozen batches.
std::vector<TVideoMeta> Batch(int batch) {
    std::vector<TVideoMeta> metas;
    for (int i = 0; i < 20; ++i) {
        TVideoMeta m = MakeMeta("/v/b" + std::to_string(batch) + "/f" + std::to_string(i) + ".mkv");
        m.Title = std::string(1500, static_cast<char>('a' + i));
        metas.push_back(m);
    }
    return metas;
}

// In the child: fills the cache through the tool's writes until the disk refuses them, then tries every
// write operation once more, closes everything and checks the file from outside. The report lists what the
// tool said and what the file holds.
std::string FillUntilFull(const std::string& dbFile) {
    DbFinalize();
    if (!DbInit(dbFile)) return "no set-up";
    int64_t stored = 0;
    int failures = 0;
    for (int batch = 0; batch < 2000 && failures < 3; ++batch) {
        const int32_t n = UpsertFiles(Batch(batch));
        if (n != 0 && n != 20) return "batch stored " + std::to_string(n) + " of 20";
        stored += n;
        failures = n == 0 ? failures + 1 : 0;
    }
    std::string report = failures == 3 ? "full" : "never full";
    UpsertFile(Batch(9999).front());
    std::string err;
    CompactDb(err);
    int32_t removed = 0;
    CleanOrphans(nullptr, nullptr, removed);
    DbFinalize();

    TSqliteDb db;
    if (db.Open(dbFile, SQLITE_OPEN_READWRITE) != SQLITE_OK) return report + " unreadable";
    TSqliteStmt s;
    s.Prepare(db, "PRAGMA integrity_check");
    report += std::string(" integrity=") + (s.Step() == SQLITE_ROW ? s.ColumnText(0) : "none");
    s.Prepare(db, "SELECT COUNT(*) FROM files WHERE path LIKE '/v/b%'");
    const int64_t rows = s.Step() == SQLITE_ROW ? s.ColumnInt64(0) : -1;
    // Every row the tool reported as stored is there, and the single upsert may have found room too; a
    // cleanup that found room after the compaction removed what it reported (none of these files exist).
    report += rows == stored - removed || rows == stored + 1 - removed
                  ? " rows=stored"
                  : " rows=" + std::to_string(rows) + " stored=" + std::to_string(stored);
    report += stored > 0 ? "" : " nothing-stored";
    return report;
}

class CacheDbDiskFaults : public TCacheDbTest {};

} // namespace

TEST_F(CacheDbDiskFaults, DiskFullOnASmallFileSystem) {
    const std::string mountPoint = Dir.File("small");
    std::filesystem::create_directories(mountPoint);
    std::string report;
    ASSERT_TRUE(RunInChild(
        [&]() -> std::string {
            // A mount of this child's own, gone with it.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=384k") != 0)
                return "no mount";
            return FillUntilFull(mountPoint + "/cache.db");
        },
        report));
    if (report == "no mount") GTEST_SKIP() << "no file system can be mounted here";
    EXPECT_EQ(report, "full integrity=ok rows=stored");
}

TEST_F(CacheDbDiskFaults, FileSizeLimitReached) {
    std::string report;
    ASSERT_TRUE(RunInChild(
        [&]() -> std::string {
            // The kernel's answer to a write past the limit is a signal that ends the process; ignored, the
            // write fails as on a full disk.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{384 * 1024, 384 * 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no limit";
            return FillUntilFull(DbFile());
        },
        report));
    EXPECT_EQ(report, "full integrity=ok rows=stored");
    EXPECT_EQ(Scalar("PRAGMA integrity_check"), "ok");
}

TEST_F(CacheDbDiskFaults, MadeReadOnlyWhileConnectionsAreOpen) {
    Init();
    ASSERT_EQ(UpsertFiles(Batch(0)), 20);
    ASSERT_TRUE(CacheHasPath("/v/b0/f0.mkv"));
    if (!SetImmutable(DbFile(), true)) GTEST_SKIP() << "the file system has no immutable attribute";
    // Rows still go into the WAL, which is a file of its own; only moving them into the cache file fails.
    std::string r = "batch=" + std::to_string(UpsertFiles(Batch(1)));
    UpsertFile(MakeMeta("/v/single.mkv"));
    r += " single=" + std::to_string(CacheHasPath("/v/single.mkv"));
    std::string err;
    const bool compacted = CompactDb(err);
    r += " compact=" + std::to_string(compacted) + " [" + err + "]";
    EXPECT_EQ(r, "batch=20 single=1 compact=0 [Checkpoint fehlgeschlagen (andere TC-Instanz aktiv?).]");
    ASSERT_TRUE(SetImmutable(DbFile(), false));

    EXPECT_EQ(Scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files"), "41");
    EXPECT_TRUE(CompactDb(err)) << err;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files"), "41");
}

TEST_F(CacheDbDiskFaults, GarbageWrittenOverTheFileWhileConnectionsAreOpen) {
    Init();
    ASSERT_EQ(UpsertFiles(Batch(0)), 20);
    ASSERT_TRUE(CacheHasPath("/v/b0/f0.mkv"));
    // The rows go from the WAL into the file, where the garbage will hit them.
    ASSERT_EQ(Scalar("PRAGMA wal_checkpoint(TRUNCATE)"), "0");
    ASSERT_EQ(std::filesystem::file_size(DbFile() + "-wal"), 0u);
    std::string garbage(std::filesystem::file_size(DbFile()), '\0');
    std::mt19937 rng(11);
    for (char& c : garbage)
        c = static_cast<char>(rng());
    {
        // In place, as another program writing into the file would: same file, same size.
        std::FILE* f = std::fopen(DbFile().c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fwrite(garbage.data(), 1, garbage.size(), f);
        std::fclose(f);
    }
    // The connections opened before notice: every operation fails by its result, as on a file that was never
    // a database.
    std::string r = "batch=" + std::to_string(UpsertFiles(Batch(1)));
    r += " has=" + std::to_string(CacheHasPath("/v/b0/f1.mkv"));
    r += " all=" + std::to_string(GetAllPaths().size());
    TDbStats stats;
    r += " stats=" + std::to_string(GetDbStats(stats)) + " total=" + std::to_string(stats.TotalEntries);
    TDupArr dups;
    r += " dups=" + std::to_string(FindDuplicates(dups));
    int32_t removed = 0;
    const bool cleaned = CleanOrphans(nullptr, nullptr, removed);
    r += " clean=" + std::to_string(cleaned) + " removed=" + std::to_string(removed);
    std::string err;
    const bool cleared = ClearDb(err);
    r += " clear=" + std::to_string(cleared) + " [" + err + "]";
    const bool compacted = CompactDb(err);
    r += " compact=" + std::to_string(compacted) + " [" + err + "]";
    EXPECT_EQ(r, "batch=0 has=0 all=0 stats=0 total=0 dups=0 clean=0 removed=0 clear=0 [Datenbank nicht "
                 "verfügbar.] compact=0 [Datenbank nicht verfügbar.]");
    DbFinalize();
    // Nothing of the tool's went into the file: whatever is there now stays the other program's.
    EXPECT_EQ(ReadWholeFile(DbFile()), garbage);
}
