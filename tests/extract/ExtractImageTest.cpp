// The image extractor: dispatch by extension, JPEG and TIFF through Exiv2 with the photo values, the JPEG
// marker walk and JFIF density, and the photo texts.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "extract/ExtractImage.h"
#include "extract/ExtractTestSupport.h"
#include "extract/ImageHeaders.h"
#include "platform/Platform.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

using namespace qf;
using namespace qf::test;

namespace {

// Fixture for extractor tests: each test gets a fresh temporary directory for its files and one
// TImageExtractor that all of the test's Extract calls share.
class ImageExtractor : public ::testing::Test {
protected:
    std::string Put(const std::string& name, const std::string& bytes) { return Dir.Write(name, bytes); }
    // Writes the bytes first and then adds EXIF to the file on disk through WriteExif. If the
    // write fails, the error text is attached to the failed expectation, but the path is still
    // returned so the test goes on.
    std::string PutWithExif(const std::string& name, const std::string& bytes, const TExifOptions& exif) {
        const std::string path = Put(name, bytes);
        std::string error;
        EXPECT_TRUE(WriteExif(path, exif, &error)) << error;
        return path;
    }
    // Checks only the return value of Extractor.Extract against expect. The metadata is returned
    // either way, so a failing case can still be inspected; the path goes into the failure
    // message.
    TVideoMeta Extract(const std::string& path, bool expect = true) {
        TVideoMeta meta;
        EXPECT_EQ(Extractor.Extract(path, meta), expect) << path;
        return meta;
    }
    TTempDir Dir;
    TImageExtractor Extractor;
};

// Walk results of a JPEG made of these bytes.
int32_t BppOf(const std::string& bytes) {
    // Each call uses its own temporary directory, so BppOf can run in a loop without file-name
    // clashes. The walk reads through an open file handle, not a byte buffer.
    TTempDir dir;
    TReadOnlyFile file = OpenForReading(dir.Write("walk.jpg", bytes));
    return ReadJpegBitsPerPixel(file);
}

const std::string Soi = "\xFF\xD8";

// Builds one marker segment: 0xFF, the marker, a big-endian length, then the payload. The length
// counts its own two bytes but not the marker, so a 100-byte payload gives a length of 102,
// written as 0x00 0x66.
std::string Segment(uint8_t marker, const std::string& payload) {
    std::string s = {'\xFF', static_cast<char>(marker)};
    const size_t len = payload.size() + 2;
    s += static_cast<char>(len >> 8);
    s += static_cast<char>(len & 0xFF);
    return s + payload;
}

} // namespace

// The cases show the rule. Only the text after the last dot of the final path component counts,
// and it is upper-cased. A dot in a directory name, a trailing dot, no dot and the empty name all
// give an empty extension, while a leading-dot name gives its whole tail.
TEST(ImageTexts, UpperExtension) {
    const struct {
        const char* Name;
        const char* Ext;
    } cases[] = {
        {"photo.JPG", "JPG"},
        {"photo.jpg", "JPG"},
        {"/a/b/photo.Jpe", "JPE"},
        {"archive.tar.gz", "GZ"},
        {"/media/folder.d/file", ""},
        {"/media/file.", ""},
        {"noext", ""},
        {".hidden", "HIDDEN"},
        {"/x/y.webp", "WEBP"},
        {"back\\slash.tif", "TIF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(UpperExtension(c.Name), c.Ext);
    }
}

// Exposure times below 0.5 become 1/N, with N the rounded reciprocal: 0.3 gives 3.33, so "1/3".
// From 0.5 up they keep one decimal. Zero and negative times give an empty text.
TEST(ImageTexts, PhotoTexts) {
    const struct {
        double Value;
        const char* Text;
    } exposure[] = {
        {0.004, "1/250"},       {0.3, "1/3"},        {0.5, "0.5"}, {1.3, "1.3"},  {0, ""}, {-1, ""},
        {1.0 / 3000, "1/3000"}, {0.4, "1/2"},                                     // 2.5 rounds to the even 2
        {0.2857142857, "1/4"},  {0.1 / 3.5, "1/35"}, {30, "30.0"}, {2.25, "2.3"}, // decimal halves round up
    };
    for (const auto& c : exposure) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(FormatExposureTime(c.Value), c.Text);
    }
    // One decimal after rounding, with halves going up: 1.25 gives 1.3 and 9.96 carries over to
    // 10.0.
    const struct {
        double Value;
        const char* Text;
    } oneDecimal[] = {
        {2.8, "2.8"},   {4, "4.0"},     {1.25, "1.3"},           {0.05, "0.1"}, {0.04, "0.0"},
        {9.96, "10.0"}, {22.0, "22.0"}, {123456.75, "123457.0"}, // six significant digits first
    };
    for (const auto& c : oneDecimal) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(FormatOneDecimal(c.Value), c.Text);
    }
    // The flash text follows the bits these cases set. 0x20 means no flash function and overrides
    // the fired bit (0x21). 0x01 picks Fired over Did not fire. 0x40 adds the red-eye suffix to
    // either.
    const struct {
        int32_t Flags;
        const char* Text;
    } flash[] = {
        {0x19, "Fired"},
        {0x10, "Did not fire"},
        {0x20, "No flash function"},
        {0x21, "No flash function"},
        {0x41, "Fired (red-eye reduction)"},
        {0x50, "Did not fire (red-eye reduction)"},
        {0x00, "Did not fire"},
    };
    for (const auto& c : flash) {
        SCOPED_TRACE(c.Flags);
        EXPECT_EQ(FlashText(c.Flags), c.Text);
    }
    // Index 0 has an empty name, so only values 1 to 8 map to a text; 9 and negative values also
    // give the empty text.
    const char* names[] = {"",          "Normal",       "Flip horizontal", "Rotate 180",   "Flip vertical",
                           "Transpose", "Rotate 90 CW", "Transverse",      "Rotate 270 CW"};
    for (int v = 0; v <= 8; ++v)
        EXPECT_EQ(OrientationText(v), names[v]) << v;
    EXPECT_EQ(OrientationText(9), "");
    EXPECT_EQ(OrientationText(-1), "");
}

TEST(JpegWalk, BitsPerPixelFromTheFirstFrameHeader) {
    // SOF payload: precision byte, two 16-bit sizes, then the component count (3) and nine bytes
    // of component specs. The cases show the result is precision times components (8 × 3 = 24), or
    // the bare precision when the count is missing or zero.
    const std::string sof3 = std::string("\x08\x00\x10\x00\x10\x03", 6) + std::string(9, '\x11');
    // An APP1 segment of 100 filler bytes that the walk must step over by its length before it
    // reaches the frame header.
    const std::string app = Segment(0xE1, std::string(100, 'x'));
    const struct {
        const char* Name;
        std::string Bytes;
        int32_t Bpp;
    } cases[] = {
        {"baseline", Soi + app + Segment(0xC0, sof3), 24},
        {"progressive", Soi + Segment(0xC2, sof3), 24},
        {"lossless 12 bit", Soi + Segment(0xC3, std::string("\x0C\x00\x10\x00\x10\x01", 6)), 12},
        {"arithmetic", Soi + Segment(0xC9, sof3), 24},
        {"DHT C4 is not a frame", Soi + Segment(0xC4, sof3) + Segment(0xC1, sof3), 24},
        {"no component count", Soi + std::string("\xFF\xC0\x00\x08\x08\x00\x10", 7), 8},
        {"zero components", Soi + Segment(0xC0, std::string("\x08\x00\x10\x00\x10\x00", 6)), 8},
        {"restart markers have no length", Soi + "\xFF\xD0\xFF\xD7" + Segment(0xC0, sof3), 24},
        {"end of image first", Soi + "\xFF\xD9" + Segment(0xC0, sof3), 0},
        {"no marker byte", Soi + std::string("\x00\xC0", 2) + Segment(0xC0, sof3), 0},
        {"not a JPEG", "\xFF\xD9" + Segment(0xC0, sof3), 0},
        {"no frame at all", Soi + app, 0},
        {"empty", "", 0},
        // Lengths below 3 move nothing: the walk goes on after the two length bytes and must still end.
        {"length 0", Soi + std::string("\xFF\xE1\x00\x00", 4) + Segment(0xC0, sof3), 24},
        {"length 1", Soi + std::string("\xFF\xE1\x00\x01", 4) + Segment(0xC0, sof3), 24},
        {"length 2", Soi + std::string("\xFF\xE1\x00\x02", 4) + Segment(0xC0, sof3), 24},
        {"length past the end", Soi + std::string("\xFF\xE1\xFF\xFF", 4) + Segment(0xC0, sof3), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(BppOf(c.Bytes), c.Bpp);
    }
    // A long run of segments whose lengths move nothing still ends at the end of the file.
    std::string loop = Soi;
    // 20000 four-byte segments of length 2 make an 80000-byte run. The walk must reach the file
    // end and return 0 rather than spin in place.
    for (int i = 0; i < 20000; ++i)
        loop += std::string("\xFF\xE1\x00\x02", 4);
    EXPECT_EQ(BppOf(loop), 0);
}

TEST(JpegWalk, JfifDensity) {
    // Opens a fresh temporary file for each call, so the calls stay independent. ReadJfifDensity
    // fills x and y even when it fails.
    const auto density = [](const std::string& bytes, double& x, double& y) {
        TTempDir dir;
        TReadOnlyFile file = OpenForReading(dir.Write("d.jpg", bytes));
        return ReadJfifDensity(file, x, y);
    };
    // Builds a JPEG whose JFIF header carries the given unit code and densities; every other
    // option keeps the default of MakeJpeg.
    const auto jfif = [](uint8_t units, uint16_t x, uint16_t y) {
        TJpegOptions s;
        s.JfifUnits = units;
        s.DensityX = x;
        s.DensityY = y;
        return MakeJpeg(s);
    };
    // The -1 start values show that the reader writes x and y itself, and does not leave them as
    // they were.
    double x = -1, y = -1;
    EXPECT_TRUE(density(jfif(1, 300, 150), x, y));
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 150);
    // Units 2 scale by 2.54 to dots per inch: 118 × 2.54 = 299.72.
    EXPECT_TRUE(density(jfif(2, 118, 118), x, y));
    EXPECT_NEAR(x, 299.72, 1e-9);
    EXPECT_NEAR(y, 299.72, 1e-9);
    EXPECT_TRUE(density(jfif(3, 10, 10), x, y)); // any unit but 0 and 1 counts as centimetres
    EXPECT_NEAR(x, 25.4, 1e-9);
    // Unit 0 gives no resolution: the call fails and sets both outputs to 0.
    EXPECT_FALSE(density(jfif(0, 1, 1), x, y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // A zero density on either axis is rejected, even with valid units.
    EXPECT_FALSE(density(jfif(1, 0, 72), x, y));
    EXPECT_FALSE(density(jfif(1, 72, 0), x, y));
    TJpegOptions none;
    none.Jfif = false;
    EXPECT_FALSE(density(MakeJpeg(none), x, y));
    // A one-byte change at offset 9 of a valid JFIF JPEG must make the reader reject it, and so
    // must a file cut after 17 bytes.
    std::string jfxx = jfif(1, 72, 72);
    jfxx[9] = 'X';
    EXPECT_FALSE(density(jfxx, x, y));
    EXPECT_FALSE(density(jfif(1, 72, 72).substr(0, 17), x, y));
}

TEST_F(ImageExtractor, JpegWithoutExif) {
    TJpegOptions s;
    s.Width = 61;
    s.Height = 45;
    s.DensityX = 300;
    s.DensityY = 200;
    const std::string path = Put("plain.jpg", MakeJpeg(s));
    // ScannedAt must lie between the tick counts taken before and after the call, so it is set
    // while Extract runs.
    const uint64_t before = GetTickCount64();
    TVideoMeta m = Extract(path);
    EXPECT_TRUE(m.Valid);
    EXPECT_EQ(m.Path, path);
    EXPECT_EQ(m.Size, StatFile(path).Size);
    EXPECT_EQ(m.MTime, StatFile(path).MTime);
    EXPECT_GE(m.ScannedAt, static_cast<int64_t>(before));
    EXPECT_LE(m.ScannedAt, static_cast<int64_t>(GetTickCount64()));
    EXPECT_EQ(m.ImgWidth, 61);
    EXPECT_EQ(m.ImgHeight, 45);
    EXPECT_EQ(m.ImgPixels, 61 * 45);
    EXPECT_EQ(m.ImgBpp, 24);
    EXPECT_EQ(m.ImgDpiX, 300);
    EXPECT_EQ(m.ImgDpiY, 200);
    EXPECT_EQ(m.ImgOrientation, "");
    EXPECT_EQ(m.PhotoCamera, "");
    EXPECT_FALSE(m.PhotoHasGps);
    EXPECT_FALSE(m.PhotoHasThumbnail);
    // An image extraction leaves Hash at 0.
    EXPECT_EQ(m.Hash, 0);

    // The same options, reused: one component gives 8 bits per pixel, and with no JFIF header the
    // DPI stays 0 because no EXIF is present either.
    s.Components = 1;
    s.Progressive = true;
    s.Jfif = false;
    m = Extract(Put("gray.jpeg", MakeJpeg(s)));
    EXPECT_EQ(m.ImgBpp, 8);
    EXPECT_EQ(m.ImgDpiX, 0);
    s.Components = 3;
    // A progressive three-component frame gives 24 bits again; the ".JPE" extension in capitals is
    // still taken as JPEG.
    m = Extract(Put("progressive.JPE", MakeJpeg(s)));
    EXPECT_EQ(m.ImgBpp, 24);
    EXPECT_EQ(m.ImgWidth, 61);
}

// Sets every EXIF value the extractor maps, so one file covers each output field at once.
TEST_F(ImageExtractor, JpegWithEveryPhotoValue) {
    TExifOptions e;
    e.Orientation = 6;
    e.XResolution = "72/1";
    e.YResolution = "96/1";
    e.ExposureTime = "1/250";
    e.FNumber = "28/10";
    e.FocalLength35mm = 50;
    e.Iso = 400;
    e.Flash = 0x19;
    e.DateTimeOriginal = "2021:06:07 08:09:10";
    e.Make = "ACME";
    e.Model = "ACME X100";
    e.Gps = true;
    e.Latitude = -33.856789;
    e.Longitude = 151.215278;
    e.WithAltitude = true;
    e.Altitude = -12.5;
    e.Thumbnail = true;
    TJpegOptions s;
    s.DensityX = 300; // EXIF wins over JFIF
    s.DensityY = 300;
    const TVideoMeta m = Extract(PutWithExif("exif.jpg", MakeJpeg(s), e));
    // 64 × 48 is the MakeJpeg default size, since this TJpegOptions sets no size.
    EXPECT_EQ(m.ImgWidth, 64);
    EXPECT_EQ(m.ImgHeight, 48);
    EXPECT_EQ(m.ImgBpp, 24);
    EXPECT_EQ(m.ImgOrientation, "Rotate 90 CW");
    EXPECT_EQ(m.ImgDpiX, 72);
    EXPECT_EQ(m.ImgDpiY, 96);
    EXPECT_EQ(m.PhotoShutterSpeed, "1/250");
    // The rational 28/10 becomes 2.8 and is shown with one decimal.
    EXPECT_EQ(m.PhotoFNumber, "2.8");
    EXPECT_EQ(m.PhotoFocalLength35mm, 50);
    EXPECT_EQ(m.PhotoISO, 400);
    EXPECT_EQ(m.PhotoFlash, "Fired");
    EXPECT_EQ(m.PhotoDateTimeOrig, "2021:06:07 08:09:10");
    EXPECT_EQ(m.PhotoCamera, "ACME X100");
    EXPECT_EQ(m.PhotoManufacturer, "ACME");
    EXPECT_TRUE(m.PhotoHasGps);
    EXPECT_NEAR(m.PhotoGpsLat, -33.856789, 1e-6);
    EXPECT_NEAR(m.PhotoGpsLon, 151.215278, 1e-6);
    EXPECT_TRUE(m.PhotoHasAlt);
    EXPECT_NEAR(m.PhotoGpsAlt, -12.5, 1e-9);
    EXPECT_TRUE(m.PhotoHasThumbnail);
    EXPECT_EQ(m.ImgParameters, "");
}

// Only the X resolution is in EXIF, so the Y axis falls back to the JFIF density while X keeps the
// EXIF value.
TEST_F(ImageExtractor, ResolutionFallsBackToJfifPerAxis) {
    TExifOptions e;
    e.XResolution = "180/1";
    TJpegOptions s;
    s.JfifUnits = 2;
    s.DensityX = 118;
    s.DensityY = 118;
    // JFIF units 2 give 118 × 2.54 = 299.72 on the axis EXIF does not supply.
    TVideoMeta m = Extract(PutWithExif("xonly.jpg", MakeJpeg(s), e));
    EXPECT_EQ(m.ImgDpiX, 180);
    EXPECT_NEAR(m.ImgDpiY, 299.72, 1e-9);
    e.XResolution = "0/1"; // not > 0: left to the JFIF header
    m = Extract(PutWithExif("zero.jpg", MakeJpeg(s), e));
    EXPECT_NEAR(m.ImgDpiX, 299.72, 1e-9);
}

// If the model already starts with the make (ignoring case), the camera is the model alone;
// otherwise it is the make, a space and the model. Blanks are trimmed and an empty part is left
// out.
TEST_F(ImageExtractor, CameraNameFromMakeAndModel) {
    const struct {
        const char* Make;
        const char* Model;
        const char* Camera;
    } cases[] = {
        {"ACME", "ACME X100", "ACME X100"},
        {"ACME CORP", "ACME X100", "ACME CORP ACME X100"},
        {"acme", "ACME X100", "ACME X100"}, // the prefix test ignores case
        {"ACME", "", "ACME"},
        {"", "X100", "X100"},
        {"  ACME  ", "X100 ", "ACME X100"}, // blanks around both are removed
        {"", "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Make) + "|" + c.Model);
        TExifOptions e;
        e.Make = c.Make;
        e.Model = c.Model;
        e.Orientation = 1; // keeps an EXIF block when both names are empty
        // Each case writes a file with a new name, so no file is read twice within one test.
        const TVideoMeta m = Extract(PutWithExif("cam" + std::to_string(n++) + ".jpg", MakeJpeg({}), e));
        EXPECT_EQ(m.PhotoCamera, c.Camera);
        // The expected manufacturer is the make with leading and trailing spaces removed, built
        // here the same way for every case.
        std::string make = c.Make;
        while (!make.empty() && make.back() == ' ')
            make.pop_back();
        while (!make.empty() && make.front() == ' ')
            make.erase(make.begin());
        EXPECT_EQ(m.PhotoManufacturer, make);
    }
}

TEST_F(ImageExtractor, OrientationIsoAndFlashEdges) {
    const struct {
        int Orientation;
        const char* Text;
    } orientations[] = {{1, "Normal"}, {8, "Rotate 270 CW"}, {9, ""}, {0, ""}};
    int n = 0;
    for (const auto& c : orientations) {
        SCOPED_TRACE(c.Orientation);
        TExifOptions e;
        e.Orientation = c.Orientation;
        // A make is always set so that each file carries EXIF besides the orientation, including
        // for the orientations 0 and 9 that give no text.
        e.Make = "M";
        EXPECT_EQ(Extract(PutWithExif("o" + std::to_string(n++) + ".jpg", MakeJpeg({}), e)).ImgOrientation,
                  c.Text);
    }
    TExifOptions e;
    e.IsoSpeed = 3200; // only the second name is present
    e.Flash = 0x20;
    TVideoMeta m = Extract(PutWithExif("iso.jpg", MakeJpeg({}), e));
    EXPECT_EQ(m.PhotoISO, 3200);
    EXPECT_EQ(m.PhotoFlash, "No flash function");
    // With both ISO tags present, the first name decides.
    e.Iso = 100; // the first name wins
    e.Flash = 0;
    m = Extract(PutWithExif("iso2.jpg", MakeJpeg({}), e));
    EXPECT_EQ(m.PhotoISO, 100);
    EXPECT_EQ(m.PhotoFlash, "Did not fire"); // a flash tag of 0 still counts
}

// Latitude alone still counts as GPS. A missing longitude stays NaN rather than 0, and with no
// altitude tag PhotoHasAlt is false and the altitude is 0.
TEST_F(ImageExtractor, GpsWithoutLongitudeOrAltitude) {
    TExifOptions e;
    e.Gps = true;
    e.Latitude = 48.858370;
    e.WithLongitude = false;
    TVideoMeta m = Extract(PutWithExif("lat.jpg", MakeJpeg({}), e));
    EXPECT_TRUE(m.PhotoHasGps);
    EXPECT_NEAR(m.PhotoGpsLat, 48.858370, 1e-6);
    EXPECT_TRUE(std::isnan(m.PhotoGpsLon));
    EXPECT_FALSE(m.PhotoHasAlt);
    EXPECT_EQ(m.PhotoGpsAlt, 0);
    e.WithLongitude = true;
    e.Longitude = -2.294481;
    e.WithAltitude = true;
    e.Altitude = 35;
    m = Extract(PutWithExif("full.jpg", MakeJpeg({}), e));
    EXPECT_NEAR(m.PhotoGpsLon, -2.294481, 1e-6);
    EXPECT_TRUE(m.PhotoHasAlt);
    EXPECT_NEAR(m.PhotoGpsAlt, 35, 1e-9);
}

TEST_F(ImageExtractor, TagsOfUnexpectedTypesOrValues) {
    TExifOptions e;
    // Each raw entry is a key, an Exiv2 type name and a value text, written as-is so that the
    // reader meets types other than the usual ones.
    e.Raw = {
        {"Exif.Image.Orientation", "Ascii", "6"},           // a text: the number it says
        {"Exif.Image.XResolution", "Rational", "72/0"},     // no value: the JFIF density stands
        {"Exif.Photo.ExposureTime", "SRational", "-1/50"},  // not > 0
        {"Exif.Photo.FNumber", "Short", "8"},               // a whole number is still a number
        {"Exif.Photo.ISOSpeedRatings", "Short", "100 200"}, // several values: the first
        {"Exif.GPSInfo.GPSLatitudeRef", "Ascii", "S"},
        {"Exif.GPSInfo.GPSLatitude", "Rational", "45/1"}, // degrees only
    };
    TJpegOptions s;
    s.DensityX = 150;
    s.DensityY = 150;
    const TVideoMeta m = Extract(PutWithExif("odd.jpg", MakeJpeg(s), e));
    EXPECT_EQ(m.ImgOrientation, "Rotate 90 CW");
    EXPECT_EQ(m.ImgDpiX, 150);
    EXPECT_EQ(m.ImgDpiY, 150);
    EXPECT_EQ(m.PhotoShutterSpeed, "");
    EXPECT_EQ(m.PhotoFNumber, "8.0");
    EXPECT_EQ(m.PhotoISO, 100);
    // The southern reference makes the latitude negative: 45/1 with ref S gives -45.
    EXPECT_TRUE(m.PhotoHasGps);
    EXPECT_EQ(m.PhotoGpsLat, -45);
    EXPECT_TRUE(std::isnan(m.PhotoGpsLon));
}

// Some phones write numbers as ASCII text: the number the text says counts, never its character codes, and
// a text that is no number counts as absent.
TEST_F(ImageExtractor, NumbersWrittenAsText) {
    struct TCase {
        const char* Key;
        const char* Value;
        std::function<void(const TVideoMeta&)> Check;
    };
    // Each case writes a single ASCII tag; the Check lambda states the field that tag must yield.
    const TCase cases[] = {
        {"Exif.Image.XResolution", "300", [](const TVideoMeta& m) { EXPECT_EQ(m.ImgDpiX, 300); }},
        {"Exif.Image.XResolution", "72.5", [](const TVideoMeta& m) { EXPECT_EQ(m.ImgDpiX, 72.5); }},
        {"Exif.Image.XResolution", "seventy", [](const TVideoMeta& m) { EXPECT_EQ(m.ImgDpiX, 150); }},
        {"Exif.Photo.ISOSpeedRatings", "400", [](const TVideoMeta& m) { EXPECT_EQ(m.PhotoISO, 400); }},
        {"Exif.Photo.ISOSpeedRatings", "4x", [](const TVideoMeta& m) { EXPECT_EQ(m.PhotoISO, 0); }},
        {"Exif.Photo.ISOSpeedRatings", "", [](const TVideoMeta& m) { EXPECT_EQ(m.PhotoISO, 0); }},
        {"Exif.Photo.FNumber", "28/10", [](const TVideoMeta& m) { EXPECT_EQ(m.PhotoFNumber, "2.8"); }},
        {"Exif.GPSInfo.GPSLatitude", "51/1 30/1 36/1",
         [](const TVideoMeta& m) { EXPECT_NEAR(m.PhotoGpsLat, 51.51, 1e-9); }},
        {"Exif.GPSInfo.GPSLatitude", "48.85837",
         [](const TVideoMeta& m) { EXPECT_NEAR(m.PhotoGpsLat, 48.85837, 1e-9); }},
        {"Exif.GPSInfo.GPSLatitude", "north", [](const TVideoMeta& m) { EXPECT_FALSE(m.PhotoHasGps); }},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Key) + " = \"" + c.Value + "\"");
        TExifOptions e;
        e.Raw = {{c.Key, "Ascii", c.Value}};
        // The JFIF density of 150 is the fallback that an unreadable XResolution text ("seventy")
        // leaves in place.
        TJpegOptions s;
        s.DensityX = 150;
        s.DensityY = 150;
        c.Check(Extract(PutWithExif("text" + std::to_string(n++) + ".jpg", MakeJpeg(s), e)));
    }
}

TEST_F(ImageExtractor, Tiff) {
    TExifOptions e;
    e.Orientation = 3;
    e.ExposureTime = "13/10";
    e.FNumber = "4/1";
    e.Make = "Maker";
    e.Model = "Model 2";
    e.Gps = true;
    e.Latitude = 10.5;
    e.Longitude = 20.25;
    TTiffOptions s;
    s.Width = 40;
    s.Height = 30;
    s.Dpi = 300;
    // TIFF goes through the same EXIF path as JPEG. The 13/10 exposure is at least 0.5, so it
    // prints as "1.3", not as a fraction.
    TVideoMeta m = Extract(PutWithExif("photo.tif", MakeTiff(s), e));
    EXPECT_EQ(m.ImgWidth, 40);
    EXPECT_EQ(m.ImgHeight, 30);
    EXPECT_EQ(m.ImgPixels, 1200);
    EXPECT_EQ(m.ImgBpp, 8); // the first value of BitsPerSample
    EXPECT_EQ(m.ImgOrientation, "Rotate 180");
    EXPECT_EQ(m.ImgDpiX, 300);
    EXPECT_EQ(m.ImgDpiY, 300);
    EXPECT_EQ(m.PhotoShutterSpeed, "1.3");
    EXPECT_EQ(m.PhotoFNumber, "4.0");
    EXPECT_EQ(m.PhotoCamera, "Maker Model 2");
    EXPECT_TRUE(m.PhotoHasGps);
    EXPECT_NEAR(m.PhotoGpsLon, 20.25, 1e-9);

    // The second file has no EXIF at all, one 16-bit sample and big-endian byte order. Extraction
    // still succeeds, with Bpp taken from BitsPerSample and DPI 0 because Dpi is 0.
    s.Samples = 1;
    s.BitsPerSample = 16;
    s.BigEndian = true;
    s.Dpi = 0;
    m = Extract(Put("gray.TIFF", MakeTiff(s)));
    EXPECT_EQ(m.ImgBpp, 16);
    EXPECT_EQ(m.ImgWidth, 40);
    EXPECT_EQ(m.ImgDpiX, 0);

    // A TIFF-named JPEG is read by content, but the JPEG-only walks do not run for it.
    TJpegOptions j;
    j.DensityX = 300;
    // The size comes from the content, but Bpp and DPI stay 0: the JFIF density and the
    // frame-header walk only run for JPEG extensions.
    m = Extract(Put("jpeg-inside.tif", MakeJpeg(j)));
    EXPECT_EQ(m.ImgWidth, 64);
    EXPECT_EQ(m.ImgBpp, 0);
    EXPECT_EQ(m.ImgDpiX, 0);
}

// Success needs both a known extension and content that the chosen reader accepts. Multi-part
// extensions, no extension and a directory named like an image all fail.
TEST_F(ImageExtractor, DispatchByExtension) {
    const std::string jpeg = MakeJpeg({});
    const struct {
        const char* Name;
        std::string Bytes;
        bool Ok;
    } cases[] = {
        {"a.JPG", jpeg, true},
        {"b.jpg", jpeg, true},
        {"c.Jpe", jpeg, true},
        {"d.jp2", jpeg, true}, // JP2 takes the JPEG path
        {"e.png", MakePng({}), true},
        {"f.bmp", MakeBmp({}), true},
        {"g.webp", MakeWebp({}), true},
        {"h.gif", MakeGif({}), true},
        {"i.psd", "8BPS" + std::string(40, '\x01'), false}, // listed by default, but no reader
        {"j.tar.gz", jpeg, false},
        {"k", jpeg, false},
        {"folder.jpg/inside", jpeg, false},
        {"l.png", jpeg, false}, // the reader checks the content
        {"m.jpg", MakePng({}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Extract(Put(c.Name, c.Bytes), c.Ok);
    }
    // A real JPEG 2000 file is not understood by the EXIF reader: its size stays 0.
    std::string jp2 = std::string("\x00\x00\x00\x0CjP  \r\n\x87\n", 12);
    jp2 += std::string("\x00\x00\x00\x14"
                       "ftypjp2 \x00\x00\x00\x00jp2 ",
                       20);
    jp2 += std::string("\x00\x00\x00\x2D"
                       "jp2h\x00\x00\x00\x16ihdr\x00\x00\x00\x30\x00\x00\x00\x40\x00\x03\x07\x07\x00\x00"
                       "\x00\x00\x00\x0F"
                       "colr\x01\x00\x00\x00\x00\x00\x10",
                       45);
    Extract(Put("real.jp2", jp2), false);
}

TEST_F(ImageExtractor, ExtractorsOnSeveralThreads) {
    TExifOptions e;
    e.Orientation = 8;
    e.Make = "ACME";
    e.Gps = true;
    e.Latitude = 1;
    e.Longitude = 2;
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i) {
        TJpegOptions j;
        j.Width = 40 + i;
        files.push_back(PutWithExif("t" + std::to_string(i) + ".jpg", MakeJpeg(j), e));
        TTiffOptions t;
        t.Width = 40 + i;
        files.push_back(PutWithExif("t" + std::to_string(i) + ".tif", MakeTiff(t), e));
    }
    // One counter per thread, so no two threads ever write the same int and no lock is needed.
    std::vector<int> good(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Every thread walks all 16 files 20 times. Files are pushed in pairs (JPEG, then
            // TIFF), so file i was made with width 40 + i / 2.
            TImageExtractor extractor; // one per thread, as the scan workers have
            for (int round = 0; round < 20; ++round)
                for (size_t i = 0; i < files.size(); ++i) {
                    TVideoMeta m;
                    if (extractor.Extract(files[i], m) && m.ImgWidth == 40 + static_cast<int>(i / 2) &&
                        m.ImgOrientation == "Rotate 270 CW" && m.PhotoCamera == "ACME" && m.PhotoGpsLon == 2)
                        ++good[t];
                }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(good[t], 20 * static_cast<int>(files.size())) << t;
}

TEST_F(ImageExtractor, AwkwardFileNames) {
    TExifOptions e;
    e.Orientation = 6;
    const std::string jpeg = PutWithExif("source.jpg", MakeJpeg({}), e);
    const std::string png = Put("source.png", MakePng({}));
    // The working directory moves to the temporary directory, so the bare name below resolves to
    // the same file as the full path.
    TCwdGuard cwd(Dir.Path());
    for (std::string name : AwkwardNames) {
        for (const char* ext : {"jpg", "png"}) {
            // Replaces whatever follows the last dot with ext. A name with no dot has rfind give
            // npos, and npos + 1 wraps to 0, so the name becomes just the extension. The second
            // pass rewrites the ".jpg" name the first pass left.
            name = name.substr(0, name.rfind('.') + 1) + ext;
            SCOPED_TRACE(name);
            ASSERT_TRUE(CopyFileTo(ext[0] == 'j' ? jpeg : png, Dir.File(name)));
            // Each copy is read twice, by full path and by name relative to the working directory,
            // and both must give the same values.
            for (const std::string& path : {Dir.File(name), name}) {
                const TVideoMeta m = Extract(path);
                EXPECT_EQ(m.ImgWidth, 64);
                EXPECT_EQ(m.ImgOrientation, ext[0] == 'j' ? "Rotate 90 CW" : "");
            }
        }
    }
}

namespace {

// Every field the EXIF reader fills, by name, so that two results compare field by field.
std::vector<std::string> ExifFields(const TVideoMeta& m) {
    // %.17g prints enough digits to tell any two doubles apart, so equal strings mean bit-equal
    // values. NaN prints the same on both sides, which makes a missing longitude compare equal
    // even though NaN != NaN.
    const auto num = [](const char* name, double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s=%.17g", name, v);
        return std::string(buf);
    };
    return {num("ImgWidth", m.ImgWidth),
            num("ImgHeight", m.ImgHeight),
            num("ImgPixels", static_cast<double>(m.ImgPixels)),
            num("ImgBpp", m.ImgBpp),
            num("ImgDpiX", m.ImgDpiX),
            num("ImgDpiY", m.ImgDpiY),
            "ImgOrientation=" + m.ImgOrientation,
            "PhotoShutterSpeed=" + m.PhotoShutterSpeed,
            "PhotoFNumber=" + m.PhotoFNumber,
            num("PhotoFocalLength35mm", m.PhotoFocalLength35mm),
            num("PhotoISO", m.PhotoISO),
            "PhotoFlash=" + m.PhotoFlash,
            "PhotoDateTimeOrig=" + m.PhotoDateTimeOrig,
            "PhotoCamera=" + m.PhotoCamera,
            "PhotoManufacturer=" + m.PhotoManufacturer,
            num("PhotoHasGps", m.PhotoHasGps),
            num("PhotoGpsLat", m.PhotoGpsLat),
            num("PhotoGpsLon", m.PhotoGpsLon),
            num("PhotoHasAlt", m.PhotoHasAlt),
            num("PhotoGpsAlt", m.PhotoGpsAlt),
            num("PhotoHasThumbnail", m.PhotoHasThumbnail),
            "ImgParameters=" + m.ImgParameters};
}

// Where the first start-of-scan marker of a JPEG of well-formed segments lies.
size_t SosOffset(const std::string& jpeg) {
    // Starts after the two SOI bytes and steps over each segment by its length field, stopping at
    // marker 0xDA. If fewer than four bytes remain, it returns the last position reached; a marker
    // without a length field would throw the walk off.
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[pos + 1]) != 0xDA)
        pos += 2 + (static_cast<uint8_t>(jpeg[pos + 2]) << 8 | static_cast<uint8_t>(jpeg[pos + 3]));
    return pos;
}

// The JPEG with filler segments before its image data, which then starts at Offset; the last segment
// before it is a 4-byte restart interval, shorter than what a reader takes in at once.
std::string MoveImageData(const std::string& jpeg, size_t offset) {
    // Filler goes in just before the start of scan, with the 6-byte restart-interval segment last,
    // so the scan marker lands exactly at offset.
    const size_t sos = SosOffset(jpeg);
    const std::string dri = Segment(0xDD, std::string(2, '\0'));
    // offset must be at least sos + 6. The gap must be zero or at least four bytes, because the
    // smallest filler segment is four bytes long.
    size_t fill = offset - sos - dri.size();
    std::string filler;
    while (fill > 0) {
        // 65537 is the largest segment: the largest length field of 65535 plus the two marker
        // bytes.
        const size_t part = std::min<size_t>(fill, 65535 + 2);
        // A segment has at least its four header bytes; leave no remainder below that.
        const size_t take = fill - part > 0 && fill - part < 4 ? part - 4 : part;
        filler += Segment(0xEF, std::string(take - 4, '\0'));
        fill -= take;
    }
    return jpeg.substr(0, sos) + filler + dri + jpeg.substr(sos);
}

} // namespace

TEST_F(ImageExtractor, ExifFromMemoryGivesWhatTheFileGives) {
    TExifOptions e;
    e.Orientation = 6;
    e.ExposureTime = "1/250";
    e.FNumber = "28/10";
    e.Iso = 400;
    e.Flash = 0x19;
    e.DateTimeOriginal = "2021:06:07 08:09:10";
    e.Make = "ACME";
    e.Model = "X100";
    e.Gps = true;
    e.Latitude = -33.5;
    e.Longitude = 151.25;
    e.WithAltitude = true;
    e.Altitude = 12.5;
    e.Thumbnail = true;
    // Writes EXIF into the given image through the same temporary file each time, then reads the
    // changed file back whole as a string for the cases below.
    const auto withExif = [&](const std::string& bytes) {
        const std::string path = PutWithExif("exif-source", bytes, e);
        TReadOnlyFile file = OpenForReading(path);
        std::string out(static_cast<size_t>(StatFile(path).Size), '\0');
        EXPECT_EQ(file.Read(out.data(), out.size()), out.size());
        return out;
    };
    TJpegOptions j;
    j.Width = 320;
    j.Height = 240;
    const std::string jpeg = withExif(MakeJpeg(j));
    TTiffOptions bigTiff;
    bigTiff.Width = 600;
    bigTiff.Height = 500;
    TTiffOptions hugeTiff;
    hugeTiff.Width = 2000;
    hugeTiff.Height = 1500;
    TTiffOptions grayTiff;
    grayTiff.Samples = 1;
    grayTiff.BitsPerSample = 16;
    grayTiff.BigEndian = true;
    // 600 KiB of zeros, appended after the JPEG so the file grows past what a head-only read
    // covers.
    const std::string trailer(600 * 1024, '\0');
    std::string padded = jpeg; // padding bytes between two segments, which Exiv2 skips
    // Three zero bytes just before the scan marker; the test expects both the memory and the file
    // reader to get past them.
    padded.insert(SosOffset(padded), std::string(3, '\0'));

    // Expected outcome of ReadExifBytes. Whole: it returns true with the full file. Head: true
    // with ExifHeadBytes bytes. ByFile: false with size 0, leaving the work to the file-based
    // reader.
    enum TRead { Whole, Head, ByFile };
    const struct {
        const char* Name;
        std::string Bytes;
        bool Jpeg;
        TRead Read;
    } cases[] = {
        {"small JPEG", jpeg, true, Whole},
        {"small TIFF", withExif(MakeTiff({})), false, Whole},
        {"big-endian gray TIFF", MakeTiff(grayTiff), false, Whole},
        {"JPEG with data after its end", jpeg + trailer, true, Head},
        {"image data starting just inside the head", MoveImageData(jpeg, ExifHeadBytes - 68), true, Head},
        {"image data starting just past the head", MoveImageData(jpeg, ExifHeadBytes - 67), true, Whole},
        {"padding between segments", padded + trailer, true, Whole},
        {"TIFF larger than the head", withExif(MakeTiff(bigTiff)), false, Whole},
        {"TIFF too large to read whole", MakeTiff(hugeTiff), false, ByFile},
        {"JPEG too large, with longer headers",
         MoveImageData(jpeg, 300 * 1024) + std::string(ExifMaxMemoryBytes, '\0'), true, ByFile},
        {"JPEG cut inside its EXIF block", jpeg.substr(0, 300), true, Whole},
        {"empty", "", true, Whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Put(c.Jpeg ? "case.jpg" : "case.tif", c.Bytes);
        TReadOnlyFile file = OpenForReading(path);
        TExifBytes bytes;
        // Only the ByFile cases return false; every other case must load bytes into memory.
        EXPECT_EQ(ReadExifBytes(file, path, c.Jpeg, bytes), c.Read != ByFile);
        EXPECT_EQ(bytes.Size, c.Read == Whole ? c.Bytes.size() : c.Read == Head ? ExifHeadBytes : 0u);
        TVideoMeta fromMemory, fromFile;
        // Both sources must agree on success and on every field the EXIF reader fills, so reading
        // from memory cannot drift from reading the file.
        const bool memoryOk = ReadExifImage(path, c.Jpeg, fromMemory, TExifSource::Memory);
        EXPECT_EQ(memoryOk, ReadExifImage(path, c.Jpeg, fromFile, TExifSource::File));
        EXPECT_EQ(ExifFields(fromMemory), ExifFields(fromFile));
        // Every JPEG case over 1000 bytes carries the full EXIF, so agreement alone is not enough:
        // the values must actually have been read. The 300-byte cut and the empty file are left
        // out.
        if (c.Bytes.size() > 1000 && c.Jpeg) {
            // Not two equal failures: the values were read.
            EXPECT_TRUE(memoryOk);
            EXPECT_EQ(fromMemory.ImgOrientation, "Rotate 90 CW");
            EXPECT_TRUE(fromMemory.PhotoHasThumbnail);
            EXPECT_EQ(fromMemory.ImgWidth, 320);
        }
    }
}
