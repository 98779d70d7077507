// Scans that end early or meet odd files: cancel alone and in a pool, failures inside the scan and in the
// cache, FIFOs with a listed extension. Afterwards no worker, writer or extractor may be left, and what was
// read before a cancel is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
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

namespace {

// Takes every descriptor the process may still open, under a limit lowered for the time, and gives them
// back.
class TDescriptorHog {
public:
    ~TDescriptorHog() { Release(); }
    void Take() {
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &Saved), 0);
        rlimit low = Saved;
        low.rlim_cur = std::min<rlim_t>(Saved.rlim_cur, static_cast<rlim_t>(highest) + 64);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        Lowered = true;
        const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(first, 0);
        Held.push_back(first);
        for (int fd; (fd = ::fcntl(first, F_DUPFD_CLOEXEC, 0)) >= 0;)
            Held.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
    }
    void Release() {
        for (int fd : Held)
            ::close(fd);
        Held.clear();
        if (Lowered) ::setrlimit(RLIMIT_NOFILE, &Saved);
        Lowered = false;
    }

private:
    std::vector<int> Held;
    rlimit Saved{};
    bool Lowered = false;
};

} // namespace

// Seen: under a low limit of open files (ulimit -n 20) a few files of a scan were not read and not named. A
// file that finds no descriptor free is read again once every other file is closed; when it still cannot be
// opened it is given up with its reason.
TEST_F(ScanFaults, FilesThatFindNoFreeDescriptorAreReadAgainOrNamed) {
    const std::vector<std::string> pngs = WritePngs("p", 3);
    // The undefined-behaviour sanitizer checks a virtual call through a pipe the first time it meets a
    // class: with every descriptor taken that check would fail, so each class is met once beforehand.
    {
        NewCache("warm.db");
        TExtractLog warm;
        RunScan(Settings(1), ScanModeFolders, {}, Abort, nullptr, CountingFactory(warm));
    }
    for (const bool freed : {true, false}) {
        SCOPED_TRACE(freed ? "freed before the end" : "never freed");
        NewCache(freed ? "freed.db" : "held.db");
        TDescriptorHog hog;
        TExtractLog log;
        // Taken before the first file is opened; given back before the third.
        log.BeforeExtract = [&](int call) {
            if (call == 1) hog.Take();
            if (call == 3 && freed) hog.Release();
        };
        const TScanResult result =
            RunScan(Settings(1), ScanModeFolders, {}, Abort, nullptr, CountingFactory(log));
        hog.Release();
        EXPECT_EQ(result.Total, 3);
        if (freed) {
            // The two files that met the limit are read once more, after the others.
            EXPECT_EQ(log.Snapshot().size(), 5u);
            EXPECT_EQ(result.Saved, 3);
            EXPECT_TRUE(result.GivenUp.empty());
            EXPECT_FALSE(result.Incomplete());
        } else {
            EXPECT_EQ(log.Snapshot().size(), 6u);
            EXPECT_EQ(result.Saved, 0);
            ASSERT_EQ(result.GivenUp.size(), 3u);
            for (const TGivenUpFile& file : result.GivenUp) {
                EXPECT_EQ(file.Reason, THelperFault::CannotOpen);
                EXPECT_EQ(file.Error, EMFILE);
            }
            EXPECT_TRUE(result.Incomplete());
        }
    }
}

namespace {

// Folders of 200-letter names below Root, Depth deep, made and removed through descriptors, as their paths
// pass the system's longest path.
constexpr int LongNameLength = 200;

int MakeDeepFolders(const std::string& root, int depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        const std::string name(LongNameLength, static_cast<char>('a' + i % 26));
        ::mkdirat(fd, name.c_str(), 0755);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

void RemoveDeepFolders(int parent, int level, int depth) {
    if (level == depth) return;
    const std::string name(LongNameLength, static_cast<char>('a' + level % 26));
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    RemoveDeepFolders(fd, level + 1, depth);
    if (DIR* d = ::fdopendir(::dup(fd))) {
        while (const dirent* e = ::readdir(d))
            if (e->d_type == DT_REG) ::unlinkat(fd, e->d_name, 0);
        ::closedir(d);
    }
    ::close(fd);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

} // namespace

// A file whose folder the walk lists but whose path is longer than the system takes is named with its
// reason; a file that vanishes between the listing and its reading is not, as it needs nothing.
TEST_F(ScanFaults, AFilePastTheLongestPathIsNamedAndAVanishedOneIsNot) {
    const std::string deepRoot = Media + "/deep";
    ASSERT_TRUE(ForceDirectories(deepRoot));
    // The deepest folder's path stays within the limit; the file's name takes it past.
    const int depth = static_cast<int>((PATH_MAX - 1 - deepRoot.size()) / (LongNameLength + 1));
    ASSERT_GT(depth, 0);
    const int deepest = MakeDeepFolders(deepRoot, depth);
    ASSERT_GE(deepest, 0);
    const std::string longName(LongNameLength, 'z');
    const std::string png = MakePng({});
    const int file = ::openat(deepest, (longName + ".png").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, png.data(), png.size()), static_cast<ssize_t>(png.size()));
    ::close(file);
    ::close(deepest);
    const std::string good = Dir.Write("media/good.png", png);
    const std::string vanishing = Dir.Write("media/vanishing.png", png);

    TExtractLog log;
    log.BeforeExtract = [&](int) {
        std::lock_guard<std::mutex> lock(log.Lock);
        if (log.Calls.back() == "image:" + vanishing) std::filesystem::remove(vanishing);
    };
    const TScanResult result =
        RunScan(Settings(1), ScanModeFolders, {}, Abort, nullptr, CountingFactory(log));
    const int root = ::open(deepRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    RemoveDeepFolders(root, 0, depth);
    ::close(root);

    EXPECT_EQ(result.Total, 3);
    EXPECT_EQ(result.Saved, 1);
    EXPECT_EQ(Rows().count(good), 1u);
    ASSERT_EQ(result.GivenUp.size(), 1u);
    EXPECT_GT(result.GivenUp[0].Path.size(), static_cast<size_t>(PATH_MAX));
    EXPECT_TRUE(result.GivenUp[0].Path.ends_with("/" + longName + ".png"));
    EXPECT_EQ(result.GivenUp[0].Reason, THelperFault::CannotOpen);
    EXPECT_EQ(result.GivenUp[0].Error, ENAMETOOLONG);
    const std::vector<std::string> read = log.Paths();
    EXPECT_EQ(std::set<std::string>(read.begin(), read.end()), (std::set<std::string>{vanishing, good}));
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
