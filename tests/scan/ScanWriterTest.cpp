// The scan's writer thread on a real cache file: every row handed over is stored and counted once committed,
// in the order handed over, a lone row soon, and a full queue holds the readers back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ScanTestSupport.h"
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "db/Sqlite3.h"

using namespace qf;
using namespace qf::test;

namespace {

class ScanWriter : public TScanTest {
protected:
    static TVideoMeta Row(const std::string& path, int k) {
        TVideoMeta m;
        m.Path = path;
        m.Size = 1000 + k;
        m.ImgWidth = k;
        m.Container = "PNG";
        return m;
    }
};

} // namespace

TEST_F(ScanWriter, EveryRowFromEveryThreadIsStoredAndCountedInTheOrderHandedOver) {
    {
        TScanWriter writer;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 500; ++i)
                    writer.Add(Row("/w/t" + std::to_string(t) + "/f" + std::to_string(i), i));
            });
        for (auto& th : threads)
            th.join();
        writer.Finish();
        EXPECT_EQ(writer.Saved(), 2000);
        EXPECT_EQ(writer.PendingRows(), 0u);
    }
    const TRows rows = Rows();
    ASSERT_EQ(rows.size(), 2000u);
    EXPECT_EQ(rows.at("/w/t3/f499").at("size"), "1499");
    EXPECT_EQ(rows.at("/w/t3/f499").at("img_width"), "499");

    // One thread: the ids follow the order of hand-over, as they followed the order of a scan alone.
    NewCache("order.db");
    std::vector<std::string> order;
    TScanWriter writer;
    for (int i = 0; i < 700; ++i) {
        order.push_back("/w/" + std::to_string((i * 7919) % 700));
        writer.Add(Row(order.back(), i));
    }
    writer.Finish();
    EXPECT_EQ(writer.Saved(), 700);
    EXPECT_EQ(PathsById(), order);
    // Rows handed over after the end are stored at once.
    writer.Add(Row("/w/late", 1));
    EXPECT_EQ(writer.Saved(), 701);
    EXPECT_EQ(Rows().count("/w/late"), 1u);
}

TEST_F(ScanWriter, ALoneRowIsStoredWithoutWaitingForMore) {
    TScanWriter writer;
    writer.Add(Row("/w/alone", 1));
    // Nothing else comes and nothing ends the writer: the row goes in by itself.
    EXPECT_TRUE(WaitUntil([&] { return writer.Saved() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(Rows().count("/w/alone"), 1u);
    writer.Finish();
    EXPECT_EQ(writer.Saved(), 1);
}

TEST_F(ScanWriter, AFullQueueHoldsTheReadersBackUntilTheCacheTakesRowsAgain) {
    constexpr size_t Capacity = 4;
    constexpr int Total = 10;
    TScanWriter writer(Capacity);
    std::atomic<int> handedOver{0};
    // Another writer holds the cache: the writer thread cannot store its first batch.
    DbWriteLock.lock();
    std::thread reader([&] {
        for (int i = 0; i < Total; ++i) {
            writer.Add(Row("/w/q" + std::to_string(i), i));
            ++handedOver;
        }
    });
    const bool full = WaitUntil([&] { return writer.PendingRows() == Capacity; }, std::chrono::seconds(60));
    // At most one batch of Capacity rows is in the writer's hands and Capacity wait: the reader is held up.
    const int atFull = handedOver.load();
    DbWriteLock.unlock();
    reader.join();
    writer.Finish();
    EXPECT_TRUE(full);
    EXPECT_LE(atFull, static_cast<int>(2 * Capacity));
    EXPECT_EQ(writer.Saved(), Total);
    EXPECT_EQ(Rows().size(), static_cast<size_t>(Total));
}
