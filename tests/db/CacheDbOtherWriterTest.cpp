// Another process holding the cache's write lock while the tool writes, cleans up, clears or compacts: the
// busy time-out, the texts reported, and nothing lost on either side.
#include <filesystem>

#include "CacheDbFixture.h"
#include "OtherProcess.h"

using namespace qf;
using namespace qf::test;

namespace {

struct TOp {
    const char* Name;
    std::string (*Run)(const std::string& dir); // dir: the test's folder
    // What Run reports while the other process holds the lock past the busy time-out, and without the lock.
    std::string WhenLocked;
    std::string WhenFree;
};

std::string Flag(bool v) {
    return v ? "1" : "0";
}

const TOp Ops[] = {
    {"Upsert",
     [](const std::string&) {
         UpsertFile(MakeMeta("/v/new.mkv"));
         return "stored=" + Flag(CacheHasPath("/v/new.mkv"));
     },
     "stored=0", "stored=1"},
    {"Batch",
     [](const std::string&) {
         return "stored=" + std::to_string(UpsertFiles({MakeMeta("/v/new1.mkv"), MakeMeta("/v/new2.mkv")}));
     },
     "stored=0", "stored=2"},
    {"Delete", [](const std::string&) { return "deleted=" + Flag(DeleteCacheEntry("/v/other.mkv")); },
     "deleted=0", "deleted=1"},
    {"Cleanup",
     [](const std::string&) {
         int32_t removed = -1;
         const bool ok = CleanOrphans(nullptr, nullptr, removed);
         return "ok=" + Flag(ok) + " removed=" + std::to_string(removed);
     },
     "ok=0 removed=0", "ok=1 removed=3"},
    {"Clear",
     [](const std::string&) {
         std::string err = "stale";
         const bool ok = ClearDb(err);
         return "ok=" + Flag(ok) + " [" + err + "]";
     },
     "ok=0 [DB gesperrt (anderer Prozess aktiv). Bitte alle TC-Instanzen schließen.]", "ok=1 []"},
    {"Compact",
     [](const std::string&) {
         std::string err = "stale";
         const bool ok = CompactDb(err);
         return "ok=" + Flag(ok) + " [" + err + "]";
     },
     // The checkpoint gives way to the writer (the engine reports that in its result row only); the
     // compaction then cannot get the lock.
     "ok=0 [VACUUM fehlgeschlagen (DB gesperrt?).]", "ok=1 []"},
};

class CacheDbOtherWriter : public TCacheDbTest, public ::testing::WithParamInterface<TOp> {
protected:
    void SetUp() override {
        TCacheDbTest::SetUp();
        Init();
        // Rows of files that exist and three of files that are gone, for the cleanup to find; the other
        // process's row is of a file that exists.
        for (const char* name : {"a.mkv", "b.mkv"})
            UpsertFile(MakeMeta(Dir.Write(name, "x")));
        for (const char* name : {"gone1.mkv", "gone2.mkv", "gone3.mkv"})
            UpsertFile(MakeMeta(Dir.File(name)));
        UpsertFile(MakeMeta(Dir.Write("v/other.mkv", "x")));
        OtherRow = Dir.Write("held.mkv", "x");
        Before = ReadCacheRows(DbFile());
        ASSERT_EQ(Before.size(), 6u);
    }
    std::string Integrity() const { return Scalar("PRAGMA integrity_check"); }
    TRows Before;
    std::string OtherRow;
};

} // namespace

TEST_P(CacheDbOtherWriter, LockHeldPastTheBusyTimeOutFailsAndLosesNothing) {
    const TOp& op = GetParam();
    TOtherWriter other;
    ASSERT_TRUE(other.Start(DbFile(), OtherRow));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(op.Run(Dir.Path()), op.WhenLocked);
    const auto waited = std::chrono::steady_clock::now() - start;
    // A busy wait of the engine's time-out (compacting: one for the checkpoint, one for the compaction), not
    // one for every row.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::seconds(std::string(op.Name) == "Compact" ? 14 : 9));
    // The other process's transaction was not disturbed: it commits, and the rows before are as they were.
    ASSERT_TRUE(other.Finish());
    TRows after = ReadCacheRows(DbFile());
    EXPECT_EQ(after.count(OtherRow), 1u);
    after.erase(OtherRow);
    EXPECT_EQ(after, Before);
    EXPECT_EQ(Integrity(), "ok");

    // The tool's connections are not left in a state that fails the next time.
    EXPECT_EQ(op.Run(Dir.Path()), op.WhenFree);
    EXPECT_EQ(Integrity(), "ok");
}

TEST_P(CacheDbOtherWriter, LockReleasedWithinTheBusyTimeOutIsWaitedFor) {
    const TOp& op = GetParam();
    TOtherWriter other;
    ASSERT_TRUE(other.Start(DbFile(), OtherRow, 1000));
    EXPECT_EQ(op.Run(Dir.Path()), op.WhenFree);
    ASSERT_TRUE(other.Finish());
    EXPECT_EQ(Integrity(), "ok");
    // The other process's row is there unless the operation cleared the table after it.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files WHERE path='" + OtherRow + "'"),
              std::string(op.Name) == "Clear" ? "0" : "1");
}

INSTANTIATE_TEST_SUITE_P(Ops, CacheDbOtherWriter, ::testing::ValuesIn(Ops),
                         [](const auto& info) { return std::string(info.param.Name); });
