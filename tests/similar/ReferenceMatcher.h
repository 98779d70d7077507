// The pair matcher written as the plain loop over every row and every later row, and a maker of random
// fingerprint rows with planted near-duplicates: what the fast matcher is checked and measured against.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>

#include "similar/SimilarMatch.h"

namespace qf::test {

// Each row i is compared with every later row j, so every unordered pair is visited once, with the
// earlier row always as PathA, and pairs come out ordered by i and then j. The function returns
// false only when abort is found set at the start of some row i; the pairs of the rows before that
// i are kept.
inline bool ReferenceFindSimilarPairs(const TSimFlatFpArr& fps, int32_t thresholdBits, double thresholdSSIM,
                                      int32_t ssimMode, int32_t ssimBlockSize, int32_t ssimPrefilterBits,
                                      int32_t sameDurationMod, int32_t differentDurationMod,
                                      const std::atomic<bool>* abort, TSimilarPairArr& pairs) {
    pairs.clear();
    size_t count = 0;
    bool result = true;
    // With fewer than two rows it returns true before abort is read, so even a cancelled call on
    // zero or one row succeeds, with pairs already cleared.
    if (fps.size() < 2) return true;
    for (size_t i = 0; i < fps.size(); ++i) {
        // Abort is read once per outer row and never inside the inner loop, so a cancel never
        // leaves part of a row's pairs in the result.
        if (abort && abort->load()) {
            result = false;
            break;
        }
        for (size_t j = i + 1; j < fps.size(); ++j) {
            const TSimFlatFp& a = fps[i];
            const TSimFlatFp& b = fps[j];
            // Rows pair only within the same thumb mode, hash index and position. A row never
            // pairs with its own path, and a zero hash on either side rules the pair out whatever
            // the thresholds.
            if (a.ThumbModeName != b.ThumbModeName || a.HashIndex != b.HashIndex || a.PosPct != b.PosPct ||
                a.Path == b.Path || a.PHash == 0 || b.PHash == 0)
                continue;
            // m counts equal bits: 64 minus the set bits of the XOR. Hashes that differ in their
            // low 8 bits give 64 - 8 = 56.
            const int32_t m = 64 - PopCount64(static_cast<uint64_t>(a.PHash ^ b.PHash));
            const int32_t d =
                DurationBitsModifier(sameDurationMod, differentDurationMod, a.DurationMs, b.DurationMs);
            // ClampBits keeps the sum within 0..64, as its tests show: 56 equal bits with the
            // same-duration modifier of +1 give 57.
            const int32_t adjusted = ClampBits(m, d);
            const bool hashPass = adjusted >= thresholdBits;
            // s stays -1 when no SSIM is computed, and Score below tells the two cases apart by
            // its sign.
            double s = -1;
            bool ssimPass = false;
            // SSIM is computed only in mode 1 and up. The pre-filter is tested on the raw bit
            // count m, not the adjusted one, and both gray images must have the same width and
            // height, with a width above 0.
            if (ssimMode >= 1 && m >= ssimPrefilterBits && a.Gray.Width == b.Gray.Width &&
                a.Gray.Height == b.Gray.Height && a.Gray.Width > 0) {
                s = ComputeSSIM(a.Gray, b.Gray, ssimBlockSize);
                // The duration modifier counts in 64ths here: +1 adds 0.015625 and -4 takes away
                // 0.0625. A NaN s makes the comparison false.
                ssimPass = s + d / 64.0 >= thresholdSSIM;
            }
            // Mode 0 or below uses the hash test alone, mode 1 uses SSIM alone, and mode 2 or
            // above accepts either one.
            const bool accept = ssimMode <= 0 ? hashPass : ssimMode == 1 ? ssimPass : hashPass || ssimPass;
            if (!accept) continue;
            // The vector grows to at least 64 slots, then doubles, with count kept apart from the
            // size; the resize after the loops trims the unused tail.
            if (count == pairs.size()) pairs.resize(std::max<size_t>(64, 2 * count));
            TSimilarPair& p = pairs[count++];
            p.PathA = a.Path;
            p.PathB = b.Path;
            p.MatchBits = m;
            p.AdjustedBits = adjusted;
            p.Ssim = s;
            p.DurationDiffMs =
                a.DurationMs > b.DurationMs ? a.DurationMs - b.DurationMs : b.DurationMs - a.DurationMs;
            // Score is the SSIM only when one was computed and is 0 or more. A negative or NaN
            // SSIM, or none at all, falls back to the adjusted bits over 64, for example 57/64.
            p.Score = s >= 0 ? s : adjusted / 64.0;
        }
    }
    pairs.resize(count);
    return result;
}

// Describes the mix of rows MakeRows draws; each share is a probability tested once per row.
struct TRowShape {
    int Groups = 1;          // distinct (thumb mode, hash index, position) keys
    double DupShare = 0.01;  // rows that are a near-duplicate of an earlier row
    int MaxFlip = 10;        // bits flipped in a near-duplicate's hash
    int GraySide = 16;       // 0: no gray images
    double OddShare = 0;     // rows with an odd gray image (other size, empty, not-a-number) or a reused path
    double ImageShare = 0.1; // rows with duration 0
    double ZeroShare = 0;    // rows without a hash (0), as a uniform or failed frame gives
};

// Random rows, each with its own path unless OddShare says otherwise.
inline TSimFlatFpArr MakeRows(size_t n, uint64_t seed, const TRowShape& shape) {
    static const char* const modes[] = {"2x2", "startend2", "1x1"};
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    TSimFlatFpArr rows(n);
    for (size_t i = 0; i < n; ++i) {
        TSimFlatFp& r = rows[i];
        char path[48];
        std::snprintf(path, sizeof path, "/media/clips/file%08zu.mp4", i);
        r.Path = path;
        // g decides the key: the mode cycles through the three names, the index is g/3 % 4, and
        // the position is 16 + g/12. For g = 7 that gives "startend2", index 2 and position 16, so
        // with at most 12 groups every row has position 16.
        const int g = int(rng() % uint64_t(shape.Groups));
        r.ThumbModeName = modes[g % 3];
        r.HashIndex = g / 3 % 4;
        r.PosPct = 16 + g / 12;
        r.PHash = static_cast<int64_t>(rng());
        // ImageShare of the rows get duration 0; the others get 1000 to 7 200 999 ms.
        r.DurationMs = unit(rng) < shape.ImageShare ? 0 : 1000 + int64_t(rng() % 7200000);
        if (shape.GraySide > 0) {
            r.Gray.Width = r.Gray.Height = shape.GraySide;
            r.Gray.Pixels.resize(size_t(shape.GraySide) * shape.GraySide);
            for (double& p : r.Gray.Pixels)
                p = double(rng() % 256);
        }
        // A near-duplicate takes an earlier row's key and flips up to MaxFlip random bits; a bit
        // drawn twice flips back. Its duration moves by -1500..+1500 ms but stays at least 1, and
        // 0 stays 0. Each gray pixel gets noise of -20..+20, clamped to 0..255.
        if (i > 0 && unit(rng) < shape.DupShare) {
            const TSimFlatFp& src = rows[rng() % i];
            r.ThumbModeName = src.ThumbModeName;
            r.HashIndex = src.HashIndex;
            r.PosPct = src.PosPct;
            uint64_t h = static_cast<uint64_t>(src.PHash);
            const int flips = int(rng() % uint64_t(shape.MaxFlip + 1));
            for (int k = 0; k < flips; ++k)
                h ^= uint64_t(1) << (rng() % 64);
            r.PHash = static_cast<int64_t>(h);
            r.DurationMs =
                src.DurationMs == 0 ? 0 : std::max<int64_t>(1, src.DurationMs + int64_t(rng() % 3001) - 1500);
            r.Gray = src.Gray;
            for (double& p : r.Gray.Pixels)
                p = std::clamp(p + double(int(rng() % 41) - 20), 0.0, 255.0);
        }
        // The ZeroShare > 0 test skips the unit(rng) draw entirely when it is 0, so shapes without
        // zero hashes get the same random stream. A planted duplicate can lose its hash too.
        if (shape.ZeroShare > 0 && unit(rng) < shape.ZeroShare) r.PHash = 0;
        // The five odd cases are: an empty gray image; a flat 8x8 one, which differs in size
        // unless GraySide is 8; one NaN pixel; a quarter added to every pixel; or an earlier row's
        // path, which the same-path rule then keeps from pairing with that row.
        if (unit(rng) < shape.OddShare) {
            switch (rng() % 5) {
            case 0:
                r.Gray = TGrayImage();
                break;
            case 1:
                r.Gray.Width = r.Gray.Height = 8;
                r.Gray.Pixels.assign(64, 100);
                break;
            case 2:
                if (!r.Gray.Pixels.empty()) r.Gray.Pixels[0] = std::nan("");
                break;
            case 3:
                for (double& p : r.Gray.Pixels)
                    p += 0.25;
                break;
            default:
                if (i > 0) r.Path = rows[rng() % i].Path;
            }
        }
    }
    return rows;
}

} // namespace qf::test
