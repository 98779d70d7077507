// Content keys: the XXH64 of the library and the exact key input layout, pinned to values computed with an
// independent XXH64 written from the published algorithm.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "extract/FileHash.h"
#include "support/TempDir.h"

using namespace qf;

namespace {

std::string PatternBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + (i >> 8) * 7 + 1) & 0xFF);
    return s;
}

// The key input built the long way round: size (LE), head block, tail block.
int64_t KeyOf(const std::string& content, int64_t size) {
    std::string input(8, '\0');
    for (int i = 0; i < 8; ++i)
        input[i] = static_cast<char>(static_cast<uint64_t>(size) >> (8 * i));
    const std::string head = content.substr(0, 65536);
    std::string tail = head;
    if (size > 65536) {
        const size_t from = static_cast<size_t>(size - 65536);
        tail = from < content.size() ? content.substr(from, 65536) : std::string();
    }
    input += head + tail;
    return XXH64(input.data(), static_cast<uint32_t>(input.size()), 0);
}

} // namespace

TEST(FileHash, Xxh64MatchesPublishedAndIndependentValues) {
    const struct {
        std::string Data;
        uint64_t Hash;
    } cases[] = {
        {"", 0xEF46DB3751D8E999ULL},
        {"a", 0xD24EC4F1A98C6E5BULL},
        {"abc", 0x44BC2CF5AD770999ULL},
        {PatternBytes(100), 0x0CC1E92AA8EA6F85ULL}, // stripes plus 4-byte and single-byte tails
        {PatternBytes(1000), 0xB701E66CB079A4ADULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Data.size());
        EXPECT_EQ(static_cast<uint64_t>(XXH64(c.Data.data(), static_cast<uint32_t>(c.Data.size()), 0)),
                  c.Hash);
    }
}

TEST(FileHash, KeysOfFixedPatternsArePinned) {
    test::TTempDir dir;
    const struct {
        size_t Size;
        int64_t Key;
    } cases[] = {
        {0, 3803688792395291579LL},      // the 8 size bytes alone
        {100, -1757671481566154024LL},   // size, the 100 bytes, the same 100 bytes again
        {65536, -3288927437178479627LL}, // head is the whole file and doubles as tail
        {65537, 2504995001233919427LL},  // tail starts at byte 1: the blocks overlap
        {200000, 7253497401638191399LL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Size);
        const std::string content = PatternBytes(c.Size);
        const std::string path = dir.Write("f" + std::to_string(c.Size) + ".bin", content);
        const int64_t key = FileContentKey(path, static_cast<int64_t>(c.Size));
        EXPECT_EQ(key, c.Key);
        EXPECT_EQ(key, KeyOf(content, static_cast<int64_t>(c.Size)));
    }
}

TEST(FileHash, KeyFollowsContentAtTheEndsOnly) {
    test::TTempDir dir;
    const std::string base = PatternBytes(300000);
    std::string middle = base, head = base, tail = base;
    middle[150000] ^= 1;
    head[65535] ^= 1;
    tail[300000 - 65536] ^= 1;
    const int64_t key = FileContentKey(dir.Write("base.bin", base), 300000);
    EXPECT_EQ(FileContentKey(dir.Write("copy.bin", base), 300000), key);
    EXPECT_EQ(FileContentKey(dir.Write("middle.bin", middle), 300000), key);
    EXPECT_NE(FileContentKey(dir.Write("head.bin", head), 300000), key);
    EXPECT_NE(FileContentKey(dir.Write("tail.bin", tail), 300000), key);
    // The size is part of the key: equal bytes under another size give another key.
    EXPECT_NE(FileContentKey(dir.File("base.bin"), 299999), key);
}

TEST(FileHash, SizeGivenByTheCallerGovernsTheTail) {
    test::TTempDir dir;
    const std::string content = PatternBytes(200000);
    const std::string path = dir.Write("grown.bin", content);
    // A size past the real end: the tail read delivers nothing and the key covers what was read.
    EXPECT_EQ(FileContentKey(path, 300000), 7524298202757456969LL);
    EXPECT_EQ(FileContentKey(path, 300000), KeyOf(content, 300000));
    // A size of one block or less: the head is still one full read of up to 64 KiB, and it doubles as the
    // tail.
    std::string input(8, '\0');
    input[0] = 10;
    input += content.substr(0, 65536) + content.substr(0, 65536);
    EXPECT_EQ(FileContentKey(path, 10), XXH64(input.data(), static_cast<uint32_t>(input.size()), 0));
}

TEST(FileHash, NoKeyForWhatCannotBeOpened) {
    test::TTempDir dir;
    EXPECT_EQ(FileContentKey(dir.File("missing.bin"), 10), 0);
    EXPECT_EQ(FileContentKey(dir.Path(), 4096), 0);
    const std::string fifo = dir.File("pipe.bin");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(FileContentKey(fifo, 0), 0); // returns at once instead of waiting for a writer
    if (::geteuid() != 0) {
        const std::string locked = dir.Write("locked.bin", "abc");
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
        EXPECT_EQ(FileContentKey(locked, 3), 0);
    }
}
