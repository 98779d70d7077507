// Gray images: resizing, the perceptual hash (against the plain definition), SSIM, mosaics, the stored
// byte form and the frame size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "similar/GrayImage.h"

using namespace qf;

namespace {

// Builds a row-major image where pixel (x, y) sits at index y * w + x, calling f once per pixel in
// row order.
TGrayImage MakeImage(int32_t w, int32_t h, double (*f)(int, int)) {
    TGrayImage img;
    img.Width = w;
    img.Height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.Pixels.push_back(f(x, y));
    return img;
}

// The pixel count is multiplied in size_t rather than int before the vector is filled with v.
TGrayImage Filled(int32_t w, int32_t h, double v) {
    TGrayImage img;
    img.Width = w;
    img.Height = h;
    img.Pixels.assign(size_t(w) * h, v);
    return img;
}

// The box resize written as plainly as it is defined.
TGrayImage PlainResize(const TGrayImage& src, int newW, int newH) {
    // Starting from zeros means an empty source returns an all-zero image of the requested size,
    // which is what ResizeGray is expected to produce too.
    TGrayImage dst = Filled(newW, newH, 0);
    if (src.Width <= 0 || src.Height <= 0) return dst;
    for (int y = 0; y < newH; ++y) {
        // Output row y covers source rows floor(y*H/newH) through ceil((y+1)*H/newH)-1, so a
        // source row that straddles two output rows counts fully in both. For H=3, newH=2: row 0
        // takes rows 0..1, row 1 takes rows 1..2.
        int y0 = int(std::floor(double(y * src.Height) / newH));
        int y1 = int(std::ceil(double((y + 1) * src.Height) / newH)) - 1;
        // Clamping keeps the span inside the source for every y in range.
        y0 = std::max(y0, 0);
        y1 = std::min(y1, src.Height - 1);
        for (int x = 0; x < newW; ++x) {
            int x0 = int(std::floor(double(x * src.Width) / newW));
            int x1 = int(std::ceil(double((x + 1) * src.Width) / newW)) - 1;
            x0 = std::max(x0, 0);
            x1 = std::min(x1, src.Width - 1);
            double sum = 0;
            int n = 0;
            for (int sy = y0; sy <= y1; ++sy)
                for (int sx = x0; sx <= x1; ++sx) {
                    sum += src.Pixels[sy * src.Width + sx];
                    ++n;
                }
            // The n > 0 guard leaves a zero for an empty span instead of dividing by zero.
            dst.Pixels[y * newW + x] = n > 0 ? sum / n : 0;
        }
    }
    return dst;
}

// The hash written as plainly as it is defined: every coefficient one sum over all 1024 pixels.
uint64_t PlainPHash(const TGrayImage& img) {
    if (img.Width <= 0 || img.Height <= 0) return 0;
    // The hash works only on the 32x32 box reduction, so every input size goes through the same
    // resize as ResizeGray.
    const TGrayImage g = PlainResize(img, 32, 32);
    double mn = 1e100, mx = -1e100;
    for (double v : g.Pixels) {
        if (v < mn) mn = v;
        if (v > mx) mx = v;
    }
    // A reduced image whose values span less than 2.0 counts as flat and gets the hash 0, the same
    // value empty images get.
    if (mx - mn < 2.0) return 0;
    // The table holds cos((2n+1)kπ/64) for the 8 lowest frequencies k over the 32 sample positions
    // n. Being static, it is built once and shared by every call.
    static const auto cosines = [] {
        std::vector<double> t(8 * 32);
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 32; ++n)
                t[k * 32 + n] = std::cos((2 * n + 1) * k * M_PI / 64);
        return t;
    }();
    // c holds the 8x8 lowest two-dimensional cosine coefficients, stored at v * 8 + u. The
    // zero-frequency row and column are scaled by a smaller factor than the others.
    double c[64];
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    s += g.Pixels[y * 32 + x] * cosines[u * 32 + x] * cosines[v * 32 + y];
            const double cu = u == 0 ? 0.1767766952966369 : 0.25, cv = v == 0 ? 0.1767766952966369 : 0.25;
            c[v * 8 + u] = cu * cv * s;
        }
    // The mean leaves out c[0], the overall brightness term, and divides by the 63 remaining
    // coefficients. c[0] still gets its own bit at position 0 below.
    double sum = 0;
    for (int k = 1; k < 64; ++k)
        sum += c[k];
    const double mean = sum / 63;
    uint64_t bits = 0;
    for (int k = 0; k < 64; ++k)
        if (c[k] > mean) bits |= uint64_t(1) << k;
    return bits;
}

// Pixels are compared by their bytes rather than with ==, so 0.0 against -0.0 counts as different.
// That makes the checks below demand identical rounding.
bool SameBits(const TGrayImage& a, const TGrayImage& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.Pixels.size() != b.Pixels.size()) return false;
    for (size_t i = 0; i < a.Pixels.size(); ++i)
        if (std::memcmp(&a.Pixels[i], &b.Pixels[i], sizeof(double)) != 0) return false;
    return true;
}

} // namespace

TEST(PopCount, CountsEveryBit) {
    EXPECT_EQ(PopCount64(0), 0);
    EXPECT_EQ(PopCount64(~uint64_t(0)), 64);
    EXPECT_EQ(PopCount64(0x8000000000000001ULL), 2);
    // Four 0xFF bytes give 4 * 8 = 32 set bits.
    EXPECT_EQ(PopCount64(0x00FF00FF00FF00FFULL), 32);
}

TEST(ResizeGray, AveragesOverlappingSpans) {
    // Source row 10, 20, 30 shrinks to two spans, columns 0..1 and 1..2, averaging (10+20)/2 = 15
    // and (20+30)/2 = 25.
    TGrayImage src = MakeImage(3, 1, [](int x, int) { return double(10 * (x + 1)); });
    TGrayImage dst;
    ResizeGray(src, 2, 1, dst);
    ASSERT_EQ(dst.Width, 2);
    ASSERT_EQ(dst.Height, 1);
    // The middle pixel counts for both.
    EXPECT_DOUBLE_EQ(dst.Pixels[0], 15);
    EXPECT_DOUBLE_EQ(dst.Pixels[1], 25);

    // A smaller source is enlarged by repeating pixels.
    ResizeGray(MakeImage(2, 1, [](int x, int) { return double(x * 100); }), 4, 2, dst);
    EXPECT_EQ(dst.Pixels, (std::vector<double>{0, 0, 100, 100, 0, 0, 100, 100}));

    // Into itself.
    TGrayImage self = MakeImage(4, 4, [](int x, int y) { return double(x + 4 * y); });
    ResizeGray(self, 2, 2, self);
    EXPECT_EQ(self.Pixels, (std::vector<double>{2.5, 4.5, 10.5, 12.5}));
}

TEST(ResizeGray, EmptyOrBrokenSourceGivesZeros) {
    // The stale 3x3 image of sevens must be fully replaced by the new size and zeros.
    TGrayImage dst = Filled(3, 3, 7);
    ResizeGray(TGrayImage(), 16, 16, dst);
    EXPECT_EQ(dst.Width, 16);
    EXPECT_EQ(dst.Height, 16);
    EXPECT_EQ(dst.Pixels, std::vector<double>(256, 0.0));

    // A pixel vector shorter than Width * Height is treated like an empty source and gives zeros.
    TGrayImage broken = Filled(10, 10, 50);
    broken.Pixels.resize(20);
    ResizeGray(broken, 2, 2, dst);
    EXPECT_EQ(dst.Pixels, std::vector<double>(4, 0.0));

    ResizeGray(Filled(4, 4, 1), 0, 0, dst);
    EXPECT_EQ(dst.Width, 0);
    EXPECT_TRUE(dst.Pixels.empty());
    // A negative width is only required to leave an image whose size fields agree with its pixel
    // count.
    ResizeGray(Filled(4, 4, 1), -3, 5, dst);
    EXPECT_TRUE(GrayIntact(dst));
}

TEST(ResizeGray, SameBitsAsThePlainDefinition) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> side(1, 120);
    std::uniform_real_distribution<double> value(0, 255);
    for (int round = 0; round < 300; ++round) {
        // Sources run from 1 to 120 per side and targets from 1 to 61, so both shrinking and
        // enlarging are covered. Bit-for-bit equality also fails if the summation order changes
        // the rounding.
        TGrayImage src = Filled(side(rng), side(rng), 0);
        for (double& p : src.Pixels)
            p = value(rng);
        const int w = side(rng) / 2 + 1, h = side(rng) / 2 + 1;
        SCOPED_TRACE(std::to_string(src.Width) + "x" + std::to_string(src.Height) + " to " +
                     std::to_string(w) + "x" + std::to_string(h));
        TGrayImage fast;
        ResizeGray(src, w, h, fast);
        ASSERT_TRUE(SameBits(fast, PlainResize(src, w, h)));
    }
}

TEST(PHash, FlatEmptyAndBrokenImagesHaveNoHash) {
    EXPECT_EQ(ComputePHash(TGrayImage()), 0u);
    EXPECT_EQ(ComputePHash(Filled(40, 30, 128)), 0u);
    EXPECT_EQ(ComputePHash(Filled(1, 1, 200)), 0u);
    // Values spanning less than 2.0 count as flat; exactly 2.0 does not.
    EXPECT_EQ(ComputePHash(MakeImage(32, 32, [](int x, int) { return x < 16 ? 100.0 : 101.99; })), 0u);
    EXPECT_NE(ComputePHash(MakeImage(32, 32, [](int x, int) { return x < 16 ? 100.0 : 102.0; })), 0u);
    // 1023 pixels for a 32x32 header make the image broken, so it hashes to 0 even though it is
    // far from flat.
    TGrayImage broken = MakeImage(32, 32, [](int x, int) { return 8.0 * x; });
    broken.Pixels.pop_back();
    EXPECT_EQ(ComputePHash(broken), 0u);
}

TEST(PHash, RampsPinTheTransform) {
    // Left to right: the odd horizontal frequencies of the top row are strongly negative, everything else
    // lies above the mean.
    EXPECT_EQ(ComputePHash(MakeImage(32, 32, [](int x, int) { return 8.0 * x; })),
              ~uint64_t(0) & ~((1ULL << 1) | (1ULL << 3) | (1ULL << 5) | (1ULL << 7)));
    // Turning the ramp on its side moves the cleared bits from the first row, k = u, to the first
    // column, k = v * 8: bits 8, 24, 40, 56.
    EXPECT_EQ(ComputePHash(MakeImage(32, 32, [](int, int y) { return 8.0 * y; })),
              ~uint64_t(0) & ~((1ULL << 8) | (1ULL << 24) | (1ULL << 40) | (1ULL << 56)));
}

TEST(PHash, SameBitsAsThePlainDefinitionOnRandomImages) {
    std::mt19937_64 rng(12345);
    std::uniform_int_distribution<int> side(1, 200);
    std::uniform_real_distribution<double> unit(0, 1);
    int hashed = 0;
    for (int round = 0; round < 600; ++round) {
        TGrayImage img = Filled(side(rng), side(rng), 0);
        // Noise, smooth gradients with a little noise, and low-contrast images near the flat limit.
        const int kind = round % 3;
        // gx, gy and amp are drawn every round, even when a kind ignores them, so the random
        // sequence stays the same for every round.
        const double gx = unit(rng) * 4, gy = unit(rng) * 4, amp = kind == 2 ? unit(rng) * 6 : 255;
        for (int y = 0; y < img.Height; ++y)
            for (int x = 0; x < img.Width; ++x)
                img.Pixels[y * img.Width + x] = kind == 1 ? gx * x + gy * y + unit(rng) * 8 : amp * unit(rng);
        SCOPED_TRACE("round " + std::to_string(round));
        const uint64_t plain = PlainPHash(img);
        ASSERT_EQ(ComputePHash(img), plain);
        hashed += plain != 0;
    }
    // Requiring over 400 nonzero hashes out of 600 keeps the comparison from passing only because
    // both sides return 0.
    EXPECT_GT(hashed, 400);
}

TEST(PHash, SameBitsAsThePlainDefinitionWhereRoundingDecides) {
    // A pure pattern of one higher frequency has every low coefficient zero in exact arithmetic: the bits
    // are decided by rounding alone, and must still be those of the plain sums.
    for (int f = 8; f < 32; f += 3)
        for (int axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE("frequency " + std::to_string(f) + " axis " + std::to_string(axis));
            // At exactly 32x32 each box span is a single pixel, so the reduction passes the
            // pattern through unchanged. The cosines match the table's formula, so the low
            // coefficients cancel only up to rounding.
            TGrayImage img = Filled(32, 32, 0);
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const double cx = std::cos((2 * x + 1) * f * M_PI / 64);
                    const double cy = std::cos((2 * y + 1) * f * M_PI / 64);
                    img.Pixels[y * 32 + x] = 100 + 50 * (axis == 0 ? cx : axis == 1 ? cy : cx * cy);
                }
            ASSERT_EQ(ComputePHash(img), PlainPHash(img));
        }
    // Mirror-symmetric images: the odd frequencies vanish in exact arithmetic.
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> value(0, 255);
    for (int round = 0; round < 40; ++round) {
        TGrayImage img = Filled(32, 32, 0);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 16; ++x)
                img.Pixels[y * 32 + x] = img.Pixels[y * 32 + 31 - x] = value(rng);
        ASSERT_EQ(ComputePHash(img), PlainPHash(img));
    }
}

// Block SSIM written as plainly as it is defined, one block after the other.
static double PlainSsim(const TGrayImage& a, const TGrayImage& b, int block) {
    // Only whole blocks count. With width 20 and block 8, nx = 2, and columns 16..19 are ignored.
    const int nx = a.Width / block, ny = a.Height / block;
    double total = 0;
    for (int by = 0; by < ny; ++by)
        for (int bx = 0; bx < nx; ++bx) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int y = by * block; y < (by + 1) * block; ++y)
                for (int x = bx * block; x < (bx + 1) * block; ++x) {
                    const double pa = a.Pixels[y * a.Width + x], pb = b.Pixels[y * a.Width + x];
                    sa += pa;
                    sb += pb;
                    saa += pa * pa;
                    sbb += pb * pb;
                    sab += pa * pb;
                }
            const double n = double(block) * block;
            const double ma = sa / n, mb = sb / n;
            // Variances are clamped at zero because E[p²] - mean² can come out slightly negative
            // through rounding.
            const double va = std::max(saa / n - ma * ma, 0.0), vb = std::max(sbb / n - mb * mb, 0.0);
            const double cov = sab / n - ma * mb;
            // 6.5025 and 58.5225 are the SSIM constants C1 = (0.01·255)² and C2 = (0.03·255)²,
            // which keep each block term finite for flat blocks.
            const double den = (ma * ma + mb * mb + 6.5025) * (va + vb + 58.5225);
            if (den != 0) total += ((2 * ma * mb + 6.5025) * (2 * cov + 58.5225)) / den;
        }
    // The score is the plain average of the per-block terms over all nx * ny whole blocks.
    return total / (double(nx) * ny);
}

TEST(Ssim, SameBitsAsThePlainDefinition) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> value(0, 255);
    for (int round = 0; round < 200; ++round) {
        // Sides from 8 to 47 and blocks from 1 to 8 guarantee at least one whole block.
        const int w = 8 + int(rng() % 40), h = 8 + int(rng() % 40), block = 1 + int(rng() % 8);
        TGrayImage a = Filled(w, h, 0), b = Filled(w, h, 0);
        for (size_t i = 0; i < a.Pixels.size(); ++i) {
            a.Pixels[i] = value(rng);
            // Even rounds make b a noisy copy of a, shifted by -16 to about +16 and clamped to
            // 0..255. Odd rounds make b independent, so both high and low scores are compared bit
            // for bit.
            b.Pixels[i] = round % 2 ? value(rng) : std::clamp(a.Pixels[i] + value(rng) / 8 - 16, 0.0, 255.0);
        }
        const double fast = ComputeSSIM(a, b, block), plain = PlainSsim(a, b, block);
        ASSERT_EQ(std::memcmp(&fast, &plain, sizeof fast), 0) << w << "x" << h << " block " << block;
    }
}

TEST(Ssim, IdenticalImagesScoreOne) {
    TGrayImage a = MakeImage(20, 20, [](int x, int y) { return double((x * 37 + y * 11) % 256); });
    for (int block : {1, 3, 8, 20}) {
        SCOPED_TRACE(block);
        // With equal images, means match and covariance equals variance, so every block term is
        // exactly 1 up to rounding. Block 20 covers the whole image as one block.
        EXPECT_NEAR(ComputeSSIM(a, a, block), 1.0, 1e-12);
    }
    // Two black images: the constants keep the denominator positive.
    EXPECT_NEAR(ComputeSSIM(Filled(16, 16, 0), Filled(16, 16, 0), 8), 1.0, 1e-12);
}

TEST(Ssim, OnlyWholeBlocksCount) {
    TGrayImage a = MakeImage(20, 20, [](int x, int y) { return double((x * 37 + y * 11) % 256); });
    TGrayImage b = a;
    for (int y = 0; y < 20; ++y)
        for (int x = 16; x < 20; ++x)
            b.Pixels[y * 20 + x] = b.Pixels[x * 20 + y] = 255 - b.Pixels[y * 20 + x];
    EXPECT_NEAR(ComputeSSIM(a, b, 8), 1.0, 1e-12);
    // Pixel (15, 15) lies in the last whole block, so changing it must lower the score.
    b.Pixels[15 * 20 + 15] += 60;
    EXPECT_LT(ComputeSSIM(a, b, 8), 0.999);
}

TEST(Ssim, CannotCompareGivesZero) {
    TGrayImage a = Filled(16, 16, 10);
    // Each call here gives 0: mismatched heights, a non-positive block, a block larger than the
    // side (17 > 16, so no whole block), empty images, and a pixel count that disagrees with the
    // size.
    EXPECT_EQ(ComputeSSIM(a, Filled(16, 15, 10), 8), 0);
    EXPECT_EQ(ComputeSSIM(a, a, 0), 0);
    EXPECT_EQ(ComputeSSIM(a, a, -8), 0);
    EXPECT_EQ(ComputeSSIM(a, a, 17), 0);
    EXPECT_EQ(ComputeSSIM(TGrayImage(), TGrayImage(), 8), 0);
    TGrayImage broken = a;
    broken.Pixels.resize(3);
    EXPECT_EQ(ComputeSSIM(broken, broken, 8), 0);
}

TEST(Ssim, BlockFormulaWithItsConstants) {
    // Black against white: ((0 + C1)(0 + C2)) / ((0 + 255^2 + C1)(0 + C2)).
    EXPECT_DOUBLE_EQ(ComputeSSIM(Filled(4, 4, 0), Filled(4, 4, 255), 2), 6.5025 / (65025 + 6.5025));
    // A block against its negative correlates negatively.
    TGrayImage a = MakeImage(8, 8, [](int x, int y) { return (x + y) % 2 ? 200.0 : 50.0; });
    TGrayImage b = MakeImage(8, 8, [](int x, int y) { return (x + y) % 2 ? 50.0 : 200.0; });
    // The two checkerboards are inverses of each other, so the covariance, and with it the score,
    // is negative.
    EXPECT_LT(ComputeSSIM(a, b, 8), 0);
}

TEST(Mosaic, FramesGoRowByRow) {
    std::vector<TGrayImage> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(Filled(10, 6, 10.0 * (i + 1)));
    TGrayImage m;
    // Frame i goes to column i % 2 and row i / 2 of a 2x2 grid of 10x6 cells, giving a 20x12
    // mosaic. Index 19 is the top-right pixel, from frame 1.
    ComposeMosaic(frames, 2, 2, m);
    ASSERT_EQ(m.Width, 20);
    ASSERT_EQ(m.Height, 12);
    ASSERT_TRUE(GrayIntact(m));
    EXPECT_EQ(m.Pixels[0], 10);
    EXPECT_EQ(m.Pixels[19], 20);
    EXPECT_EQ(m.Pixels[6 * 20 + 0], 30); // frame 2 bottom left
    EXPECT_EQ(m.Pixels[11 * 20 + 19], 40);

    // With three frames the fourth cell stays zero instead of keeping pixels from the earlier
    // call.
    frames.pop_back();
    ComposeMosaic(frames, 2, 2, m);
    EXPECT_EQ(m.Pixels[6 * 20 + 10], 0);
    EXPECT_EQ(m.Pixels[11 * 20 + 19], 0);

    ComposeMosaic({}, 2, 2, m);
    EXPECT_EQ(m.Width, 0);
    EXPECT_TRUE(m.Pixels.empty());
}

TEST(Mosaic, OddFramesStayInsideTheirCells) {
    std::vector<TGrayImage> frames = {Filled(4, 4, 1), Filled(9, 9, 2), Filled(2, 1, 3), Filled(4, 4, 4),
                                      Filled(4, 4, 5)};
    TGrayImage m;
    // The 8x8 result shows 4x4 cells. The 9x9 frame is cropped to its cell, the 2x1 frame fills
    // only the top-left corner of its cell with zeros around it, and the fifth frame has no cell
    // and is dropped.
    ComposeMosaic(frames, 2, 2, m);
    ASSERT_EQ(m.Width, 8);
    ASSERT_EQ(m.Height, 8);
    EXPECT_EQ(m.Pixels[3 * 8 + 7], 2);
    EXPECT_EQ(m.Pixels[4 * 8 + 0], 3);
    EXPECT_EQ(m.Pixels[4 * 8 + 2], 0);
    EXPECT_EQ(m.Pixels[7 * 8 + 7], 4);
}

TEST(GrayBytes, RoundsHalfToEvenAndLimits) {
    TGrayImage img;
    img.Width = 9;
    img.Height = 1;
    img.Pixels = {254.5, 253.5, -3, 300, 0.5, 1.5, 255.5, -0.5, std::numeric_limits<double>::quiet_NaN()};
    TBytes b;
    GrayToBytes(img, b);
    // Halves go to the even neighbour (254.5 and 253.5 both give 254, 0.5 gives 0, 1.5 gives 2).
    // Out-of-range values are clamped to 0..255, and NaN becomes 0.
    EXPECT_EQ(b, (TBytes{254, 254, 0, 255, 0, 2, 255, 0, 0}));
}

TEST(GrayBytes, BlobsShorterOrLongerThanTheirSize) {
    TBytes ten(10, 7);
    TGrayImage img;
    // Ten bytes for 16 pixels: the first 10 pixels take the bytes and the last 6 are zero.
    BytesToGray(ten, 4, 4, img);
    ASSERT_EQ(img.Width, 4);
    ASSERT_EQ(img.Pixels.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(img.Pixels[i], i < 10 ? 7 : 0) << i;

    // A blob longer than Width * Height has its extra byte ignored.
    BytesToGray(TBytes{1, 2, 3, 4, 5}, 2, 2, img);
    EXPECT_EQ(img.Pixels, (std::vector<double>{1, 2, 3, 4}));

    BytesToGray(TBytes{1, 2}, -2, -2, img);
    EXPECT_TRUE(GrayIntact(img));
    EXPECT_TRUE(img.Pixels.empty());

    TBytes back;
    // Whole byte values survive the trip to doubles and back unchanged.
    BytesToGray(TBytes{0, 128, 255, 9}, 2, 2, img);
    GrayToBytes(img, back);
    EXPECT_EQ(back, (TBytes{0, 128, 255, 9}));
}

TEST(FitFrameSize, LongerSideBecomesTheCell) {
    // The longer side becomes Cell. The shorter side is Cell * short / long, rounded half to even
    // (16.5 to 16, 17.5 to 18) and raised to at least 16 even above Cell, as in 10 with 100x50
    // giving 10x16. Non-positive sides give a square Cell x Cell.
    const struct {
        int32_t Cell, SrcW, SrcH, W, H;
    } cases[] = {
        {160, 1920, 1080, 160, 90}, {160, 1080, 1920, 90, 160}, {160, 4000, 100, 160, 16},
        {160, 100, 4000, 16, 160},  {160, 0, 1080, 160, 160},   {160, 1920, -1, 160, 160},
        {160, 500, 500, 160, 160},  {33, 2, 1, 33, 16},         {35, 2, 1, 35, 18},
        {35, 1, 2, 18, 35},         {10, 100, 50, 10, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Cell) + " " + std::to_string(c.SrcW) + "x" + std::to_string(c.SrcH));
        int32_t w = -1, h = -1;
        FitFrameSize(c.Cell, c.SrcW, c.SrcH, w, h);
        EXPECT_EQ(w, c.W);
        EXPECT_EQ(h, c.H);
    }
}
