// The folder walk on real folder trees: order, hidden entries, byte names, the extension filter, folder links
// and link loops, folders that cannot be listed, abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scan/ScanCore.h"
#include "support/TempDir.h"

using namespace qf;
using namespace qf::test;

namespace {

const std::string Exts = "MP4,MKV,PNG";

TDynStringW Walk(const std::string& dir, const std::string& exts = Exts) {
    std::atomic<bool> abort{false};
    TDynStringW files;
    WalkFolder(dir, exts, abort, files);
    return files;
}

std::set<std::string> AsSet(const TDynStringW& files) {
    return {files.begin(), files.end()};
}

std::string RealPath(const std::string& path) {
    std::error_code ec;
    return std::filesystem::canonical(path, ec).string();
}

void Link(const std::string& target, const std::string& link) {
    std::filesystem::create_directory_symlink(target, link);
}

} // namespace

TEST(WalkFolder, CollectsListedFilesDepthFirstWithNamesUnchanged) {
    TTempDir dir;
    const std::string r = dir.Path();
    const std::string badBytes = "bad\xFF\xFE name.mp4"; // not UTF-8
    const std::string newline = "line\nbreak.MKV";
    for (const std::string& name :
         {std::string("top.mp4"), std::string(".hidden/h.png"), std::string("d1/f1.mp4"),
          std::string("d1/d2/f2.png"), std::string("d1/d2/d3/f3.mkv"), std::string("d4/f4.Png"), badBytes,
          newline, std::string("skip.txt"), std::string("noext"), std::string("d1/skip.avi")})
        dir.Write(name, "x");

    const TDynStringW files = Walk(r);
    EXPECT_EQ(AsSet(files), (std::set<std::string>{r + "/top.mp4", r + "/.hidden/h.png", r + "/d1/f1.mp4",
                                                   r + "/d1/d2/f2.png", r + "/d1/d2/d3/f3.mkv",
                                                   r + "/d4/f4.Png", r + "/" + badBytes, r + "/" + newline}));
    EXPECT_EQ(files.size(), 8u);
    // Depth first: the files below any folder form one unbroken run of the list.
    for (const std::string folder : {"/d1/", "/d1/d2/", "/d1/d2/d3/", "/.hidden/", "/d4/"}) {
        SCOPED_TRACE(folder);
        std::vector<size_t> at;
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].rfind(r + folder, 0) == 0) at.push_back(i);
        ASSERT_FALSE(at.empty());
        EXPECT_EQ(at.back() - at.front() + 1, at.size());
    }
}

TEST(WalkFolder, WithoutExtensionListsEveryFileIsTaken) {
    TTempDir dir;
    for (const char* name : {"a.txt", "noext", "sub/b.mp4", "sub/.dot"})
        dir.Write(name, "x");
    EXPECT_EQ(AsSet(Walk(dir.Path(), "")),
              (std::set<std::string>{dir.File("a.txt"), dir.File("noext"), dir.File("sub/b.mp4"),
                                     dir.File("sub/.dot")}));
    // A list with an empty entry takes names without an extension too.
    EXPECT_EQ(AsSet(Walk(dir.Path(), "MP4,")),
              (std::set<std::string>{dir.File("noext"), dir.File("sub/b.mp4")}));
}

TEST(WalkFolder, TheFilterTakesWhatTheExtensionTestTakes) {
    TTempDir dir;
    const std::vector<std::string> names = {"a.MP4", "b.mp4", "c.MP",   "d.P4", "noext", "e.",
                                            "f.B,C", "g.A,B", "h.MKV,", "i.X",  "j.AVI"};
    for (const std::string& name : names)
        dir.Write(name, "x");
    for (const std::string lists : {"AVI,MP4,MKV", "MP4,,MKV", ",A,B,C", "B,C", "MP4,MKV,", "X"}) {
        SCOPED_TRACE(lists);
        std::set<std::string> expected;
        for (const std::string& name : names)
            if (ExtInList(ScanFileExt(name), lists)) expected.insert(dir.File(name));
        EXPECT_EQ(AsSet(Walk(dir.Path(), lists)), expected);
    }
}

TEST(WalkFolder, RootFolderTextWithSeparatorGivesPlainPaths) {
    TTempDir dir;
    dir.Write("a.mp4", "x");
    dir.Write("s/b.mp4", "x");
    EXPECT_EQ(AsSet(Walk(dir.Path() + "/")), (std::set<std::string>{dir.File("a.mp4"), dir.File("s/b.mp4")}));
}

TEST(WalkFolder, FollowsFolderLinksButEntersNoFolderTwice) {
    TTempDir dir;
    const std::string root = dir.File("root");
    dir.Write("root/a/x.mp4", "x");
    dir.Write("root/a/sub/y.png", "x");
    dir.Write("outside/z.mkv", "x");
    Link(".", root + "/a/self");         // a loop onto its own folder
    Link("..", root + "/a/up");          // onto the walk's root
    Link("../..", root + "/a/sub/back"); // further up, onto the root again
    Link("a", root + "/b");              // a second way into a folder
    Link(dir.File("outside"), root + "/ext");
    Link(dir.File("nowhere"), root + "/dangling");

    const TDynStringW files = Walk(root);
    // Each file once, whichever way the walk reached it first.
    std::multiset<std::string> real;
    for (const std::string& f : files)
        real.insert(RealPath(f));
    EXPECT_EQ(real, (std::multiset<std::string>{RealPath(root + "/a/x.mp4"), RealPath(root + "/a/sub/y.png"),
                                                RealPath(dir.File("outside/z.mkv"))}));
    // A folder outside the walk is reached through its link and keeps the link's path.
    EXPECT_NE(std::find(files.begin(), files.end(), root + "/ext/z.mkv"), files.end());
}

TEST(WalkFolder, MissingFolderAndAbortGiveNothing) {
    TTempDir dir;
    dir.Write("a.mp4", "x");
    EXPECT_TRUE(Walk(dir.File("missing")).empty());
    EXPECT_TRUE(Walk(dir.File("a.mp4")).empty()); // a file is no folder
    std::atomic<bool> abort{true};
    TDynStringW files;
    WalkFolder(dir.Path(), Exts, abort, files);
    EXPECT_TRUE(files.empty());
}

// Root may read every folder, so the walk runs in a child process that has given up root's rights.
TEST(WalkFolderDeathTest, FolderThatCannotBeListedAddsNothing) {
    TTempDir dir;
    dir.Write("open/a.mp4", "x");
    dir.Write("open/deeper/c.mkv", "x");
    dir.Write("locked/b.mp4", "x");
    dir.Write("locked/inner/d.mp4", "x");
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(dir.File("open").c_str(), 0755);
    ::chmod(dir.File("open/deeper").c_str(), 0755);
    ::chmod(dir.File("locked").c_str(), 0);
    const std::set<std::string> expected{dir.File("open/a.mp4"), dir.File("open/deeper/c.mkv")};

    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
            // The folder must really be unreadable here, else the test shows nothing.
            if (DIR* d = ::opendir(dir.File("locked").c_str())) {
                ::closedir(d);
                ::_exit(2);
            }
            ::_exit(AsSet(Walk(dir.Path())) == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Seen: with the usual limit of 1024 open files, a tree deeper than about a thousand folders lost every file
// below that depth, and the scan ended as a success. The limit is lowered in a child process, so the test
// needs no deep tree and leaves the test program's own limit alone.
TEST(WalkFolderDeathTest, ATreeDeeperThanTheOpenFileLimitIsWalkedToItsBottom) {
    TTempDir dir;
    constexpr int Depth = 200;
    std::string rel;
    std::set<std::string> expected;
    for (int i = 0; i < Depth; ++i) {
        rel += "d/";
        if (i == Depth / 2 || i == Depth - 1) {
            dir.Write(rel + "f" + std::to_string(i) + ".mp4", "x");
            expected.insert(dir.File(rel + "f" + std::to_string(i) + ".mp4"));
        }
    }
    // The files open now, with room for a few more but far fewer than the tree's depth.
    const auto walkUnderLowLimit = [&] {
        int open = 0;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)fd;
            ++open;
        }
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(open + 16);
        if (open + 16 >= Depth || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
        return AsSet(Walk(dir.Path())) == expected ? 0 : 1;
    };
    EXPECT_EXIT(::_exit(walkUnderLowLimit()), ::testing::ExitedWithCode(0), "");
}
