// Fingerprints and thumbnails: the ffmpeg argument vectors, the real ffmpeg on generated clips and images,
// and a stand-in ffmpeg that logs its arguments, fails, writes garbage or hangs. No temporary file may be
// left behind on any path.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "similar/Fingerprint.h"
#include "similar/SimilarMatch.h"
#include "similar/SimilarTestUtil.h"
#include "support/FingerprintFixtures.h"
#include "support/TempDir.h"

using namespace qf;
using qf::test::MsSince;

namespace {

const std::string Ffmpeg = "/usr/bin/ffmpeg";

// Width and height of a baseline or progressive JPEG; 0 x 0 when no frame header is found.
std::pair<int, int> JpegSize(const TBytes& j) {
    // Anything that does not open with the FF D8 start marker reads as 0 x 0, so a garbage or
    // empty buffer never passes a 64 x 64 check.
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return {0, 0};
    size_t i = 2;
    // Keeping i + 9 below the size makes j[i + 8], the last byte a frame header is read from,
    // always in range; a buffer that ends first gives 0 x 0.
    while (i + 9 < j.size()) {
        if (j[i] != 0xFF) return {0, 0};
        const uint8_t marker = j[i + 1];
        // The segment length is big-endian and counts its own two bytes but not the FF marker
        // pair, so the next segment starts at i + 2 + len; a segment at 2 with length 16 puts the
        // next one at 20.
        const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
        // Markers C0 to C2 are baseline, extended and progressive frames, with height at i + 5 and
        // width at i + 7; the pair is returned as width first, then height.
        if (marker >= 0xC0 && marker <= 0xC2) return {j[i + 7] << 8 | j[i + 8], j[i + 5] << 8 | j[i + 6]};
        i += 2 + len;
    }
    return {0, 0};
}

// std::getline drops the newlines, so a trailing newline adds no empty line and an empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The argument vectors a logging stand-in received, one per run.
std::vector<TArgList> LoggedRuns(const std::string& log) {
    // Starts with one open run; each "--end--" closes it and opens the next, so a log that ends
    // with the marker always leaves one empty run at the back, which pop_back drops.
    // "a\nb\n--end--\nc\n--end--\n" gives {{a, b}, {c}}; an empty log gives no runs.
    std::vector<TArgList> runs(1);
    for (const std::string& line : Lines(test::ReadWholeFile(log))) {
        if (line == "--end--")
            runs.emplace_back();
        else
            runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
}

class FingerprintFiles : public ::testing::Test {
protected:
    // Declared after both folders, the guard is destroyed before them, so TMPDIR is restored
    // before Tmp is removed.
    void SetUp() override { TmpEnv = std::make_unique<test::TEnvGuard>("TMPDIR", Tmp.Path()); }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so the leftover check covers early exits from
        // a test body.
        EXPECT_TRUE(test::ListFolder(Tmp.Path()).empty()) << "temporary files left behind";
    }

    // A clip or picture made by ffmpeg from one of its built-in sources.
    std::string Make(const std::string& name, const std::string& source, const std::string& output) {
        const std::string path = Media.File(name);
        // The source and the target are single-quoted for the shell, while the output options go
        // in unquoted so that they split into separate arguments; -y lets a later call overwrite
        // an earlier file of the same name.
        const std::string cmd =
            Ffmpeg + " -v error -nostdin -y -f lavfi -i '" + source + "' " + output + " '" + path + "'";
        // A failed command is a test failure, but the path is still returned.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path;
    }
    std::string Clip() {
        // 2 s at 10 frames a second and 320 x 180, matching the duration 2000 and the size that
        // the tests pass to ExtractFingerprint for it.
        return Make("clip.mp4", "testsrc2=size=320x180:rate=10:duration=2", "-c:v mpeg4 -q:v 5");
    }
    std::string Picture() { return Make("picture.png", "mandelbrot=size=320x240", "-frames:v 1"); }

    // A stand-in ffmpeg: logs every argument on a line of its own, then runs the body.
    std::string FakeFfmpeg(const std::string& body) {
        // The script leaves argv[0] out of the log, which is why the tests compare logged runs
        // with the expected vectors from their second element. The empty for loop leaves $last
        // holding the final argument, the output file, for the body. In the bodies, $5 and $6 are
        // the -ss and its time when the seek comes before the input, and $8 is then the input.
        return test::WriteScript(Media.File("fake ffmpeg"), "printf '%s\\n' \"$@\" >> '" + Log() +
                                                                "'\necho --end-- >> '" + Log() +
                                                                "'\nfor last; do :; done\n" + body);
    }
    std::string Log() const { return Media.File("log"); }
    // A 4 x 2 frame with some structure, for the stand-in to hand back.
    std::string FramePpm() {
        // Pixels 0, 3 and 6 are 250 and the others 20, 40, 80, 100 and 140 in all three channels,
        // so the frame is not uniform and the tests expect non-zero hashes from it.
        std::string px;
        for (int i = 0; i < 8; ++i)
            for (int c = 0; c < 3; ++c)
                px.push_back(char(i % 3 == 0 ? 250 : i * 20));
        return Media.Write("frame.ppm", "P6\n4 2\n255\n" + px);
    }

    // Becomes TMPDIR for the code under test; TearDown requires it empty.
    test::TTempDir Tmp;
    test::TTempDir Media;
    std::unique_ptr<test::TEnvGuard> TmpEnv;
    // Zero-filled, so a slot the code never writes still reads as 0 in the checks.
    TFpHashArr Hashes{};
    TFpGrayArr Grays;
    // Starts at -1, so a test that reads 0, 1, 2 or 4 sees that the call set it.
    int32_t Count = -1;
    TGrayImage ThumbGray;
};

// Takes full vectors, with the program at index 0: the time after an -ss at index 5, that is, a
// seek placed before -i, or "none" when the seek is missing or placed after the input.
std::vector<std::string> Seeks(const std::vector<TArgList>& runs) {
    std::vector<std::string> s;
    for (const TArgList& r : runs)
        s.push_back(r.size() > 6 && r[5] == "-ss" ? r[6] : "none");
    return s;
}

} // namespace

TEST(FfmpegArgs, VideoFrameArgumentsExactly) {
    // The position is a percentage of the duration in milliseconds, printed in seconds with three
    // decimals: 48 of 10000 ms gives 4.800. A video grab also drops the audio with -an, which the
    // image grab leaves out.
    EXPECT_EQ(VideoFrameArgs("ffmpeg", "VIDEO", 48, 10000, 160, 90, "PPM"),
              (TArgList{"ffmpeg", "-v", "error", "-nostdin", "-y", "-ss", "4.800", "-i", "VIDEO", "-an",
                        "-frames:v", "1", "-vf", "scale=160:90,format=rgb24", "-f", "image2", "-vcodec",
                        "ppm", "PPM"}));
    EXPECT_EQ(ImageFrameArgs("ffmpeg", "IMG", 160, 120, "PPM"),
              (TArgList{"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", "IMG", "-frames:v", "1", "-vf",
                        "scale=160:120,format=rgb24", "-f", "image2", "-vcodec", "ppm", "PPM"}));
    // The thumbnail fits inside 64 x 64 keeping its aspect and is padded to centre it, so every
    // JPEG is 64 x 64.
    EXPECT_EQ(GrayThumbArgs("ffmpeg", "PPM", "JPG"),
              (TArgList{"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", "PPM", "-frames:v", "1", "-vf",
                        "scale=64:64:force_original_aspect_ratio=decrease,pad=64:64:(ow-iw)/2:(oh-ih)/2",
                        "-f", "image2", "-vcodec", "mjpeg", "-q:v", "3", "JPG"}));
    // A 1001 ms video gives a thumbnail seek of 30 %: 300.3 ms printed as 0.300.
    EXPECT_EQ(MediaThumbArgs("ffmpeg", "VIDEO", false, 1001, "JPG"),
              (TArgList{"ffmpeg",
                        "-v",
                        "error",
                        "-nostdin",
                        "-y",
                        "-ss",
                        "0.300",
                        "-i",
                        "VIDEO",
                        "-frames:v",
                        "1",
                        "-vf",
                        "scale=64:64:force_original_aspect_ratio=decrease,pad=64:64:(ow-iw)/2:(oh-ih)/2",
                        "-f",
                        "image2",
                        "-vcodec",
                        "mjpeg",
                        "-q:v",
                        "3",
                        "JPG"}));
}

TEST(FfmpegArgs, ThumbnailSeeksOnlyIntoVideosLongerThanASecond) {
    const struct {
        bool IsImage;
        int64_t Duration;
        const char* Seek;
    } cases[] = {{false, 1000, nullptr},
                 {false, 1001, "0.300"},
                 {false, 0, nullptr},
                 {false, 10000, "3.000"},
                 {true, 10000, nullptr}};
    // A seek happens only for a video longer than 1000 ms: 1000 and 0 give none, and an image
    // never has one. The -ss pair makes the vector 20 long; without it, -i sits at index 5 and the
    // vector is 18 long.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Duration);
        const TArgList a = MediaThumbArgs("ffmpeg", "F", c.IsImage, c.Duration, "J");
        if (c.Seek) {
            ASSERT_EQ(a.size(), 20u);
            EXPECT_EQ(a[5], "-ss");
            EXPECT_EQ(a[6], c.Seek);
        } else {
            ASSERT_EQ(a.size(), 18u);
            EXPECT_EQ(a[5], "-i");
        }
    }
}

TEST(FfmpegArgs, FrameGrabsOfAFile) {
    // tm4x3 gives twelve grabs at steps of 8 %, from 8 % to 96 %; at 10 s that is 0.800 to 9.600.
    // Index 13 holds the -vf value, and a 1920 x 1080 source at width 160 scales to 160 x 90 (160
    // * 1080 / 1920).
    auto runs = FingerprintFrameArgs("V", "ffmpeg", false, 10000, 1920, 1080, tm4x3, 160, "P");
    EXPECT_EQ(Seeks(runs), (std::vector<std::string>{"0.800", "1.600", "2.400", "3.200", "4.000", "4.800",
                                                     "5.600", "6.400", "7.200", "8.000", "8.800", "9.600"}));
    for (const TArgList& r : runs)
        EXPECT_EQ(r[13], "scale=160:90,format=rgb24");

    // tmStartEnd2 grabs at 4 %, 12 %, 88 % and 96 %. On 2 s the last two would be 1.760 and 1.920,
    // but both are held at 1.750.
    runs = FingerprintFrameArgs("V", "ffmpeg", false, 10000, 1920, 1080, tmStartEnd2, 160, "P");
    EXPECT_EQ(Seeks(runs), (std::vector<std::string>{"0.400", "1.200", "8.800", "9.600"}));
    runs = FingerprintFrameArgs("V", "ffmpeg", false, 2000, 1920, 1080, tmStartEnd2, 160, "P");
    EXPECT_EQ(Seeks(runs), (std::vector<std::string>{"0.080", "0.240", "1.750", "1.750"}));
    // No duration in the cache: every frame is the first.
    runs = FingerprintFrameArgs("V", "ffmpeg", false, 0, 0, 0, tm2x2, 160, "P");
    EXPECT_EQ(Seeks(runs), (std::vector<std::string>{"0.000", "0.000", "0.000", "0.000"}));
    EXPECT_EQ(runs[0][13], "scale=160:160,format=rgb24");

    // An image: one grab, no seek, whatever the mode; no size in the cache gives a square.
    runs = FingerprintFrameArgs("I", "ffmpeg", true, 5000, 0, 0, tm4x3, 160, "P");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], ImageFrameArgs("ffmpeg", "I", 160, 160, "P"));
}

// An image fills only slot 0 whatever the mode. Its grays are 16 x 16 from the size argument, and
// ThumbGray keeps the 4:3 shape at width 160, giving 160 x 120.
TEST_F(FingerprintFiles, RealImage) {
    const std::string pic = Picture();
    ASSERT_TRUE(ExtractFingerprint(pic, Ffmpeg, true, 0, 320, 240, tm2x2, 160, 16, Hashes, Grays, Count,
                                   ThumbGray, nullptr));
    EXPECT_EQ(Count, 1);
    EXPECT_NE(Hashes[0], 0u);
    EXPECT_EQ(Hashes[1], 0u);
    EXPECT_EQ(Grays[0].Width, 16);
    EXPECT_EQ(Grays[0].Height, 16);
    EXPECT_EQ(ThumbGray.Width, 160);
    EXPECT_EQ(ThumbGray.Height, 120);
    // The stored hash is the perceptual hash of ThumbGray itself.
    EXPECT_EQ(Hashes[0], ComputePHash(ThumbGray));

    TBytes jpeg;
    ASSERT_TRUE(GrayToThumbJpeg(ThumbGray, Ffmpeg, jpeg, nullptr));
    EXPECT_EQ(JpegSize(jpeg), std::make_pair(64, 64));
    jpeg.clear();
    // Runs with the picture path directly, not with the gray image.
    ASSERT_TRUE(ExtractThumbJpeg(pic, Ffmpeg, true, 0, jpeg, nullptr));
    EXPECT_EQ(JpegSize(jpeg), std::make_pair(64, 64));
}

TEST_F(FingerprintFiles, RealVideoMosaicAndPerFrame) {
    const std::string clip = Clip();
    ASSERT_TRUE(ExtractFingerprint(clip, Ffmpeg, false, 2000, 320, 180, tm2x2, 160, 16, Hashes, Grays, Count,
                                   ThumbGray, nullptr));
    EXPECT_EQ(Count, 1);
    // A mosaic mode gives one hash for the whole grid, so Count is 1.
    EXPECT_EQ(ThumbGray.Width, 320); // 2 x 2 frames of 160 x 90
    EXPECT_EQ(ThumbGray.Height, 180);
    EXPECT_EQ(Grays[0].Width, 16);
    const uint64_t mosaicHash = Hashes[0];
    EXPECT_NE(mosaicHash, 0u);

    TBytes jpeg;
    ASSERT_TRUE(GrayToThumbJpeg(ThumbGray, Ffmpeg, jpeg, nullptr));
    EXPECT_EQ(JpegSize(jpeg), std::make_pair(64, 64));
    jpeg.clear();
    ASSERT_TRUE(ExtractThumbJpeg(clip, Ffmpeg, false, 2000, jpeg, nullptr));
    EXPECT_EQ(JpegSize(jpeg), std::make_pair(64, 64));

    TFpHashArr again{};
    TFpGrayArr grays;
    ASSERT_TRUE(ExtractFingerprint(clip, Ffmpeg, false, 2000, 320, 180, tmStartEnd2, 160, 16, again, grays,
                                   Count, ThumbGray, nullptr));
    EXPECT_EQ(Count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(again[i], 0u) << i;
        EXPECT_EQ(grays[i].Width, 16);
    }
    // In a per-frame mode ThumbGray is a single 160 x 90 frame rather than a grid.
    EXPECT_EQ(ThumbGray.Width, 160);
    EXPECT_EQ(ThumbGray.Height, 90);

    // The same file gives the same mosaic hash again.
    TFpHashArr third{};
    ASSERT_TRUE(ExtractFingerprint(clip, Ffmpeg, false, 2000, 320, 180, tm2x2, 160, 16, third, grays, Count,
                                   ThumbGray, nullptr));
    // Extraction is expected to be deterministic: a second run on the same clip gives the same
    // mosaic hash.
    EXPECT_EQ(third[0], mosaicHash);
}

TEST_F(FingerprintFiles, RealBlackVideoAndImageHaveNoHash) {
    const std::string clip = Make("black.mp4", "color=c=black:size=160x90:rate=10:duration=2", "-c:v mpeg4");
    // A uniform black frame hashes to 0, and the call then reports failure, though Count still
    // shows the one slot.
    EXPECT_FALSE(ExtractFingerprint(clip, Ffmpeg, false, 2000, 160, 90, tm2x1, 160, 16, Hashes, Grays, Count,
                                    ThumbGray, nullptr));
    EXPECT_EQ(Count, 1);
    EXPECT_EQ(Hashes[0], 0u);
    const std::string pic = Make("black.png", "color=c=black:size=64x64", "-frames:v 1");
    EXPECT_FALSE(ExtractFingerprint(pic, Ffmpeg, true, 0, 64, 64, tm2x2, 160, 16, Hashes, Grays, Count,
                                    ThumbGray, nullptr));
    EXPECT_EQ(Count, 1);
    EXPECT_EQ(Hashes[0], 0u);
}

TEST_F(FingerprintFiles, RealFfmpegWithPathsThatLookLikeOptions) {
    const std::string clip = Clip();
    // The name starts with "-i" and holds spaces, both kinds of quotes, $ and ; so it would go
    // wrong if it were passed through a shell or read by ffmpeg as an option.
    const std::string odd = "-i odd \"name\" 'x' $y;.mp4";
    std::filesystem::rename(clip, Media.File(odd));
    // The ffmpeg path itself holds a space and is reached through a symlink.
    std::filesystem::create_symlink(Ffmpeg, Media.File("my ffmpeg"));
    // A relative name that starts with "-", from the media folder.
    test::TCwdGuard cwd(Media.Path());
    // The media path is relative and starts with "-", resolved against the media folder set as the
    // working directory.
    ASSERT_TRUE(ExtractFingerprint(odd, Media.File("my ffmpeg"), false, 2000, 320, 180, tm1x1, 160, 16,
                                   Hashes, Grays, Count, ThumbGray, nullptr));
    EXPECT_NE(Hashes[0], 0u);
    TBytes jpeg;
    ASSERT_TRUE(ExtractThumbJpeg(odd, Ffmpeg, false, 2000, jpeg, nullptr));
    EXPECT_EQ(JpegSize(jpeg), std::make_pair(64, 64));
}

TEST_F(FingerprintFiles, RealNamesThatLookLikePatternsAreReadAsTheyStand) {
    // Each name holds the fractal; the file that ffmpeg would read instead holds colour bars.
    const std::string fractal = Make("fractal.png", "mandelbrot=size=320x240", "-frames:v 1");
    const std::string bars = Make("bars.png", "testsrc=size=320x240", "-frames:v 1");
    // The two pictures must hash apart, or the later cases could not tell which file was read.
    TFpHashArr want{}, decoy{};
    ASSERT_TRUE(ExtractFingerprint(fractal, Ffmpeg, true, 0, 320, 240, tm2x2, 160, 16, want, Grays, Count,
                                   ThumbGray, nullptr));
    ASSERT_TRUE(ExtractFingerprint(bars, Ffmpeg, true, 0, 320, 240, tm2x2, 160, 16, decoy, Grays, Count,
                                   ThumbGray, nullptr));
    ASSERT_NE(want[0], decoy[0]);
    TBytes wantJpeg;
    ASSERT_TRUE(ExtractThumbJpeg(fractal, Ffmpeg, true, 0, wantJpeg, nullptr));

    // Each name is one that ffmpeg could read as a sequence pattern, a glob, a protocol prefix, an
    // option or standard input. The decoy is the file that reading would open instead, and it
    // holds the bars.
    const struct {
        const char* Name;
        const char* Decoy; // nullptr: none
        bool Relative;     // given from the media folder
    } cases[] = {
        {"scan%d.png", "scan1.png", false},
        {"img%03d.png", "img001.png", false},
        {"dir%d/x.png", "dir1/x.png", false},
        {"a*.png", "ab.png", false},
        {"a?.png", "ab.png", false},
        {"a[b].png", "ab.png", false},
        {"file:c.png", "c.png", true},
        {"-d.png", nullptr, true},
        {"-", nullptr, true},
    };
    test::TCwdGuard cwd(Media.Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Relative cases rely on the working directory set by the guard, since "file:c.png" and
        // "-" mean something else to ffmpeg when they are given on their own.
        const std::string path = c.Relative ? c.Name : Media.File(c.Name);
        // Creates the parent folder for a name such as "dir%d/x.png"; with overwrite, a file left
        // by an earlier case is replaced.
        std::filesystem::create_directories(std::filesystem::path(Media.File(c.Name)).parent_path());
        std::filesystem::copy_file(fractal, Media.File(c.Name),
                                   std::filesystem::copy_options::overwrite_existing);
        if (c.Decoy) {
            std::filesystem::create_directories(std::filesystem::path(Media.File(c.Decoy)).parent_path());
            std::filesystem::copy_file(bars, Media.File(c.Decoy),
                                       std::filesystem::copy_options::overwrite_existing);
        }
        TFpHashArr hashes{};
        ASSERT_TRUE(ExtractFingerprint(path, Ffmpeg, true, 0, 320, 240, tm2x2, 160, 16, hashes, Grays, Count,
                                       ThumbGray, nullptr));
        EXPECT_EQ(hashes[0], want[0]);
        TBytes jpeg;
        ASSERT_TRUE(ExtractThumbJpeg(path, Ffmpeg, true, 0, jpeg, nullptr));
        // The thumbnail must match byte for byte the one made from the fractal under its plain
        // name.
        EXPECT_EQ(jpeg, wantJpeg);
    }
}

TEST_F(FingerprintFiles, RealWebmWhoseSeeksLandPastItsKeyframeGetsItsFingerprint) {
    const std::string rec = Media.File("recording.webm");
    ASSERT_TRUE(test::MakeSparseKeyframeWebm(rec, 8));
    // The file shows the fault: ffmpeg's seek before the input to the last cell of 4x3 gives no frame.
    {
        // The braces end out's lifetime right after the direct call. The grab at 96 % of 8000 ms,
        // 7.680 s, the last cell of 4x3, is expected to fail with the seek before the input.
        test::TTempDir out;
        EXPECT_FALSE(RunProcessWait(VideoFrameArgs(Ffmpeg, rec, 96, 8000, 160, 90, out.File("f.ppm")), 30000,
                                    nullptr));
    }
    // Still succeeds, because a grab whose seek before the input fails is tried again with the
    // seek after it.
    ASSERT_TRUE(ExtractFingerprint(rec, Ffmpeg, false, 8000, 320, 180, tm4x3, 160, 16, Hashes, Grays, Count,
                                   ThumbGray, nullptr));
    EXPECT_EQ(Count, 1);
    EXPECT_NE(Hashes[0], 0u);
    // 4 x 3 cells of 160 x 90 give a 640 x 270 grid.
    EXPECT_EQ(ThumbGray.Width, 640);
    EXPECT_EQ(ThumbGray.Height, 270);

    TFpHashArr perFrame{};
    ASSERT_TRUE(ExtractFingerprint(rec, Ffmpeg, false, 8000, 320, 180, tmStartEnd2, 160, 16, perFrame, Grays,
                                   Count, ThumbGray, nullptr));
    EXPECT_EQ(Count, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(perFrame[i], 0u) << i;
    TBytes jpeg;
    ASSERT_TRUE(ExtractThumbJpeg(rec, Ffmpeg, false, 8000, jpeg, nullptr));
    EXPECT_EQ(JpegSize(jpeg), std::make_pair(64, 64));
}

TEST_F(FingerprintFiles, RealClipsOpeningInBlackPairOnlyWithTheirCopy) {
    // Two unrelated clips of 10 s whose first second is black, and a smaller re-encoded copy of the first.
    auto clip = [&](const std::string& name, const std::string& content) {
        const std::string path = Media.File(name);
        // A 1 s black opening is joined to 9 s of test pattern, so each clip is 10 s and its first
        // startend2 grab, at 0.4 s, is black.
        EXPECT_TRUE(test::MakeLavfiMedia("color=c=black:s=320x180:r=10:d=1[a];" + content +
                                             "[b];[a][b]concat=n=2:v=1:a=0[out0]",
                                         "-c:v mpeg4 -q:v 3", path));
        return path;
    };
    const std::string a = clip("a.mp4", "testsrc2=s=320x180:r=10:d=9");
    const std::string b = clip("b.mp4", "smptehdbars=s=320x180:r=10:d=9");
    const std::string copy = Media.File("copy.mp4");
    // The copy is smaller and re-encoded at a lower quality, so it is similar to a but not the
    // same bytes.
    ASSERT_TRUE(test::ConvertMedia(a, "-c:v mpeg4 -q:v 8 -s 256x144", copy));

    // The rows record each slot's position from ThumbPositions, matching the order in which
    // ExtractFingerprint fills the slots.
    const std::vector<int32_t> positions = ThumbPositions(tmStartEnd2);
    TSimFlatFpArr rows;
    for (const std::string& path : {a, b, copy}) {
        TFpHashArr hashes{};
        TFpGrayArr grays;
        const bool small = path == copy;
        ASSERT_TRUE(ExtractFingerprint(path, Ffmpeg, false, 10000, small ? 256 : 320, small ? 144 : 180,
                                       tmStartEnd2, 160, 16, hashes, grays, Count, ThumbGray, nullptr));
        ASSERT_EQ(Count, 4);
        // Slot 0 hashes to 0 in all three clips, and that shared black frame must not pair a with
        // b or b with the copy.
        EXPECT_EQ(hashes[0], 0u) << path << ": the frame at 0.4 s is black";
        for (int32_t i = 0; i < Count; ++i)
            rows.push_back({path, "startend2", i, positions[size_t(i)],
                            static_cast<int64_t>(hashes[size_t(i)]), grays[size_t(i)], 10000});
    }
    for (int ssimMode : {0, 2}) {
        SCOPED_TRACE(ssimMode);
        TSimilarPairArr pairs;
        // Checked under both SSIM modes: every pair found must be a with its copy, and at least
        // one must be found.
        ASSERT_TRUE(FindSimilarPairs(rows, 57, 0.89, ssimMode, 8, 44, 1, 4, nullptr, pairs));
        ASSERT_FALSE(pairs.empty());
        for (const TSimilarPair& p : pairs) {
            EXPECT_EQ(p.PathA, a);
            EXPECT_EQ(p.PathB, copy);
        }
    }
}

TEST_F(FingerprintFiles, ArgumentsReachFfmpegAsPieces) {
    const std::string frame = FramePpm(), targets = Media.File("targets");
    // The stand-in notes where the input it was given leads.
    const std::string fake = FakeFfmpeg("readlink \"$8\" >> '" + targets + "'\ncp '" + frame + "' \"$last\"");
    const std::string media = Media.File("my \"clip\".mp4");
    ASSERT_TRUE(ExtractFingerprint(media, fake, false, 2000, 1920, 1080, tmStartEnd2, 160, 16, Hashes, Grays,
                                   Count, ThumbGray, nullptr));
    const auto runs = LoggedRuns(Log());
    ASSERT_EQ(runs.size(), 4u);
    // Each of the four runs writes to this same file, named from two 8-digit uppercase hex groups
    // and placed inside Tmp.
    const std::string ppm = runs[0].back();
    EXPECT_TRUE(std::regex_match(ppm, std::regex(".*/qlfn_fp_[0-9A-F]{8}_[0-9A-F]{8}\\.ppm"))) << ppm;
    EXPECT_EQ(ppm.substr(0, Tmp.Path().size()), Tmp.Path());
    // The input is a link beside the frame's file, with the media file's extension, leading to the file.
    const std::string link = ppm.substr(0, ppm.rfind('/') + 1) + "media.mp4";
    EXPECT_EQ(Lines(test::ReadWholeFile(targets)), std::vector<std::string>(4, media));
    const char* seeks[] = {"0.080", "0.240", "1.750", "1.750"};
    for (int i = 0; i < 4; ++i) {
        // The expected vector is built with position 0, and then its seek time at index 6 is set
        // to each of the four times.
        TArgList want = VideoFrameArgs(fake, link, 0, 0, 160, 90, ppm);
        want[6] = seeks[i];
        EXPECT_EQ(runs[i], TArgList(want.begin() + 1, want.end())) << i;
    }
    EXPECT_EQ(Count, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(Hashes[i], 0u);
    // A per-frame ThumbGray keeps the size of the frame ffmpeg returned, 4 x 2, not the 160 x 90
    // that was asked for.
    EXPECT_EQ(ThumbGray.Width, 4);
}

TEST_F(FingerprintFiles, FfmpegWritesIntoAFileOfOursInAPrivateFolder) {
    // The stand-in notes the mode of the output's folder and the output file as it finds it.
    const std::string frame = FramePpm(), seen = Media.File("seen");
    const std::string fake =
        FakeFfmpeg("stat -c '%a' \"$(dirname \"$last\")\" >> '" + seen + "'\nstat -c '%a %s' \"$last\" >> '" +
                   seen + "'\ncp '" + frame + "' \"$last\"");
    ASSERT_TRUE(ExtractFingerprint(Media.File("clip.mp4"), fake, false, 2000, 1920, 1080, tm2x1, 160, 16,
                                   Hashes, Grays, Count, ThumbGray, nullptr));
    TBytes jpeg;
    EXPECT_TRUE(ExtractThumbJpeg(Media.File("clip.mp4"), fake, false, 2000, jpeg, nullptr));
    const auto runs = LoggedRuns(Log());
    // tm2x1 makes two runs, and the thumbnail makes one.
    ASSERT_EQ(runs.size(), 3u);
    std::vector<std::string> folders;
    for (const auto& run : runs) {
        const std::string out = run.back();
        const std::string folder = out.substr(0, out.rfind('/'));
        // A folder of its own inside the temporary folder, never the temporary folder itself.
        EXPECT_EQ(folder.substr(0, Tmp.Path().size() + 1), Tmp.Path() + "/") << out;
        EXPECT_NE(folder, Tmp.Path());
        folders.push_back(folder);
    }
    // Both frames of the fingerprint share one private folder, while the thumbnail call gets a
    // folder of its own.
    EXPECT_EQ(folders[0], folders[1]); // the frames of one file share their folder
    EXPECT_NE(folders[1], folders[2]);
    // Folder mode 0700; every frame's file exists and is empty when ffmpeg starts.
    std::istringstream lines(test::ReadWholeFile(seen));
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(n);
        // Even lines come from the folder check and odd lines from the file check, so six lines
        // cover the three runs.
        EXPECT_EQ(line, n % 2 == 0 ? "700" : "600 0");
        ++n;
    }
    EXPECT_EQ(n, 6);
}

TEST_F(FingerprintFiles, GrayThumbnailHandsFfmpegTheImage) {
    const std::string fake =
        FakeFfmpeg("cp \"$6\" '" + Media.File("seen.ppm") + "'\nprintf 'JPEGDATA' > \"$last\"");
    TGrayImage img;
    img.Width = 3;
    img.Height = 1;
    // The values test rounding and clamping: 0 becomes 0, 127.5 becomes 0x80 and 300 becomes 0xFF,
    // each repeated over the three RGB channels of the PPM.
    img.Pixels = {0, 127.5, 300};
    TBytes jpeg;
    ASSERT_TRUE(GrayToThumbJpeg(img, fake, jpeg, nullptr));
    EXPECT_EQ(std::string(jpeg.begin(), jpeg.end()), "JPEGDATA");
    EXPECT_EQ(test::ReadWholeFile(Media.File("seen.ppm")), std::string("P6\n3 1\n255\n") +
                                                               std::string(3, '\0') + std::string(3, '\x80') +
                                                               std::string(3, '\xff'));
    const auto runs = LoggedRuns(Log());
    ASSERT_EQ(runs.size(), 1u);
    const std::string ppm = runs[0][5], jpg = runs[0].back();
    // 17 characters: two 8-digit hex groups joined by "_".
    EXPECT_TRUE(std::regex_match(ppm, std::regex(".*/qlfn_fp_[0-9A-F_]{17}\\.ppm"))) << ppm;
    EXPECT_TRUE(std::regex_match(jpg, std::regex(".*/qlfn_fp_[0-9A-F_]{17}\\.jpg"))) << jpg;
    EXPECT_EQ(jpg.substr(0, jpg.rfind('_')), ppm.substr(0, ppm.rfind('_'))); // same folder and thread
    const TArgList want = GrayThumbArgs(fake, ppm, jpg);
    EXPECT_EQ(runs[0], TArgList(want.begin() + 1, want.end()));

    // An empty image fails before ffmpeg is started, so the log still holds one run, and the
    // output is cleared.
    EXPECT_FALSE(GrayToThumbJpeg(TGrayImage(), fake, jpeg, nullptr));
    EXPECT_TRUE(jpeg.empty());
    EXPECT_EQ(LoggedRuns(Log()).size(), 1u);
}

TEST_F(FingerprintFiles, FfmpegFailingOrMissing) {
    for (const std::string& exe : {FakeFfmpeg("exit 1"), Media.File("no-ffmpeg-here"), std::string()}) {
        SCOPED_TRACE(exe);
        const auto start = std::chrono::steady_clock::now();
        Hashes = {};
        EXPECT_FALSE(ExtractFingerprint(Media.File("v.mp4"), exe, false, 10000, 640, 360, tm4x3, 160, 16,
                                        Hashes, Grays, Count, ThumbGray, nullptr));
        EXPECT_EQ(Count, 0);
        EXPECT_FALSE(ExtractFingerprint(Media.File("i.png"), exe, true, 0, 64, 64, tm2x2, 160, 16, Hashes,
                                        Grays, Count, ThumbGray, nullptr));
        EXPECT_EQ(Count, 0);
        // Per frame: every slot is there, empty.
        TFpGrayArr grays;
        // tmCutEnds gives two per-frame slots, both left as zero hashes and 16 x 16 grays of
        // zeros, with no ThumbGray.
        EXPECT_FALSE(ExtractFingerprint(Media.File("v.mp4"), exe, false, 10000, 640, 360, tmCutEnds, 160, 16,
                                        Hashes, grays, Count, ThumbGray, nullptr));
        EXPECT_EQ(Count, 2);
        EXPECT_EQ(Hashes[0] | Hashes[1], 0u);
        EXPECT_EQ(grays[1].Pixels, std::vector<double>(256, 0.0));
        EXPECT_EQ(ThumbGray.Width, 0);

        // Starting each output with one byte shows that a failure clears it.
        TBytes jpeg{1};
        EXPECT_FALSE(GrayToThumbJpeg(grays[0], exe, jpeg, nullptr));
        EXPECT_TRUE(jpeg.empty());
        jpeg = {1};
        EXPECT_FALSE(ExtractThumbJpeg(Media.File("v.mp4"), exe, false, 10000, jpeg, nullptr));
        EXPECT_TRUE(jpeg.empty());
        // Each run ends by itself at once or cannot start: no time-out is reached.
        EXPECT_LT(MsSince(start), 10000);
    }
}

TEST_F(FingerprintFiles, OutputThatIsNoFrame) {
    // The cases are no output, an empty output, and a PPM whose header promises 4 x 2 x 3 = 24
    // bytes but holds only 3.
    const struct {
        const char* Body;
        bool AnyBytes;
    } cases[] = {{"exit 0", false},
                 {"printf '' > \"$last\"", false},
                 {"printf 'P6\\n4 2\\n255\\nabc' > \"$last\"", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        const std::string fake = FakeFfmpeg(c.Body);
        EXPECT_FALSE(ExtractFingerprint(Media.File("v.mp4"), fake, false, 10000, 640, 360, tm2x2, 160, 16,
                                        Hashes, Grays, Count, ThumbGray, nullptr));
        EXPECT_EQ(Count, 0);
        EXPECT_FALSE(ExtractFingerprint(Media.File("i.png"), fake, true, 0, 64, 64, tm2x2, 160, 16, Hashes,
                                        Grays, Count, ThumbGray, nullptr));
        // A thumbnail is whatever ffmpeg wrote, as long as it wrote something.
        TBytes jpeg;
        // The thumbnail is returned as the raw bytes, so it is accepted exactly when the output is
        // not empty.
        EXPECT_EQ(ExtractThumbJpeg(Media.File("v.mp4"), fake, false, 10000, jpeg, nullptr), c.AnyBytes);
    }
}

TEST_F(FingerprintFiles, OneFailedFrame) {
    const std::string frame = FramePpm();
    // The grab at 0.240 s (startend2 on 2 s) or 4.000 s (2x2 on 10 s) fails, with the seek before the input
    // and after it.
    const std::string fake = FakeFfmpeg("case \" $* \" in *\" 0.240 \"*|*\" 4.000 \"*) exit 1;; esac\ncp '" +
                                        frame + "' \"$last\"");
    // Matching " $* " fails the run wherever the time stands, so the retry with the seek after the
    // input fails too; the other startend2 slots are kept.
    ASSERT_TRUE(ExtractFingerprint(Media.File("v.mp4"), fake, false, 2000, 640, 360, tmStartEnd2, 160, 16,
                                   Hashes, Grays, Count, ThumbGray, nullptr));
    EXPECT_EQ(Count, 4);
    EXPECT_NE(Hashes[0], 0u);
    EXPECT_EQ(Hashes[1], 0u);
    EXPECT_NE(Hashes[2], 0u);
    EXPECT_NE(Hashes[3], 0u);
    EXPECT_EQ(Grays[1].Pixels, std::vector<double>(256, 0.0));
    // Five runs: four grabs plus one retry for the failed slot.
    EXPECT_EQ(LoggedRuns(Log()).size(), 5u);

    std::filesystem::remove(Log());
    TFpHashArr hashes{};
    EXPECT_FALSE(ExtractFingerprint(Media.File("v.mp4"), fake, false, 10000, 640, 360, tm2x2, 160, 16, hashes,
                                    Grays, Count, ThumbGray, nullptr));
    // In a mosaic one failed cell fails the whole call: Count is 0, ThumbGray is empty, and the
    // log shows one good grab, then the failing grab and its retry.
    EXPECT_EQ(Count, 0);
    EXPECT_EQ(ThumbGray.Width, 0);
    // The mosaic gives up at the failed frame.
    EXPECT_EQ(LoggedRuns(Log()).size(), 3u);
}

TEST_F(FingerprintFiles, AFrameTheSeekBeforeTheInputMissesIsGrabbedWithTheSeekAfterIt) {
    const std::string frame = FramePpm();
    // Only a seek before the input to 0.240 s (startend2 on 2 s), 4.000 s (2x2 on 10 s) or 3.000 s (the
    // thumbnail of 10 s) fails, as it does on a file whose index leads to a frame that does not decode.
    const std::string fake = FakeFfmpeg(
        "[ \"$5\" = -ss ] && case \"$6\" in 0.240|4.000|3.000) exit 1;; esac\ncp '" + frame + "' \"$last\"");
    // In this script only a run with -ss as $5, a seek before the input, fails at those times; the
    // same time placed after the input succeeds.
    const std::string media = Media.File("v.webm");
    ASSERT_TRUE(ExtractFingerprint(media, fake, false, 2000, 640, 360, tmStartEnd2, 160, 16, Hashes, Grays,
                                   Count, ThumbGray, nullptr));
    EXPECT_EQ(Count, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(Hashes[i], 0u) << i;
    auto runs = LoggedRuns(Log());
    // Four grabs plus one retry of slot 1, which follows at once as the third run.
    ASSERT_EQ(runs.size(), 5u);
    // In logged runs, which start from "-v", index 7 is the input link when the seek comes first.
    const std::string link = runs[0][7], ppm = runs[0].back();
    EXPECT_EQ(runs[1][5], "0.240");
    TArgList want = VideoFrameArgs(fake, link, 12, 2000, 160, 90, ppm, true);
    EXPECT_EQ(runs[2], TArgList(want.begin() + 1, want.end()));
    // The retry puts -i before -ss; the final true passed to VideoFrameArgs selects that order.
    EXPECT_EQ(TArgList(runs[2].begin(), runs[2].begin() + 8),
              (TArgList{"-v", "error", "-nostdin", "-y", "-i", link, "-ss", "0.240"}));

    std::filesystem::remove(Log());
    TFpHashArr hashes{};
    ASSERT_TRUE(ExtractFingerprint(media, fake, false, 10000, 640, 360, tm2x2, 160, 16, hashes, Grays, Count,
                                   ThumbGray, nullptr));
    EXPECT_EQ(Count, 1);
    // The mosaic succeeds, with four grabs plus one retry of the failed cell.
    EXPECT_EQ(LoggedRuns(Log()).size(), 5u);

    std::filesystem::remove(Log());
    TBytes jpeg;
    ASSERT_TRUE(ExtractThumbJpeg(media, fake, false, 10000, jpeg, nullptr));
    runs = LoggedRuns(Log());
    ASSERT_EQ(runs.size(), 2u);
    // With the seek after the input, index 5 of the logged run is the input and index 6 is -ss.
    want = MediaThumbArgs(fake, runs[1][5], false, 10000, runs[1].back(), true);
    EXPECT_EQ(runs[1], TArgList(want.begin() + 1, want.end()));
    EXPECT_EQ(runs[1][6], "-ss");

    // An image has no seek to do another way: one run.
    std::filesystem::remove(Log());
    const std::string failing = FakeFfmpeg("exit 1");
    EXPECT_FALSE(ExtractFingerprint(Media.File("i.png"), failing, true, 0, 64, 64, tm2x2, 160, 16, hashes,
                                    Grays, Count, ThumbGray, nullptr));
    EXPECT_FALSE(ExtractThumbJpeg(Media.File("i.png"), failing, true, 0, jpeg, nullptr));
    // Images have no retry: one run for the fingerprint and one for the thumbnail.
    EXPECT_EQ(LoggedRuns(Log()).size(), 2u);
}

TEST_F(FingerprintFiles, HangingFfmpegIsKilledAtTheTimeOut) {
    const std::string fake = FakeFfmpeg("echo hang > \"$last\"\nexec sleep 60");
    const auto start = std::chrono::steady_clock::now();
    // The last argument, 300, is the time limit in milliseconds for each ffmpeg run.
    EXPECT_FALSE(ExtractFingerprint(Media.File("v.mp4"), fake, false, 10000, 640, 360, tm2x2, 160, 16, Hashes,
                                    Grays, Count, ThumbGray, nullptr, 300));
    EXPECT_EQ(Count, 0);
    TBytes jpeg;
    TGrayImage img;
    img.Width = img.Height = 2;
    img.Pixels = {1, 2, 3, 4};
    EXPECT_FALSE(GrayToThumbJpeg(img, fake, jpeg, nullptr, 300));
    EXPECT_FALSE(ExtractThumbJpeg(Media.File("v.mp4"), fake, false, 10000, jpeg, nullptr, 300));
    EXPECT_TRUE(jpeg.empty());
    // Three runs, one for each call: the mosaic stops at the first grab that timed out, and none
    // of the three is retried.
    EXPECT_LT(MsSince(start), 30000);
    // A grab that ran into the time-out is not made again the other way.
    EXPECT_EQ(LoggedRuns(Log()).size(), 3u);
}

TEST_F(FingerprintFiles, CancelKeepsTheFramesGrabbedSoFar) {
    const std::string frame = FramePpm();
    const std::string marker = Media.File("second grab started");
    // The second grab of a file hangs until it is killed.
    const std::string fake = FakeFfmpeg("if [ \"$(grep -c -- --end-- '" + Log() + "')\" = 2 ]; then touch '" +
                                        marker + "'; exec sleep 60; fi\ncp '" + frame + "' \"$last\"");
    // Each script run logs its own "--end--" before its body, so a count of 2 means the second
    // grab of this call. The script touches the marker, and exec replaces the shell with sleep so
    // the kill hits the sleeping process.
    for (TThumbMode mode : {tmStartEnd2, tm2x2}) {
        SCOPED_TRACE(ThumbModeToStr(mode));
        std::filesystem::remove(marker);
        std::filesystem::remove(Log());
        // Polled by ExtractFingerprint; setting it kills the running ffmpeg.
        std::atomic<bool> abort{false};
        bool result = false;
        TFpHashArr hashes{};
        std::thread run([&] {
            result = ExtractFingerprint(Media.File("v.mp4"), fake, false, 2000, 640, 360, mode, 160, 16,
                                        hashes, Grays, Count, ThumbGray, &abort);
        });
        // The abort flag is set only once the second grab has certainly started.
        ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(marker); }));
        const auto cancelled = std::chrono::steady_clock::now();
        abort = true;
        run.join();
        // Far from the frame's time limit of 30 s.
        EXPECT_LT(MsSince(cancelled), 20000);
        // No run is started after the cancel.
        EXPECT_EQ(LoggedRuns(Log()).size(), 2u);
        // Per frame, the cancel keeps the frames already grabbed and returns true; in a mosaic it
        // fails the whole call, as a failed cell does.
        if (mode == tmStartEnd2) {
            // Per frame: the first frame stays, the killed one and the rest are empty.
            EXPECT_TRUE(result);
            EXPECT_EQ(Count, 4);
            EXPECT_NE(hashes[0], 0u);
            EXPECT_EQ(hashes[1] | hashes[2] | hashes[3], 0u);
            EXPECT_EQ(ThumbGray.Width, 4);
        } else {
            EXPECT_FALSE(result);
            EXPECT_EQ(Count, 0);
        }
    }
}
