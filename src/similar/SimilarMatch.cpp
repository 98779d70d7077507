// The pair matcher. Rows can only pair within their group (same thumb mode, hash index and position), so
// each group's hashes sit in one flat array; a row without a hash (0) belongs to no group and a row meets
// only the later rows of its group. A pass over that array keeps the hashes within the smallest bit distance
// that could still be accepted, with the widest popcount the processor has; only those few candidates go
// through the full rules, SSIM included. Rows are handed out in pieces of consecutive rows to one thread per
// processor, a piece's rows running together over cache-sized blocks of their groups, and the pieces' pairs
// are joined in row order.
#include "similar/SimilarMatch.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/Platform.h"
#include "similar/BlockSsim.h"

namespace qf {

int32_t DurationBitsModifier(int32_t sameMod, int32_t diffMod, int64_t durA, int64_t durB) {
    if (durA <= 0 || durB <= 0) return 0;
    const uint64_t diff = durA > durB ? uint64_t(durA) - uint64_t(durB) : uint64_t(durB) - uint64_t(durA);
    if (diff <= 1000) return sameMod;
    // -INT32_MIN does not fit; such a setting means "as far down as possible".
    return diffMod == INT32_MIN ? INT32_MAX : -diffMod;
}

int32_t ClampBits(int32_t bits, int32_t modifier) {
    const int64_t v = int64_t(bits) + modifier;
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 64));
}

namespace {

struct TMatchParams {
    int32_t ThresholdBits;
    double ThresholdSSIM;
    int32_t SSIMMode;
    int32_t SSIMBlockSize;
    int32_t SSIMPrefilterBits;
    int32_t SameDurationMod;
    int32_t DifferentDurationMod;
};

// Paths of different files mostly differ in their last characters.
bool SamePath(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.rbegin(), a.rend(), b.rbegin());
}

// Gray images whose pixels are all whole numbers 0..255 (every image loaded from the database), kept as
// bytes side by side: an eighth of the memory to fetch per SSIM, and the same sums, since each byte turns
// back into exactly the double it came from.
struct TCompactGrays {
    std::vector<uint8_t> Bytes;
    std::vector<int64_t> Offset; // -1: SSIM from the row's own doubles
};

TCompactGrays CompactGrays(const TSimFlatFpArr& fps) {
    TCompactGrays c;
    c.Offset.assign(fps.size(), -1);
    for (size_t i = 0; i < fps.size(); ++i) {
        const TGrayImage& g = fps[i].Gray;
        if (g.Width <= 0 || g.Height <= 0 || !GrayIntact(g)) continue;
        const bool bytes = std::all_of(g.Pixels.begin(), g.Pixels.end(), [](double v) {
            return v >= 0 && v <= 255 && v == std::floor(v) && !std::signbit(v);
        });
        if (!bytes) continue;
        c.Offset[i] = static_cast<int64_t>(c.Bytes.size());
        for (double v : g.Pixels)
            c.Bytes.push_back(static_cast<uint8_t>(v));
    }
    return c;
}

double PairSsim(const TSimFlatFpArr& fps, size_t i, size_t j, const TCompactGrays* compact,
                int32_t blockSize) {
    if (compact && compact->Offset[i] >= 0 && compact->Offset[j] >= 0)
        return BlockSsim(compact->Bytes.data() + compact->Offset[i],
                         compact->Bytes.data() + compact->Offset[j], fps[i].Gray.Width, fps[i].Gray.Height,
                         blockSize);
    return ComputeSSIM(fps[i].Gray, fps[j].Gray, blockSize);
}

// The full rules for rows i < j already known to share thumb mode, hash index and position.
bool JudgePair(const TSimFlatFpArr& fps, size_t i, size_t j, const TMatchParams& p,
               const TCompactGrays* compact, TSimilarPair& out) {
    const TSimFlatFp& a = fps[i];
    const TSimFlatFp& b = fps[j];
    if (SamePath(a.Path, b.Path)) return false;
    const int32_t m = 64 - PopCount64(static_cast<uint64_t>(a.PHash ^ b.PHash));
    const int32_t d =
        DurationBitsModifier(p.SameDurationMod, p.DifferentDurationMod, a.DurationMs, b.DurationMs);
    const int32_t adjusted = ClampBits(m, d);
    const bool hashPass = adjusted >= p.ThresholdBits;
    double s = -1;
    bool ssimPass = false;
    if (p.SSIMMode >= 1 && m >= p.SSIMPrefilterBits && a.Gray.Width == b.Gray.Width &&
        a.Gray.Height == b.Gray.Height && a.Gray.Width > 0) {
        s = PairSsim(fps, i, j, compact, p.SSIMBlockSize);
        ssimPass = s + d / 64.0 >= p.ThresholdSSIM;
    }
    const bool accept = p.SSIMMode <= 0 ? hashPass : p.SSIMMode == 1 ? ssimPass : hashPass || ssimPass;
    if (!accept) return false;
    out.PathA = a.Path;
    out.PathB = b.Path;
    out.MatchBits = m;
    out.AdjustedBits = adjusted;
    out.Ssim = s;
    const uint64_t diff = a.DurationMs > b.DurationMs ? uint64_t(a.DurationMs) - uint64_t(b.DurationMs)
                                                      : uint64_t(b.DurationMs) - uint64_t(a.DurationMs);
    out.DurationDiffMs = static_cast<int64_t>(diff);
    out.Score = s >= 0 ? s : adjusted / 64.0;
    return true;
}

// The fewest equal bits a pair can have and still be accepted, over every duration modifier it could get;
// 65 when no pair can be accepted. Every accepted pair has at least this many, since passing either test
// only gets easier with more equal bits.
int32_t FewestAcceptableBits(const TMatchParams& p) {
    const int32_t mods[3] = {0, DurationBitsModifier(p.SameDurationMod, p.DifferentDurationMod, 1, 1),
                             DurationBitsModifier(p.SameDurationMod, p.DifferentDurationMod, 1, 5000)};
    for (int32_t m = 0; m <= 64; ++m) {
        const bool ssimPossible = p.SSIMMode >= 1 && m >= p.SSIMPrefilterBits;
        bool hashPossible = false;
        for (int32_t d : mods)
            hashPossible = hashPossible || ClampBits(m, d) >= p.ThresholdBits;
        const bool possible = p.SSIMMode <= 0   ? hashPossible
                              : p.SSIMMode == 1 ? ssimPossible
                                                : hashPossible || ssimPossible;
        if (possible) return m;
    }
    return 65;
}

// Writes the indexes q < n with popcount(h[q] ^ x) <= maxDist to out (room for n), returns their number.
using TScanFn = size_t (*)(const uint64_t* h, size_t n, uint64_t x, uint32_t maxDist, uint32_t* out);

size_t ScanPortable(const uint64_t* h, size_t n, uint64_t x, uint32_t maxDist, uint32_t* out) {
    size_t k = 0;
    for (size_t q = 0; q < n; ++q) {
        out[k] = static_cast<uint32_t>(q);
        k += static_cast<uint32_t>(__builtin_popcountll(h[q] ^ x)) <= maxDist;
    }
    return k;
}

#if defined(__x86_64__) && defined(__GNUC__)

__attribute__((target("popcnt"))) size_t ScanPopcnt(const uint64_t* h, size_t n, uint64_t x, uint32_t maxDist,
                                                    uint32_t* out) {
    size_t k = 0;
    for (size_t q = 0; q < n; ++q) {
        out[k] = static_cast<uint32_t>(q);
        k += static_cast<uint32_t>(__builtin_popcountll(h[q] ^ x)) <= maxDist;
    }
    return k;
}

#define QF_AVX512_POPCNT __attribute__((target("avx512f,avx512vpopcntdq")))

// Lanes of the 8 hashes at p within maxDist bits of x.
QF_AVX512_POPCNT inline __mmask8 NearLanes(const uint64_t* p, __m512i vx, __m512i vmax) {
    const __m512i c = _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(p), vx));
    return _mm512_cmple_epu64_mask(c, vmax);
}

inline void EmitLanes(uint32_t mask, size_t base, uint32_t* out, size_t& k) {
    while (mask) {
        out[k++] = static_cast<uint32_t>(base + __builtin_ctz(mask));
        mask &= mask - 1;
    }
}

QF_AVX512_POPCNT size_t ScanAvx512(const uint64_t* h, size_t n, uint64_t x, uint32_t maxDist, uint32_t* out) {
    const __m512i vx = _mm512_set1_epi64(static_cast<long long>(x));
    const __m512i vmax = _mm512_set1_epi64(maxDist);
    size_t k = 0, q = 0;
    // Four vectors per test: a hit is rare, so one branch per 32 hashes.
    for (; q + 32 <= n; q += 32) {
        const uint32_t m =
            uint32_t(NearLanes(h + q, vx, vmax)) | uint32_t(NearLanes(h + q + 8, vx, vmax)) << 8 |
            uint32_t(NearLanes(h + q + 16, vx, vmax)) << 16 | uint32_t(NearLanes(h + q + 24, vx, vmax)) << 24;
        if (m) EmitLanes(m, q, out, k);
    }
    for (; q + 8 <= n; q += 8)
        EmitLanes(NearLanes(h + q, vx, vmax), q, out, k);
    if (q < n) {
        const __mmask8 live = static_cast<__mmask8>((1u << (n - q)) - 1);
        const __m512i c = _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_maskz_loadu_epi64(live, h + q), vx));
        EmitLanes(_mm512_mask_cmple_epu64_mask(live, c, vmax), q, out, k);
    }
    return k;
}

TScanFn PickScan() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) return ScanAvx512;
    if (__builtin_cpu_supports("popcnt")) return ScanPopcnt;
    return ScanPortable;
}

#else

TScanFn PickScan() {
    return ScanPortable;
}

#endif

const TScanFn BestScan = PickScan();
// The best the processor offers; tests may switch to the others.
std::atomic<TScanFn> Scan{BestScan};

// Rows that could pair at all: same thumb mode, hash index and position. Members are in row order.
struct TGroup {
    std::vector<uint64_t> Hashes;
    std::vector<uint32_t> Rows;
};

// Group of a row that has no hash: a uniform or failed frame, which says nothing about the file.
constexpr uint32_t NoGroup = UINT32_MAX;

struct TGroups {
    std::vector<TGroup> List;
    std::vector<uint32_t> GroupOf; // NoGroup for a row without a hash
    std::vector<uint32_t> Rank;    // index of the row within its group
    uint64_t Comparisons = 0;
};

TGroups BuildGroups(const TSimFlatFpArr& fps) {
    TGroups g;
    g.GroupOf.resize(fps.size());
    g.Rank.resize(fps.size());
    std::unordered_map<std::string, uint32_t> ids;
    std::string key;
    for (size_t i = 0; i < fps.size(); ++i) {
        const TSimFlatFp& fp = fps[i];
        if (fp.PHash == 0) {
            g.GroupOf[i] = NoGroup;
            continue;
        }
        // Fixed-width numbers first, so no mode name can make two different keys equal.
        key.assign(reinterpret_cast<const char*>(&fp.HashIndex), sizeof fp.HashIndex);
        key.append(reinterpret_cast<const char*>(&fp.PosPct), sizeof fp.PosPct);
        key.append(fp.ThumbModeName);
        auto [it, added] = ids.try_emplace(key, static_cast<uint32_t>(g.List.size()));
        if (added) g.List.emplace_back();
        TGroup& group = g.List[it->second];
        g.GroupOf[i] = it->second;
        g.Rank[i] = static_cast<uint32_t>(group.Rows.size());
        group.Rows.push_back(static_cast<uint32_t>(i));
        group.Hashes.push_back(static_cast<uint64_t>(fp.PHash));
    }
    for (const TGroup& group : g.List)
        g.Comparisons += uint64_t(group.Rows.size()) * (group.Rows.size() - 1) / 2;
    return g;
}

// One piece of consecutive rows and what came of it.
struct TChunk {
    size_t First = 0;
    size_t End = 0;
    bool Done = false;
    TSimilarPairArr Pairs;
};

// Hashes of a group scanned per pass by all rows of a piece: small enough to stay in the processor's
// second-level cache while each of those rows runs over it.
constexpr size_t BlockHashes = 32768;

struct TRowRef {
    uint32_t Group;
    uint32_t Rank;
    uint32_t Row;
};

struct THit {
    uint32_t Row;
    uint32_t Other;
    bool operator<(const THit& o) const { return Row != o.Row ? Row < o.Row : Other < o.Other; }
};

} // namespace

namespace detail {

bool UseHashScan(int kind) {
    TScanFn fn = kind == 0 ? ScanPortable : nullptr;
#if defined(__x86_64__) && defined(__GNUC__)
    if (kind == 1 && __builtin_cpu_supports("popcnt")) fn = ScanPopcnt;
    if (kind == 2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq"))
        fn = ScanAvx512;
#endif
    if (kind < 0) fn = BestScan;
    if (!fn) return false;
    Scan = fn;
    return true;
}

bool FindSimilarPairsOn(const TSimFlatFpArr& fps, int32_t thresholdBits, double thresholdSSIM,
                        int32_t ssimMode, int32_t ssimBlockSize, int32_t ssimPrefilterBits,
                        int32_t sameDurationMod, int32_t differentDurationMod, const std::atomic<bool>* abort,
                        TSimilarPairArr& pairs, unsigned threads, size_t chunkRows) {
    pairs.clear();
    const size_t n = fps.size();
    if (n < 2) return true;
    const TMatchParams params{thresholdBits,       thresholdSSIM,     ssimMode,
                              ssimBlockSize,       ssimPrefilterBits, sameDurationMod,
                              differentDurationMod};
    const int32_t fewest = FewestAcceptableBits(params);
    const bool anyPossible = fewest <= 64;
    const uint32_t maxDist = anyPossible ? static_cast<uint32_t>(64 - std::max(fewest, 0)) : 0;
    const TGroups groups = BuildGroups(fps);
    const TCompactGrays compact = anyPossible && ssimMode >= 1 ? CompactGrays(fps) : TCompactGrays();

    // Small inputs are not worth a thread. Pieces are small enough for a quick stop on cancel (some tens of
    // millions of comparisons at most) and many enough to keep every thread busy to the end.
    if (threads == 0) threads = groups.Comparisons < (uint64_t(1) << 21) ? 1 : ProcessorCount();
    if (chunkRows == 0)
        chunkRows = std::clamp<size_t>(std::min(n / (size_t(threads) * 64), (size_t(1) << 23) / n), 8, 4096);
    std::vector<TChunk> chunks((n + chunkRows - 1) / chunkRows);
    for (size_t c = 0; c < chunks.size(); ++c) {
        chunks[c].First = c * chunkRows;
        chunks[c].End = std::min(n, chunks[c].First + chunkRows);
    }
    threads = static_cast<unsigned>(std::min<size_t>(threads, chunks.size()));

    std::atomic<size_t> nextChunk{0};
    std::atomic<bool> stop{false};
    std::mutex failLock;
    std::exception_ptr failure;
    auto cancelled = [&] { return abort && abort->load(std::memory_order_relaxed); };
    const TScanFn scan = Scan.load();

    // A piece's rows run block by block over the later rows of their groups; the hits are put in row order
    // and only then judged, so the pairs of a piece come out by row, then by later row.
    auto runChunk = [&](TChunk& chunk, std::vector<TRowRef>& refs, std::vector<THit>& hits,
                        std::vector<uint32_t>& found) {
        refs.clear();
        hits.clear();
        for (size_t i = chunk.First; i < chunk.End && anyPossible; ++i) {
            const uint32_t g = groups.GroupOf[i];
            if (g != NoGroup && groups.Rank[i] + size_t(1) < groups.List[g].Rows.size())
                refs.push_back({g, groups.Rank[i], static_cast<uint32_t>(i)});
        }
        std::stable_sort(refs.begin(), refs.end(),
                         [](const TRowRef& a, const TRowRef& b) { return a.Group < b.Group; });
        for (size_t r0 = 0; r0 < refs.size();) {
            size_t r1 = r0;
            while (r1 < refs.size() && refs[r1].Group == refs[r0].Group)
                ++r1;
            const TGroup& group = groups.List[refs[r0].Group];
            const size_t end = group.Rows.size();
            for (size_t blockStart = refs[r0].Rank + size_t(1); blockStart < end; blockStart += BlockHashes) {
                if (cancelled()) return false;
                const size_t blockEnd = std::min(end, blockStart + BlockHashes);
                for (size_t r = r0; r < r1; ++r) {
                    const size_t lo = std::max<size_t>(refs[r].Rank + size_t(1), blockStart);
                    if (lo >= blockEnd) break; // later refs of the group start further on
                    const size_t k =
                        scan(group.Hashes.data() + lo, blockEnd - lo,
                             static_cast<uint64_t>(fps[refs[r].Row].PHash), maxDist, found.data());
                    for (size_t h = 0; h < k; ++h)
                        hits.push_back({refs[r].Row, group.Rows[lo + found[h]]});
                }
            }
            r0 = r1;
        }
        std::sort(hits.begin(), hits.end());
        TSimilarPair pair;
        for (const THit& hit : hits)
            if (JudgePair(fps, hit.Row, hit.Other, params, ssimMode >= 1 ? &compact : nullptr, pair))
                chunk.Pairs.push_back(pair);
        return true;
    };

    auto work = [&]() {
        try {
            std::vector<TRowRef> refs;
            std::vector<THit> hits;
            std::vector<uint32_t> found(BlockHashes);
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                const size_t c = nextChunk.fetch_add(1);
                if (c >= chunks.size()) return;
                if (cancelled() || !runChunk(chunks[c], refs, hits, found)) {
                    chunks[c].Pairs.clear();
                    stop = true;
                    return;
                }
                chunks[c].Done = true;
            }
        } catch (...) {
            std::lock_guard lock(failLock);
            if (!failure) failure = std::current_exception();
            stop = true;
        }
    };

    if (threads <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        pool.reserve(threads);
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back(work);
        for (std::thread& t : pool)
            t.join();
    }
    if (failure) std::rethrow_exception(failure);

    // The pieces before the first unfinished one: taken one row after the other, the cancel would have been
    // seen right at the start of that piece.
    size_t done = 0, total = 0;
    while (done < chunks.size() && chunks[done].Done)
        total += chunks[done++].Pairs.size();
    pairs.reserve(total);
    for (size_t c = 0; c < done; ++c)
        for (TSimilarPair& p : chunks[c].Pairs)
            pairs.push_back(std::move(p));
    return done == chunks.size();
}

} // namespace detail

bool FindSimilarPairs(const TSimFlatFpArr& fps, int32_t thresholdBits, double thresholdSSIM, int32_t ssimMode,
                      int32_t ssimBlockSize, int32_t ssimPrefilterBits, int32_t sameDurationMod,
                      int32_t differentDurationMod, const std::atomic<bool>* abort, TSimilarPairArr& pairs) {
    return detail::FindSimilarPairsOn(fps, thresholdBits, thresholdSSIM, ssimMode, ssimBlockSize,
                                      ssimPrefilterBits, sameDurationMod, differentDurationMod, abort, pairs,
                                      0, 0);
}

} // namespace qf
