// Byte-for-byte comparison of files: where the first difference may lie, files that cannot be read, and a
// caller that gives up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "extract/FileCompare.h"
#include "extract/FileHash.h"
#include "support/TempDir.h"

using namespace qf;
using namespace qf::test;

namespace {

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
    return s;
}

std::string Flipped(std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x5A);
    return s;
}

} // namespace

TEST(CompareFileContents, FindsADifferenceWhereverItLies) {
    const size_t big = 3 * CompareChunkSize + 12345;
    const std::string base = Pattern(big);
    struct TCase {
        const char* Name;
        std::string Other;
        TCompareResult Expected;
    } cases[] = {
        {"same bytes", base, TCompareResult::Equal},
        {"first byte", Flipped(base, 0), TCompareResult::Different},
        {"last byte of the first chunk", Flipped(base, CompareChunkSize - 1), TCompareResult::Different},
        {"first byte of the second chunk", Flipped(base, CompareChunkSize), TCompareResult::Different},
        {"middle", Flipped(base, big / 2), TCompareResult::Different},
        {"last byte", Flipped(base, big - 1), TCompareResult::Different},
        {"one byte shorter", base.substr(0, big - 1), TCompareResult::Different},
        {"one byte longer", base + "x", TCompareResult::Different},
    };
    TTempDir dir;
    const std::string a = dir.Write("a.bin", base);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string b = dir.Write("b.bin", c.Other);
        EXPECT_EQ(CompareFileContents(a, b), c.Expected);
        EXPECT_EQ(CompareFileContents(b, a), c.Expected);
    }
}

TEST(CompareFileContents, EmptyFilesAreEqualAndAFileEqualsItself) {
    TTempDir dir;
    EXPECT_EQ(CompareFileContents(dir.Write("a", ""), dir.Write("b", "")), TCompareResult::Equal);
    const std::string f = dir.Write("c", Pattern(5000));
    EXPECT_EQ(CompareFileContents(f, f), TCompareResult::Equal);
}

// The content key reads only the size and both ends: files that differ in the middle share it, and only the
// comparison tells them apart.
TEST(CompareFileContents, TellsApartFilesThatShareTheContentKey) {
    TTempDir dir;
    const std::string base = Pattern(4 * ContentKeyBlock);
    const std::string a = dir.Write("a.bin", base);
    const std::string b = dir.Write("b.bin", Flipped(base, 2 * ContentKeyBlock));
    ASSERT_EQ(FileContentKey(a, 4 * ContentKeyBlock), FileContentKey(b, 4 * ContentKeyBlock));
    EXPECT_EQ(CompareFileContents(a, b), TCompareResult::Different);
}

TEST(CompareFileContents, WhatCannotBeReadIsNeverEqual) {
    TTempDir dir;
    const std::string f = dir.Write("f", "abc");
    const std::string locked = dir.Write("locked", "abc");
    ::chmod(locked.c_str(), 0);
    const bool lockedReadable = ::access(locked.c_str(), R_OK) == 0; // root reads it anyway
    struct TCase {
        const char* Name;
        std::string Other;
    } cases[] = {
        {"missing", dir.File("missing")},
        {"folder", dir.Path()},
        {"empty path", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CompareFileContents(f, c.Other), TCompareResult::Unreadable);
        EXPECT_EQ(CompareFileContents(c.Other, f), TCompareResult::Unreadable);
    }
    if (!lockedReadable) {
        EXPECT_EQ(CompareFileContents(f, locked), TCompareResult::Unreadable);
    }
}

TEST(CompareFileContents, CallsBackBetweenChunksAndGivesUpWhenTold) {
    TTempDir dir;
    const std::string base = Pattern(3 * CompareChunkSize);
    const std::string a = dir.Write("a", base);
    const std::string b = dir.Write("b", base);
    std::vector<int64_t> seen;
    EXPECT_EQ(CompareFileContents(a, b,
                                  [&](int64_t done) {
                                      seen.push_back(done);
                                      return true;
                                  }),
              TCompareResult::Equal);
    const auto chunk = static_cast<int64_t>(CompareChunkSize);
    EXPECT_EQ(seen, (std::vector<int64_t>{chunk, 2 * chunk, 3 * chunk}));

    seen.clear();
    EXPECT_EQ(CompareFileContents(a, b,
                                  [&](int64_t done) {
                                      seen.push_back(done);
                                      return false;
                                  }),
              TCompareResult::Cancelled);
    EXPECT_EQ(seen, std::vector<int64_t>{chunk});
}
