// Scans that end early or meet odd files: cancel alone and in a pool, failures inside the scan and in the
// cache, FIFOs with a listed extension. Afterwards no worker, writer or extractor may be left, and what was
// read before a cancel is stored.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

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
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == ThreadsBefore; }, std::chrono::seconds(5)))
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

TEST_F(ScanFaults, RowsTheCacheRefusesAreNeitherStoredNorCountedAndTheScanGoesOn) {
    WritePngs("p", 45);
    const auto exec = [&](const char* sql) {
        TSqliteDb db;
        ASSERT_EQ(db.Open(CacheFile(), SQLITE_OPEN_READWRITE), SQLITE_OK);
        ASSERT_EQ(db.Exec(sql), SQLITE_OK);
    };
    // Every transaction that stores a row is undone, as a failing disk would undo it.
    exec("CREATE TRIGGER undo BEFORE INSERT ON files BEGIN SELECT RAISE(ROLLBACK,'no'); END;");
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TExtractLog log;
        const TScanResult result =
            RunScan(Settings(threads), ScanModeFolders, {}, Abort, nullptr, CountingFactory(log));
        EXPECT_EQ(result.Total, 45);
        EXPECT_EQ(result.Saved, 0);
        EXPECT_EQ(log.Snapshot().size(), 45u);
    }
    EXPECT_TRUE(Rows().empty());
    exec("DROP TRIGGER undo;");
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
    EXPECT_EQ(Log.Snapshot().size(), 300u);
    EXPECT_FALSE(std::filesystem::exists(CacheFile()));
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
        ASSERT_TRUE(WaitUntil([&] { return locked.load(); }, std::chrono::seconds(10)));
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
