// The similar-pair matcher: every fingerprint row against every later row of the same thumb mode, hash
// index and position, judged on the perceptual hashes corrected by the durations and, by mode, on SSIM.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "similar/SimilarDb.h"

namespace qf {

struct TSimilarPair {
    std::string PathA; // the earlier row in load order
    std::string PathB;
    int32_t MatchBits = 0;    // equal bits of the two hashes
    int32_t AdjustedBits = 0; // MatchBits plus the duration modifier, within 0..64
    double Ssim = -1;         // -1 when not computed
    int64_t DurationDiffMs = 0;
    double Score = 0; // Ssim when computed and not negative, else AdjustedBits / 64
};
using TSimilarPairArr = std::vector<TSimilarPair>;

// 0 when either duration is 0 or less (images); +sameMod when they are at most 1000 ms apart; else
// -diffMod.
int32_t DurationBitsModifier(int32_t sameMod, int32_t diffMod, int64_t durA, int64_t durB);
// bits + modifier within 0..64.
int32_t ClampBits(int32_t bits, int32_t modifier);

// The accepted pairs ordered by the earlier row, then the later one. A row whose hash is 0 (a uniform or
// failed frame) has nothing to compare and never pairs, on the hashes or on SSIM. SSIM mode 0 or less accepts
// on the adjusted bits reaching thresholdBits, mode 1 on the SSIM test (computed only when the raw equal bits
// reach ssimPrefilterBits and both gray images have one non-empty size), mode 2 or more on either.
// The abort flag is looked at before each row: a cancelled run gives false and exactly the pairs of the
// rows before the first row it did not finish. The rows are shared out over all processors; the result is
// the same as comparing them one after the other.
bool FindSimilarPairs(const TSimFlatFpArr& fps, int32_t thresholdBits, double thresholdSSIM, int32_t ssimMode,
                      int32_t ssimBlockSize, int32_t ssimPrefilterBits, int32_t sameDurationMod,
                      int32_t differentDurationMod, const std::atomic<bool>* abort, TSimilarPairArr& pairs);

} // namespace qf

namespace qf::detail {

// FindSimilarPairs on the given number of threads (0: one per processor) with the rows handed out in
// pieces of chunkRows (0: chosen from the input); the result does not depend on either.
bool FindSimilarPairsOn(const TSimFlatFpArr& fps, int32_t thresholdBits, double thresholdSSIM,
                        int32_t ssimMode, int32_t ssimBlockSize, int32_t ssimPrefilterBits,
                        int32_t sameDurationMod, int32_t differentDurationMod, const std::atomic<bool>* abort,
                        TSimilarPairArr& pairs, unsigned threads, size_t chunkRows);

// The hash pass used from now on: 0 plain code, 1 the popcount instruction, 2 AVX-512 popcount, -1 the best
// the processor has (the default). False, with nothing changed, when the processor lacks it.
bool UseHashScan(int kind);

} // namespace qf::detail
