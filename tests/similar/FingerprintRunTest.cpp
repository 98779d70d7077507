// Fingerprint runs without the window: the work list from the cache, the batch workers with the real ffmpeg
// (near-duplicates found, different content not), what a second or forced build runs, progress, cancel,
// and the comparison of stored fingerprints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "config/Config.h"
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "db/Sqlite3.h"
#include "platform/Platform.h"
#include "similar/FingerprintRun.h"
#include "similar/PpmFile.h"
#include "similar/SimilarDb.h"
#include "support/EnvGuard.h"
#include "support/FingerprintFixtures.h"
#include "support/PrivateMount.h"
#include "support/TempDir.h"
#include "support/TestHelpers.h"

using namespace qf;
using namespace qf::test;

namespace {

using TPairSet = std::set<std::pair<std::string, std::string>>;

class FingerprintRun : public ::testing::Test {
protected:
    void SetUp() override {
        TmpEnv = std::make_unique<TEnvGuard>("TMPDIR", Tmp.Path().c_str());
        DbFinalize();
        SimDbClose();
        ASSERT_TRUE(DbInit(Dir.File("cache.db")));
        ASSERT_TRUE(SimDbInit(Dir.File("similar.db")));
        Settings.ImageExtensions = DefaultImageExtensions;
        Settings.FfmpegPath = WriteFfmpegStandIn(Dir.File("ffmpeg"), Counter(), RealFfmpegBody());
    }
    void TearDown() override {
        SimDbClose();
        DbFinalize();
        EXPECT_EQ(FingerprintTempFiles(Tmp.Path()), std::vector<std::string>{}) << "temporary files left";
        EXPECT_EQ(ChildProcessCount(), 0);
    }

    std::string Counter() const { return Dir.File("runs"); }
    int Runs() const { return RunCount(Counter()); }

    std::string Clip(const std::string& name, const std::string& source, const std::string& options) {
        const std::string path = Dir.File(name);
        EXPECT_TRUE(MakeLavfiMedia(source, options, path)) << source;
        return CacheMediaFile(path, 3000, 320, 180);
    }
    std::string Picture(const std::string& name, const std::string& source, int w, int h) {
        const std::string path = Dir.File(name);
        EXPECT_TRUE(MakeLavfiMedia(source, "-frames:v 1", path)) << source;
        return CacheMediaFile(path, 0, w, h, true);
    }

    // An uncompressed 160 x 160 picture, cached, with a smaller JPEG copy of it ("picture-copy.jpg"), cached
    // too: a pair.
    std::string PictureWithCopy() {
        const std::string picture = Picture("picture.bmp", "mandelbrot=size=160x160", 160, 160);
        const std::string copy = Dir.File("picture-copy.jpg");
        EXPECT_TRUE(ConvertMedia(picture, "-vf scale=120:120 -q:v 4", copy));
        CacheMediaFile(copy, 0, 120, 120, true);
        return picture;
    }

    int32_t Build(const TDynStringW& folders = {}) {
        Reports.clear();
        Outcome = TFpBuildOutcome();
        return RunFingerprintBuild(
            Settings, folders, Abort,
            [this](int32_t done, int32_t total) { Reports.emplace_back(done, total); }, Hooks, &Outcome);
    }
    TPairSet Compare() {
        TPairSet pairs;
        for (const TSimilarPair& p : RunFingerprintCompare(Settings, Abort, {}))
            pairs.emplace(p.PathA, p.PathB);
        return pairs;
    }

    TTempDir Dir;
    TTempDir Tmp;
    std::unique_ptr<TEnvGuard> TmpEnv;
    TFpRunSettings Settings;
    TFpRunHooks Hooks;
    std::atomic<bool> Abort{false};
    std::vector<std::pair<int32_t, int32_t>> Reports;
    TFpBuildOutcome Outcome;
};

// A fingerprint of one row, as a build of the mode stores it.
void SaveOneRow(const std::string& path, uint64_t hash, const std::string& mode) {
    TSimFpRecord r;
    r.Path = path;
    r.ThumbModeName = mode;
    r.Count = 1;
    r.PosPct[0] = 16;
    r.PHash[0] = static_cast<int64_t>(hash);
    r.Gray[0].Width = r.Gray[0].Height = 2;
    r.Gray[0].Pixels = {1, 2, 3, 4};
    r.DurationMs = 1000;
    ASSERT_TRUE(SaveFingerprint(r));
}

TBytes Thumb(const std::string& path) {
    TBytes jpeg;
    LoadThumbnail(path, jpeg);
    return jpeg;
}

} // namespace

TEST(FpWorkers, TheProcessorCountWithinOneToFour) {
    const std::pair<unsigned, int32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {8, 4}, {64, 4}};
    for (const auto& [processors, workers] : cases)
        EXPECT_EQ(FpWorkerCount(processors), workers) << processors;
}

TEST(FpWorkers, AnImageIsAFileWhoseExtensionIsInTheImageList) {
    const std::pair<const char*, bool> cases[] = {
        {"/m/a.jpg", true},  {"/m/a.JPEG", true}, {"/m/a.tar.png", true},
        {"/m/a.mp4", false}, {"/m/noext", false}, {"/m.jpg/noext", false},
        {"/m/a.", false},    {"/m/a.pn", false},  {"/m/a.jpg.mp4", false},
    };
    for (const auto& [path, image] : cases)
        EXPECT_EQ(FpIsImage(path, "PNG,JPG,JPEG"), image) << path;
}

TEST_F(FingerprintRun, TheWorkListComesFromTheCacheByFolderAndMediaFilter) {
    const std::string a = Dir.File("a"), b = Dir.File("b");
    const std::string video = CacheMediaFile(a + "/v.mp4", 5000, 640, 360);
    const std::string image = CacheMediaFile(a + "/p.JPG", 0, 80, 60, true);
    const std::string noDot = CacheMediaFile(a + "/README", 0, 0, 0);
    const std::string gone = CacheMediaFile(a + "/gone.mkv", 1000, 1, 1);
    DeleteFileNow(gone);
    const std::string deeper = CacheMediaFile(a + "/sub/w.mp4", 1, 1, 1);
    const std::string other = CacheMediaFile(b + "/x.png", 0, 3, 4, true);
    // Music, with or without a cover picture, is no video; a type both lists name is.
    CacheMediaFile(a + "/song.mp3", 5000, 0, 0);
    CacheMediaFile(a + "/cover.flac", 5000, 300, 300);
    const std::string both = CacheMediaFile(b + "/both.mka", 5000, 0, 0);
    Settings.VideoExtensions = std::string(DefaultVideoExtensions) + ",MKA";
    Settings.AudioExtensions = DefaultAudioExtensions;

    struct TCase {
        const char* Name;
        TDynStringW Folders;
        int32_t Filter;
        std::vector<std::string> Paths;
    } cases[] = {
        {"every cached file, both kinds", {}, 2, {video, image, noDot, deeper, other, both}},
        {"videos only", {}, 0, {video, noDot, deeper, both}},
        {"images only", {}, 1, {image, other}},
        {"one folder, not its sub-folders", {a}, 2, {video, image, noDot}},
        {"folders in list order, twice listed twice", {b, a, b}, 1, {other, image, other}},
        {"videos of folders", {b, a}, 0, {both, video, noDot}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Settings.MediaFilter = c.Filter;
        std::vector<std::string> paths;
        std::multiset<std::string> got, want(c.Paths.begin(), c.Paths.end());
        for (const TFpWorkItem& item : CollectFpWork(Settings, c.Folders))
            got.insert(item.Path);
        EXPECT_EQ(got, want);
    }
    Settings.MediaFilter = 2;
    std::map<std::string, TFpWorkItem> items;
    for (const TFpWorkItem& item : CollectFpWork(Settings, {a}))
        items[item.Path] = item;
    EXPECT_FALSE(items[video].IsImage);
    EXPECT_EQ(items[video].DurationMs, 5000);
    EXPECT_EQ(items[video].Width, 640);
    EXPECT_EQ(items[video].Height, 360);
    EXPECT_TRUE(items[image].IsImage);
    EXPECT_EQ(items[image].Width, 80);
    EXPECT_EQ(items[image].Height, 60);
    EXPECT_FALSE(items[noDot].IsImage);
}

TEST_F(FingerprintRun, NearDuplicatesAreFoundAndDifferentContentIsNot) {
    const std::string clip =
        Clip("clip.mp4", "testsrc2=size=320x180:rate=10:duration=3", "-c:v mpeg4 -q:v 4");
    const std::string copy = Dir.File("copy.mkv");
    ASSERT_TRUE(ConvertMedia(clip, "-c:v libx264 -crf 30 -vf scale=480:270", copy));
    CacheMediaFile(copy, 3000, 480, 270);
    const std::string otherClip =
        Clip("other.mp4", "mandelbrot=size=320x180:rate=10,trim=duration=3", "-c:v mpeg4 -q:v 4");
    const std::string picture = Picture("picture.png", "mandelbrot=size=320x240", 320, 240);
    const std::string scaled = Dir.File("scaled.jpg");
    ASSERT_TRUE(ConvertMedia(picture, "-vf scale=200:150 -q:v 4", scaled));
    CacheMediaFile(scaled, 0, 200, 150, true);
    const std::string otherPicture = Picture("other.png", "smptehdbars=size=320x240", 320, 240);
    const std::vector<std::string> all = {clip, copy, otherClip, picture, scaled, otherPicture};

    Settings.Workers = 4;
    EXPECT_EQ(Build(), 6);
    ASSERT_FALSE(Reports.empty());
    EXPECT_EQ(Reports.back(), std::make_pair(6, 6));
    for (const std::string& path : all) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(HasFingerprint(path, "2x2"));
        const TBytes jpeg = Thumb(path);
        ASSERT_GE(jpeg.size(), 2u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
    }
    // Each run of a file: four frames of a video or one of an image, and its thumbnail.
    EXPECT_EQ(Runs(), 3 * 5 + 3 * 2);

    const auto ordered = [](const std::string& x, const std::string& y) {
        return x < y ? std::make_pair(x, y) : std::make_pair(y, x);
    };
    EXPECT_EQ(Compare(), (TPairSet{ordered(clip, copy), ordered(picture, scaled)}));
}

TEST(FpTurn, FramesComeTurnedByAQuarterForRotatedVideosAndJpegPicturesByTheirOrientation) {
    const struct {
        const char* Path;
        bool IsImage;
        double Rotation;
        const char* Orientation;
        bool Turned;
    } cases[] = {
        {"/v/clip.mp4", false, 90, "", true},
        {"/v/clip.mp4", false, 270, "", true},
        {"/v/clip.mp4", false, -90, "", true},
        {"/v/clip.mp4", false, 90.0001, "", true},
        {"/v/clip.mp4", false, 0, "", false},
        {"/v/clip.mp4", false, 180, "", false},
        {"/v/clip.mp4", false, 0, "Rotate 90 CW", false},
        {"/p/a.jpg", true, 0, "Rotate 90 CW", true},
        {"/p/a.JPEG", true, 0, "Rotate 270 CW", true},
        {"/p/a.jpg", true, 0, "Transpose", true},
        {"/p/a.jpe", true, 0, "Transverse", true},
        {"/p/a.jpg", true, 0, "Rotate 180", false},
        {"/p/a.jpg", true, 0, "Flip horizontal", false},
        {"/p/a.jpg", true, 0, "", false},
        {"/p/a.jpg", true, 90, "Normal", false},
        // ffmpeg shows TIFF pictures as they are stored.
        {"/p/a.tif", true, 0, "Rotate 90 CW", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Path) + " " + std::to_string(c.Rotation) + " " + c.Orientation);
        EXPECT_EQ(FpTurnedQuarter(c.Path, c.IsImage, c.Rotation, c.Orientation), c.Turned);
    }
}

TEST(FpTurn, AVideoIsShownWithItsDisplayAspectRatio) {
    const struct {
        const char* Dar;
        int32_t Width, Height, Shown;
    } cases[] = {
        {"16:9", 720, 576, 1024}, // PAL DVD, wide
        {"4:3", 720, 480, 640},   // NTSC DVD
        {"4:3", 720, 576, 768},   // PAL DVD
        {"16:9", 1440, 1080, 1920},
        {"2.40:1", 1440, 1080, 2592},
        {"1.778", 480, 360, 640},
        // The stored shape, within the rounding of the ratio names.
        {"16:9", 1920, 1080, 1920},
        {"16:9", 1366, 768, 1366},
        {"64:27", 3440, 1440, 3440},
        {"0.562", 360, 640, 360},
        // No ratio to go by.
        {"", 720, 576, 720},
        {"0:1", 720, 576, 720},
        {"N/A", 720, 576, 720},
        {"16:0", 720, 576, 720},
        {"1000:1", 720, 576, 720},
        {"16:9", 0, 576, 0},
        {"16:9", 720, 0, 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Dar) + " " + std::to_string(c.Width) + "x" + std::to_string(c.Height));
        EXPECT_EQ(FpShownWidth(c.Dar, c.Width, c.Height), c.Shown);
    }
    // The aspect first, then the turn; pictures keep their stored shape but for the turn.
    int32_t w = 0, h = 0;
    FpShownSize("/v/a.mp4", false, 720, 576, "16:9", 90, "", w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(576, 1024));
    FpShownSize("/p/a.jpg", true, 90, 120, "16:9", 0, "Rotate 90 CW", w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(120, 90));
    FpShownSize("/p/a.png", true, 90, 120, "16:9", 0, "", w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(90, 120));
}

namespace {

// A JPEG with an EXIF block whose orientation is value, made of a JPEG without one.
bool AddExifOrientation(const std::string& path, uint16_t value) {
    std::string jpeg = ReadWholeFile(path);
    if (jpeg.size() < 4 || jpeg.compare(0, 2, "\xFF\xD8") != 0) return false;
    // Little-endian TIFF header, one IFD entry: tag 0x0112, type SHORT, count 1.
    const std::string tiff = std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18) +
                             static_cast<char>(value) + std::string("\0\0\0\0\0\0", 6);
    const std::string app1 = std::string("Exif\0\0", 6) + tiff;
    const size_t length = app1.size() + 2;
    jpeg.insert(2, std::string("\xFF\xE1") + static_cast<char>(length >> 8) +
                       static_cast<char>(length & 0xFF) + app1);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << jpeg;
    return true;
}

// How dark the stored thumbnail's padding is: the mean of its four leftmost columns and of its four top rows.
std::pair<double, double> ThumbEdges(const std::string& path, const std::string& work) {
    TBytes jpeg;
    if (!LoadThumbnail(path, jpeg)) return {-1, -1};
    const std::string jpg = work + "/edges.jpg", ppm = work + "/edges.ppm";
    std::ofstream(jpg, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    TGrayImage img;
    if (!ConvertMedia(jpg, "-f image2 -vcodec ppm -pix_fmt rgb24", ppm) || !LoadPpmAsGray(ppm, img) ||
        img.Width < 4 || img.Height < 4)
        return {-1, -1};
    double left = 0, top = 0;
    for (int y = 0; y < img.Height; ++y)
        for (int x = 0; x < 4; ++x)
            left += img.Pixels[y * img.Width + x];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < img.Width; ++x)
            top += img.Pixels[y * img.Width + x];
    return {left / (4.0 * img.Height), top / (4.0 * img.Width)};
}

} // namespace

TEST_F(FingerprintRun, TheThumbnailOfATurnedOrAnamorphicVideoOrATurnedPhotoKeepsItsShape) {
    // Bright pictures, so the black padding of the thumbnail shows where the picture ends.
    const std::string bright = "lutyuv=y=128+val/2";
    // A phone video stored 320 x 180 that is shown standing (180 x 320).
    const std::string video = Dir.File("phone.mp4");
    ASSERT_TRUE(MakeLavfiMedia("testsrc2=size=320x180:rate=10:duration=3",
                               "-vf " + bright + " -c:v mpeg4 -q:v 4 -metadata:s:v rotate=90", video));
    // A recording stored 180 x 180 that is shown 320 x 180.
    const std::string wide = Dir.File("wide.mkv");
    ASSERT_TRUE(MakeLavfiMedia("testsrc2=size=180x180:rate=10:duration=3",
                               "-vf " + bright + ",setsar=16/9 -c:v mpeg4 -q:v 4", wide));
    // A photo stored 90 x 120 whose EXIF orientation shows it lying (120 x 90).
    const std::string photo = Dir.File("photo.jpg");
    ASSERT_TRUE(MakeLavfiMedia("testsrc2=size=90x120", "-frames:v 1 -vf " + bright, photo));
    ASSERT_TRUE(AddExifOrientation(photo, 6));
    for (const auto& [path, image, width, height, dar, rotation, orientation] :
         {std::tuple{video, false, 320, 180, "16:9", 90.0, ""},
          std::tuple{wide, false, 180, 180, "16:9", 0.0, ""},
          std::tuple{photo, true, 90, 120, "", 0.0, "Rotate 90 CW"}}) {
        TVideoMeta meta;
        meta.Path = path;
        meta.DurationMs = image ? 0 : 3000;
        (image ? meta.ImgWidth : meta.Width) = width;
        (image ? meta.ImgHeight : meta.Height) = height;
        meta.Dar = dar;
        meta.VideoRotation = rotation;
        meta.ImgOrientation = orientation;
        UpsertFile(meta);
    }
    EXPECT_EQ(Build(), 3);
    EXPECT_EQ(Outcome.Failed, 0);

    // The standing video is padded left and right, the lying photo at the top and the bottom.
    const auto [videoLeft, videoTop] = ThumbEdges(video, Dir.Path());
    EXPECT_LT(videoLeft, 40);
    EXPECT_GT(videoTop, 80);
    const auto [wideLeft, wideTop] = ThumbEdges(wide, Dir.Path());
    EXPECT_GT(wideLeft, 80);
    EXPECT_LT(wideTop, 40);
    const auto [photoLeft, photoTop] = ThumbEdges(photo, Dir.Path());
    EXPECT_GT(photoLeft, 80);
    EXPECT_LT(photoTop, 40);
}

TEST_F(FingerprintRun, ASecondBuildRunsNoFfmpegAndAForcedOneMakesFingerprintsAndThumbnailsAnew) {
    const std::string clip = Clip("clip.mp4", "testsrc2=size=320x180:rate=10:duration=3", "-c:v mpeg4");
    const std::string picture = Picture("picture.png", "mandelbrot=size=160x120", 160, 120);
    EXPECT_EQ(Build(), 2);
    EXPECT_EQ(Runs(), 5 + 2);

    // Every file has a fingerprint of the mode: counted, nothing run.
    EXPECT_EQ(Build(), 2);
    EXPECT_EQ(Runs(), 7);
    EXPECT_EQ(Reports.back(), std::make_pair(2, 2));

    // Another mode is another fingerprint.
    Settings.ThumbMode = tm1x1;
    EXPECT_EQ(Build(), 2);
    EXPECT_EQ(Runs(), 7 + 2);
    EXPECT_TRUE(HasFingerprint(clip, "1x1"));

    const TBytes marker = {0xFF, 0xD8, 1, 2, 3};
    SaveThumbnail(clip, marker);
    const TBytes pictureThumb = Thumb(picture);
    TSimFlatFpArr before;
    ASSERT_TRUE(LoadAllFingerprints(before));
    Settings.ThumbMode = tm2x2;
    Settings.ForceRebuild = true;
    Settings.GraySize = 8;
    EXPECT_EQ(Build(), 2);
    // The frames and the thumbnails again.
    EXPECT_EQ(Runs(), 9 + 4 + 1 + 2);
    EXPECT_NE(Thumb(clip), marker);
    EXPECT_EQ(Thumb(clip)[0], 0xFF);
    EXPECT_EQ(Thumb(picture), pictureThumb);
    TSimFlatFpArr after;
    ASSERT_TRUE(LoadAllFingerprints(after));
    ASSERT_EQ(after.size(), before.size());
    for (const TSimFlatFp& fp : after) {
        if (fp.ThumbModeName == "2x2") {
            EXPECT_EQ(fp.Gray.Width, 8) << fp.Path;
        }
    }
}

TEST_F(FingerprintRun, AFileReplacedUnderItsNameAndScannedAgainGetsANewFingerprintAndThumbnail) {
    const std::string clip =
        Clip("clip.mp4", "testsrc2=size=320x180:rate=10:duration=3", "-c:v mpeg4 -q:v 4");
    const std::string copy = Dir.File("copy.mkv");
    ASSERT_TRUE(ConvertMedia(clip, "-c:v libx264 -crf 30 -vf scale=480:270", copy));
    CacheMediaFile(copy, 3000, 480, 270);
    EXPECT_EQ(Build(), 2);
    ASSERT_EQ(Compare(), (TPairSet{{clip, copy}}));
    const TBytes firstThumb = Thumb(clip);

    // Scanned again unchanged, or with a duration another backend reads a little differently: kept.
    CacheMediaFile(clip, 3400, 320, 180);
    int runs = Runs();
    EXPECT_EQ(Build(), 2);
    EXPECT_EQ(Runs(), runs);

    // Other content under the same name, as the scan saw it.
    ASSERT_TRUE(MakeLavfiMedia("mandelbrot=size=320x180:rate=10,trim=duration=5", "-c:v mpeg4 -q:v 4", clip));
    CacheMediaFile(clip, 5000, 320, 180);
    runs = Runs();
    EXPECT_EQ(Build(), 2);
    EXPECT_GT(Runs(), runs);
    EXPECT_EQ(Compare(), TPairSet{});
    EXPECT_NE(Thumb(clip), firstThumb);
    EXPECT_FALSE(Thumb(clip).empty());

    // A size the cache no longer knows tells nothing.
    CacheMediaFile(clip, 5000, 0, 0);
    runs = Runs();
    EXPECT_EQ(Build(), 2);
    EXPECT_EQ(Runs(), runs);

    // Replaced by what has no picture: nothing of the earlier content stays to be paired.
    const std::string copy2 = Dir.File("copy2.mp4");
    ASSERT_TRUE(ConvertMedia(copy, "-c:v mpeg4 -q:v 6", copy2));
    CacheMediaFile(copy2, 3000, 480, 270);
    EXPECT_EQ(Build(), 3);
    ASSERT_EQ(Compare(), (TPairSet{{copy, copy2}}));
    ASSERT_TRUE(MakeLavfiMedia("sine=duration=7", "-c:a aac -f mp4", copy2));
    CacheMediaFile(copy2, 7000, 0, 0);
    EXPECT_EQ(Build(), 3);
    EXPECT_EQ(Outcome.Failed, 1);
    EXPECT_FALSE(HasFingerprint(copy2, "2x2"));
    EXPECT_TRUE(Thumb(copy2).empty());
    EXPECT_EQ(Compare(), TPairSet{});
}

// A file replaced under its name by other content of the same shape (the same pixels, duration and byte
// size, as a copy over it gives): its fingerprint of any mode and its thumbnail were of what it held, and
// paired it with the copies of that. The next build sees the change by the file's size or time alone.
TEST_F(FingerprintRun, AFileReplacedByContentOfTheSameShapeGetsTheFingerprintAndThumbnailOfItsNewContent) {
    namespace fs = std::filesystem;
    // A picture and a clip, stored uncompressed, so that other content of the same shape has the same size;
    // each with a near copy and a file of other content of the same shape.
    const std::string picture = PictureWithCopy();
    const std::string pictureCopy = Dir.File("picture-copy.jpg");
    const std::string otherPicture = Picture("other.bmp", "smptehdbars=size=160x160", 160, 160);
    const std::string clip =
        Clip("clip.avi", "testsrc2=size=160x90:rate=10,trim=duration=3", "-c:v rawvideo -pix_fmt yuv420p");
    const std::string clipCopy = Dir.File("clip-copy.mkv");
    ASSERT_TRUE(ConvertMedia(clip, "-c:v libx264 -crf 30 -vf scale=240:136", clipCopy));
    CacheMediaFile(clipCopy, 3000, 240, 136);
    const std::string otherClip =
        Clip("other.avi", "mandelbrot=size=160x90:rate=10,trim=duration=3", "-c:v rawvideo -pix_fmt yuv420p");
    ASSERT_EQ(fs::file_size(picture), fs::file_size(otherPicture));
    ASSERT_EQ(fs::file_size(clip), fs::file_size(otherClip));
    // Both modes are stored: the rows of a mode that is not built again must not pair either. The thumbnails
    // come from the first.
    EXPECT_EQ(Build(), 6);
    ASSERT_EQ(Outcome.Failed, 0);
    Settings.ThumbMode = tmStartEnd2;
    EXPECT_EQ(Build(), 6);
    ASSERT_EQ(Outcome.Failed, 0);
    Settings.ThumbMode = tm2x2;
    ASSERT_EQ(Compare(), (TPairSet{{clipCopy, clip}, {pictureCopy, picture}}));

    // Copied over, with a later time.
    for (const auto& [replaced, by] : {std::pair{picture, otherPicture}, std::pair{clip, otherClip}}) {
        const fs::file_time_type before = fs::last_write_time(replaced);
        fs::copy_file(by, replaced, fs::copy_options::overwrite_existing);
        fs::last_write_time(replaced, before + std::chrono::seconds(2));
    }
    int runs = Runs();
    EXPECT_EQ(Build(), 6);
    // A frame and a thumbnail of the picture, four frames and a thumbnail of the clip; nothing of the others.
    EXPECT_EQ(Runs(), runs + 2 + 5);
    const auto storedRows = [] {
        std::map<std::string, std::vector<std::tuple<std::string, int, int64_t>>> rows;
        TSimFlatFpArr fps;
        EXPECT_TRUE(LoadAllFingerprints(fps));
        for (const TSimFlatFp& fp : fps)
            rows[fp.Path].emplace_back(fp.ThumbModeName, fp.HashIndex, fp.PHash);
        return rows;
    };
    // Byte for byte the other file now: the same rows (of the mode built) and the same thumbnail.
    std::map<std::string, std::vector<std::tuple<std::string, int, int64_t>>> rows = storedRows();
    for (const auto& [replaced, by] : {std::pair{picture, otherPicture}, std::pair{clip, otherClip}}) {
        SCOPED_TRACE(replaced);
        std::vector<std::tuple<std::string, int, int64_t>> expected;
        for (const auto& row : rows[by])
            if (std::get<0>(row) == "2x2") expected.push_back(row);
        EXPECT_EQ(rows[replaced], expected);
        EXPECT_EQ(Thumb(replaced), Thumb(by));
    }
    EXPECT_EQ(Compare(), (TPairSet{{clip, otherClip}, {otherPicture, picture}}));

    // Other content again, of another byte size but with the time the file had: seen all the same.
    const fs::file_time_type time = fs::last_write_time(clip);
    const std::string third = Dir.File("third.avi");
    ASSERT_TRUE(MakeLavfiMedia("rgbtestsrc=size=160x90:rate=10,trim=duration=3", "-c:v mpeg4", third));
    fs::copy_file(third, clip, fs::copy_options::overwrite_existing);
    fs::last_write_time(clip, time);
    runs = Runs();
    EXPECT_EQ(Build(), 6);
    EXPECT_EQ(Runs(), runs + 5);
    EXPECT_EQ(Compare(), (TPairSet{{otherPicture, picture}}));

    // Nothing changed: nothing is run.
    runs = Runs();
    EXPECT_EQ(Build(), 6);
    EXPECT_EQ(Runs(), runs);
}

// A database made before the files' sources were kept: its fingerprints are judged as before, by the cache's
// duration and size, and get the source of their file as it is now, so a later replacement is seen.
TEST_F(FingerprintRun, FingerprintsStoredWithoutTheirSourceAreJudgedAsBeforeAndGetIt) {
    namespace fs = std::filesystem;
    const std::string picture = PictureWithCopy();
    const std::string pictureCopy = Dir.File("picture-copy.jpg");
    const std::string other = Picture("other.bmp", "smptehdbars=size=160x160", 160, 160);
    const std::string reshaped = Picture("reshaped.png", "testsrc2=size=160x160", 160, 160);
    EXPECT_EQ(Build(), 4);
    SimDbClose();
    {
        TSqliteDb db;
        ASSERT_EQ(db.Open(Dir.File("similar.db"), SQLITE_OPEN_READWRITE), SQLITE_OK);
        ASSERT_EQ(db.Exec("DROP TABLE fingerprint_sources"), SQLITE_OK);
    }
    ASSERT_TRUE(SimDbInit(Dir.File("similar.db")));
    // Replaced by a picture of another size, as the scan saw it: the old rule sees it.
    ASSERT_TRUE(MakeLavfiMedia("rgbtestsrc=size=200x150", "-frames:v 1", reshaped));
    CacheMediaFile(reshaped, 0, 200, 150, true);
    const TBytes reshapedThumb = Thumb(reshaped);

    int runs = Runs();
    EXPECT_EQ(Build(), 4);
    EXPECT_EQ(Runs(), runs + 2);
    EXPECT_NE(Thumb(reshaped), reshapedThumb);
    for (const std::string& path : {picture, pictureCopy, other, reshaped}) {
        SCOPED_TRACE(path);
        const TFileStat stat = StatFile(path);
        TFpSource source;
        ASSERT_TRUE(LoadFileSource(path, source));
        EXPECT_EQ(source.Size, stat.Size);
        EXPECT_EQ(source.MTimeNs, stat.MTimeNs);
    }
    EXPECT_EQ(Compare(), (TPairSet{{pictureCopy, picture}}));

    // From now on a replacement of the same shape is seen.
    const fs::file_time_type before = fs::last_write_time(picture);
    fs::copy_file(other, picture, fs::copy_options::overwrite_existing);
    fs::last_write_time(picture, before + std::chrono::seconds(2));
    runs = Runs();
    EXPECT_EQ(Build(), 4);
    EXPECT_EQ(Runs(), runs + 2);
    EXPECT_EQ(Compare(), (TPairSet{{other, picture}}));
}

TEST_F(FingerprintRun, FilesWhoseExtractionFailsAreCountedAndTheOthersStored) {
    // One-byte files ffmpeg cannot read, beside a picture it can.
    for (int i = 0; i < 5; ++i)
        CacheMediaFile(Dir.File("m/v" + std::to_string(i) + ".mp4"), 2000, 64, 36);
    const std::string picture = Picture("picture.png", "mandelbrot=size=160x120", 160, 120);
    Settings.Workers = 3;
    EXPECT_EQ(Build(), 6);
    EXPECT_EQ(Outcome.Failed, 5);
    EXPECT_EQ(Outcome.Fault, TFpFault::None);
    EXPECT_EQ(Reports.back(), std::make_pair(6, 6));
    for (size_t i = 1; i < Reports.size(); ++i)
        EXPECT_LE(Reports[i - 1].first, Reports[i].first);
    TSimFlatFpArr fps;
    ASSERT_TRUE(LoadAllFingerprints(fps));
    ASSERT_EQ(fps.size(), 1u);
    EXPECT_EQ(fps[0].Path, picture);
    // Tried again by the next build.
    EXPECT_EQ(Build(), 6);
    EXPECT_EQ(Outcome.Failed, 5);
}

// A file whose work ended in an exception stored nothing: it counts as failed like any other.
TEST_F(FingerprintRun, AFileWhoseWorkThrowsCountsAsFailed) {
    const std::string thrown = Picture("thrown.png", "mandelbrot=size=160x120", 160, 120);
    const std::string stored = Picture("stored.png", "smptehdbars=size=160x120", 160, 120);
    Hooks.BeforeItem = [&](const TFpWorkItem& item) {
        if (item.Path == thrown) throw std::runtime_error("no memory");
    };
    EXPECT_EQ(Build(), 2);
    EXPECT_EQ(Outcome.Failed, 1);
    EXPECT_EQ(Outcome.Fault, TFpFault::None);
    EXPECT_FALSE(HasFingerprint(thrown, "2x2"));
    EXPECT_TRUE(HasFingerprint(stored, "2x2"));
}

// A system out of threads gives the build fewer workers than asked for, or none: the work is still done.
TEST_F(FingerprintRun, WorkerThreadsThatCannotBeStartedLeaveTheWorkToTheOthers) {
    std::vector<std::string> paths;
    for (const char* source : {"mandelbrot", "smptehdbars", "testsrc2"})
        paths.push_back(
            Picture(std::string(source) + ".png", std::string(source) + "=size=160x120", 160, 120));
    Settings.Workers = 4;
    for (int started : {0, 1}) {
        SCOPED_TRACE(started);
        int asked = 0;
        Hooks.ThreadStart = [&] { return asked++ < started; };
        EXPECT_EQ(Build(), 3);
        EXPECT_EQ(asked, started + 1);
        EXPECT_EQ(Outcome.Fault, TFpFault::None);
        EXPECT_EQ(Outcome.Failed, 0);
        EXPECT_EQ(Reports.back(), std::make_pair(3, 3));
        for (const std::string& path : paths)
            EXPECT_TRUE(HasFingerprint(path, "2x2")) << path;
        for (const std::string& path : paths)
            DeleteSimilarEntries(path);
    }
}

// The pair list may delete a file while a worker fingerprints it; the worker's saves must not bring back the
// entries the deletion removed.
TEST_F(FingerprintRun, AFileDeletedWhileItIsFingerprintedKeepsNoEntries) {
    const std::string kept = Picture("kept.png", "mandelbrot=size=160x120", 160, 120);
    const std::string gone = Picture("gone.png", "smptehdbars=size=160x120", 160, 120);
    // ffmpeg reads the file (through the link it is given), then the file is deleted before the worker
    // stores what was read.
    Settings.FfmpegPath = WriteFfmpegStandIn(
        Dir.File("deleting"), Counter(),
        "'" + FindProgramOnPath("ffmpeg") + "' \"$@\"\nstatus=$?\nfor a; do [ \"$(readlink \"$a\")\" = '" +
            gone + "' ] && rm -f '" + gone + "'; done\nexit $status");
    EXPECT_EQ(Build(), 2);
    EXPECT_FALSE(FileExists(gone));
    EXPECT_FALSE(HasFingerprint(gone, "2x2"));
    EXPECT_TRUE(Thumb(gone).empty());
    EXPECT_TRUE(HasFingerprint(kept, "2x2"));
    EXPECT_FALSE(Thumb(kept).empty());
}

TEST_F(FingerprintRun, AnEmptyCacheReportsNothingToDoOnce) {
    EXPECT_EQ(Build(), 0);
    EXPECT_EQ(Reports, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
    EXPECT_EQ(Runs(), 0);
}

TEST_F(FingerprintRun, CancelLetsEachWorkerFinishTheItemInHandAndTakeNoOther) {
    // The one-byte files fail at ffmpeg's first run.
    for (int i = 0; i < 12; ++i)
        CacheMediaFile(Dir.File("m/v" + std::to_string(i) + ".mp4"), 2000, 64, 36);
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        Abort = false;
        Settings.Workers = workers;
        std::mutex lock;
        std::set<std::thread::id> holding;
        // The third item of a lone worker, or the first of each of four, waits for the cancel.
        std::atomic<int> taken{0};
        Hooks.BeforeItem = [&](const TFpWorkItem&) {
            if (++taken < (workers == 1 ? 3 : 1)) return;
            {
                std::lock_guard<std::mutex> l(lock);
                holding.insert(std::this_thread::get_id());
            }
            WaitUntil([&] { return Abort.load(); });
        };
        std::thread canceller([&] {
            WaitUntil([&] {
                std::lock_guard<std::mutex> l(lock);
                return holding.size() == size_t(workers == 1 ? 1 : 4);
            });
            Abort = true;
        });
        const int32_t done = Build();
        canceller.join();
        EXPECT_EQ(done, workers == 1 ? 3 : 4);
        EXPECT_EQ(taken, done);
    }
}

TEST_F(FingerprintRun, CancelKillsTheRunningFfmpegAndRemovesItsFiles) {
    const std::string marker = Dir.File("started");
    Settings.FfmpegPath = WriteFfmpegStandIn(Dir.File("hanging"), Counter(), HangingFfmpegBody(marker));
    for (int i = 0; i < 3; ++i)
        CacheMediaFile(Dir.File("m/v" + std::to_string(i) + ".mp4"), 2000, 64, 36);
    Settings.Workers = 2;
    std::atomic<std::chrono::steady_clock::time_point> cancelledAt{};
    std::thread canceller([&] {
        // Both workers have an ffmpeg running.
        WaitUntil([&] { return FileExists(marker) && Runs() == 2; });
        EXPECT_FALSE(FingerprintTempFiles(Tmp.Path()).empty());
        cancelledAt = std::chrono::steady_clock::now();
        Abort = true;
    });
    EXPECT_EQ(Build(), 2);
    canceller.join();
    // Ended by the cancel, not by the frames' time limit of 30 s, which ends ffmpeg that long after its
    // start.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt.load(), std::chrono::seconds(20));
    // TearDown: no child left, no temporary file left.
}

// A cancel while the thumbnail is made must not leave the fingerprint alone: the next build would skip the
// file for its fingerprint and it would never get a thumbnail.
TEST_F(FingerprintRun, ACancelDuringTheThumbnailStoresNothingOfTheFileAndTheNextBuildMakesBoth) {
    const std::string clip = Clip("clip.mp4", "testsrc2=size=320x180:rate=10:duration=3", "-c:v mpeg4");
    const std::string picture = Picture("picture.png", "mandelbrot=size=160x120", 160, 120);
    const std::string marker = Dir.File("thumbnail-started");
    // The frames come from the real ffmpeg; a thumbnail run hangs.
    Settings.FfmpegPath =
        WriteFfmpegStandIn(Dir.File("hanging-thumbnail"), Counter(),
                           "case \"$*\" in *mjpeg*) " + HangingFfmpegBody(marker) + " ;; esac\nexec '" +
                               FindProgramOnPath("ffmpeg") + "' \"$@\"");
    Settings.Workers = 1;
    std::thread canceller([&] {
        WaitUntil([&] { return FileExists(marker); }, std::chrono::seconds(60));
        Abort = true;
    });
    EXPECT_EQ(Build(), 1);
    canceller.join();
    for (const std::string& path : {clip, picture}) {
        EXPECT_FALSE(HasFingerprint(path, "2x2")) << path;
        EXPECT_TRUE(Thumb(path).empty()) << path;
    }

    Abort = false;
    Settings.FfmpegPath = WriteFfmpegStandIn(Dir.File("ffmpeg"), Counter(), RealFfmpegBody());
    EXPECT_EQ(Build(), 2);
    for (const std::string& path : {clip, picture}) {
        EXPECT_TRUE(HasFingerprint(path, "2x2")) << path;
        EXPECT_FALSE(Thumb(path).empty()) << path;
    }
}

TEST_F(FingerprintRun, CompareLoadsEveryRowAndPairsThemAsTheMatcherDoes) {
    std::vector<std::pair<int32_t, int32_t>> reports;
    auto record = [&](int32_t done, int32_t total) { reports.emplace_back(done, total); };
    EXPECT_TRUE(RunFingerprintCompare(Settings, Abort, record).empty());
    EXPECT_EQ(reports, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {0, 0}}));

    const auto save = SaveOneRow;
    // The files are there: rows of files gone from the disk take no part (see below).
    const std::string a = Dir.Write("a", "a"), b = Dir.Write("b", "b"), c = Dir.Write("c", "c"),
                      d = Dir.Write("d", "d"), e = Dir.Write("e", "e");
    save(b, 0xFFFF0000FFFF0000ull, "2x2");
    save(a, 0xFFFF0000FFFF0000ull, "2x2");
    save(c, 0xFFFF0000FFFF00FFull, "2x2"); // 8 bits off: 56 + 1 for the same duration
    save(d, 0xFFFF0000FFFF0FFFull, "2x2"); // 12 bits off from a
    save(e, 0xFFFF0000FFFF0000ull, "3x3"); // another mode never pairs
    reports.clear();
    TSimFlatFpArr rows;
    ASSERT_TRUE(LoadAllFingerprints(rows));
    TSimilarPairArr expected;
    ASSERT_TRUE(FindSimilarPairs(rows, 57, 0.89, 0, 8, 44, 1, 4, nullptr, expected));
    const TSimilarPairArr pairs = RunFingerprintCompare(Settings, Abort, record);
    ASSERT_EQ(pairs.size(), expected.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].PathA, expected[i].PathA);
        EXPECT_EQ(pairs[i].PathB, expected[i].PathB);
        EXPECT_EQ(pairs[i].Score, expected[i].Score);
    }
    EXPECT_EQ(Compare(), (TPairSet{{a, b}, {a, c}, {b, c}, {c, d}}));
    EXPECT_EQ(reports, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {5, 5}}));

    // The settings of the run decide, not the configuration.
    Settings.ThresholdBits = 64;
    EXPECT_EQ(Compare(), (TPairSet{{a, b}}));

    // Cancelled once the rows are in: the matcher stops before its first row.
    Hooks.AfterLoad = [this](size_t rows) {
        EXPECT_EQ(rows, 5u);
        Abort = true;
    };
    EXPECT_TRUE(RunFingerprintCompare(Settings, Abort, {}, Hooks).empty());
}

TEST_F(FingerprintRun, FilesMovedOrDeletedSinceTheirBuildPairWithNothingAndKeepTheirRows) {
    const std::string clip =
        Clip("clip.mp4", "testsrc2=size=320x180:rate=10:duration=3", "-c:v mpeg4 -q:v 4");
    const std::string copy = Dir.File("copy.mkv");
    ASSERT_TRUE(ConvertMedia(clip, "-c:v libx264 -crf 30 -vf scale=480:270", copy));
    CacheMediaFile(copy, 3000, 480, 270);
    const std::string third = Dir.File("third.mp4");
    ASSERT_TRUE(ConvertMedia(clip, "-c:v mpeg4 -q:v 8", third));
    CacheMediaFile(third, 3000, 320, 180);
    EXPECT_EQ(Build(), 3);
    ASSERT_EQ(Compare(), (TPairSet{{clip, copy}, {clip, third}, {copy, third}}));

    // Renamed outside the tool and fingerprinted under its new name; another copy deleted.
    const std::string renamed = Dir.File("holiday.mkv");
    std::filesystem::rename(copy, renamed);
    CacheMediaFile(renamed, 3000, 480, 270);
    std::filesystem::remove(third);
    EXPECT_EQ(Build(), 2);
    ASSERT_TRUE(HasFingerprint(copy, "2x2"));
    // The renamed file is no pair of its old name, nor is anything a pair of a file that is gone.
    EXPECT_EQ(Compare(), (TPairSet{{clip, renamed}}));
    // Their rows stay stored: a file on a drive that is not mounted comes back with it.
    EXPECT_TRUE(HasFingerprint(copy, "2x2"));
    EXPECT_TRUE(HasFingerprint(third, "2x2"));
    std::filesystem::rename(renamed, copy);
    EXPECT_EQ(Compare(), (TPairSet{{clip, copy}}));
}

// One file reached under several paths (a hard link, a symbolic link, a second scan folder that is a link,
// a bind or an overlay mount of its folder) has a fingerprint under each, all alike. It is no pair with
// itself: offered as one, the user would delete its only copy. A real copy pairs with each of its paths.
TEST_F(FingerprintRun, PathsOfOneFileAreNoPairButACopyPairsWithEachOfThem) {
    const std::string file = Dir.Write("media/a.jpg", "picture");
    std::vector<std::string> names = {file, Dir.File("media/hard.jpg"), Dir.File("media/0links/a0.jpg"),
                                      Dir.File("linked/a.jpg")};
    ASSERT_EQ(::link(file.c_str(), names[1].c_str()), 0);
    ASSERT_TRUE(ForceDirectories(Dir.File("media/0links")));
    ASSERT_EQ(::symlink("../a.jpg", names[2].c_str()), 0);
    ASSERT_EQ(::symlink(Dir.File("media").c_str(), Dir.File("linked").c_str()), 0);
    TPrivateMount bind(TPrivateMount::Bind, Dir.File("media"), Dir.File("bound"));
    TPrivateMount overlay(TPrivateMount::Overlay, Dir.File("media"), Dir.File("overlay"));
    for (const TPrivateMount* mount : {&bind, &overlay})
        if (mount->Mounted()) names.push_back(mount->Root() + "/a.jpg");
    // Same bytes, a file of its own (written at another time, as an overlay view is told apart by its times);
    // and another picture, not alike.
    const std::string copy = Dir.Write("copies/a.jpg", "picture");
    const timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    const std::string other = Dir.Write("copies/b.jpg", "other");
    for (const std::string& name : names)
        SaveOneRow(name, 0xFFFF0000FFFF0000ull, "2x2");
    SaveOneRow(copy, 0xFFFF0000FFFF0000ull, "2x2");
    SaveOneRow(other, 0x0000FFFF0000FFFFull, "2x2");

    TPairSet expected;
    for (const std::string& name : names)
        expected.insert(std::minmax(name, copy));
    TPairSet found;
    for (const auto& [a, b] : Compare())
        found.insert(std::minmax(a, b));
    EXPECT_EQ(found, expected);
    if (!bind.Mounted() || !overlay.Mounted())
        GTEST_SKIP() << "mounts left out: " << bind.Why() << overlay.Why();
}

namespace {

// Another process holding the write lock of a database until it is told to let go.
class TLockHolder {
public:
    explicit TLockHolder(const std::string& dbFile) {
        int ready[2], release[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        Pid = ::fork();
        if (Pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // Only what this child opens is used here.
            TSqliteDb db;
            const char state = db.Open(dbFile, SQLITE_OPEN_READWRITE) == SQLITE_OK &&
                                       db.Exec("BEGIN IMMEDIATE;") == SQLITE_OK
                                   ? 'L'
                                   : 'E';
            (void)!::write(ready[1], &state, 1);
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(state == 'L' && db.Exec("ROLLBACK;") == SQLITE_OK ? 0 : 2);
        }
        ::close(ready[1]);
        ::close(release[0]);
        Release = release[1];
        char state = 0;
        Locked = Pid > 0 && ::read(ready[0], &state, 1) == 1 && state == 'L';
        ::close(ready[0]);
    }
    ~TLockHolder() { Let(); }
    // Lets go of the lock; true when the holder had it and ended well.
    bool Let() {
        if (Release >= 0) ::close(Release);
        Release = -1;
        if (Pid <= 0) return false;
        int status = 0;
        const bool ended = ::waitpid(Pid, &status, 0) == Pid;
        Pid = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    bool Locked = false;

private:
    pid_t Pid = -1;
    int Release = -1;
};

} // namespace

TEST_F(FingerprintRun, WhileAnotherProcessHoldsTheDatabaseLockedFinishedFilesWaitAndAreStored) {
    const std::string a = Picture("a.png", "mandelbrot=size=160x120", 160, 120);
    const std::string b = Picture("b.png", "smptehdbars=size=160x120", 160, 120);
    // Both files in hand at once, each waiting for the lock.
    Settings.Workers = 2;
    std::atomic<int> busy{0};
    // When cancelling, the first file found waiting cancels the build before it waits again, so a worker
    // that waited out another busy time-out would end 5 s of sleeps after the cancel at the least, however
    // fast or busy the machine.
    std::atomic<bool> cancelling{false};
    std::atomic<std::chrono::steady_clock::time_point> cancelledAt{};
    Hooks.StoreBusy = [&](const std::string&) {
        if (cancelling && !Abort) {
            cancelledAt = std::chrono::steady_clock::now();
            Abort = true;
        }
        ++busy;
    };
    const std::string db = Dir.File("similar.db");
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled while waiting" : "lock let go");
        busy = 0;
        Abort = false;
        cancelling = cancel;
        // The fork takes nothing of this process's connection along.
        SimDbClose();
        TLockHolder holder(db);
        ASSERT_TRUE(SimDbInit(db));
        ASSERT_TRUE(holder.Locked);
        int32_t done = -1;
        std::thread build([&] { done = Build(); });
        // A file was made and found the database locked past its busy time-out.
        EXPECT_TRUE(WaitUntil([&] { return busy > 0; }, std::chrono::seconds(60)));
        if (!cancel) {
            EXPECT_TRUE(holder.Let());
        }
        build.join();
        // No worker waits out another busy time-out once cancelled.
        if (cancel) {
            EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt.load(), std::chrono::milliseconds(4500));
        }
        EXPECT_EQ(Outcome.Fault, TFpFault::None) << Outcome.FaultDetail;
        EXPECT_EQ(Outcome.Failed, 0);
        if (!cancel) {
            EXPECT_EQ(done, 2);
            for (const std::string& path : {a, b}) {
                EXPECT_TRUE(HasFingerprint(path, "2x2")) << path;
                EXPECT_FALSE(Thumb(path).empty()) << path;
            }
            // Every file has its rows now; a forced build makes them again.
            Settings.ForceRebuild = true;
        } else {
            // Given up with the cancel: nothing half stored, and the lock holder never saw a write.
            EXPECT_TRUE(holder.Let());
        }
    }
}

TEST_F(FingerprintRun, AnFfmpegOrADatabaseThatCannotWorkStopsTheBuildAndSaysWhat) {
    for (int i = 0; i < 3; ++i)
        Picture("p" + std::to_string(i) + ".png", "mandelbrot=size=160x120", 160, 120);
    const std::string notExecutable = Dir.File("bin/not-executable");
    ForceDirectories(Dir.File("bin"));
    ForceDirectories(Dir.File("empty"));
    { std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n"; }
    const std::string folderDb = Dir.File("folder.db");
    ForceDirectories(folderDb);
    const std::string damagedDb = Dir.File("damaged.db");
    {
        std::ofstream out(damagedDb, std::ios::binary);
        for (int i = 0; i < 8192; ++i)
            out.put(static_cast<char>(i * 37 + 11));
    }
    const std::string realFfmpeg = Settings.FfmpegPath;
    struct TCase {
        const char* Name;
        std::string Ffmpeg;
        std::string Path; // PATH for the build, or empty to keep it
        std::string Db;
        TFpFault Fault;
        std::string Subject;
        std::string Detail; // a part of it
    } cases[] = {
        {"ffmpeg missing", Dir.File("bin/none/ffmpeg"), "", "", TFpFault::Ffmpeg, Dir.File("bin/none/ffmpeg"),
         ""},
        {"ffmpeg not on PATH", "ffmpeg", Dir.File("empty"), "", TFpFault::Ffmpeg, "ffmpeg", ""},
        {"ffmpeg not executable", notExecutable, "", "", TFpFault::Ffmpeg, notExecutable, ""},
        {"ffmpeg always failing", WriteFfmpegStandIn(Dir.File("bin/failing"), Counter(), "exit 1"), "", "",
         TFpFault::Ffmpeg, Dir.File("bin/failing"), ""},
        {"similar.db a folder", realFfmpeg, "", folderDb, TFpFault::SimilarDb, folderDb, ""},
        {"similar.db damaged", realFfmpeg, "", damagedDb, TFpFault::SimilarDb, damagedDb, "not a database"},
    };
    Settings.Workers = 1;
    std::atomic<int> taken{0};
    Hooks.BeforeItem = [&](const TFpWorkItem&) { ++taken; };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        taken = 0;
        Settings.FfmpegPath = c.Ffmpeg;
        if (!c.Db.empty()) {
            SimDbClose();
            SimDbInit(c.Db);
        }
        {
            std::optional<TEnvGuard> path;
            if (!c.Path.empty()) path.emplace("PATH", c.Path.c_str());
            Build();
        }
        EXPECT_EQ(Outcome.Fault, c.Fault);
        EXPECT_EQ(Outcome.FaultSubject, c.Subject);
        EXPECT_NE(Outcome.FaultDetail.find(c.Detail), std::string::npos) << Outcome.FaultDetail;
        EXPECT_EQ(Outcome.Failed, 0);
        // The build stopped at the first file, or before any when nothing could be stored.
        EXPECT_EQ(taken, c.Db.empty() ? 1 : 0);
        SimDbClose();
        ASSERT_TRUE(SimDbInit(Dir.File("similar.db")));
        TSimFlatFpArr fps;
        ASSERT_TRUE(LoadAllFingerprints(fps));
        EXPECT_TRUE(fps.empty());
    }
}

TEST_F(FingerprintRun, AKilledBuildLeavesNoFfmpegAndTheNextBuildRemovesItsTemporaryFolder) {
    const std::string pidFile = Dir.File("ffmpeg.pid");
    // ffmpeg hangs after it has made its output file and told its process id.
    Settings.FfmpegPath = WriteFfmpegStandIn(Dir.File("hanging"), Counter(),
                                             ": > \"$last\"\necho $$ > '" + pidFile + ".tmp'\nmv '" +
                                                 pidFile + ".tmp' '" + pidFile + "'\nexec sleep 60");
    CacheMediaFile(Dir.File("m/v.mp4"), 2000, 64, 36);
    Settings.Workers = 1;
    // Folders of processes that still exist, and one without a process id, are never taken.
    const std::vector<std::string> kept = {
        Tmp.File("qlfn_" + std::to_string(::getpid()) + "_Live01"),
        Tmp.File("qlfn_1_Live02"),
        Tmp.File("qlfn_Ab3dE9"),
    };
    for (const std::string& folder : kept)
        ASSERT_TRUE(ForceDirectories(folder));

    // The build runs in a process of its own, which is then killed.
    DbFinalize();
    SimDbClose();
    const pid_t tool = ::fork();
    if (tool == 0) {
        std::atomic<bool> abort{false};
        if (DbInit(Dir.File("cache.db")) && SimDbInit(Dir.File("similar.db")))
            RunFingerprintBuild(Settings, {}, abort, {});
        ::_exit(0);
    }
    ASSERT_GT(tool, 0);
    const bool started = WaitUntil([&] { return FileExists(pidFile); }, std::chrono::seconds(30));
    int ffmpeg = 0;
    std::ifstream(pidFile) >> ffmpeg;
    ::kill(tool, SIGKILL);
    ::waitpid(tool, nullptr, 0);
    ASSERT_TRUE(started);
    ASSERT_GT(ffmpeg, 0);
    EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(ffmpeg); })) << "ffmpeg outlived the killed tool";
    if (!ProcessEnded(ffmpeg)) ::kill(ffmpeg, SIGKILL);
    // The killed tool had no chance to clean up.
    EXPECT_FALSE(FingerprintTempFiles(Tmp.Path()).empty());

    ASSERT_TRUE(DbInit(Dir.File("cache.db")));
    ASSERT_TRUE(SimDbInit(Dir.File("similar.db")));
    Settings.FfmpegPath = WriteFfmpegStandIn(Dir.File("ffmpeg"), Counter(), RealFfmpegBody());
    Build();
    EXPECT_EQ(FingerprintTempFiles(Tmp.Path()), std::vector<std::string>{});
    for (const std::string& folder : kept) {
        EXPECT_TRUE(StatFile(folder).IsDirectory) << folder;
        RemoveFolderTree(folder);
    }
}

TEST_F(FingerprintRun, AFullTemporaryFolderStopsTheBuildAndSaysWhich) {
    Picture("picture.png", "mandelbrot=size=160x120", 160, 120);
    const std::string small = Dir.File("small-tmp");
    ASSERT_TRUE(ForceDirectories(small));
    Settings.Workers = 1;
    DbFinalize();
    SimDbClose();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string report = "no mount";
        // A small file system of this child's own, filled up, as its temporary folder.
        if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0) {
            {
                std::ofstream fill(small + "/fill", std::ios::binary);
                const std::string block(4096, 'x');
                for (int i = 0; i < 64 && fill; ++i)
                    fill << block << std::flush;
            }
            ::setenv("TMPDIR", small.c_str(), 1);
            std::atomic<bool> abort{false};
            TFpBuildOutcome outcome;
            if (DbInit(Dir.File("cache.db")) && SimDbInit(Dir.File("similar.db")))
                RunFingerprintBuild(Settings, {}, abort, {}, {}, &outcome);
            report = std::to_string(static_cast<int>(outcome.Fault)) + " " + outcome.FaultSubject + " " +
                     std::to_string(outcome.Failed);
        }
        (void)!::write(out[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(DbInit(Dir.File("cache.db")));
    ASSERT_TRUE(SimDbInit(Dir.File("similar.db")));
    if (report == "no mount") GTEST_SKIP() << "no file system can be mounted here";
    EXPECT_EQ(report, std::to_string(static_cast<int>(TFpFault::TempFolder)) + " " + small + "/ 0");
}
