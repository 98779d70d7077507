// Reading regular files: exact reads, positions past the end, and refusal of folders, FIFOs and the
// guarded database files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "support/TempDir.h"

using namespace qf;

TEST(PlatformReadOnlyFile, ReadsSeeksAndSkips) {
    test::TTempDir dir;
    std::string f = dir.Write("data.bin", "0123456789");
    TReadOnlyFile file;
    ASSERT_TRUE(file.Open(f));
    char buf[16] = {};
    EXPECT_EQ(file.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_TRUE(file.Skip(2));
    EXPECT_EQ(file.Read(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "67");
    EXPECT_TRUE(file.Skip(-5));
    EXPECT_EQ(file.Read(buf, 1), 1u);
    EXPECT_EQ(buf[0], '3');
    // A short read at the end delivers what is there.
    EXPECT_TRUE(file.Seek(8));
    EXPECT_EQ(file.Read(buf, 16), 2u);
    EXPECT_EQ(std::string(buf, 2), "89");
    // Past the end: the move succeeds and reads deliver nothing.
    EXPECT_TRUE(file.Seek(1000));
    EXPECT_EQ(file.Read(buf, 4), 0u);
    EXPECT_TRUE(file.Skip(int64_t{1} << 40));
    EXPECT_EQ(file.Read(buf, 4), 0u);
    EXPECT_FALSE(file.Seek(-1));

    TReadOnlyFile moved(std::move(file));
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(moved.IsOpen());
    EXPECT_TRUE(moved.Seek(0));
    EXPECT_EQ(moved.Read(buf, 1), 1u);
    moved.Close();
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_EQ(moved.Read(buf, 1), 0u);
}

TEST(PlatformReadOnlyFile, BufferedReadsDeliverTheFileAsItIsWhereverThePositionMoves) {
    // Larger than the read buffer several times, with bytes that tell every position apart.
    test::TTempDir dir;
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    TReadOnlyFile file;
    ASSERT_TRUE(file.Open(dir.Write("big.bin", bytes)));
    // r: read n bytes, s: seek to n, k: skip n.
    const struct {
        char Op;
        int64_t N;
    } steps[] = {
        {'r', 2},       {'r', 2},      {'r', 65532}, // up to the end of the first buffer exactly
        {'r', 3},       {'k', -10},    {'r', 20},    // back inside the buffer, and on across its end
        {'r', 100000},  {'r', 1},      {'s', 5},     // a read larger than the buffer, a seek far back
        {'r', 4},       {'k', 131072}, {'r', 9},     // a skip beyond everything buffered
        {'s', 299990},  {'r', 50},     {'r', 1},     // a short read at the end, then nothing
        {'k', -299999}, {'r', 3},      {'s', 65535}, // back to the start by a skip
        {'r', 2},       {'k', 0},      {'r', 1},
    };
    int64_t pos = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(1, step.Op) + std::to_string(step.N) + " at " + std::to_string(pos));
        if (step.Op == 's' || step.Op == 'k') {
            const int64_t to = step.Op == 's' ? step.N : pos + step.N;
            ASSERT_TRUE(step.Op == 's' ? file.Seek(step.N) : file.Skip(step.N));
            pos = to;
            continue;
        }
        std::string got(static_cast<size_t>(step.N), '?');
        const size_t n = file.Read(got.data(), got.size());
        const std::string want = bytes.substr(std::min<size_t>(static_cast<size_t>(pos), bytes.size()),
                                              static_cast<size_t>(step.N));
        ASSERT_EQ(n, want.size());
        EXPECT_EQ(got.substr(0, n), want);
        pos += static_cast<int64_t>(n);
    }
    EXPECT_FALSE(file.Skip(-pos - 1));
}

TEST(PlatformReadOnlyFile, RefusesEverythingButRegularFiles) {
    test::TTempDir dir;
    std::string fifo = dir.File("pipe.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string empty = dir.Write("empty.bin", "");
    TReadOnlyFile file;
    // A FIFO without a writer would block a plain open for ever; the test ends only because it is refused.
    EXPECT_FALSE(file.Open(fifo));
    EXPECT_FALSE(file.Open(dir.Path()));
    EXPECT_FALSE(file.Open(dir.File("missing.bin")));
    EXPECT_FALSE(file.Open(""));
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(file.Open(empty));
    char c;
    EXPECT_EQ(file.Read(&c, 1), 0u);
}

// Closing any descriptor of a file drops the process's locks on it, so a guarded database and its
// companions are refused under every name, and only while they are guarded.
TEST(PlatformReadOnlyFile, RefusesGuardedDatabaseFilesUnderEveryName) {
    test::TTempDir dir;
    const std::string db = dir.Write("cache.db", "db");
    std::vector<std::string> names = {db, dir.Write("cache.db-wal", "wal"), dir.Write("cache.db-shm", "shm"),
                                      dir.Write("cache.db-journal", "journal"), dir.File("link.db")};
    ASSERT_EQ(::symlink(db.c_str(), names.back().c_str()), 0);
    const std::string other = dir.Write("cache.db.bak", "db");
    GuardDatabaseFile("test", db);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TReadOnlyFile file;
        EXPECT_FALSE(file.Open(name));
    }
    TReadOnlyFile file;
    EXPECT_TRUE(file.Open(other));
    GuardDatabaseFile("test", "");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(file.Open(name));
    }
}
