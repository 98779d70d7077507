// Damaged, truncated and odd inputs for every extractor: each must answer False or the values its rules
// give, without crashing, hanging or reading past a buffer (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "extract/ExtractFfprobe.h"
#include "extract/ExtractImage.h"
#include "extract/ExtractMediaInfo.h"
#include "extract/ExtractTestSupport.h"
#include "extract/FileHash.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

using namespace qf;
using namespace qf::test;

namespace {

// The same seed always gives the same bytes, so a failing case repeats from run to run.
std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

struct TImageCase {
    const char* Ext;
    std::string Bytes;
    size_t NeededForSize; // the shortest prefix that still gives a size; 0 when not pinned
};

// Builds one byte string per image variant. The EXIF variants are written to files, given EXIF by
// WriteExif and read back whole, because the temporary folder disappears when this function
// returns.
std::vector<TImageCase> ImageCases() {
    TExifOptions exif;
    exif.Orientation = 6;
    exif.Make = "ACME";
    exif.Model = "X";
    exif.ExposureTime = "1/60";
    exif.Gps = true;
    exif.Latitude = 1.5;
    exif.Longitude = 2.5;
    exif.Thumbnail = true;
    TTempDir dir;
    const std::string jpegExif = dir.Write("e.jpg", MakeJpeg({}));
    const std::string tiffExif = dir.Write("e.tif", MakeTiff({}));
    EXPECT_TRUE(WriteExif(jpegExif, exif));
    EXPECT_TRUE(WriteExif(tiffExif, exif));
    TPngOptions png;
    png.Phys = true;
    png.TextChunksBefore = 2;
    TJpegOptions progressive;
    progressive.Progressive = true;
    progressive.Components = 1;
    TWebpOptions lossy, extended;
    lossy.Kind = TWebpKind::Lossy;
    extended.Kind = TWebpKind::Extended;
    TBmpOptions topDown;
    topDown.TopDown = true;
    // The pinned prefixes are header sizes. PNG: an 8-byte signature plus a 25-byte IHDR chunk
    // (length, type, 13 data bytes, CRC) gives 33. BMP: 14-byte file header plus 40-byte info
    // header gives 54. GIF: 6-byte signature plus 7-byte screen descriptor gives 13. JPEG stays 0
    // and is worked out by the test.
    return {
        {"png", MakePng(png), 33},
        {"bmp", MakeBmp(topDown), 54},
        {"gif", MakeGif({}), 13},
        {"webp", MakeWebp({}), 36},
        {"webp", MakeWebp(lossy), 36},
        {"webp", MakeWebp(extended), 36},
        {"jpg", MakeJpeg({}), 0},
        {"jpg", MakeJpeg(progressive), 0},
        {"jpg", ReadWholeFile(jpegExif), 0},
        {"tif", ReadWholeFile(tiffExif), 0},
    };
}

// Offset just past the first start-of-frame segment.
size_t EndOfFrameHeader(const std::string& jpeg) {
    // Starts after the 2-byte start marker. Each segment is FF, a marker byte and a big-endian
    // length that counts its own two bytes, so the next segment begins 2 + len bytes on. For
    // example, a segment at 2 with length 16 leads to 20.
    for (size_t i = 2; i + 4 <= jpeg.size();) {
        const auto m = static_cast<uint8_t>(jpeg[i + 1]);
        const size_t len = static_cast<uint8_t>(jpeg[i + 2]) << 8 | static_cast<uint8_t>(jpeg[i + 3]);
        // C0 is the baseline frame and C2 the progressive one. Returning past its end gives the
        // shortest cut that still holds the size.
        if (m == 0xC0 || m == 0xC2) return i + 2 + len;
        i += 2 + len;
    }
    // 0 when no frame header is found before the data runs out, which leaves the case unpinned.
    return 0;
}

} // namespace

TEST(BadInput, ImagesCutAtEveryLength) {
    TTempDir dir;
    TImageExtractor extractor;
    int n = 0;
    for (const auto& c : ImageCases()) {
        const std::string& bytes = c.Bytes;
        size_t needed = c.NeededForSize;
        // Only JPEGs without EXIF get a pinned length; the EXIF ones are checked only for what a
        // successful result must hold.
        if (std::string(c.Ext) == "jpg" && bytes.find("Exif") == std::string::npos)
            needed = EndOfFrameHeader(bytes);
        // Every length through the headers, then coarser steps through the rest.
        for (size_t len = 0; len <= bytes.size(); len += len < 700 ? 1 : 97) {
            SCOPED_TRACE(std::string(c.Ext) + " case " + std::to_string(n) + " cut at " +
                         std::to_string(len));
            const std::string path = dir.Write("cut." + std::string(c.Ext), bytes.substr(0, len));
            TVideoMeta m;
            const bool ok = extractor.Extract(path, m);
            if (needed > 0) {
                // Success must come exactly when the cut includes the bytes that hold the size:
                // one byte fewer must fail.
                EXPECT_EQ(ok, len >= needed);
            }
            if (ok) {
                EXPECT_GT(m.ImgWidth, 0);
                // The stored size is the file's length, which here is the cut length.
                EXPECT_EQ(m.Size, static_cast<int64_t>(len));
            }
        }
        ++n;
    }
}

TEST(BadInput, ImagesWithDamagedBytes) {
    TTempDir dir;
    TImageExtractor extractor;
    std::mt19937 rng(7);
    for (const auto& c : ImageCases()) {
        // Capped at 800 so that the changed bytes land in the headers; a shorter file can be
        // changed anywhere.
        const size_t limit = std::min<size_t>(c.Bytes.size(), 800);
        for (int round = 0; round < 300; ++round) {
            std::string bytes = c.Bytes;
            // A few bytes anywhere in the headers get random values.
            for (int k = 0; k < 1 + round % 4; ++k)
                bytes[rng() % limit] = static_cast<char>(rng() & 0xFF);
            TVideoMeta m;
            // The result is ignored. The test fails only by crashing, hanging or a sanitizer
            // report.
            extractor.Extract(dir.Write("bad." + std::string(c.Ext), bytes), m);
        }
    }
}

TEST(BadInput, RandomBytesWithEveryExtension) {
    TTempDir dir;
    TImageExtractor images;
    TMediaInfoExtractor mediaInfo("libmediainfo.so.0");
    ASSERT_TRUE(mediaInfo.IsAvailable());
    TFfprobeExtractor ffprobe("/usr/bin/ffprobe");
    const char* imageExts[] = {"jpg", "jpeg", "tif", "png", "bmp", "webp", "gif", "jp2", "psd"};
    const char* mediaExts[] = {"mp4", "mkv", "avi", "mp3", "wav"};
    uint32_t seed = 1;
    // 13 and 54 match the GIF and BMP header lengths. The seed grows with each file, so no two
    // files share their bytes.
    for (size_t size : {1u, 13u, 54u, 100u, 5000u}) {
        for (const char* ext : imageExts) {
            SCOPED_TRACE(std::string(ext) + " " + std::to_string(size));
            TVideoMeta m;
            const std::string path = dir.Write("random." + std::string(ext), RandomBytes(size, seed++));
            if (images.Extract(path, m)) {
                EXPECT_GT(m.ImgWidth, 0);
            }
        }
    }
    for (const char* ext : mediaExts) {
        SCOPED_TRACE(ext);
        const std::string path = dir.Write("random." + std::string(ext), RandomBytes(20000, seed++));
        TVideoMeta m;
        mediaInfo.Extract(path, m);
        // ffprobe may accept random data, but it must not report a video width.
        EXPECT_FALSE(ffprobe.Extract(path, m) && m.Width > 0);
    }
}

TEST(BadInput, PngChunkLengthsPastTheEnd) {
    TTempDir dir;
    TImageExtractor extractor;
    const std::string png = MakePng({});
    const std::string head = png.substr(0, 33); // signature and IHDR
    // A chunk that claims 4 GiB; the walk moves past the end and stops there.
    std::string huge = head + std::string("\xFF\xFF\xFF\xF0tEXt", 8) + png.substr(33);
    TVideoMeta m;
    ASSERT_TRUE(extractor.Extract(dir.Write("huge.png", huge), m));
    // The width still comes from IHDR, read before the oversized chunk. The DPI stays 0.
    EXPECT_EQ(m.ImgWidth, 64);
    EXPECT_EQ(m.ImgDpiX, 0);
    // Thousands of empty chunks: the walk gives up after a hundred.
    std::string many = head;
    for (int i = 0; i < 5000; ++i)
        many += std::string("\x00\x00\x00\x00zzZz\x00\x00\x00\x00", 12);
    ASSERT_TRUE(extractor.Extract(dir.Write("many.png", many), m));
    EXPECT_EQ(m.ImgHeight, 48);
    // A pHYs chunk whose data ends early.
    ASSERT_TRUE(
        extractor.Extract(dir.Write("short.png", head + std::string("\x00\x00\x00\x09pHYs\x00\x00", 10)), m));
    EXPECT_EQ(m.ImgDpiX, 0);
}

TEST(BadInput, JpegSegmentLengthsThatGoNowhere) {
    TTempDir dir;
    TImageExtractor extractor;
    // Segments of length 0, 1 and 2 in front of the frame header, over and over: whatever the EXIF library
    // makes of them, the walk ends.
    std::string jpeg = "\xFF\xD8";
    for (int i = 0; i < 3000; ++i)
        jpeg += std::string("\xFF\xE1\x00", 3) + static_cast<char>(i % 3);
    const std::string real = MakeJpeg({});
    // A valid JPEG without its start marker follows, so a walk that gets through the loop still
    // finds a frame.
    jpeg += real.substr(2);
    TVideoMeta m;
    // Only the end of the call matters here, so its result is not checked.
    extractor.Extract(dir.Write("loop.jpg", jpeg), m);
    // An EXIF block of garbage.
    std::string exif = "\xFF\xD8\xFF\xE1";
    const std::string body =
        "Exif" + std::string(2, '\0') + "II*" + std::string(1, '\0') + RandomBytes(300, 3);
    // The big-endian length counts the body plus the two length bytes.
    exif += static_cast<char>((body.size() + 2) >> 8);
    exif += static_cast<char>((body.size() + 2) & 0xFF);
    exif += body + real.substr(2);
    // The EXIF library gives up at that block, before it reaches the frame header: no size, nothing stored.
    EXPECT_FALSE(extractor.Extract(dir.Write("garbage-exif.jpg", exif), m));
    EXPECT_EQ(m.ImgWidth, 0);
}

TEST(BadInput, EmptyFilesFoldersAndFifos) {
    TTempDir dir;
    TImageExtractor images;
    TMediaInfoExtractor mediaInfo("libmediainfo.so.0");
    TFfprobeExtractor ffprobe("/usr/bin/ffprobe");
    IMetaExtractor* const all[] = {&images, &mediaInfo, &ffprobe};
    const char* exts[] = {"jpg", "tif", "png", "bmp", "webp", "gif", "mp4", "mp3"};
    for (const char* ext : exts) {
        SCOPED_TRACE(ext);
        const std::string empty = dir.Write(std::string("empty.") + ext, "");
        const std::string folder = dir.File(std::string("folder.") + ext);
        ASSERT_TRUE(ForceDirectories(folder));
        const std::string fifo = dir.File(std::string("fifo.") + ext);
        // 0600 gives the owner read and write access. Opening the FIFO for reading would block
        // until a writer appears.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        TVideoMeta m;
        EXPECT_FALSE(images.Extract(empty, m));
        EXPECT_FALSE(ffprobe.Extract(empty, m));
        if (mediaInfo.Extract(empty, m)) { // the library may open an empty file; it then knows nothing
            EXPECT_EQ(m.DurationMs, 0);
            EXPECT_EQ(m.Container, "");
        }
        for (IMetaExtractor* e : all) {
            EXPECT_FALSE(e->Extract(folder, m));
            EXPECT_FALSE(e->Extract(fifo, m)); // opening it would wait for a writer for ever
        }
        // The content key of a FIFO must be 0 and must come back without reading from it.
        EXPECT_EQ(FileContentKey(fifo, 0), 0);
    }
}

TEST(BadInput, UnreadableFile) {
    // File permission bits do not stop root from reading, so the test could not fail as written.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TTempDir dir;
    TImageExtractor images;
    TMediaInfoExtractor mediaInfo("libmediainfo.so.0");
    TFfprobeExtractor ffprobe("/usr/bin/ffprobe");
    const std::string png = dir.Write("locked.png", MakePng({}));
    const std::string clip = dir.File("locked.mp4");
    ASSERT_TRUE(CopyFileTo(Clip(TClipKind::Mp4).Path, clip));
    // Mode 0 takes away read permission even from the owner.
    ASSERT_EQ(::chmod(png.c_str(), 0), 0);
    ASSERT_EQ(::chmod(clip.c_str(), 0), 0);
    TVideoMeta m;
    EXPECT_FALSE(images.Extract(png, m));
    EXPECT_FALSE(mediaInfo.Extract(clip, m));
    EXPECT_FALSE(ffprobe.Extract(clip, m));
    EXPECT_EQ(FileContentKey(clip, 100), 0);
}

TEST(BadInput, ClipsCutShort) {
    // Every clip must have been generated before cuts of it can be tested.
    ASSERT_EQ(MediaClipsError(), "");
    TTempDir dir;
    TMediaInfoExtractor mediaInfo("libmediainfo.so.0");
    TFfprobeExtractor ffprobe("/usr/bin/ffprobe");
    for (const TClip& clip : MediaClips()) {
        const std::string bytes = ReadWholeFile(clip.Path);
        // Cut lengths: empty, 12 bytes, 512 bytes and half the clip.
        for (size_t len : {size_t{0}, size_t{12}, size_t{512}, bytes.size() / 2}) {
            SCOPED_TRACE(clip.Path + " cut at " + std::to_string(len));
            const std::string path = dir.Write("cut." + clip.Extension, bytes.substr(0, len));
            TVideoMeta m;
            if (mediaInfo.Extract(path, m)) {
                // Whenever a backend accepts a cut file, it must report the cut length, not the
                // full clip's size.
                EXPECT_EQ(m.Size, static_cast<int64_t>(len));
            }
            if (ffprobe.Extract(path, m)) {
                EXPECT_EQ(m.Size, static_cast<int64_t>(len));
            }
        }
    }
}
