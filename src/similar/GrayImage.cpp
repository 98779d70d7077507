// Gray images, the perceptual hash and SSIM.
#include "similar/GrayImage.h"

#include "similar/BlockSsim.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

constexpr int HashSide = 32;
constexpr int HashFreqs = 8;

// cos((2n + 1) k pi / 64): the DCT-II basis of a 32-sample line, for the 8 frequencies the hash uses. The
// argument is formed exactly as the plain formula forms it, so the table holds the very same doubles.
struct TCosTable {
    double V[HashFreqs][HashSide];
    TCosTable() {
        for (int k = 0; k < HashFreqs; ++k)
            for (int n = 0; n < HashSide; ++n)
                V[k][n] = std::cos((2 * n + 1) * k * M_PI / 64);
    }
};

const TCosTable& CosTable() {
    static const TCosTable table;
    return table;
}

constexpr double ScaleDc = 0.1767766952966369; // sqrt(1/32)
constexpr double ScaleAc = 0.25;               // sqrt(2/32)

double Scale(int k) {
    return k == 0 ? ScaleDc : ScaleAc;
}

uint64_t BitsAboveMean(const double (&c)[HashFreqs * HashFreqs], double mean) {
    uint64_t bits = 0;
    for (int k = 0; k < HashFreqs * HashFreqs; ++k)
        if (c[k] > mean) bits |= uint64_t(1) << k;
    return bits;
}

double MeanWithoutDc(const double (&c)[HashFreqs * HashFreqs]) {
    double sum = 0;
    for (int k = 1; k < HashFreqs * HashFreqs; ++k)
        sum += c[k];
    return sum / 63;
}

// The coefficients as one sum over all 1024 pixels per frequency pair, in row order: the definition of
// the hash. Used only when the separable sums leave a coefficient too close to the mean to trust their
// rounding.
void PlainCoefficients(const std::vector<double>& g, double (&c)[HashFreqs * HashFreqs]) {
    const auto& t = CosTable().V;
    for (int v = 0; v < HashFreqs; ++v)
        for (int u = 0; u < HashFreqs; ++u) {
            double s = 0;
            for (int y = 0; y < HashSide; ++y)
                for (int x = 0; x < HashSide; ++x)
                    s += g[y * HashSide + x] * t[u][x] * t[v][y];
            c[v * HashFreqs + u] = Scale(u) * Scale(v) * s;
        }
}

} // namespace

bool GrayIntact(const TGrayImage& img) {
    return img.Width >= 0 && img.Height >= 0 &&
           img.Pixels.size() == static_cast<size_t>(img.Width) * static_cast<size_t>(img.Height);
}

int32_t PopCount64(uint64_t v) {
    return __builtin_popcountll(v);
}

void ResizeGray(const TGrayImage& src, int32_t newW, int32_t newH, TGrayImage& dst) {
    TGrayImage out;
    if (newW > 0 && newH > 0) {
        out.Width = newW;
        out.Height = newH;
        out.Pixels.assign(static_cast<size_t>(newW) * static_cast<size_t>(newH), 0.0);
    } else if (newW == 0 || newH == 0) {
        out.Width = std::max(newW, 0);
        out.Height = std::max(newH, 0);
    }
    const int32_t srcW = src.Width, srcH = src.Height;
    if (out.Pixels.empty() || srcW <= 0 || srcH <= 0 || !GrayIntact(src)) {
        dst = std::move(out);
        return;
    }

    // Column spans are the same for every row. Each destination pixel sums its rectangle row by row, left
    // to right; the pixels of one row are summed side by side so the additions overlap in the processor.
    std::vector<int32_t> x0(newW), x1(newW);
    for (int32_t x = 0; x < newW; ++x) {
        int64_t a = std::floor(static_cast<double>(int64_t(x) * srcW) / newW);
        int64_t b = static_cast<int64_t>(std::ceil(static_cast<double>(int64_t(x + 1) * srcW) / newW)) - 1;
        x0[x] = static_cast<int32_t>(std::max<int64_t>(a, 0));
        x1[x] = static_cast<int32_t>(std::min<int64_t>(b, srcW - 1));
    }
    std::vector<double> acc(newW);
    for (int32_t y = 0; y < newH; ++y) {
        int64_t a = std::floor(static_cast<double>(int64_t(y) * srcH) / newH);
        int64_t b = static_cast<int64_t>(std::ceil(static_cast<double>(int64_t(y + 1) * srcH) / newH)) - 1;
        const int32_t y0 = static_cast<int32_t>(std::max<int64_t>(a, 0));
        const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(b, srcH - 1));
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int32_t sy = y0; sy <= y1; ++sy) {
            const double* row = src.Pixels.data() + static_cast<size_t>(sy) * srcW;
            for (int32_t x = 0; x < newW; ++x) {
                double s = acc[x];
                for (int32_t sx = x0[x]; sx <= x1[x]; ++sx)
                    s += row[sx];
                acc[x] = s;
            }
        }
        double* dstRow = out.Pixels.data() + static_cast<size_t>(y) * newW;
        for (int32_t x = 0; x < newW; ++x) {
            const int64_t n = int64_t(y1 - y0 + 1) * (x1[x] - x0[x] + 1);
            dstRow[x] = n > 0 ? acc[x] / static_cast<double>(n) : 0.0;
        }
    }
    dst = std::move(out);
}

uint64_t ComputePHash(const TGrayImage& img) {
    if (img.Width <= 0 || img.Height <= 0 || !GrayIntact(img)) return 0;
    TGrayImage g;
    ResizeGray(img, HashSide, HashSide, g);
    double mn = 1e100, mx = -1e100, magnitude = 0;
    for (double v : g.Pixels) {
        if (v < mn) mn = v;
        if (v > mx) mx = v;
        magnitude += std::fabs(v);
    }
    if (mx - mn < 2.0) return 0;

    // Separable form: first each row against the 8 horizontal frequencies, then those 8 columns against
    // the 8 vertical ones. Its rounding differs from the plain 1024-term sums by far less than tolerance
    // below (both stay within about 1e-13 of the pixel magnitude); a bit is decided here only when its
    // coefficient is clear of the mean by more than that, otherwise the plain sums decide.
    const auto& t = CosTable().V;
    double rows[HashSide][HashFreqs];
    for (int y = 0; y < HashSide; ++y) {
        const double* line = g.Pixels.data() + y * HashSide;
        for (int u = 0; u < HashFreqs; ++u) {
            double s = 0;
            for (int x = 0; x < HashSide; ++x)
                s += line[x] * t[u][x];
            rows[y][u] = s;
        }
    }
    double c[HashFreqs * HashFreqs];
    for (int v = 0; v < HashFreqs; ++v)
        for (int u = 0; u < HashFreqs; ++u) {
            double s = 0;
            for (int y = 0; y < HashSide; ++y)
                s += rows[y][u] * t[v][y];
            c[v * HashFreqs + u] = Scale(u) * Scale(v) * s;
        }
    double mean = MeanWithoutDc(c);

    const double tolerance = 1e-11 * (magnitude + 1.0);
    bool clear = std::isfinite(magnitude);
    for (int k = 0; clear && k < HashFreqs * HashFreqs; ++k)
        clear = std::fabs(c[k] - mean) > tolerance;
    if (!clear) {
        PlainCoefficients(g.Pixels, c);
        mean = MeanWithoutDc(c);
    }
    return BitsAboveMean(c, mean);
}

double ComputeSSIM(const TGrayImage& a, const TGrayImage& b, int32_t blockSize) {
    if (a.Width != b.Width || a.Height != b.Height || a.Width == 0 || blockSize <= 0) return 0;
    if (!GrayIntact(a) || !GrayIntact(b)) return 0;
    return BlockSsim(a.Pixels.data(), b.Pixels.data(), a.Width, a.Height, blockSize);
}

void ComposeMosaic(const std::vector<TGrayImage>& frames, int32_t cols, int32_t rows, TGrayImage& mosaic) {
    TGrayImage out;
    if (frames.empty() || cols <= 0 || rows <= 0 || !GrayIntact(frames[0])) {
        mosaic = std::move(out);
        return;
    }
    const int32_t cellW = frames[0].Width, cellH = frames[0].Height;
    const int64_t w = int64_t(cols) * cellW, h = int64_t(rows) * cellH;
    if (w > INT32_MAX || h > INT32_MAX) {
        mosaic = std::move(out);
        return;
    }
    out.Width = static_cast<int32_t>(w);
    out.Height = static_cast<int32_t>(h);
    out.Pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0.0);
    const size_t cells = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    for (size_t i = 0; i < frames.size() && i < cells; ++i) {
        const TGrayImage& f = frames[i];
        if (!GrayIntact(f)) continue;
        const int64_t left = int64_t(i % cols) * cellW, top = int64_t(i / cols) * cellH;
        const int32_t copyW = std::min(f.Width, cellW), copyH = std::min(f.Height, cellH);
        for (int32_t y = 0; y < copyH; ++y)
            std::copy_n(f.Pixels.data() + static_cast<size_t>(y) * f.Width, copyW,
                        out.Pixels.data() + static_cast<size_t>(top + y) * out.Width + left);
    }
    mosaic = std::move(out);
}

void GrayToBytes(const TGrayImage& img, TBytes& bytes) {
    TBytes out;
    if (GrayIntact(img)) {
        out.resize(img.Pixels.size());
        for (size_t i = 0; i < img.Pixels.size(); ++i) {
            const double r = std::nearbyint(img.Pixels[i]);
            out[i] = !(r > 0) ? 0 : r > 255 ? 255 : static_cast<uint8_t>(r);
        }
    }
    bytes = std::move(out);
}

void BytesToGray(const TBytes& bytes, int32_t w, int32_t h, TGrayImage& img) {
    TGrayImage out;
    if (w >= 0 && h >= 0) {
        out.Width = w;
        out.Height = h;
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        out.Pixels.assign(n, 0.0);
        const size_t have = std::min(n, bytes.size());
        for (size_t i = 0; i < have; ++i)
            out.Pixels[i] = bytes[i];
    }
    img = std::move(out);
}

void FitFrameSize(int32_t cellSize, int32_t srcW, int32_t srcH, int32_t& w, int32_t& h) {
    if (srcW <= 0 || srcH <= 0) {
        w = h = cellSize;
        return;
    }
    if (srcW >= srcH) {
        w = cellSize;
        h = static_cast<int32_t>(std::nearbyint(static_cast<double>(int64_t(srcH) * cellSize) / srcW));
        if (h < 16) h = 16;
    } else {
        h = cellSize;
        w = static_cast<int32_t>(std::nearbyint(static_cast<double>(int64_t(srcW) * cellSize) / srcH));
        if (w < 16) w = 16;
    }
}

} // namespace qf
