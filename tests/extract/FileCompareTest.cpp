// Byte-for-byte comparison of files: where the first difference may lie, files that cannot be read, and a
// caller that gives up; and the deletion of a duplicate that a kept copy confirms.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "extract/FileCompare.h"
#include "extract/FileHash.h"
#include "platform/Platform.h"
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

namespace {

// The names in the folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// What becomes of the checked file: deleted only against another file of the same bytes that is there.
TEST(DeleteConfirmedDuplicate, DeletesOnlyAgainstAnotherFileOfTheSameBytes) {
    const std::string bytes = Pattern(2 * CompareChunkSize + 7);
    const std::string longName = std::string(240, 'n') + ".png";
    struct TCase {
        const char* Name;
        std::string Checked;           // its name
        std::vector<std::string> Kept; // "copy", "other", "missing", "link" (a hard link of the checked file)
        TDuplicateDeletion Expected;
    } cases[] = {
        {"an equal copy", "c.png", {"copy"}, TDuplicateDeletion::Deleted},
        {"the second kept file is the copy",
         "c.png",
         {"missing", "other", "copy"},
         TDuplicateDeletion::Deleted},
        {"a name too long for the hidden prefix", longName, {"copy"}, TDuplicateDeletion::Deleted},
        {"other bytes", "c.png", {"other"}, TDuplicateDeletion::Different},
        {"other bytes and a missing file", "c.png", {"missing", "other"}, TDuplicateDeletion::Different},
        {"the kept file is gone", "c.png", {"missing"}, TDuplicateDeletion::NoKeptCopy},
        {"a hard link is the file itself", "c.png", {"link"}, TDuplicateDeletion::NoKeptCopy},
        {"long name, no copy", longName, {"missing"}, TDuplicateDeletion::NoKeptCopy},
        {"no kept file at all", "c.png", {}, TDuplicateDeletion::Deleted},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string checked = dir.Write("f/" + c.Checked, bytes);
        std::vector<std::string> kept;
        for (const std::string& k : c.Kept) {
            if (k == "copy") kept.push_back(dir.Write("g/copy", bytes));
            if (k == "other") kept.push_back(dir.Write("g/other", Flipped(bytes, bytes.size() - 1)));
            if (k == "missing") kept.push_back(dir.File("g/missing"));
            if (k == "link") {
                kept.push_back(dir.File("f/link"));
                ASSERT_EQ(::link(checked.c_str(), kept.back().c_str()), 0);
            }
        }
        EXPECT_EQ(DeleteConfirmedDuplicate(checked, kept), c.Expected);
        const bool deleted = c.Expected == TDuplicateDeletion::Deleted;
        EXPECT_EQ(FileExists(checked), !deleted);
        if (!deleted) {
            EXPECT_EQ(ReadWholeFile(checked), bytes);
        }
        // Nothing is left under a hidden name.
        std::vector<std::string> left = Names(dir.File("f"));
        std::vector<std::string> expected;
        if (!deleted) expected.push_back(c.Checked);
        if (std::find(c.Kept.begin(), c.Kept.end(), "link") != c.Kept.end()) expected.push_back("link");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
    }
}

// During the comparison the file stands under a hidden name in its own folder, where it stays after a crash;
// given up, it is back under its name. A file, a folder or nothing at the path is no duplicate to delete.
TEST(DeleteConfirmedDuplicate, SetsTheFileAsideUnderAHiddenNameWhileItIsCompared) {
    TTempDir dir;
    const std::string bytes = Pattern(3 * CompareChunkSize);
    const std::string checked = dir.Write("f/clip.png", bytes);
    const std::string copy = dir.Write("g/clip.png", bytes);
    std::vector<std::string> during;
    EXPECT_EQ(DeleteConfirmedDuplicate(checked, {copy},
                                       [&](int64_t) {
                                           during = Names(dir.File("f"));
                                           return false;
                                       }),
              TDuplicateDeletion::Cancelled);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind(SetAsideNamePrefix, 0), 0u) << during[0];
    EXPECT_EQ(during[0].substr(during[0].size() - 9), "-clip.png");
    EXPECT_EQ(Names(dir.File("f")), std::vector<std::string>{"clip.png"});

    // Given up after something took its name: the file keeps its hidden name, and the caller learns it.
    std::string leftAt;
    EXPECT_EQ(DeleteConfirmedDuplicate(
                  checked, {copy},
                  [&](int64_t) {
                      dir.Write("f/clip.png", "taken");
                      return false;
                  },
                  &leftAt),
              TDuplicateDeletion::LeftAside);
    EXPECT_EQ(ReadWholeFile(checked), "taken");
    EXPECT_EQ(ReadWholeFile(leftAt), bytes);
    const std::string hiddenStart = dir.File("f") + "/" + SetAsideNamePrefix;
    EXPECT_EQ(leftAt.substr(0, hiddenStart.size()), hiddenStart);
    ASSERT_EQ(::rename(leftAt.c_str(), checked.c_str()), 0);

    // Whatever took the name meanwhile stays; the file waits under its hidden name.
    TSetAsideFile aside;
    ASSERT_TRUE(aside.MoveAside(checked));
    const std::string newcomer = dir.Write("f/clip.png", "new");
    EXPECT_FALSE(aside.PutBack());
    EXPECT_EQ(ReadWholeFile(newcomer), "new");
    EXPECT_EQ(ReadWholeFile(aside.HiddenPath()), bytes);

    const std::string folder = dir.File("h/folder.png");
    ASSERT_TRUE(ForceDirectories(folder));
    EXPECT_EQ(DeleteConfirmedDuplicate(folder, {copy}), TDuplicateDeletion::Failed);
    EXPECT_TRUE(StatFile(folder).IsDirectory);
    EXPECT_EQ(DeleteConfirmedDuplicate(dir.File("h/none.png"), {copy}), TDuplicateDeletion::Failed);
    EXPECT_EQ(Names(dir.File("h")), std::vector<std::string>{"folder.png"});
}
