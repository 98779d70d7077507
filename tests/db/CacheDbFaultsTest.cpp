// A cache file that is no database, empty, write-protected, deleted or a folder: every operation reports
// failure by its result, nothing crashes, nothing is recreated or overwritten.
#include <unistd.h>

#include <filesystem>
#include <random>

#include "CacheDbFixture.h"
#include "platform/Platform.h"

using namespace qf;
using namespace qf::test;

namespace {

const std::string ErrDeleteFailed = "Löschen fehlgeschlagen (DB gesperrt?).";
const std::string NothingWorks =
    "upsert=0 has=0 delete=0 all=0 folder=0 info=0 stats=0 total=0 dups=0 clean=0 "
    "removed=0 clear=0 [Datenbank nicht verfügbar.] compact=0 [Datenbank nicht "
    "verfügbar.]";

void RemoveCache(const std::string& file) {
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file + suffix);
}

// Every operation once, each result in a few letters, in a fixed order.
std::string RunEveryOperation(const std::string& somePath) {
    std::string r;
    auto flag = [&r](const char* name, bool v) { r += std::string(name) + "=" + (v ? "1 " : "0 "); };
    UpsertFile(MakeMeta("/v/new.mkv"));
    flag("upsert", CacheHasPath("/v/new.mkv"));
    flag("has", CacheHasPath(somePath));
    flag("delete", DeleteCacheEntry("/v/none.mkv"));
    r += "all=" + std::to_string(GetAllPaths().size()) + " ";
    r += "folder=" + std::to_string(GetFolderPaths("/v").size()) + " ";
    int64_t duration = 0;
    int32_t w = 0, h = 0, br = 0;
    flag("info", GetFileInfo(somePath, duration, w, h, br));
    TDbStats st;
    flag("stats", GetDbStats(st));
    r += "total=" + std::to_string(st.TotalEntries) + " ";
    TDupArr dups;
    r += "dups=" + std::to_string(FindDuplicates(dups)) + " ";
    int32_t removed = -1;
    flag("clean", CleanOrphans(nullptr, nullptr, removed));
    r += "removed=" + std::to_string(removed) + " ";
    std::string err;
    flag("clear", ClearDb(err));
    r += "[" + err + "] ";
    flag("compact", CompactDb(err));
    r += "[" + err + "]";
    return r;
}

class CacheDbFaults : public TCacheDbTest {
protected:
    void TearDown() override {
        TCacheDbTest::TearDown();
        if (Immutable) SetImmutable(DbFile(), false);
    }
    // A cache with one row whose file is missing, so the cleanup has something to delete.
    void MakeCache() {
        Init();
        UpsertFile(MakeMeta(Dir.File("gone.mkv")));
    }
    bool Immutable = false;
};

} // namespace

TEST_F(CacheDbFaults, NoSetUpTouchesNoFile) {
    EXPECT_EQ(RunEveryOperation(Dir.File("gone.mkv")), NothingWorks);
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

TEST_F(CacheDbFaults, NotADatabase) {
    std::string bytes(8192, '\0');
    std::mt19937 rng(7);
    for (char& c : bytes)
        c = static_cast<char>(rng());
    Dir.Write("cache.db", bytes);
    // The set-up script fails as a whole and is not looked at. Nothing is locked: the cache is as unavailable
    // as a missing one.
    Init();
    EXPECT_EQ(RunEveryOperation(Dir.File("gone.mkv")), NothingWorks);
    EXPECT_EQ(ReadWholeFile(DbFile()), bytes);
}

TEST_F(CacheDbFaults, ZeroLengthFileAtSetUpBecomesACache) {
    Dir.Write("cache.db", "");
    Init();
    EXPECT_EQ(
        RunEveryOperation(Dir.File("gone.mkv")),
        "upsert=1 has=0 delete=1 all=1 folder=1 info=0 stats=1 total=1 dups=0 clean=1 removed=1 clear=1 [] "
        "compact=1 []");
}

TEST_F(CacheDbFaults, ReplacedByZeroLengthFile) {
    MakeCache();
    RemoveCache(DbFile());
    Dir.Write("cache.db", "");
    EXPECT_EQ(
        RunEveryOperation(Dir.File("gone.mkv")),
        "upsert=0 has=0 delete=0 all=0 folder=0 info=0 stats=0 total=0 dups=0 clean=0 removed=0 clear=0 "
        "[" +
            ErrDeleteFailed + "] compact=1 []");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sqlite_master"), "0");
}

TEST_F(CacheDbFaults, WriteProtected) {
    MakeCache();
    DbFinalize();
    std::string before = ReadWholeFile(DbFile());
    if (!SetImmutable(DbFile(), true)) GTEST_SKIP() << "the file system has no immutable attribute";
    Immutable = true;
    // Opens read-only: reading works, every write fails, the cleanup finds its delete refused.
    Init();
    EXPECT_EQ(
        RunEveryOperation(Dir.File("gone.mkv")),
        "upsert=0 has=1 delete=0 all=1 folder=0 info=1 stats=1 total=1 dups=0 clean=0 removed=0 clear=0 "
        "[" +
            ErrDeleteFailed + "] compact=0 [VACUUM fehlgeschlagen (DB gesperrt?).]");
    EXPECT_EQ(ReadWholeFile(DbFile()), before);
}

TEST_F(CacheDbFaults, InAWriteProtectedFolderWithoutItsJournal) {
    const std::string folder = Dir.File("sealed");
    const std::string file = folder + "/cache.db";
    ASSERT_TRUE(DbInit(file));
    UpsertFile(MakeMeta(Dir.File("gone.mkv")));
    // The last connection to close takes the journal files with it.
    DbFinalize();
    ASSERT_FALSE(FileExists(file + "-wal"));
    const std::string before = ReadWholeFile(file);
    if (!SetImmutable(folder, true)) GTEST_SKIP() << "the file system has no immutable attribute";
    EXPECT_TRUE(DbInit(file));
    // The journal cannot be created, so nothing can be read: nobody else holds the file.
    const std::string r = RunEveryOperation(Dir.File("gone.mkv"));
    DbFinalize();
    ASSERT_TRUE(SetImmutable(folder, false));
    EXPECT_EQ(r, NothingWorks);
    EXPECT_EQ(ReadWholeFile(file), before);
}

TEST_F(CacheDbFaults, DeletedWhileRunning) {
    MakeCache();
    EXPECT_TRUE(CacheHasPath(Dir.File("gone.mkv")));
    RemoveCache(DbFile());
    EXPECT_EQ(RunEveryOperation(Dir.File("gone.mkv")), NothingWorks);
    EXPECT_FALSE(FileExists(DbFile()));
}

TEST_F(CacheDbFaults, FolderAtSetUp) {
    std::filesystem::create_directories(DbFile());
    EXPECT_FALSE(DbInit(DbFile()));
    EXPECT_EQ(RunEveryOperation(Dir.File("gone.mkv")), NothingWorks);
    EXPECT_TRUE(std::filesystem::is_directory(DbFile()));
}

TEST_F(CacheDbFaults, FolderReplacesTheFileWhileRunning) {
    MakeCache();
    EXPECT_TRUE(CacheHasPath(Dir.File("gone.mkv")));
    RemoveCache(DbFile());
    std::filesystem::create_directories(DbFile());
    EXPECT_EQ(RunEveryOperation(Dir.File("gone.mkv")), NothingWorks);
    EXPECT_TRUE(std::filesystem::is_directory(DbFile()));
}
