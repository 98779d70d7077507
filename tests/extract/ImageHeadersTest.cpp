// PNG, BMP, WEBP and GIF header readers on files written by the media fixtures, and the byte helpers.
#include <gtest/gtest.h>

#include <string>

#include "extract/ImageHeaders.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

using namespace qf;
using namespace qf::test;

namespace {

using TReader = bool (*)(const std::string&, TVideoMeta&);

struct TExpect {
    bool Ok;
    int32_t W = 0, H = 0, Bpp = 0;
    double DpiX = 0, DpiY = 0;
};

class ImageHeaders : public ::testing::Test {
protected:
    // Runs the reader on the bytes and checks every image field it may set.
    void Check(TReader reader, const std::string& bytes, const TExpect& e, const char* ext = "img") {
        const std::string path = Dir.Write("file" + std::to_string(Counter++) + "." + ext, bytes);
        TVideoMeta meta;
        ASSERT_EQ(reader(path, meta), e.Ok);
        if (!e.Ok) return;
        EXPECT_EQ(meta.ImgWidth, e.W);
        EXPECT_EQ(meta.ImgHeight, e.H);
        EXPECT_EQ(meta.ImgPixels, int64_t{e.W} * e.H);
        EXPECT_EQ(meta.ImgBpp, e.Bpp);
        EXPECT_NEAR(meta.ImgDpiX, e.DpiX, 1e-9);
        EXPECT_NEAR(meta.ImgDpiY, e.DpiY, 1e-9);
        EXPECT_TRUE(meta.ImgOrientation.empty());
        EXPECT_EQ(meta.DurationMs, 0);
    }
    TTempDir Dir;
    int Counter = 0;
};

std::string WithByte(std::string s, size_t pos, char value) {
    s[pos] = value;
    return s;
}

} // namespace

TEST(ImageBytes, ByteOrderHelpers) {
    const uint8_t b[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xFF};
    EXPECT_EQ(ReadBE32(b, 0), 0x12345678u);
    EXPECT_EQ(ReadBE32(b, 2), 0x56789AFFu);
    EXPECT_EQ(ReadLE16(b, 0), 0x3412u);
    EXPECT_EQ(ReadLE16(b, 4), 0xFF9Au);
    EXPECT_EQ(ReadLE32(b, 0), 0x78563412u);
    EXPECT_EQ(ReadLE32(b, 2), 0xFF9A7856u);
}

TEST_F(ImageHeaders, PngEveryColourTypeAndDepth) {
    const struct {
        int Type, Depth, Bpp;
    } cases[] = {
        {0, 1, 1},  {0, 2, 2},   {0, 4, 4}, {0, 8, 8}, {0, 16, 16}, // gray
        {2, 8, 24}, {2, 16, 48},                                    // truecolour
        {3, 1, 1},  {3, 2, 2},   {3, 4, 4}, {3, 8, 8},              // palette
        {4, 8, 16}, {4, 16, 32},                                    // gray with alpha
        {6, 8, 32}, {6, 16, 64},                                    // truecolour with alpha
    };
    for (const auto& c : cases) {
        for (bool phys : {false, true}) {
            SCOPED_TRACE("type " + std::to_string(c.Type) + " depth " + std::to_string(c.Depth) +
                         (phys ? " pHYs" : ""));
            TPngOptions s;
            s.Width = 37;
            s.Height = 21;
            s.ColourType = c.Type;
            s.BitDepth = c.Depth;
            s.Phys = phys;
            const double dpi = phys ? 2835 * 0.0254 : 0; // 72.009
            Check(ReadPngInfo, MakePng(s), {true, 37, 21, c.Bpp, dpi, dpi});
        }
    }
}

TEST_F(ImageHeaders, PngResolutionAndChunkWalk) {
    TPngOptions s;
    s.Phys = true;
    s.PpuX = 3780;
    s.PpuY = 2835;
    Check(ReadPngInfo, MakePng(s), {true, 64, 48, 24, 3780 * 0.0254, 2835 * 0.0254});
    s.PpuY = 0; // a zero axis leaves its resolution unknown
    Check(ReadPngInfo, MakePng(s), {true, 64, 48, 24, 3780 * 0.0254, 0});
    s.PpuY = 2835;
    s.Unit = 0; // aspect ratio only
    Check(ReadPngInfo, MakePng(s), {true, 64, 48, 24, 0, 0});
    s.Unit = 1;
    s.PhysAfterIdat = true; // the walk stops at the image data
    Check(ReadPngInfo, MakePng(s), {true, 64, 48, 24, 0, 0});
    s.PhysAfterIdat = false;
    s.TextChunksBefore = 99; // pHYs is the 100th chunk after IHDR: still seen
    Check(ReadPngInfo, MakePng(s), {true, 64, 48, 24, 3780 * 0.0254, 2835 * 0.0254});
    s.TextChunksBefore = 100; // the 101st is not
    Check(ReadPngInfo, MakePng(s), {true, 64, 48, 24, 0, 0});
}

TEST_F(ImageHeaders, PngSignatureAndSize) {
    TPngOptions s;
    s.Phys = true;
    const std::string png = MakePng(s);
    const double dpi = 2835 * 0.0254;
    // Only the first four signature bytes count.
    Check(ReadPngInfo, WithByte(WithByte(png, 4, 'x'), 7, 'y'), {true, 64, 48, 24, dpi, dpi});
    Check(ReadPngInfo, WithByte(png, 1, 'p'), {false});
    Check(ReadPngInfo, WithByte(png, 0, 0x88), {false});
    // The first chunk is taken as IHDR whatever its type says.
    Check(ReadPngInfo, WithByte(png, 12, 'X'), {true, 64, 48, 24, dpi, dpi});
    // A pHYs chunk of the wrong length ends the walk without a resolution.
    std::string badLength = png;
    const size_t physAt = badLength.find("pHYs");
    ASSERT_NE(physAt, std::string::npos);
    badLength[physAt - 1] = 8;
    Check(ReadPngInfo, badLength, {true, 64, 48, 24, 0, 0});
    // Width 0 or a width with the top bit set (negative) is no image.
    s.Width = 0;
    Check(ReadPngInfo, MakePng(s), {false});
    std::string negative = png;
    negative[16] = '\x80';
    Check(ReadPngInfo, negative, {false});
}

TEST_F(ImageHeaders, Bmp) {
    TBmpOptions s;
    s.Width = 50;
    s.Height = 30;
    Check(ReadBmpInfo, MakeBmp(s), {true, 50, 30, 24, 0, 0});
    s.TopDown = true; // negative height in the file
    s.PpmX = 3780;
    s.PpmY = 2835;
    Check(ReadBmpInfo, MakeBmp(s), {true, 50, 30, 24, 3780 * 0.0254, 2835 * 0.0254});
    s.Bpp = 8;
    s.PpmX = -5; // a negative density is ignored
    Check(ReadBmpInfo, MakeBmp(s), {true, 50, 30, 8, 0, 2835 * 0.0254});
    s.Bpp = 32;
    s.TopDown = false;
    Check(ReadBmpInfo, MakeBmp(s), {true, 50, 30, 32, 0, 2835 * 0.0254});
    s.Width = 0;
    Check(ReadBmpInfo, MakeBmp(s), {false});
    Check(ReadBmpInfo, WithByte(MakeBmp({}), 1, 'A'), {false});

    // A top-down height of -600 reads as 600.
    std::string tall = MakeBmp({});
    const int32_t h = -600;
    for (int i = 0; i < 4; ++i)
        tall[22 + i] = static_cast<char>(static_cast<uint32_t>(h) >> (8 * i));
    tall[38] = static_cast<char>(3780 & 0xFF);
    tall[39] = static_cast<char>(3780 >> 8);
    Check(ReadBmpInfo, tall, {true, 64, 600, 24, 96.012, 0});
}

TEST_F(ImageHeaders, Webp) {
    TWebpOptions s;
    s.Kind = TWebpKind::Lossy;
    s.Width = 320;
    s.Height = 240;
    s.ScaleBits = 3; // the scaling code is not part of the size
    Check(ReadWebpInfo, MakeWebp(s), {true, 320, 240, 0, 0, 0});
    s.Kind = TWebpKind::Lossless;
    s.Width = 1920; // stored as 1919 and 1079
    s.Height = 1080;
    Check(ReadWebpInfo, MakeWebp(s), {true, 1920, 1080, 0, 0, 0});
    s.Width = 16384; // the largest lossless size
    s.Height = 1;
    Check(ReadWebpInfo, MakeWebp(s), {true, 16384, 1, 0, 0, 0});
    s.Kind = TWebpKind::Extended;
    s.Width = 70000; // canvas sizes need 24 bits
    s.Height = 3;
    Check(ReadWebpInfo, MakeWebp(s), {true, 70000, 3, 0, 0, 0});

    s.Kind = TWebpKind::Lossy;
    s.Width = 64;
    s.Height = 48;
    const std::string lossy = MakeWebp(s);
    Check(ReadWebpInfo, WithByte(lossy, 23, 0x9C), {false}); // start code
    Check(ReadWebpInfo, WithByte(lossy, 15, 'Z'), {false});  // no VP8, VP8L or VP8X
    Check(ReadWebpInfo, WithByte(lossy, 0, 'X'), {false});
    Check(ReadWebpInfo, WithByte(lossy, 9, 'X'), {false});
    s.Width = 0;
    Check(ReadWebpInfo, MakeWebp(s), {false});
    s.Width = 64;
    s.Height = 0;
    Check(ReadWebpInfo, MakeWebp(s), {false});
    s.Kind = TWebpKind::Lossless;
    s.Height = 48;
    Check(ReadWebpInfo, WithByte(MakeWebp(s), 20, 0x2E), {false}); // lossless signature byte
}

TEST_F(ImageHeaders, Gif) {
    TGifOptions s;
    s.Width = 300;
    s.Height = 2;
    Check(ReadGifInfo, MakeGif(s), {true, 300, 2, 8, 0, 0});
    s.Gif87a = true;
    Check(ReadGifInfo, MakeGif(s), {true, 300, 2, 8, 0, 0});
    Check(ReadGifInfo, WithByte(MakeGif(s), 3, '9'), {false});
    Check(ReadGifInfo, WithByte(MakeGif(s), 0, 'J'), {false});
    s.Width = 0;
    Check(ReadGifInfo, MakeGif(s), {false});
}

TEST_F(ImageHeaders, TenByteFilesAndMissingFiles) {
    const std::string heads[] = {MakePng({}).substr(0, 10), MakeBmp({}).substr(0, 10),
                                 MakeWebp({}).substr(0, 10), MakeGif({}).substr(0, 10)};
    for (TReader reader : {ReadPngInfo, ReadBmpInfo, ReadWebpInfo, ReadGifInfo}) {
        for (const auto& head : heads)
            Check(reader, head, {false});
        TVideoMeta meta;
        EXPECT_FALSE(reader(Dir.File("missing.png"), meta));
        EXPECT_FALSE(reader(Dir.Path(), meta));
    }
}
