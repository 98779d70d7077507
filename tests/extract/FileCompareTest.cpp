// Byte-for-byte comparison of files: where the first difference may lie, files that cannot be read, and a
// caller that gives up; and the deletion of a duplicate that a kept copy confirms.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extract/FileCompare.h"
#include "extract/FileHash.h"
#include "platform/Platform.h"
#include "support/PrivateMount.h"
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
        std::string Checked; // its name
        // "copy", "other", "missing", "link" (a hard link of the checked file), "symlink" (a symbolic link to
        // it), "folder" (its name in a link to its folder)
        std::vector<std::string> Kept;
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
        {"a hard link is the file itself", "c.png", {"link"}, TDuplicateDeletion::SameFile},
        {"a symbolic link is the file itself", "c.png", {"symlink"}, TDuplicateDeletion::SameFile},
        {"a linked folder shows the file itself", "c.png", {"folder"}, TDuplicateDeletion::SameFile},
        {"the file itself and a missing copy", "c.png", {"missing", "link"}, TDuplicateDeletion::SameFile},
        {"the file itself and other bytes", "c.png", {"symlink", "other"}, TDuplicateDeletion::Different},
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
            if (k == "symlink") {
                kept.push_back(dir.File("g/symlink"));
                ForceDirectories(dir.File("g"));
                ASSERT_EQ(::symlink(checked.c_str(), kept.back().c_str()), 0);
            }
            if (k == "folder") {
                ASSERT_EQ(::symlink(dir.File("f").c_str(), dir.File("linked").c_str()), 0);
                kept.push_back(dir.File("linked/" + c.Checked));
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

// A kept copy compared equal, then written to, replaced, moved away or set aside by another deletion (a
// second window deleting it against this very file) before the checked file could go: the bytes did not
// differ, the copy just is not there to keep. The checked file itself written to during its check is in use.
TEST(DeleteConfirmedDuplicate, AKeptCopyThatChangesOrGoesAfterAnEqualComparisonIsGoneOrInUse) {
    const std::string bytes = Pattern(2 * CompareChunkSize + 3);
    const std::string other = Flipped(bytes, 5);
    struct TCase {
        const char* Name;
        // Runs once, between two chunks of the comparison; Kept is the kept copy, Folder the checked file's.
        std::function<void(TTempDir& dir, const std::string& kept, const std::string& folder)> Act;
        TDuplicateDeletion Expected;
    };
    TSetAsideFile otherWindow;
    const TCase cases[] = {
        {"renamed over by other bytes",
         [&](TTempDir& dir, const std::string& kept, const std::string&) {
             ASSERT_EQ(::rename(dir.Write("new.png", other).c_str(), kept.c_str()), 0);
         },
         TDuplicateDeletion::KeptGone},
        {"moved away",
         [](TTempDir& dir, const std::string& kept, const std::string&) {
             ASSERT_EQ(::rename(kept.c_str(), dir.File("moved.png").c_str()), 0);
         },
         TDuplicateDeletion::KeptGone},
        {"set aside by another deletion",
         [&](TTempDir&, const std::string& kept, const std::string&) {
             ASSERT_TRUE(otherWindow.MoveAside(kept));
         },
         TDuplicateDeletion::KeptGone},
        {"set aside and put back by another deletion",
         [&](TTempDir&, const std::string& kept, const std::string&) {
             ASSERT_TRUE(otherWindow.MoveAside(kept));
             ASSERT_TRUE(otherWindow.PutBack());
         },
         TDuplicateDeletion::KeptGone},
        {"its time changed",
         [](TTempDir&, const std::string& kept, const std::string&) {
             const timespec times[2] = {{1000, 0}, {1000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, kept.c_str(), times, 0), 0);
         },
         TDuplicateDeletion::KeptGone},
        {"the checked file's time changed",
         [](TTempDir&, const std::string&, const std::string& folder) {
             const std::string hidden = folder + "/" + Names(folder).at(0);
             ASSERT_EQ(hidden.find(SetAsideNamePrefix), folder.size() + 1);
             const timespec times[2] = {{1000, 0}, {1000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, hidden.c_str(), times, 0), 0);
         },
         TDuplicateDeletion::Failed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string checked = dir.Write("f/c.png", bytes);
        const std::string kept = dir.Write("g/a.png", bytes);
        bool acted = false;
        EXPECT_EQ(DeleteConfirmedDuplicate(checked, {kept},
                                           [&](int64_t) {
                                               if (!acted) c.Act(dir, kept, dir.File("f"));
                                               acted = true;
                                               return true;
                                           }),
                  c.Expected);
        EXPECT_TRUE(acted);
        EXPECT_EQ(ReadWholeFile(checked), bytes);
        EXPECT_EQ(Names(dir.File("f")), std::vector<std::string>{"c.png"});
        otherWindow.PutBack();
    }
}

// The Similars page's deletion: a partner is only similar, so it need not be there nor hold the same bytes,
// but a partner that is the file itself under another name keeps the file, and so does any one of several.
TEST(DeleteSimilarFile, NeverDeletesAFileWhoseOtherFileIsItself) {
    const std::string bytes = Pattern(5000);
    struct TCase {
        const char* Name;
        bool CheckedIsLink; // the checked path is a symbolic link to the file f/c.png
        // "other", "copy" (the same bytes in a file of its own), "missing", "file" (f/c.png), "hard" (a hard
        // link of it), "symlink" (a symbolic link to it), "chain" (a link to that link), "folder" (its name
        // in a link to its folder)
        std::vector<std::string> Partners;
        TDuplicateDeletion Expected;
    } cases[] = {
        {"no partner at all", false, {}, TDuplicateDeletion::Deleted},
        {"another file", false, {"other"}, TDuplicateDeletion::Deleted},
        {"a copy of the same bytes", false, {"copy"}, TDuplicateDeletion::Deleted},
        {"a partner no longer there", false, {"missing"}, TDuplicateDeletion::Deleted},
        {"a hard link", false, {"hard"}, TDuplicateDeletion::SameFile},
        {"a symbolic link to the file", false, {"symlink"}, TDuplicateDeletion::SameFile},
        {"a link to a link to the file", false, {"chain"}, TDuplicateDeletion::SameFile},
        {"the file in a linked folder", false, {"folder"}, TDuplicateDeletion::SameFile},
        {"another file, and in another pair a hard link",
         false,
         {"other", "hard"},
         TDuplicateDeletion::SameFile},
        {"a missing partner and a symbolic link",
         false,
         {"missing", "symlink"},
         TDuplicateDeletion::SameFile},
        {"a link whose partner is its target", true, {"file"}, TDuplicateDeletion::SameFile},
        {"a link whose partner is another link to its target", true, {"hard"}, TDuplicateDeletion::SameFile},
        {"a link whose partner is another file", true, {"other"}, TDuplicateDeletion::Deleted},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string file = dir.Write("f/c.png", bytes);
        std::string checked = file;
        if (c.CheckedIsLink) {
            checked = dir.File("f/link.png");
            // Relative, as a link in a media folder usually is: it still leads to the file when set aside.
            ASSERT_EQ(::symlink("c.png", checked.c_str()), 0);
        }
        std::vector<std::string> partners;
        ForceDirectories(dir.File("g"));
        for (const std::string& k : c.Partners) {
            if (k == "other") partners.push_back(dir.Write("g/other.png", Flipped(bytes, 9)));
            if (k == "copy") partners.push_back(dir.Write("g/copy.png", bytes));
            if (k == "missing") partners.push_back(dir.File("g/missing.png"));
            if (k == "file") partners.push_back(file);
            if (k == "hard") {
                partners.push_back(dir.File("g/hard.png"));
                ASSERT_EQ(::link(file.c_str(), partners.back().c_str()), 0);
            }
            if (k == "symlink" || k == "chain") {
                partners.push_back(dir.File("g/symlink.png"));
                ASSERT_EQ(::symlink(file.c_str(), partners.back().c_str()), 0);
            }
            if (k == "chain") {
                partners.back() = dir.File("g/chain.png");
                ASSERT_EQ(::symlink("symlink.png", partners.back().c_str()), 0);
            }
            if (k == "folder") {
                ASSERT_EQ(::symlink(dir.File("f").c_str(), dir.File("linked").c_str()), 0);
                partners.push_back(dir.File("linked/c.png"));
            }
        }
        const bool deleted = c.Expected == TDuplicateDeletion::Deleted;
        EXPECT_EQ(DeleteSimilarFile(checked, partners), c.Expected);
        EXPECT_EQ(FileExists(checked), !deleted);
        // The picture itself goes only when it was checked and nothing else is it.
        EXPECT_EQ(ReadWholeFile(file), !deleted || c.CheckedIsLink ? bytes : "");
        for (const std::string& partner : partners) {
            if (partner.find("missing") == std::string::npos) {
                EXPECT_TRUE(FileExists(partner)) << partner;
            }
        }
        for (const std::string& name : Names(dir.File("f")))
            EXPECT_NE(name.rfind(SetAsideNamePrefix, 0), 0u) << name;
    }
}

// A folder mounted a second time (bind mount) or shown through an overlay: the same file under another
// path, on the same or another device. Neither deletion takes it for the file's other copy, whichever of the
// two paths is checked.
TEST(DeleteSimilarFile, ABindOrOverlayMountOfItsFolderIsTheFileItself) {
    const std::string bytes = Pattern(3000);
    for (const bool overlay : {false, true}) {
        SCOPED_TRACE(overlay ? "overlay" : "bind mount");
        TTempDir dir;
        const std::string file = dir.Write("f/c.png", bytes);
        TPrivateMount mount = overlay ? TPrivateMount(TPrivateMount::Overlay, dir.File("f"), dir.File("o"))
                                      : TPrivateMount(TPrivateMount::Bind, dir.File("f"), dir.File("b"));
        if (!mount.Mounted()) GTEST_SKIP() << "no mount in a mount namespace here: " << mount.Why();
        const std::string view = mount.Root() + "/c.png";
        ASSERT_EQ(ReadWholeFile(view), bytes);
        ASSERT_TRUE(IsOneFile(StatFile(file), StatFile(view)));
        std::vector<std::pair<std::string, std::string>> tries = {{file, view}};
        // Renaming in an overlay copies the file up into a file of its own.
        if (!overlay) tries.emplace_back(view, file);
        for (const auto& [checked, partner] : tries) {
            SCOPED_TRACE(checked);
            EXPECT_EQ(DeleteSimilarFile(checked, {partner}), TDuplicateDeletion::SameFile);
            EXPECT_EQ(DeleteConfirmedDuplicate(checked, {partner}), TDuplicateDeletion::SameFile);
            EXPECT_EQ(ReadWholeFile(file), bytes);
            EXPECT_EQ(Names(dir.File("f")), std::vector<std::string>{"c.png"});
        }
    }
}

// What stat() shows of two paths: one file when they share device and inode, or when a view on another
// device shows the same size and times; on one device two inodes are two files, however alike.
TEST(IsOneFile, SameDeviceAndInodeOrAViewOnAnotherDeviceWithTheSameTimes) {
    TFileStat a;
    a.Exists = a.IsRegular = true;
    a.Size = 100;
    a.MTime = 5;
    a.CTime = 7;
    a.Device = 1;
    a.Inode = 10;
    const auto with = [&a](auto change) {
        TFileStat b = a;
        change(b);
        return b;
    };
    struct TCase {
        const char* Name;
        TFileStat B;
        bool One;
    } cases[] = {
        {"the same entry", a, true},
        {"another inode with the same times", with([](TFileStat& b) { b.Inode = 11; }), false},
        {"another device with the same times", with([](TFileStat& b) { b.Device = 2, b.Inode = 99; }), true},
        {"another device, another change time", with([](TFileStat& b) { b.Device = 2, b.CTime = 8; }), false},
        {"another device, another size", with([](TFileStat& b) { b.Device = 2, b.Size = 101; }), false},
        {"not there", with([](TFileStat& b) { b.Exists = false; }), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(IsOneFile(a, c.B), c.One);
        EXPECT_EQ(IsOneFile(c.B, a), c.One);
    }
}
