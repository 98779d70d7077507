// Whole-file reading and PPM frames: headers that lie, truncated pixel data, the writer's exact bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "similar/PpmFile.h"
#include "support/TempDir.h"

using namespace qf;

namespace {

// Each int is narrowed to char, so values 128..255 become raw bytes of the string.
std::string Px(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// The gray value each RGB pixel is expected to load as. Tests compare with EXPECT_DOUBLE_EQ, so
// the loader must use these weights.
double Luma(int r, int g, int b) {
    return 0.299 * r + 0.587 * g + 0.114 * b;
}

} // namespace

TEST(ReadFileBytes, WholeFileOrNothing) {
    test::TTempDir dir;
    // The output starts non-empty to show it is replaced, not appended to.
    TBytes bytes{1, 2, 3};
    ASSERT_TRUE(ReadFileBytes(dir.Write("a.bin", Px({0, 255, 10, 13})), bytes));
    EXPECT_EQ(bytes, (TBytes{0, 255, 10, 13}));

    // An empty file, a missing file and a directory all fail and leave the output empty.
    for (const std::string& path : {dir.Write("empty", ""), dir.File("missing"), dir.Path()}) {
        SCOPED_TRACE(path);
        bytes = {9};
        EXPECT_FALSE(ReadFileBytes(path, bytes));
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(PpmNextToken, SkipsBlanksControlBytesAndComments) {
    // Leading control bytes and tabs are skipped, a '#' inside a token stays part of it, '\r'
    // counts as a blank, and a comment runs to the line end or the end of data.
    const std::string text = "\x01\t P6#x\r\n# whole line\n  12 #tail";
    TBytes data(text.begin(), text.end());
    size_t pos = 0;
    EXPECT_EQ(PpmNextToken(data, pos), "P6#x");
    EXPECT_EQ(PpmNextToken(data, pos), "12");
    EXPECT_EQ(PpmNextToken(data, pos), "");
    EXPECT_EQ(pos, data.size());
    // At the end of data each further call keeps returning an empty token.
    EXPECT_EQ(PpmNextToken(data, pos), "");
}

TEST(LoadPpm, HeadersThatLoad) {
    const struct {
        const char* Name;
        std::string Bytes;
        int W, H;
        double First, Last;
    } cases[] = {
        {"plain", "P6\n2 1\n255\n" + Px({255, 0, 0, 0, 0, 255}), 2, 1, Luma(255, 0, 0), Luma(0, 0, 255)},
        {"comments between tokens", "P6\n# by ffmpeg\n2 # wide\n1\n# max\n255\n" + Px({1, 2, 3, 4, 5, 6}), 2,
         1, Luma(1, 2, 3), Luma(4, 5, 6)},
        {"one header line", "P6 1 2 255 " + Px({10, 20, 30, 40, 50, 60}), 1, 2, Luma(10, 20, 30),
         Luma(40, 50, 60)},
        {"max value 15 is not rescaled", "P6\n1 1\n15\n" + Px({15, 15, 15}), 1, 1, Luma(15, 15, 15),
         Luma(15, 15, 15)},
        {"only one blank after the max value", "P6\n1 1\n255\r\n" + Px({0, 0}), 1, 1, Luma(10, 0, 0),
         Luma(10, 0, 0)},
        {"comment text after the header is pixel data", "P6\n1 1\n255\n# c\n", 1, 1, Luma('#', ' ', 'c'),
         Luma('#', ' ', 'c')},
        {"bytes beyond the pixels are ignored", "P6\n1 1\n255\n" + Px({1, 1, 1, 9, 9, 9, 9}), 1, 1, 1, 1},
        {"sign and leading zeros", "P6\n+02 001\n0255\n" + Px({0, 0, 0, 0, 0, 0}), 2, 1, 0, 0},
    };
    test::TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TGrayImage img;
        ASSERT_TRUE(LoadPpmAsGray(dir.Write("f.ppm", c.Bytes), img));
        EXPECT_EQ(img.Width, c.W);
        EXPECT_EQ(img.Height, c.H);
        // The size is checked before front() and back() are read.
        ASSERT_EQ(img.Pixels.size(), size_t(c.W * c.H));
        EXPECT_DOUBLE_EQ(img.Pixels.front(), c.First);
        EXPECT_DOUBLE_EQ(img.Pixels.back(), c.Last);
    }
}

TEST(LoadPpm, HeadersThatLieAreRejected) {
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"text ppm", "P3\n1 1\n255\n0 0 0\n"},
        {"lower-case magic", "p6\n1 1\n255\n" + Px({0, 0, 0})},
        {"magic with more", "P6x\n1 1\n255\n" + Px({0, 0, 0})},
        {"max value 256", "P6\n1 1\n256\n" + Px({0, 0, 0, 0, 0, 0})},
        {"max value 65535", "P6\n1 1\n65535\n" + Px({0, 0, 0, 0, 0, 0})},
        {"max value 0", "P6\n1 1\n0\n" + Px({0, 0, 0})},
        {"no blank after the max value", "P6\n1 1\n255" + Px({200, 200, 200})},
        {"one byte short", "P6\n2 2\n255\n" + std::string(11, 'x')},
        {"no pixels at all", "P6\n2 2\n255\n"},
        {"comment where the max value should be", "P6\n2 2\n# 255\n"},
        {"huge sides", "P6\n2147483647 2147483647\n255\n" + std::string(64, 'x')},
        {"sides beyond 32 bits", "P6\n99999999999 1\n255\n" + std::string(64, 'x')},
        {"negative width", "P6\n-4 1\n255\n" + std::string(64, 'x')},
        {"zero height", "P6\n4 0\n255\n" + std::string(64, 'x')},
        {"hex width", "P6\n0x4 1\n255\n" + std::string(64, 'x')},
        {"empty file", ""},
        {"magic only", "P6"},
    };
    test::TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TGrayImage img;
        // The image starts non-empty so each rejection must reset it to 0x0 with no pixels.
        img.Width = img.Height = 1;
        img.Pixels = {5};
        EXPECT_FALSE(LoadPpmAsGray(dir.Write("f.ppm", c.Bytes), img));
        EXPECT_EQ(img.Width, 0);
        EXPECT_EQ(img.Height, 0);
        EXPECT_TRUE(img.Pixels.empty());
    }
    TGrayImage img;
    EXPECT_FALSE(LoadPpmAsGray(dir.File("missing.ppm"), img));
}

TEST(SavePpm, ExactBytes) {
    test::TTempDir dir;
    TGrayImage img;
    img.Width = 2;
    img.Height = 1;
    img.Pixels = {0.4, 255.6};
    // The path already holds longer content, so an exact match shows the file is truncated, not
    // overwritten in place.
    const std::string path = dir.Write("out.ppm", "older and longer content than the new file");
    ASSERT_TRUE(SaveGrayAsPpm(img, path));
    // Each gray value is rounded and clamped (0.4 to 0, 255.6 to 255) and written as three equal
    // RGB bytes after a "P6 width height 255" header.
    EXPECT_EQ(test::ReadWholeFile(path), "P6\n2 1\n255\n" + Px({0, 0, 0, 255, 255, 255}));

    TGrayImage back;
    ASSERT_TRUE(LoadPpmAsGray(path, back));
    EXPECT_EQ(back.Width, 2);
    EXPECT_NEAR(back.Pixels[0], 0, 1e-9);
    EXPECT_NEAR(back.Pixels[1], 255, 1e-9);
}

TEST(SavePpm, NothingForAnEmptyImageOrAnUnwritablePlace) {
    test::TTempDir dir;
    // An empty image fails without creating the file. A path inside a missing folder fails too.
    EXPECT_FALSE(SaveGrayAsPpm(TGrayImage(), dir.File("empty.ppm")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("empty.ppm")));
    TGrayImage img;
    img.Width = img.Height = 1;
    img.Pixels = {1};
    EXPECT_FALSE(SaveGrayAsPpm(img, dir.File("no/such/folder/x.ppm")));
}
