// The scan's small rules: extension lists, the folder test, the worker count, the settings snapshot and the
// progress texts.
#include <gtest/gtest.h>

#include "config/Config.h"
#include "platform/Platform.h"
#include "scan/ScanCore.h"
#include "support/TempDir.h"

using namespace qf;

TEST(ScanRules, ExtensionLists) {
    struct TCase {
        const char* Video;
        const char* Audio;
        const char* Image;
        const char* Joined;
    };
    const TCase cases[] = {
        {"MP4,MKV", "MP3", "PNG", "MP4,MKV,MP3,PNG"},
        {"", "MP3", "", "MP3"},
        {"MP4", "", "JPG", "MP4,JPG"},
        {"", "", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Joined);
        TScanSettings s;
        s.VideoExtensions = c.Video;
        s.AudioExtensions = c.Audio;
        s.ImageExtensions = c.Image;
        EXPECT_EQ(ScanExts(s), c.Joined);
    }
}

TEST(ScanRules, ExtensionTest) {
    struct TCase {
        const char* Ext;
        const char* List;
        bool In;
    };
    const TCase cases[] = {
        {"MP4", "AVI,MP4,MKV", true}, {"AVI", "AVI,MP4", true},
        {"MKV", "AVI,MP4,MKV", true}, {"MP", "AVI,MP4", false}, // whole entries only
        {"P4", "AVI,MP4", false},                               // whole entries only
        {"mp4", "AVI,MP4", false}, // the lists hold upper case; the comparison is exact
        {"", "AVI,MP4", false},    // a name without a dot
        {"", "AVI,,MP4", true},    // ... unless a list holds an empty entry
        {"MP4", "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Ext) + " in " + c.List);
        EXPECT_EQ(ExtInList(c.Ext, c.List), c.In);
    }
}

TEST(ScanRules, FileExtensionIsTakenFromTheName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/v/clip.Mp4", "MP4"},
        {"/v/archive.tar.gz", "GZ"},
        {"/v/.hidden", "HIDDEN"},
        {"/v.d/noext", ""},
        {"/v/ends.", ""},
        {"name.webm", "WEBM"},
        {"/v/\xC3\xA4.\xC3\xA4", "\xC3\xA4"}, // only ASCII letters change case
    };
    for (const auto& [path, ext] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ScanFileExt(path), ext);
    }
}

TEST(ScanRules, FolderTest) {
    struct TCase {
        const char* Path;
        const char* Folder;
        bool Under;
    };
    const TCase cases[] = {
        {"/data/Video/a.mp4", "/data/Video", true},
        {"/DATA/video/a.mp4", "/data/Video", false}, // POSIX names: letter case counts
        {"/data/video/a.mp4", "/data/Video", false},
        {"d:/video/a.mp4", "D:/Video", true}, // a drive letter: ASCII letters in any case
        {"D:/VIDEO/sub/b.mkv", "d:/video/", true},
        {"d:/videos/c.mp4", "D:/Video", false},
        {"E:/Video/a.mp4", "D:/Video", false},
        {"D:/\xC3\xA4rger/x.mp4", "d:/\xC3\x84rger", false}, // only ASCII letters are folded
        {"/data/Video/sub/b.mkv", "/data/Video", true},
        {"/data/Video/sub/b.mkv", "/data/Video/", true},           // a folder that ends with the separator
        {"/data/Videos/c.mp4", "/data/Video", false},              // a longer sibling name
        {"/data/Video", "/data/Video", false},                     // the folder itself is no file in it
        {"/data/\xC3\x84rger/x.mp4", "/data/\xC3\xA4rger", false}, // other letters must match exactly
        {"/data/\xC3\x84rger/x.mp4", "/data/\xC3\x84rger", true},
        {"/anything/at/all", "", true}, // an empty folder text holds every path
        {"/", "/", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Path) + " under " + c.Folder);
        EXPECT_EQ(IsUnderFolder(c.Path, c.Folder), c.Under);
    }
    EXPECT_TRUE(IsUnderAnyFolder("/b/x.mp4", {"/a", "/b"}));
    EXPECT_FALSE(IsUnderAnyFolder("/c/x.mp4", {"/a", "/b"}));
    EXPECT_FALSE(IsUnderAnyFolder("/c/x.mp4", {}));
}

TEST(ScanRules, WorkerCount) {
    struct TCase {
        bool Fixed;
        int32_t ScanThreads;
        unsigned Processors;
        int32_t Workers;
    };
    const TCase cases[] = {
        {true, 8, 4, 4},  {true, 2, 4, 2}, {true, 1, 4, 1},  {true, 0, 4, 1},
        {true, -3, 4, 1}, {true, 8, 1, 1}, {false, 8, 4, 1}, {false, 1, 16, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Fixed << " " << c.ScanThreads << " " << c.Processors);
        EXPECT_EQ(ScanWorkerCount(c.Fixed, c.ScanThreads, c.Processors), c.Workers);
    }
    // The real test: an empty list runs alone; a file on the local disk gets the pool.
    EXPECT_EQ(ScanWorkerCount(TDynStringW{}, 8), 1);
    qf::test::TTempDir dir;
    const std::string file = dir.Write("a.mp4", "x");
    EXPECT_EQ(ScanWorkerCount(TDynStringW{file}, 64), static_cast<int32_t>(ProcessorCount()));
    EXPECT_EQ(ScanWorkerCount(TDynStringW{file}, 1), 1);
}

TEST(ScanRules, SettingsAreASnapshotOfTheConfiguration) {
    TPluginConfig c;
    c.VideoExtensions = "MP4";
    c.AudioExtensions = "MP3";
    c.ImageExtensions = "PNG";
    c.KeyStrategy = ksHash;
    c.Backend = beFfprobe;
    c.BackendPath = "/opt/ffprobe";
    c.RescanFolders = {"/a", "/b"};
    c.ScanThreads = 3;
    c.Fields[5] = true;
    c.Fields[47] = true;
    c.ParseSpeed = psSmart;
    c.IniPath = "/etc/q/Quillfin.ini";
    const TScanSettings s = TScanSettings::FromConfig(c);
    EXPECT_EQ(s.VideoExtensions, "MP4");
    EXPECT_EQ(s.AudioExtensions, "MP3");
    EXPECT_EQ(s.ImageExtensions, "PNG");
    EXPECT_EQ(s.KeyStrategy, ksHash);
    EXPECT_EQ(s.Backend, beFfprobe);
    EXPECT_EQ(s.BackendPath, "/opt/ffprobe");
    EXPECT_EQ(s.RescanFolders, (TDynStringW{"/a", "/b"}));
    EXPECT_EQ(s.ScanThreads, 3);
    EXPECT_EQ(s.Fields, c.Fields);
    EXPECT_EQ(s.ParseSpeed, psSmart);
    EXPECT_EQ(s.IniPath, "/etc/q/Quillfin.ini");
}

TEST(ScanRules, ProgressDisplay) {
    EXPECT_EQ(ScanProgressText(40, 1250, "/v/clip.mkv"), "40 / 1250 \u2014 /v/clip.mkv");
    EXPECT_EQ(ScanProgressText(312, 1250, "(8 Threads)"), "312 / 1250 \u2014 (8 Threads)");
    EXPECT_EQ(ScanProgressPercent(40, 1250), 3); // rounded down
    EXPECT_EQ(ScanProgressPercent(1249, 1250), 99);
    EXPECT_EQ(ScanProgressPercent(1250, 1250), 100);
    EXPECT_EQ(ScanProgressPercent(0, 0), -1);                // the bar is left alone
    EXPECT_EQ(ScanProgressPercent(30000000, 30000000), 100); // no overflow on large lists
}
