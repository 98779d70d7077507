// The pair matcher: acceptance rules and pair fields, order, cancel, and equality with the plain loop on
// random rows with planted near-duplicates, in every SSIM mode, on any number of threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "similar/ReferenceMatcher.h"
#include "similar/SimilarMatch.h"

using namespace qf;
using qf::test::MakeRows;
using qf::test::ReferenceFindSimilarPairs;
using qf::test::TRowShape;

namespace {

// These are the defaults behind TSettings(); the tests' designated initializers change single
// fields and keep the rest.
struct TSettings {
    int32_t ThresholdBits = 57;
    double ThresholdSSIM = 0.89;
    int32_t SSIMMode = 0;
    int32_t SSIMBlockSize = 8;
    int32_t SSIMPrefilterBits = 44;
    int32_t SameDurationMod = 1;
    int32_t DifferentDurationMod = 4;
};

bool Find(const TSimFlatFpArr& fps, const TSettings& s, TSimilarPairArr& pairs,
          const std::atomic<bool>* abort = nullptr) {
    return FindSimilarPairs(fps, s.ThresholdBits, s.ThresholdSSIM, s.SSIMMode, s.SSIMBlockSize,
                            s.SSIMPrefilterBits, s.SameDurationMod, s.DifferentDurationMod, abort, pairs);
}

bool Reference(const TSimFlatFpArr& fps, const TSettings& s, TSimilarPairArr& pairs,
               const std::atomic<bool>* abort = nullptr) {
    return ReferenceFindSimilarPairs(fps, s.ThresholdBits, s.ThresholdSSIM, s.SSIMMode, s.SSIMBlockSize,
                                     s.SSIMPrefilterBits, s.SameDurationMod, s.DifferentDurationMod, abort,
                                     pairs);
}

// Compares the bytes, so a NaN equals the same NaN, while -0.0 and 0.0 count as different.
bool SameDouble(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Field by field; doubles by their bits, so a not-a-number SSIM must come out the same too.
::testing::AssertionResult SamePairs(const TSimilarPairArr& got, const TSimilarPairArr& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " pairs instead of " << want.size();
    for (size_t k = 0; k < got.size(); ++k) {
        const TSimilarPair &a = got[k], &b = want[k];
        if (a.PathA != b.PathA || a.PathB != b.PathB || a.MatchBits != b.MatchBits ||
            a.AdjustedBits != b.AdjustedBits || !SameDouble(a.Ssim, b.Ssim) ||
            a.DurationDiffMs != b.DurationDiffMs || !SameDouble(a.Score, b.Score))
            return ::testing::AssertionFailure() << "pair " << k << " differs: " << a.PathA << " / "
                                                 << a.PathB << " against " << b.PathA << " / " << b.PathB;
    }
    return ::testing::AssertionSuccess();
}

// A row built here has an empty gray image, so it never reaches SSIM unless one is set.
TSimFlatFp Row(const std::string& path, uint64_t hash, int64_t durationMs, const std::string& mode = "2x2",
               int32_t index = 0, int32_t pos = 16) {
    TSimFlatFp r;
    r.Path = path;
    r.ThumbModeName = mode;
    r.HashIndex = index;
    r.PosPct = pos;
    r.PHash = static_cast<int64_t>(hash);
    r.DurationMs = durationMs;
    return r;
}

// Gives a fixed image for each seed; seeds 1 and 2 differ by 11 per pixel, mod 256.
TGrayImage Pattern(int side, int seed) {
    TGrayImage g;
    g.Width = g.Height = side;
    for (int i = 0; i < side * side; ++i)
        g.Pixels.push_back(double((i * 37 + seed * 11 + (i / side) * 5) % 256));
    return g;
}

const uint64_t H = 0x0123456789ABCDEFULL;
// H and H8 share 56 of their 64 bits.
const uint64_t H8 = H ^ 0xFF; // 8 bits apart

} // namespace

// With modifiers 1 and 4, durations up to 1000 ms apart give +1 and more than that gives -4. A 0
// on either side gives 0, and so do -5 and -5. INT64_MAX against 1 gives -4.
TEST(DurationModifier, AgreeDisagreeOrImage) {
    const struct {
        int64_t A, B;
        int32_t Want;
    } cases[] = {{60000, 61000, 1}, {61000, 60000, 1}, {60000, 61001, -4}, {61001, 60000, -4},
                 {0, 60000, 0},     {60000, 0, 0},     {-5, -5, 0},        {INT64_MAX, 1, -4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.A) + " " + std::to_string(c.B));
        EXPECT_EQ(DurationBitsModifier(1, 4, c.A, c.B), c.Want);
    }
}

// ClampBits adds and keeps the sum within 0..64, even for INT32_MAX + INT32_MAX and 0 + INT32_MIN.
TEST(ClampBits, StaysWithinZeroTo64) {
    EXPECT_EQ(ClampBits(56, 1), 57);
    EXPECT_EQ(ClampBits(64, 1), 64);
    EXPECT_EQ(ClampBits(2, -4), 0);
    EXPECT_EQ(ClampBits(60, -4), 56);
    EXPECT_EQ(ClampBits(INT32_MAX, INT32_MAX), 64);
    EXPECT_EQ(ClampBits(0, INT32_MIN), 0);
}

TEST(FindSimilarPairs, WorkedExampleOfTheDefaults) {
    TSimilarPairArr pairs;
    // 56 equal bits and durations 1000 ms apart give 56 + 1 = 57, which meets the default
    // threshold of 57, so the score is 57/64.
    ASSERT_TRUE(Find({Row("/a", H, 60000), Row("/b", H8, 61000)}, TSettings(), pairs));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].PathA, "/a");
    EXPECT_EQ(pairs[0].PathB, "/b");
    EXPECT_EQ(pairs[0].MatchBits, 56);
    EXPECT_EQ(pairs[0].AdjustedBits, 57);
    EXPECT_EQ(pairs[0].Ssim, -1);
    EXPECT_EQ(pairs[0].DurationDiffMs, 1000);
    EXPECT_DOUBLE_EQ(pairs[0].Score, 57 / 64.0);

    // 1001 ms apart gives 56 - 4 = 52, below 57.
    ASSERT_TRUE(Find({Row("/a", H, 60000), Row("/b", H8, 61001)}, TSettings(), pairs));
    EXPECT_TRUE(pairs.empty());
}

TEST(FindSimilarPairs, SsimTestWithTheDurationCorrection) {
    TSimFlatFp a = Row("/a", H, 60000), b = Row("/b", H8, 61000);
    a.Gray = Pattern(16, 1);
    b.Gray = Pattern(16, 2);
    const double s = ComputeSSIM(a.Gray, b.Gray, 8);
    ASSERT_GT(s, 0);
    TSettings set;
    set.SSIMMode = 2;
    set.ThresholdBits = 60; // the hash test fails
    // The SSIM threshold is s + 1/64, so the pair passes only with the +1 modifier: s + 1/64 >= s
    // + 1/64 holds exactly.
    set.ThresholdSSIM = s + 1 / 64.0;
    TSimilarPairArr pairs;
    ASSERT_TRUE(Find({a, b}, set, pairs));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].Ssim, s);
    EXPECT_EQ(pairs[0].Score, s);
    EXPECT_EQ(pairs[0].AdjustedBits, 57);

    // 10 000 ms apart makes the modifier -4.
    b.DurationMs = 70000; // now s - 4/64 falls short
    ASSERT_TRUE(Find({a, b}, set, pairs));
    EXPECT_TRUE(pairs.empty());
}

// Worked cases: 0 equal bits at threshold 0 still pass, since -4 clamps to 0. An image at 56 bits
// with modifier 0 stays below 57. In mode 1 the bit threshold of 64 does not count, and equal
// grays give SSIM 1 with adjusted bits 57. In mode 2 a negative or NaN SSIM leaves the score at
// 64/64. 9000 against 5000 ms drops 56 bits to 52, and grays of different size get no SSIM.
TEST(FindSimilarPairs, RulesOfAcceptance) {
    TGrayImage g16 = Pattern(16, 3), g8 = Pattern(8, 3);
    auto withGray = [](TSimFlatFp r, const TGrayImage& g) {
        r.Gray = g;
        return r;
    };
    TGrayImage negative = g16;
    for (double& p : negative.Pixels)
        p = 255 - p;
    TGrayImage nan = g16;
    nan.Pixels[5] = std::nan("");
    const struct {
        const char* Name;
        TSimFlatFpArr Rows;
        TSettings Set;
        size_t Pairs;
        int32_t Match, Adjusted;
        double Ssim, Score;
    } cases[] = {
        {"same path never pairs", {Row("/a", H, 5000), Row("/a", H, 5000)}, {}, 0, 0, 0, 0, 0},
        {"identical, 1000 ms apart", {Row("/a", H, 5000), Row("/b", H, 6000)}, {}, 1, 64, 64, -1, 1.0},
        {"identical, 1001 ms apart", {Row("/a", H, 5000), Row("/b", H, 6001)}, {}, 1, 64, 60, -1, 60 / 64.0},
        {"image and video get no modifier",
         {Row("/a", H, 0), Row("/b", H8, 6000)},
         {.ThresholdBits = 56},
         1,
         56,
         56,
         -1,
         56 / 64.0},
        {"image short of the threshold", {Row("/a", H, 0), Row("/b", H8, 0)}, {}, 0, 0, 0, 0, 0},
        {"threshold 0 takes everything comparable",
         {Row("/a", H, 5000), Row("/b", ~H, 9000)},
         {.ThresholdBits = 0},
         1,
         0,
         0,
         -1,
         0},
        {"other thumb mode",
         {Row("/a", H, 5000), Row("/b", H, 5000, "3x3")},
         {.ThresholdBits = 0},
         0,
         0,
         0,
         0,
         0},
        {"other hash index",
         {Row("/a", H, 5000, "startend2", 0), Row("/b", H, 5000, "startend2", 1)},
         {.ThresholdBits = 0},
         0,
         0,
         0,
         0,
         0},
        {"other position",
         {Row("/a", H, 5000, "2x2", 0, 16), Row("/b", H, 5000, "2x2", 0, 40)},
         {.ThresholdBits = 0},
         0,
         0,
         0,
         0,
         0},
        {"mode 1: below the pre-filter",
         {withGray(Row("/a", H, 5000), g16), withGray(Row("/b", ~H, 5000), g16)},
         {.ThresholdSSIM = 0, .SSIMMode = 1},
         0,
         0,
         0,
         0,
         0},
        {"mode 1: gray sizes differ",
         {withGray(Row("/a", H, 5000), g16), withGray(Row("/b", H, 5000), g8)},
         {.ThresholdSSIM = -5, .SSIMMode = 1},
         0,
         0,
         0,
         0,
         0},
        {"mode 1: empty gray of the first row",
         {Row("/a", H, 5000), Row("/b", H, 5000)},
         {.ThresholdSSIM = -5, .SSIMMode = 1},
         0,
         0,
         0,
         0,
         0},
        {"mode 1: equal grays",
         {withGray(Row("/a", H, 5000), g16), withGray(Row("/b", H8, 5000), g16)},
         {.ThresholdBits = 64, .SSIMMode = 1},
         1,
         56,
         57,
         1.0,
         1.0},
        {"mode 2: negative SSIM keeps the bit score",
         {withGray(Row("/a", H, 5000), g16), withGray(Row("/b", H, 5000), negative)},
         {.SSIMMode = 2},
         1,
         64,
         64,
         ComputeSSIM(g16, negative, 8),
         1.0},
        {"mode 2: SSIM that is no number",
         {withGray(Row("/a", H, 5000), nan), withGray(Row("/b", H, 5000), g16)},
         {.SSIMMode = 2},
         1,
         64,
         64,
         std::nan(""),
         1.0},
        {"mode 2: hash fails, gray sizes differ",
         {withGray(Row("/a", H, 5000), g16), withGray(Row("/b", H8, 9000), g8)},
         {.ThresholdSSIM = -5, .SSIMMode = 2},
         0,
         0,
         0,
         0,
         0},
        {"mode 0 ignores SSIM",
         {withGray(Row("/a", H, 5000), g16), withGray(Row("/b", H8, 9000), g16)},
         {.ThresholdSSIM = -5, .SSIMMode = 0},
         0,
         0,
         0,
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimilarPairArr pairs;
        // Each case must also agree with the plain loop, which returns true here because no abort
        // is passed.
        ASSERT_TRUE(Find(c.Rows, c.Set, pairs));
        ASSERT_EQ(pairs.size(), c.Pairs);
        TSimilarPairArr reference;
        Reference(c.Rows, c.Set, reference);
        EXPECT_TRUE(SamePairs(pairs, reference));
        if (c.Pairs == 0) continue;
        EXPECT_EQ(pairs[0].MatchBits, c.Match);
        EXPECT_EQ(pairs[0].AdjustedBits, c.Adjusted);
        if (std::isnan(c.Ssim)) {
            EXPECT_TRUE(std::isnan(pairs[0].Ssim));
        } else {
            EXPECT_DOUBLE_EQ(pairs[0].Ssim, c.Ssim);
        }
        EXPECT_DOUBLE_EQ(pairs[0].Score, c.Score);
    }
}

TEST(FindSimilarPairs, RowsWithoutAHashNeverPair) {
    // Two unrelated clips that both open in black: slot 0 has no hash in either, the later slots differ.
    const TGrayImage black = [] {
        TGrayImage g;
        g.Width = g.Height = 16;
        g.Pixels.assign(256, 0);
        return g;
    }();
    auto frame = [&](const std::string& path, int32_t index, uint64_t hash) {
        TSimFlatFp r = Row(path, hash, 10000, "startend2", index, index == 0 ? 4 : 12);
        r.Gray = hash == 0 ? black : Pattern(16, int(hash % 97));
        return r;
    };
    const TSimFlatFpArr unrelated = {frame("/a", 0, 0), frame("/a", 1, H), frame("/b", 0, 0),
                                     frame("/b", 1, ~H)};
    // A copy of /a: its black frame still has no hash, its other frame pairs as before.
    const TSimFlatFpArr copy = {frame("/a", 0, 0), frame("/a", 1, H), frame("/c", 0, 0), frame("/c", 1, H8)};
    // One row without a hash against one with a hash of a single bit: 63 equal bits, still no pair.
    const TSimFlatFpArr oneSided = {frame("/a", 0, 0), frame("/d", 0, 1)};
    const struct {
        const char* Name;
        TSettings Set;
    } settings[] = {
        {"hashes, threshold 0", {.ThresholdBits = 0}},
        {"SSIM only, any value", {.ThresholdSSIM = -5, .SSIMMode = 1, .SSIMPrefilterBits = 0}},
        {"either test", {.ThresholdBits = 56, .ThresholdSSIM = 0.5, .SSIMMode = 2, .SSIMPrefilterBits = 0}},
    };
    for (const auto& c : settings) {
        SCOPED_TRACE(c.Name);
        TSimilarPairArr pairs, reference;
        ASSERT_TRUE(Find(unrelated, c.Set, pairs));
        ASSERT_TRUE(Reference(unrelated, c.Set, reference));
        EXPECT_TRUE(SamePairs(pairs, reference));
        for (const TSimilarPair& p : pairs)
            EXPECT_LT(p.MatchBits, 64) << "a black frame paired";
        if (c.Set.SSIMMode <= 1) {
            // In "unrelated" the index-1 frames, H against ~H, share 0 bits; that passes threshold
            // 0 after the +1, and passes SSIM at -5.
            EXPECT_EQ(pairs.size(), 1u); // everything comparable passes: the frames with hashes pair
        }

        ASSERT_TRUE(Find(copy, c.Set, pairs));
        ASSERT_TRUE(Reference(copy, c.Set, reference));
        EXPECT_TRUE(SamePairs(pairs, reference));
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0].PathB, "/c");
        EXPECT_EQ(pairs[0].MatchBits, 56);

        ASSERT_TRUE(Find(oneSided, c.Set, pairs));
        EXPECT_TRUE(pairs.empty());
        ASSERT_TRUE(Reference(oneSided, c.Set, reference));
        EXPECT_TRUE(reference.empty());
    }
}

TEST(FindSimilarPairs, OrderedByFirstRowThenSecond) {
    // /c, /b and /a2 share one key and /a and /d another; all hashes are equal and durations 0, so
    // every pair within a key gives 64 bits. Pairs follow the input order of the first row and
    // then the second, not the paths.
    const TSimFlatFpArr rows = {Row("/c", H, 0), Row("/a", H, 0, "1x1", 0, 48), Row("/b", H, 0),
                                Row("/d", H, 0, "1x1", 0, 48), Row("/a2", H, 0)};
    TSimilarPairArr pairs;
    ASSERT_TRUE(Find(rows, TSettings(), pairs));
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : pairs)
        got.emplace_back(p.PathA, p.PathB);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"/c", "/b"}, {"/c", "/a2"}, {"/a", "/d"}, {"/b", "/a2"}}));
}

TEST(FindSimilarPairs, FewRowsOrCancelledBeforeTheFirst) {
    // Abort is set before the start. With zero or one row the result is true and the three
    // starting pairs are cleared; with two or more it is false with no pairs, even for 5000 rows.
    std::atomic<bool> abort{true};
    TSimilarPairArr pairs(3);
    EXPECT_TRUE(Find({}, TSettings(), pairs, &abort));
    EXPECT_TRUE(pairs.empty());
    EXPECT_TRUE(Find({Row("/a", H, 0)}, TSettings(), pairs, &abort));
    EXPECT_FALSE(Find({Row("/a", H, 0), Row("/b", H, 0)}, TSettings(), pairs, &abort));
    EXPECT_TRUE(pairs.empty());
    TSimFlatFpArr many = MakeRows(5000, 3, TRowShape{.DupShare = 0.5});
    EXPECT_FALSE(Find(many, TSettings(), pairs, &abort));
    EXPECT_TRUE(pairs.empty());
}

// Three shapes, five settings and five modes give 75 combinations, each checked on 1, 3 and 8
// threads. Modes -1 and 3 behave in the plain loop like 0 and 2. Threshold 65 can never pass the
// hash test.
TEST(FindSimilarPairs, SameAsThePlainLoopInEverySsimMode) {
    const TRowShape shapes[] = {
        {.Groups = 1, .DupShare = 0.3, .MaxFlip = 12, .GraySide = 16, .OddShare = 0.1},
        {.Groups = 7, .DupShare = 0.5, .MaxFlip = 24, .GraySide = 8, .OddShare = 0.2, .ImageShare = 0.4},
        {.Groups = 3, .DupShare = 0.4, .MaxFlip = 8, .GraySide = 8, .OddShare = 0.1, .ZeroShare = 0.2},
    };
    const TSettings settings[] = {
        {},
        {.ThresholdBits = 50, .SameDurationMod = 3, .DifferentDurationMod = 0},
        {.ThresholdBits = 62, .SameDurationMod = -2, .DifferentDurationMod = -3},
        {.ThresholdBits = 0},
        {.ThresholdBits = 65},
    };
    int nonEmpty = 0;
    for (size_t sh = 0; sh < std::size(shapes); ++sh) {
        const TSimFlatFpArr rows = MakeRows(500, 100 + sh, shapes[sh]);
        for (size_t st = 0; st < std::size(settings); ++st)
            for (int mode : {-1, 0, 1, 2, 3}) {
                TSettings set = settings[st];
                set.SSIMMode = mode;
                set.ThresholdSSIM = mode == 3 ? 0.2 : 0.5;
                set.SSIMPrefilterBits = st == 3 ? 0 : 40;
                SCOPED_TRACE("shape " + std::to_string(sh) + " settings " + std::to_string(st) + " mode " +
                             std::to_string(mode));
                TSimilarPairArr want;
                ASSERT_TRUE(Reference(rows, set, want));
                // nonEmpty counts the combinations with pairs, so the comparisons are not all
                // between empty results.
                nonEmpty += !want.empty();
                const std::pair<unsigned, size_t> splits[] = {{1, 0}, {3, 1}, {8, 37}};
                for (const auto& [threads, chunk] : splits) {
                    TSimilarPairArr got;
                    ASSERT_TRUE(detail::FindSimilarPairsOn(
                        rows, set.ThresholdBits, set.ThresholdSSIM, set.SSIMMode, set.SSIMBlockSize,
                        set.SSIMPrefilterBits, set.SameDurationMod, set.DifferentDurationMod, nullptr, got,
                        threads, chunk));
                    ASSERT_TRUE(SamePairs(got, want)) << threads << " threads, pieces of " << chunk;
                }
            }
    }
    EXPECT_GT(nonEmpty, 30);
}

TEST(FindSimilarPairs, EveryHashPassFindsTheSame) {
    // Group sizes around the widths of the passes, so every tail is met.
    for (size_t n : {2, 9, 33, 70, 600}) {
        // GraySide 0 leaves no gray images, so only the hash test decides.
        const TSimFlatFpArr rows = MakeRows(n, n, TRowShape{.DupShare = 0.5, .MaxFlip = 12, .GraySide = 0});
        TSimilarPairArr want;
        ASSERT_TRUE(Reference(rows, TSettings(), want));
        for (int kind : {0, 1, 2}) {
            // A false return skips that pass for this run.
            if (!detail::UseHashScan(kind)) continue;
            SCOPED_TRACE(std::to_string(n) + " rows, pass " + std::to_string(kind));
            TSimilarPairArr got;
            const bool ok = Find(rows, TSettings(), got);
            // The reset runs before ASSERT_TRUE, so a failed assertion that returns early cannot
            // leave a pass selected for later tests.
            detail::UseHashScan(-1);
            ASSERT_TRUE(ok);
            EXPECT_TRUE(SamePairs(got, want));
        }
    }
    EXPECT_TRUE(detail::UseHashScan(0));
    EXPECT_TRUE(detail::UseHashScan(-1));
}

TEST(FindSimilarPairs, SameAsThePlainLoopOnAllProcessors) {
    // Enough rows for the matcher to share them out by itself.
    const TSimFlatFpArr rows = MakeRows(4000, 7, TRowShape{.Groups = 2, .DupShare = 0.2, .OddShare = 0.05});
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        TSettings set;
        set.SSIMMode = mode;
        set.ThresholdSSIM = 0.3;
        TSimilarPairArr want, got;
        ASSERT_TRUE(Reference(rows, set, want));
        ASSERT_GT(want.size(), 100u);
        ASSERT_TRUE(Find(rows, set, got));
        EXPECT_TRUE(SamePairs(got, want));
    }
}

TEST(FindSimilarPairs, CancelMidwayGivesThePairsOfTheRowsBeforeIt) {
    // Every row a near-duplicate of an earlier one, so most rows have pairs.
    const TSimFlatFpArr rows = MakeRows(8000, 11, TRowShape{.DupShare = 0.6, .MaxFlip = 4, .GraySide = 0});
    TSettings set;
    TSimilarPairArr full;
    ASSERT_TRUE(Reference(rows, set, full));
    ASSERT_GT(full.size(), 1000u);

    // It runs on 4 threads with pieces of 3.
    auto run = [&](std::atomic<bool>& abort, TSimilarPairArr& pairs) {
        return detail::FindSimilarPairsOn(rows, set.ThresholdBits, set.ThresholdSSIM, set.SSIMMode,
                                          set.SSIMBlockSize, set.SSIMPrefilterBits, set.SameDurationMod,
                                          set.DifferentDurationMod, &abort, pairs, 4, 3);
    };
    std::atomic<bool> never{false};
    TSimilarPairArr pairs;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run(never, pairs));
    const auto fullRun = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(SamePairs(pairs, full));

    // Cancel at points over the run, moved earlier when a run got done first and later when it had not
    // begun; each result must be the whole pairs of a prefix of the rows.
    int midway = 0;
    // The first try cancels at half the uncancelled run. Each finished run cuts the delay to two
    // thirds, and each empty result raises it by half plus 1 microsecond.
    auto delay = std::chrono::duration_cast<std::chrono::microseconds>(fullRun) / 2;
    // The loop stops after 3 cancels with a non-empty partial result, or after 80 attempts.
    for (int attempt = 0; attempt < 80 && midway < 3; ++attempt) {
        std::atomic<bool> abort{false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(delay);
            abort = true;
        });
        const bool finished = run(abort, pairs);
        canceller.join();
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ASSERT_LE(pairs.size(), full.size());
        // Whatever the cancel timing, the result must equal a prefix of the full pairs.
        ASSERT_TRUE(SamePairs(pairs, TSimilarPairArr(full.begin(), full.begin() + pairs.size())));
        if (finished) {
            EXPECT_EQ(pairs.size(), full.size());
            delay = delay * 2 / 3;
            continue;
        }
        if (pairs.empty()) delay = delay * 3 / 2 + std::chrono::microseconds(1);
        // Never half a row: the next pair of the full run starts another row.
        if (!pairs.empty() && pairs.size() < full.size()) {
            // The last pair returned and the next pair of the full run belong to different first
            // rows, so no row is cut off partway.
            EXPECT_NE(full[pairs.size()].PathA, pairs.back().PathA);
            ++midway;
        }
    }
    EXPECT_GE(midway, 1) << "no cancel landed in the middle of a run";
}
