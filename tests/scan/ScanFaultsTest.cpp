// Scans that end early or meet odd files: cancel alone and in a pool, failures inside the scan and in the
// cache, FIFOs with a listed extension. Afterwards no worker, writer or extractor may be left, and what was
// read before a cancel is stored.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ScanTestSupport.h"
#include "db/CacheDbInternal.h"
#include "db/Sqlite3.h"
#include "support/MediaFixtures.h"

using namespace qf;
using namespace qf::test;

namespace {

class ScanFaults : public TScanTest {
protected:
    void SetUp() override {
        TScanTest::SetUp();
        ThreadsBefore = ThreadCount();
    }

    // Every worker has ended: the process is back to its threads from before the scan.
    void ExpectNoThreadLeft() {
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == ThreadsBefore; }, std::chrono::seconds(60)))
            << ThreadCount() << " threads, " << ThreadsBefore << " before";
        EXPECT_EQ(Log.Live.load(), 0);
    }

    // Every file an extractor was given is stored, and nothing else.
    void ExpectEveryFileInHandStored(const TScanResult& result) {
        const std::vector<std::string> read = Log.Paths();
        const TRows rows = Rows();
        EXPECT_EQ(static_cast<int32_t>(read.size()), result.Saved);
        EXPECT_EQ(rows.size(), read.size());
        for (const std::string& path : read)
            EXPECT_EQ(rows.count(path), 1u) << path;
    }

    int ThreadsBefore = 0;
    TExtractLog Log;
    TProgressLog Progress;
};

} // namespace

TEST_F(ScanFaults, CancelAloneFinishesTheFileInHand) {
    WritePngs("p", 45);
    Log.BeforeExtract = [&](int call) {
        if (call == 7) Abort = true;
    };
    const TScanResult result =
        RunScan(Settings(1), ScanModeFolders, {}, Abort, Progress.Event(), CountingFactory(Log));
    EXPECT_EQ(result.Total, 45);
    EXPECT_EQ(result.Saved, 7);
    EXPECT_TRUE(Progress.Calls.empty());
    ExpectEveryFileInHandStored(result);
    ExpectNoThreadLeft();
}

TEST_F(ScanFaults, CancelInAPoolLetsEveryWorkerFinishItsFile) {
    WritePngs("p", 300);
    constexpr int Workers = 4;
    // Every worker stops in its first file until the cancel, so each has one in hand when it comes.
    std::atomic<int> waiting{0};
    Log.BeforeExtract = [&](int call) {
        if (call > Workers) return;
        if (++waiting == Workers) Abort = true;
        WaitUntil([&] { return Abort.load(); }, std::chrono::seconds(30));
    };
    const TScanResult result =
        RunScan(Settings(Workers), ScanModeFolders, {}, Abort, Progress.Event(), CountingFactory(Log));
    EXPECT_EQ(result.Total, 300);
    EXPECT_EQ(result.Saved, Workers);
    ExpectEveryFileInHandStored(result);
    ExpectNoThreadLeft();
    ASSERT_FALSE(Progress.Calls.empty());
    EXPECT_EQ(Progress.Calls.back().Text, "(4 Threads)");
}

TEST_F(ScanFaults, CancelWhileCollectingEndsWithTheFilesFoundSoFar) {
    WritePngs("p", 10);
    Abort = true;
    const TScanResult result =
        RunScan(Settings(4), ScanModeFolders, {}, Abort, nullptr, CountingFactory(Log));
    EXPECT_EQ(result.Total, 0);
    EXPECT_EQ(result.Saved, 0);
    EXPECT_TRUE(Log.Snapshot().empty());
}

TEST_F(ScanFaults, AFailureInsideAPoolScanStillEndsItsWorkers) {
    WritePngs("p", 300);
    // The workers hold on in their fifth file until the scan's own progress call has failed.
    std::atomic<bool> failed{false};
    Log.BeforeExtract = [&](int call) {
        if (call >= 5) WaitUntil([&] { return failed.load(); }, std::chrono::seconds(30));
    };
    Progress.OnCall = [&](const TProgressLog::TCall&) {
        failed = true;
        throw std::runtime_error("the window went away");
    };
    const TScanResult result =
        RunScan(Settings(4), ScanModeFolders, {}, Abort, Progress.Event(), CountingFactory(Log));
    EXPECT_EQ(result.Total, 300);
    EXPECT_LT(result.Saved, 300);
    EXPECT_EQ(Progress.Calls.size(), 1u);
    EXPECT_FALSE(Abort.load()); // the shared cancel flag is not the scan's to set
    ExpectEveryFileInHandStored(result);
    ExpectNoThreadLeft();
}

TEST_F(ScanFaults, AFailureAloneReportsWhatWasStored) {
    WritePngs("p", 45);
    Progress.OnCall = [](const TProgressLog::TCall&) { throw std::runtime_error("no window"); };
    const TScanResult result =
        RunScan(Settings(1), ScanModeFolders, {}, Abort, Progress.Event(), CountingFactory(Log));
    EXPECT_EQ(result.Total, 45);
    EXPECT_EQ(result.Saved, 19); // the call before the 20th file failed
    ExpectEveryFileInHandStored(result);
    ExpectNoThreadLeft();
}

TEST_F(ScanFaults, ExtractorsThatCannotBeMadeEndTheScanCleanly) {
    WritePngs("p", 20);
    std::atomic<int> attempts{0};
    const TScanExtractorFactory failing = [&](const TScanSettings&) -> TScanExtractors {
        ++attempts;
        throw std::bad_alloc();
    };
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        attempts = 0;
        const TScanResult result = RunScan(Settings(threads), ScanModeFolders, {}, Abort, nullptr, failing);
        EXPECT_EQ(result.Total, 20);
        EXPECT_EQ(result.Saved, 0);
        EXPECT_EQ(attempts.load(), threads); // each running path made its own
    }
    EXPECT_TRUE(Rows().empty());
    ExpectNoThreadLeft();
}

namespace {

constexpr uid_t Nobody = 65534;

// Threads of the user's processes now: what a process limit of that user counts.
rlim_t TasksOf(uid_t uid) {
    rlim_t tasks = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream status(entry.path() / "status");
        std::string line;
        bool owned = false;
        while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) == 0) owned = std::stoul(line.substr(4)) == uid;
            if (owned && line.rfind("Threads:", 0) == 0) tasks += std::stoul(line.substr(8));
        }
    }
    return tasks;
}

} // namespace

// A process limit that lets the scan make only some of its threads. Root is not held by the limit, so the
// scan runs in a child process as the user nobody, which holds the limit; its only threads are the scan's.
TEST_F(ScanFaults, ThreadsThatCannotBeMadeLeaveTheScanWithFewerWorkers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the scan as another user";
    const std::vector<std::string> pngs = WritePngs("p", 300);
    ASSERT_GT(ScanWorkerCount(pngs, 4), 1) << "the scan would not use a pool here";
    struct TCase {
        rlim_t Threads; // the child's own, then the writer's, then the workers'
        const char* What;
    } cases[] = {
        {1, "no writer and no worker: the scan thread reads and stores alone"},
        {2, "the writer but no worker: the scan thread reads alone"},
        {4, "two of four workers"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        NewCache(std::string("limit") + std::to_string(c.Threads) + ".db");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir.Path()))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::all,
                                         std::filesystem::perm_options::add);
        std::filesystem::permissions(Dir.Path(), std::filesystem::perms::all,
                                     std::filesystem::perm_options::add);
        const rlim_t limit = TasksOf(Nobody) + c.Threads;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit threads{limit, limit};
            if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0 || ::setrlimit(RLIMIT_NPROC, &threads) != 0)
                ::_exit(3);
            // The limit holds: one more thread than allowed cannot be made.
            try {
                std::thread probe([] {});
                probe.join();
                if (c.Threads == 1) ::_exit(4);
            } catch (const std::system_error&) {
            }
            std::atomic<bool> abort{false};
            const TScanResult result = RunScan(Settings(4), ScanModeFolders, {}, abort, nullptr);
            ::_exit(result.Saved == 300 && !result.Incomplete() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(Rows().size(), 300u);
    }
}

TEST_F(ScanFaults, FifosWithAListedExtensionAreNeverOpened) {
    const std::string png = Dir.Write("media/a.png", MakePng({}));
    for (const char* name : {"pipe.mp4", "pipe.png", "pipe.mp3"})
        ASSERT_EQ(::mkfifo((Media + "/" + name).c_str(), 0600), 0);
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TScanSettings s = Settings(threads);
        s.KeyStrategy = ksHash;
        TExtractLog log;
        const TScanResult result = RunScan(s, ScanModeFolders, {}, Abort, nullptr, CountingFactory(log));
        EXPECT_EQ(result.Total, 4);
        EXPECT_EQ(result.Saved, 1);
        EXPECT_EQ(log.Paths(), std::vector<std::string>{png});
    }
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(ScanFaults, RowsTheCacheRefusesAreCountedAsRefusedAndTheScanGoesOn) {
    WritePngs("p", 45);
    const auto exec = [&](const char* sql) {
        TSqliteDb db;
        ASSERT_EQ(db.Open(CacheFile(), SQLITE_OPEN_READWRITE), SQLITE_OK);
        ASSERT_EQ(db.Exec(sql), SQLITE_OK);
    };
    struct TCase {
        const char* Trigger;
        const char* Error;
    } cases[] = {
        // Every transaction that stores a row is undone, as a failing disk would undo it.
        {"CREATE TRIGGER undo BEFORE INSERT ON files BEGIN SELECT RAISE(ROLLBACK,'no'); END;", "no"},
        // Each row fails on its own, as with a column the plugin does not fill that must not be NULL.
        {"CREATE TRIGGER undo BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT,'not this row'); END;",
         "not this row"},
    };
    for (const TCase& c : cases) {
        exec(c.Trigger);
        for (int32_t threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.Error) + ", threads " + std::to_string(threads));
            TExtractLog log;
            const TScanResult result =
                RunScan(Settings(threads), ScanModeFolders, {}, Abort, nullptr, CountingFactory(log));
            EXPECT_EQ(result.Total, 45);
            EXPECT_EQ(result.Saved, 0);
            EXPECT_EQ(result.Refused, 45);
            EXPECT_EQ(result.RefusedError, c.Error); // the database's own text
            EXPECT_TRUE(result.Incomplete());
            EXPECT_EQ(log.Snapshot().size(), 45u);
        }
        EXPECT_TRUE(Rows().empty());
        exec("DROP TRIGGER undo;");
    }
    EXPECT_EQ(RunScan(Settings(4), ScanModeFolders, {}, Abort, nullptr).Saved, 45);
    EXPECT_EQ(Rows().size(), 45u);
    ExpectNoThreadLeft();
}

TEST_F(ScanFaults, ACacheDeletedBeforeOrDuringTheScanIsNotMadeAgain) {
    WritePngs("p", 300);
    const auto removeCache = [&] {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(CacheFile() + suffix);
    };
    removeCache();
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TExtractLog log;
        const TScanResult result =
            RunScan(Settings(threads), ScanModeFolders, {}, Abort, nullptr, CountingFactory(log));
        EXPECT_EQ(result.Total, 300);
        EXPECT_EQ(result.Saved, 0);
        EXPECT_EQ(result.Refused, 300);
        EXPECT_EQ(result.RefusedError, "unable to open database file");
        EXPECT_EQ(log.Snapshot().size(), 300u);
        EXPECT_FALSE(std::filesystem::exists(CacheFile()));
    }

    NewCache("during.db");
    Log.BeforeExtract = [&](int call) {
        if (call == 20) removeCache();
    };
    const TScanResult result =
        RunScan(Settings(4), ScanModeFolders, {}, Abort, nullptr, CountingFactory(Log));
    EXPECT_EQ(result.Total, 300);
    EXPECT_LT(result.Saved, 300);
    EXPECT_EQ(result.Saved + result.Refused, 300);
    EXPECT_EQ(Log.Snapshot().size(), 300u);
    EXPECT_FALSE(std::filesystem::exists(CacheFile()));
    ExpectNoThreadLeft();
}

namespace {

// Another cache file, as a backup the user puts back, holding one row of its own.
void WriteBackupCache(const std::string& path) {
    TSqliteDb db;
    ASSERT_EQ(db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
    ASSERT_EQ(db.Exec(DbSchemaSql() + "INSERT INTO files(path) VALUES('/backup/kept.mkv');"), SQLITE_OK);
}

} // namespace

// As when a backup is put back: another cache file is moved over the path while the scan writes. The
// journal at the path still holds the scan's last transactions, which must not end up in the other file.
TEST_F(ScanFaults, ACacheReplacedDuringTheScanIsNeverWrittenInto) {
    WritePngs("p", 300);
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        NewCache("replaced" + std::to_string(threads) + ".db");
        const std::string other = Dir.File("other" + std::to_string(threads) + ".db");
        ASSERT_NO_FATAL_FAILURE(WriteBackupCache(other));
        TExtractLog log;
        log.BeforeExtract = [&](int call) {
            // Some rows are in the journal by then, not yet in the file.
            if (call == 100) {
                WaitUntil([&] { return !Rows().empty(); }, std::chrono::seconds(60));
                std::filesystem::rename(other, CacheFile());
            }
        };
        const TScanResult result =
            RunScan(Settings(threads), ScanModeFolders, {}, Abort, nullptr, CountingFactory(log));
        EXPECT_TRUE(result.CacheReplaced);
        EXPECT_TRUE(result.Incomplete());
        EXPECT_GT(result.Saved, 0);
        EXPECT_EQ(result.Saved + result.Refused, 300);
        DbFinalize(); // the tool's end
        const TRows rows = Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.begin()->first, "/backup/kept.mkv");
        TSqliteDb db;
        ASSERT_EQ(db.Open(CacheFile(), SQLITE_OPEN_READONLY), SQLITE_OK);
        TSqliteStmt check;
        ASSERT_EQ(check.Prepare(db, "PRAGMA integrity_check;"), SQLITE_OK);
        ASSERT_EQ(check.Step(), SQLITE_ROW);
        EXPECT_EQ(check.ColumnText(0), "ok");
    }
    ExpectNoThreadLeft();
}

// The backup is put back after the scan's last row was stored, while its last file is still being read: no
// row tells the writer, yet the scan must say so, and the journal at the path must not keep the scan's
// transactions for the other file while the tool stays open.
TEST_F(ScanFaults, ACacheReplacedAfterTheLastRowIsToldAndItsJournalEmptied) {
    WritePngs("p", 60);
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        NewCache("late" + std::to_string(threads) + ".db");
        const std::string other = Dir.File("late-other" + std::to_string(threads) + ".db");
        ASSERT_NO_FATAL_FAILURE(WriteBackupCache(other));
        TExtractLog log;
        std::string last;
        log.BeforeExtract = [&](int call) {
            if (call != 60) return;
            ASSERT_TRUE(WaitUntil([&] { return Rows().size() == 59; }, std::chrono::seconds(60)));
            std::filesystem::rename(other, CacheFile());
            {
                std::lock_guard<std::mutex> lock(log.Lock);
                last = log.Calls.back().substr(log.Calls.back().find(':') + 1);
            }
            // Gone before it is read: the scan stores no more rows.
            std::filesystem::remove(last);
        };
        const TScanResult result =
            RunScan(Settings(threads), ScanModeFolders, {}, Abort, nullptr, CountingFactory(log));
        EXPECT_EQ(result.Saved, 59);
        EXPECT_TRUE(result.CacheReplaced);
        EXPECT_TRUE(result.Incomplete());
        std::error_code ec;
        const auto journal = std::filesystem::file_size(CacheFile() + "-wal", ec);
        EXPECT_TRUE(ec || journal == 0) << journal;
        DbFinalize();
        const TRows rows = Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.begin()->first, "/backup/kept.mkv");
        ASSERT_FALSE(last.empty());
        std::ofstream(last, std::ios::binary) << MakePng({});
    }
    ExpectNoThreadLeft();
}

TEST_F(ScanFaults, CancelStoresTheRowsTheWriterHadNotStoredYet) {
    WritePngs("p", 300);
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        NewCache("cancel" + std::to_string(threads) + ".db");
        Abort = false;
        TExtractLog log;
        // Another writer holds the cache until the cancel: every row read before it is still waiting.
        std::atomic<bool> locked{false};
        std::thread holder([&] {
            DbWriteLock.lock();
            locked = true;
            WaitUntil([&] { return Abort.load(); }, std::chrono::seconds(30));
            DbWriteLock.unlock();
        });
        ASSERT_TRUE(WaitUntil([&] { return locked.load(); }, std::chrono::seconds(60)));
        size_t storedAtCancel = 1;
        log.BeforeExtract = [&](int call) {
            // Files taken while the cancel is on its way wait for it, or a busy machine could let the other
            // workers read every file before the 30th has set the flag.
            if (call > 30) {
                WaitUntil([&] { return Abort.load(); }, std::chrono::seconds(30));
                return;
            }
            if (call != 30) return;
            storedAtCancel = Rows().size();
            Abort = true;
        };
        const TScanResult result =
            RunScan(Settings(threads), ScanModeFolders, {}, Abort, nullptr, CountingFactory(log));
        holder.join();
        EXPECT_EQ(storedAtCancel, 0u);
        EXPECT_EQ(result.Total, 300);
        EXPECT_GE(result.Saved, 30);
        EXPECT_LT(result.Saved, 300);
        const std::vector<std::string> read = log.Paths();
        const TRows rows = Rows();
        EXPECT_EQ(static_cast<int32_t>(read.size()), result.Saved);
        EXPECT_EQ(rows.size(), read.size());
        for (const std::string& path : read)
            EXPECT_EQ(rows.count(path), 1u) << path;
    }
    ExpectNoThreadLeft();
}
