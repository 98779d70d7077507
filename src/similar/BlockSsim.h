// The block SSIM sums over pixels of any numeric type: the gray images hold doubles, the matcher may keep
// whole-number images as bytes. The same values give the same result bit for bit either way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qf {

// Mean SSIM of two w x h images over whole blockSize blocks; 0 when no whole block fits. Build with
// -ffp-contract=off wherever it is used, so that every use rounds alike.
template <class TPixel>
double BlockSsim(const TPixel* a, const TPixel* b, int32_t w, int32_t h, int32_t blockSize) {
    constexpr double C1 = 6.5025, C2 = 58.5225;
    if (w <= 0 || h <= 0 || blockSize <= 0) return 0;
    const int32_t nx = w / blockSize, ny = h / blockSize;
    if (nx <= 0 || ny <= 0) return 0;
    const double n = static_cast<double>(blockSize) * blockSize;
    // The blocks of one block row are summed side by side, each in its own row-by-row order, so their
    // additions overlap in the processor.
    struct TSums {
        double A = 0, B = 0, AA = 0, BB = 0, AB = 0;
    };
    TSums few[32];
    std::vector<TSums> many(nx > 32 ? static_cast<size_t>(nx) : 0);
    TSums* const sums = nx > 32 ? many.data() : few;
    double total = 0;
    for (int32_t by = 0; by < ny; ++by) {
        std::fill(sums, sums + nx, TSums());
        for (int32_t y = 0; y < blockSize; ++y) {
            const size_t row = (static_cast<size_t>(by) * blockSize + y) * static_cast<size_t>(w);
            const TPixel* pa = a + row;
            const TPixel* pb = b + row;
            for (int32_t bx = 0; bx < nx; ++bx) {
                TSums s = sums[bx];
                const size_t x0 = static_cast<size_t>(bx) * blockSize;
                for (size_t x = x0; x < x0 + static_cast<size_t>(blockSize); ++x) {
                    const double va = static_cast<double>(pa[x]), vb = static_cast<double>(pb[x]);
                    s.A += va;
                    s.B += vb;
                    s.AA += va * va;
                    s.BB += vb * vb;
                    s.AB += va * vb;
                }
                sums[bx] = s;
            }
        }
        for (int32_t bx = 0; bx < nx; ++bx) {
            const TSums& s = sums[bx];
            const double muA = s.A / n, muB = s.B / n;
            double varA = s.AA / n - muA * muA;
            double varB = s.BB / n - muB * muB;
            if (varA < 0) varA = 0;
            if (varB < 0) varB = 0;
            const double cov = s.AB / n - muA * muB;
            const double den = (muA * muA + muB * muB + C1) * (varA + varB + C2);
            if (den != 0) total += ((2 * muA * muB + C1) * (2 * cov + C2)) / den;
        }
    }
    return total / (static_cast<double>(nx) * ny);
}

} // namespace qf
