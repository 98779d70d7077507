// Whole scans into a real cache file: generated clips and images read by the real MediaInfo library, ffprobe
// and the image readers, alone and on a worker pool, in the three modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "ScanTestSupport.h"
#include "db/CacheDb.h"
#include "extract/ExtractFfprobe.h"
#include "extract/ExtractMediaInfo.h"
#include "extract/FileHash.h"
#include "platform/Platform.h"
#include "support/MediaFixtures.h"

using namespace qf;
using namespace qf::test;

namespace {

// Stored holds every path a scan is expected to keep as a row, and Unstored the files it collects
// and counts in Total but saves none of. The named members are the paths that later checks look up
// rows by.
struct TMediaSet {
    std::vector<std::string> Stored;   // what a scan stores
    std::vector<std::string> Unstored; // collected but not stored
    std::string Mp4, Mp4Copy, Mkv, Mp3, Png, Jpeg, Tiff;
};

// Each test gets a fresh fixture, so Log and Progress start empty. Dir, Media, Abort, Settings,
// Rows and NewCache come from TScanTest.
class ScanRun : public TScanTest {
protected:
    // The shared clips, a copy of the MP4, one image of every readable format, a PSD (listed, no reader), and
    // files the lists leave out.
    TMediaSet MakeMediaSet() {
        TMediaSet set;
        // Without the shared clips the test fails but still returns, with an empty set; every
        // caller asserts that Stored is not empty before it scans.
        if (MediaClips().empty()) {
            ADD_FAILURE() << MediaClipsError();
            return set;
        }
        for (const TClip& clip : MediaClips()) {
            // Each clip is copied under Media, which the default settings name as the folder to
            // walk, and keeps its own file name.
            const std::string to = Media + "/clips/" + std::filesystem::path(clip.Path).filename().string();
            EXPECT_TRUE(CopyFile(clip.Path, to));
            set.Stored.push_back(to);
            if (clip.Kind == TClipKind::Mp4) set.Mp4 = to;
            if (clip.Kind == TClipKind::Mkv) set.Mkv = to;
            if (clip.Kind == TClipKind::Mp3) set.Mp3 = to;
        }
        // The copy has the same bytes under another path, in a subfolder whose name holds a space,
        // so a content key must give it the MP4's hash.
        set.Mp4Copy = Media + "/clips/copy/same content.mp4";
        EXPECT_TRUE(CopyFile(set.Mp4, set.Mp4Copy));
        set.Stored.push_back(set.Mp4Copy);

        TPngOptions png;
        png.Width = 64;
        png.Height = 48;
        // Dir.Write returns the full path it wrote, and that path is the row's key.
        set.Png = Dir.Write("media/images/a.png", MakePng(png));
        TJpegOptions jpeg;
        jpeg.Width = 40;
        jpeg.Height = 30;
        // The extension is upper case here; ScanFileExt upper-cases it, so the file still counts
        // as an image.
        set.Jpeg = Dir.Write("media/images/b.JPG", MakeJpeg(jpeg));
        TExifOptions exif;
        // Orientation 6 is what the row later shows as "Rotate 90 CW".
        exif.Orientation = 6;
        EXPECT_TRUE(WriteExif(set.Jpeg, exif));
        set.Tiff = Dir.Write("media/images/c.tif", MakeTiff({}));
        // The hidden .png is expected in Stored: a leading dot does not keep a file out of the
        // walk.
        for (const std::string& path :
             {set.Png, set.Jpeg, set.Tiff, Dir.Write("media/images/d.bmp", MakeBmp({})),
              Dir.Write("media/images/e.gif", MakeGif({})), Dir.Write("media/images/f.webp", MakeWebp({})),
              Dir.Write("media/images/.hidden.png", MakePng({}))})
            set.Stored.push_back(path);
        // The image list holds PSD, so the file is collected and counted in Total, but no reader
        // stores it.
        set.Unstored.push_back(Dir.Write("media/other/layers.psd", "8BPS not really"));
        // This file and NOEXT are in no list, so they are neither collected nor counted.
        Dir.Write("media/other/readme.txt", "text");
        Dir.Write("media/other/NOEXT", "text");
        return set;
    }

    // TRows maps a path to its row, so the keys are the stored paths.
    static std::set<std::string> Keys(const TRows& rows) {
        std::set<std::string> keys;
        for (const auto& [path, row] : rows)
            keys.insert(path);
        return keys;
    }

    TExtractLog Log;
    TProgressLog Progress;
};

// row.at throws when the column is absent, and std::stoll throws when its text is not a number.
int64_t Int(const TRow& row, const char* column) {
    return std::stoll(row.at(column));
}

} // namespace

TEST_F(ScanRun, StoresClipsAndImagesWithTheirMetadata) {
    const TMediaSet set = MakeMediaSet();
    ASSERT_FALSE(set.Stored.empty());
    TScanSettings s = Settings(1);
    // The hash column then holds a content key, which the copy checks below rely on.
    s.KeyStrategy = ksHash;
    const TScanResult result = RunScan(s, ScanModeFolders, {}, Abort, Progress.Event());

    // Total counts every collected file, the PSD included; Saved counts only the stored ones.
    EXPECT_EQ(result.Total, static_cast<int32_t>(set.Stored.size() + set.Unstored.size()));
    EXPECT_EQ(result.Saved, static_cast<int32_t>(set.Stored.size()));
    const TRows rows = Rows();
    EXPECT_EQ(Keys(rows), std::set<std::string>(set.Stored.begin(), set.Stored.end()));

    for (const auto& [path, row] : rows) {
        SCOPED_TRACE(path);
        const TFileStat st = StatFile(path);
        EXPECT_EQ(Int(row, "size"), st.Size);
        EXPECT_EQ(Int(row, "mtime"), st.MTime);
        // Every row gets a nonzero key, images included.
        EXPECT_NE(Int(row, "hash"), 0);
    }
    const TRow& mp4 = rows.at(set.Mp4);
    // The generated clips last about one second, and 100 ms of slack is allowed.
    EXPECT_NEAR(Int(mp4, "duration_ms"), 1000, 100);
    EXPECT_EQ(Int(mp4, "width"), 160);
    EXPECT_EQ(Int(mp4, "height"), 90);
    EXPECT_EQ(mp4.at("container"), "MPEG-4"); // read by MediaInfo
    EXPECT_EQ(mp4.at("vcodec"), "AVC");
    EXPECT_EQ(mp4.at("acodec"), "AAC");
    EXPECT_EQ(mp4.at("dar"), "16:9");
    const TRow& mp3 = rows.at(set.Mp3);
    EXPECT_NEAR(Int(mp3, "duration_ms"), 1000, 100);
    // An audio-only file stores the text "NULL" for its missing video codec.
    EXPECT_EQ(mp3.at("vcodec"), "NULL");
    EXPECT_EQ(mp3.at("acodec"), "MPEG Audio");

    // Equal content, equal key; other content, another key.
    EXPECT_EQ(rows.at(set.Mp4Copy).at("hash"), mp4.at("hash"));
    EXPECT_NE(rows.at(set.Mkv).at("hash"), mp4.at("hash"));

    const TRow& png = rows.at(set.Png);
    EXPECT_EQ(Int(png, "img_width"), 64);
    EXPECT_EQ(Int(png, "img_height"), 48);
    EXPECT_EQ(Int(png, "img_pixels"), 64 * 48);
    EXPECT_EQ(Int(png, "img_bpp"), 24);
    // Images are stored with a zero duration.
    EXPECT_EQ(Int(png, "duration_ms"), 0);
    const TRow& jpeg = rows.at(set.Jpeg);
    EXPECT_EQ(Int(jpeg, "img_width"), 40);
    EXPECT_EQ(jpeg.at("img_orientation"), "Rotate 90 CW");
    EXPECT_EQ(Int(rows.at(set.Tiff), "img_width"), 64);
}

TEST_F(ScanRun, PoolAndSingleThreadStoreTheSameRows) {
    const TMediaSet set = MakeMediaSet();
    ASSERT_FALSE(set.Stored.empty());
    // Sixty more distinct PNGs give a pool of workers enough files to share.
    WritePngs("many", 60);
    TScanSettings s = Settings(1);
    s.KeyStrategy = ksHash;
    const TScanResult single = RunScan(s, ScanModeFolders, {}, Abort, nullptr);
    const TRows singleRows = Rows();

    // The pool writes into a fresh, empty cache, so its rows can be compared with the
    // single-thread rows.
    NewCache("pool.db");
    s.ScanThreads = 4;
    // With fewer than two workers this test would only repeat the single-thread run, so it stops
    // here.
    ASSERT_GE(ScanWorkerCount(CollectScanFiles(s, ScanModeFolders, {}, Abort), s.ScanThreads), 2)
        << "this machine gives the scan no pool";
    const TScanResult pool = RunScan(s, ScanModeFolders, {}, Abort, Progress.Event());
    EXPECT_EQ(pool.Total, single.Total);
    EXPECT_EQ(pool.Saved, single.Saved);
    // Rows() leaves out id and scanned_at, so rows written in another order or at another time
    // still compare equal.
    EXPECT_EQ(Rows(), singleRows);
    EXPECT_EQ(singleRows.size(), set.Stored.size() + 60);
    ASSERT_FALSE(Progress.Calls.empty());
    // On a pool the progress text is the thread count, not a file path.
    for (const auto& call : Progress.Calls)
        EXPECT_EQ(call.Text, "(4 Threads)");
}

TEST_F(ScanRun, ScanRowsAreWhatSingleUpsertsOfTheSameReadingsStore) {
    const TMediaSet set = MakeMediaSet();
    ASSERT_FALSE(set.Stored.empty());
    WritePngs("many", 40);
    TScanSettings s = Settings(1);
    s.KeyStrategy = ksHash;
    // This is the list and the order the scan itself works through.
    const TDynStringW files = CollectScanFiles(s, ScanModeFolders, {}, Abort);
    // Each file read and stored on its own, one commit per row, in list order.
    NewCache("single.db");
    {
        // The extractors live only in this block, so they are gone before the rows are read.
        TScanExtractors extractors = CreateScanExtractors(s);
        for (const std::string& path : files) {
            // The image list alone decides which reader gets a file, as it does in the scan.
            const bool image = ExtInList(ScanFileExt(path), s.ImageExtensions);
            TVideoMeta meta;
            // A file its reader fails on, such as the PSD, is skipped and stores nothing.
            if (!(image ? extractors.Image : extractors.Media)->Extract(path, meta)) continue;
            // When the reader leaves the key at zero, the content key is made here, as the scan
            // does.
            if (meta.Hash == 0) meta.Hash = FileContentKey(path, meta.Size);
            UpsertFile(meta);
        }
    }
    const TRows single = Rows();
    // Ids follow the order of insertion, so this records the order of the single upserts.
    const std::vector<std::string> singleOrder = PathsById();
    ASSERT_EQ(single.size(), set.Stored.size() + 40);
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        NewCache("scan" + std::to_string(threads) + ".db");
        s.ScanThreads = threads;
        const TScanResult result = RunScan(s, ScanModeFolders, {}, Abort, nullptr);
        EXPECT_EQ(result.Saved, static_cast<int32_t>(single.size()));
        EXPECT_EQ(Rows(), single);
        // Alone, the scan stores in list order, as one upsert after the other did.
        if (threads == 1) {
            EXPECT_EQ(PathsById(), singleOrder);
        }
    }
}

TEST_F(ScanRun, EmptyScansStoreNothingAndReportNothing) {
    // A file outside every list, so "no listed files" walks a real folder and finds nothing to
    // collect.
    Dir.Write("media/only/readme.txt", "x");
    struct TCase {
        const char* Name;
        int32_t Mode;
        TDynStringW Folders;
        TDynStringW RescanFolders;
    };
    const TCase cases[] = {
        {"no scan folders", ScanModeFolders, {}, {}},
        {"no listed files", ScanModeFolders, {}, {Media}},
        {"missing folder", ScanModeNew, {Dir.File("missing")}, {Media}},
        {"empty cache in mode 0", ScanModeCached, {}, {Media}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (int32_t threads : {1, 4}) {
            TScanSettings s = Settings(threads);
            s.RescanFolders = c.RescanFolders;
            TProgressLog progress;
            const TScanResult result =
                RunScan(s, c.Mode, c.Folders, Abort, progress.Event(), CountingFactory(Log));
            EXPECT_EQ(result.Saved, 0);
            EXPECT_EQ(result.Total, 0);
            // A scan with nothing to do never calls the progress event.
            EXPECT_TRUE(progress.Calls.empty());
        }
    }
    EXPECT_TRUE(Log.Snapshot().empty());
    EXPECT_TRUE(Rows().empty());
}

TEST_F(ScanRun, AloneTheProgressComesEveryTwentyFilesBeforeTheFile) {
    // 45 files give progress calls at 20 and 40 only; the last five never reach the next multiple
    // of twenty.
    WritePngs("p", 45);
    const TScanSettings s = Settings(1);
    const TDynStringW order = CollectScanFiles(s, ScanModeFolders, {}, Abort);
    ASSERT_EQ(order.size(), 45u);
    size_t extractedAtCall = 0;
    // Each call records how many files had been read by the time the progress arrived.
    Progress.OnCall = [&](const TProgressLog::TCall&) { extractedAtCall = Log.Snapshot().size(); };
    const TScanResult result = RunScan(s, ScanModeFolders, {}, Abort, Progress.Event(), CountingFactory(Log));
    EXPECT_EQ(result.Saved, 45);
    EXPECT_EQ(result.Total, 45);
    // The call for file N names order[N-1], the file about to be read.
    EXPECT_EQ(Progress.Calls, (std::vector<TProgressLog::TCall>{{20, 45, order[19]}, {40, 45, order[39]}}));
    // 39 reads had been made when the call for 40 came, so the progress for a file arrives before
    // that file is read.
    EXPECT_EQ(extractedAtCall, 39u); // the 40th file is read after its progress call
    EXPECT_EQ(Log.Paths(), order);   // in list order
}

TEST_F(ScanRun, APoolReportsFilesTakenWithItsWorkerCount) {
    WritePngs("p", 200);
    const TScanSettings s = Settings(3);
    // The test needs exactly three workers for the text and the extractor count below.
    ASSERT_EQ(ScanWorkerCount(CollectScanFiles(s, ScanModeFolders, {}, Abort), 3), 3);
    const TScanResult result = RunScan(s, ScanModeFolders, {}, Abort, Progress.Event(), CountingFactory(Log));
    EXPECT_EQ(result.Saved, 200);
    EXPECT_EQ(result.Total, 200);
    ASSERT_FALSE(Progress.Calls.empty());
    int32_t last = 0;
    for (const auto& call : Progress.Calls) {
        EXPECT_EQ(call.Total, 200);
        EXPECT_EQ(call.Text, "(3 Threads)");
        // Current never goes down, though workers finish in any order.
        EXPECT_GE(call.Current, last);
        last = call.Current;
    }
    // The last call reports all 200 files.
    EXPECT_EQ(last, 200);
    // Every file taken exactly once; every worker and the extractors it made are gone.
    const std::vector<std::string> paths = Log.Paths();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 200u);
    EXPECT_EQ(paths.size(), 200u);
    // Six wrappers is two, a media and an image reader, for each of three factory calls.
    EXPECT_EQ(Log.Created.load(), 6);
    // No wrapper is left alive once RunScan returns.
    EXPECT_EQ(Log.Live.load(), 0);
    EXPECT_EQ(Rows().size(), 200u);
}

TEST_F(ScanRun, AddNewSkipsCachedFilesWithoutReadingThem) {
    WritePngs("p", 30);
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        NewCache("cache" + std::to_string(threads) + ".db");
        const TScanSettings s = Settings(threads);
        ASSERT_EQ(RunScan(s, ScanModeFolders, {}, Abort, nullptr).Saved, 30);
        // Rows(true) keeps scanned_at, so the comparison below also proves that no row was
        // rewritten.
        const TRows before = Rows(true);

        TExtractLog log;
        const TScanResult again = RunScan(s, ScanModeNew, {}, Abort, nullptr, CountingFactory(log));
        EXPECT_EQ(again.Saved, 0);
        // Cached files are still counted in Total, though none of them is read or saved.
        EXPECT_EQ(again.Total, 30);
        EXPECT_TRUE(log.Snapshot().empty());
        EXPECT_EQ(Rows(true), before); // scanned_at unchanged too

        // A new file is the only one read.
        const std::string added = Dir.Write("media/p/new.png", MakePng({}));
        TExtractLog log2;
        const TScanResult withNew = RunScan(s, ScanModeNew, {}, Abort, nullptr, CountingFactory(log2));
        EXPECT_EQ(withNew.Saved, 1);
        EXPECT_EQ(withNew.Total, 31);
        EXPECT_EQ(log2.Paths(), std::vector<std::string>{added});
        // The file is removed so the next thread count's first scan again stores exactly 30.
        std::filesystem::remove(added);
    }
}

TEST_F(ScanRun, RescanCachedTakesStoredPathsOfTheChosenFolders) {
    const std::vector<std::string> a = WritePngs("Alpha", 5);
    // AlphaBeta starts with the name Alpha, so a prefix test would wrongly count it under the
    // Alpha folder.
    const std::vector<std::string> sibling = WritePngs("AlphaBeta", 2);
    const std::vector<std::string> b = WritePngs("b", 3);
    TScanSettings s = Settings(1);
    ASSERT_EQ(RunScan(s, ScanModeFolders, {}, Abort, nullptr).Saved, 10);
    // These rows stay in the cache after their files are deleted.
    std::filesystem::remove(a[0]); // gone from the disk, still cached
    std::filesystem::remove(b[0]);

    struct TCase {
        const char* Name;
        TDynStringW Folders;
        int32_t Total;
        int32_t Saved;
    };
    const TCase cases[] = {
        {"one folder", {Media + "/Alpha"}, 5, 4},
        {"letter case counts", {Media + "/ALPHA/"}, 0, 0},
        {"two folders", {Media + "/b", Media + "/AlphaBeta"}, 5, 4},
        {"the whole cache", {}, 10, 8},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (int32_t threads : {1, 4}) {
            s.ScanThreads = threads;
            TExtractLog log;
            const TScanResult result =
                RunScan(s, ScanModeCached, c.Folders, Abort, nullptr, CountingFactory(log));
            EXPECT_EQ(result.Total, c.Total);
            EXPECT_EQ(result.Saved, c.Saved);
            const std::vector<std::string> read = log.Paths();
            // Only files that still exist are read, one read per saved row.
            EXPECT_EQ(static_cast<int32_t>(read.size()), c.Saved);
            // The deleted file is never handed to a reader.
            EXPECT_EQ(std::count(read.begin(), read.end(), a[0]), 0);
        }
    }
    // A vanished file's row stays: removing rows is the cleanup's task.
    EXPECT_EQ(Rows().count(a[0]), 1u);
    EXPECT_EQ(Rows().size(), 10u);
}

TEST_F(ScanRun, ImagesGoToTheImageReaderAndEverythingElseToTheMediaReader) {
    const std::string png = Dir.Write("media/x/a.png", MakePng({}));
    const std::string psd = Dir.Write("media/x/b.psd", "8BPS");
    const std::string txt = Dir.Write("media/x/c.txt", "plain text");
    TScanSettings s = Settings(1);
    s.VideoExtensions.clear();
    s.AudioExtensions.clear();
    // Per the comment, every file is collected and none of them counts as an image.
    s.ImageExtensions.clear(); // every file is collected and read by the media reader
    RunScan(s, ScanModeFolders, {}, Abort, nullptr, CountingFactory(Log));
    std::vector<std::string> calls = Log.Snapshot();
    std::sort(calls.begin(), calls.end());
    // The log entries carry the reader's kind, so each is prefixed with "media:".
    EXPECT_EQ(calls, (std::vector<std::string>{"media:" + png, "media:" + psd, "media:" + txt}));

    TExtractLog log;
    // With the default image list, the .txt file is no longer collected.
    s.ImageExtensions = DefaultImageExtensions;
    const TScanResult result = RunScan(s, ScanModeFolders, {}, Abort, nullptr, CountingFactory(log));
    calls = log.Snapshot();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"image:" + png, "image:" + psd}));
    EXPECT_EQ(result.Total, 2);
    EXPECT_EQ(result.Saved, 1); // PSD is listed but has no reader
}

TEST_F(ScanRun, MediaReaderFallsBackToFfprobe) {
    ASSERT_FALSE(MediaClips().empty()) << MediaClipsError();
    const std::string mp4 = Media + "/clip.mp4";
    ASSERT_TRUE(CopyFile(Clip(TClipKind::Mp4).Path, mp4));
    const std::string png = Dir.Write("media/a.png", MakePng({}));
    // ProgramPath resolves the bare name; a path with a '/' shows that ffprobe was found on PATH.
    const std::string ffprobe = TFfprobeExtractor("ffprobe").ProgramPath();
    ASSERT_NE(ffprobe.find('/'), std::string::npos) << "no ffprobe on PATH";

    struct TCase {
        const char* Name;
        TBackend Backend;
        std::string Path;
        const char* Container; // of the clip's row (MediaInfo and ffprobe name it apart); empty: not stored
    };
    const TCase cases[] = {
        {"MediaInfo from the system", beMediaInfo, DefaultBackendPath, "MPEG-4"},
        {"ffprobe configured", beFfprobe, ffprobe, "mov"},
        {"MediaInfo configured with ffprobe's path", beMediaInfo, ffprobe, "mov"},
        {"MediaInfo library missing", beMediaInfo, Dir.File("nothing/libmediainfo.so.0"), ""},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts on an empty cache of its own.
        NewCache("c" + std::to_string(n++) + ".db");
        TScanSettings s = Settings(1);
        s.Backend = c.Backend;
        s.BackendPath = c.Path;
        const TScanResult result = RunScan(s, ScanModeFolders, {}, Abort, nullptr);
        const TRows rows = Rows();
        EXPECT_EQ(rows.count(png), 1u); // images never need the backend
        // An empty Container text marks the case where the clip is not stored.
        if (*c.Container) {
            ASSERT_EQ(rows.count(mp4), 1u);
            EXPECT_EQ(rows.at(mp4).at("container"), c.Container);
            EXPECT_EQ(Int(rows.at(mp4), "width"), 160);
            // A run where every file was stored reports itself as complete.
            EXPECT_FALSE(result.Incomplete());
        } else {
            // Not passed over in silence: the clip is given up, and the path named.
            EXPECT_EQ(rows.count(mp4), 0u);
            ASSERT_EQ(result.GivenUp.size(), 1u);
            EXPECT_EQ(result.GivenUp[0].Path, mp4);
            EXPECT_EQ(result.GivenUp[0].Reason, THelperFault::NoBackend);
            // NoBackend names the backend path that could not be used.
            EXPECT_EQ(result.NoBackend, c.Path);
        }
    }
}

// Seen: a file left under its hidden name by a deletion that was killed was stored as a media file of its
// own, and the Duplicates page listed it beside its copies. A scan never reads it, and tells where it is
// and what it was called, whether the walk meets it or the cache holds a row of it from before.
TEST_F(ScanRun, FilesLeftAsideByAnInterruptedDeletionAreNamedAndNeverRead) {
    // All four files hold the same PNG bytes.
    const std::string png = MakePng({});
    const std::string kept = Dir.Write("media/kept.png", png);
    // The part after the two numbers is the name reported for the file.
    const std::string aside = Dir.Write("media/sub/.quillfin-deleting-4242.7-holiday photo.png", png);
    // The hidden name of a long name keeps only its end.
    const std::string asideLong =
        Dir.Write("media/.quillfin-deleting-1.0-" + std::string(200, 'x') + ".png", png);
    // Hidden names of other kinds are files like any other.
    const std::string other = Dir.Write("media/.quillfin-deleting-notes.png", png);
    // In the order of their paths, as the walk meets them in the order the folders list them.
    const auto sorted = [](std::vector<TLeftAsideFile> files) {
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
        return files;
    };
    const std::vector<TLeftAsideFile> expected =
        sorted({{aside, "holiday photo.png"}, {asideLong, std::string(200, 'x') + ".png"}});
    // The outcome is checked alone and on a pool of three.
    for (int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        NewCache("walk" + std::to_string(threads) + ".db");
        const TScanResult result = RunScan(Settings(threads), ScanModeFolders, {}, Abort, nullptr);
        // The two files left aside are counted in neither Total nor Saved.
        EXPECT_EQ(result.Total, 2);
        EXPECT_EQ(result.Saved, 2);
        EXPECT_EQ(sorted(result.LeftAside), expected);
        // Any file left aside makes the result incomplete.
        EXPECT_TRUE(result.Incomplete());
        const TRows rows = Rows();
        EXPECT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows.count(kept), 1u);
        EXPECT_EQ(rows.count(other), 1u);
    }

    // Rows an earlier scan made of such files: the one whose file is there is named, the other is not.
    TVideoMeta row;
    row.Path = aside;
    UpsertFile(row);
    // A row whose file was never written.
    row.Path = Media + "/.quillfin-deleting-99.1-gone.png";
    UpsertFile(row);
    TExtractLog log;
    const TScanResult cached = RunScan(Settings(1), ScanModeCached, {}, Abort, nullptr, CountingFactory(log));
    // The cache holds four rows here; only kept and other are counted and read, and the row of the
    // missing file is not named.
    EXPECT_EQ(cached.Total, 2);
    EXPECT_EQ(cached.Saved, 2);
    EXPECT_EQ(cached.LeftAside, (std::vector<TLeftAsideFile>{{aside, "holiday photo.png"}}));
    const std::vector<std::string> read = log.Paths();
    EXPECT_EQ(std::set<std::string>(read.begin(), read.end()), (std::set<std::string>{kept, other}));
}
