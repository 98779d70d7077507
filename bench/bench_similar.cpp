// Speed of the similarity search: the pair matcher against the plain all-pairs loop, the perceptual hash
// of one frame, the fingerprint build of one short clip with the real ffmpeg, and how long the window's
// database reads wait while a comparison loads the stored fingerprints.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "db/Sqlite3.h"
#include "similar/Fingerprint.h"
#include "similar/ReferenceMatcher.h"
#include "similar/SimilarDb.h"
#include "similar/SimilarMatch.h"
#include "support/TempDir.h"

using namespace qf;

namespace {

// The defaults of the settings.
constexpr int32_t ThresholdBits = 57, SSIMBlockSize = 8, SSIMPrefilterBits = 44, SameMod = 1, DiffMod = 4;
constexpr double ThresholdSSIM = 0.89;

// One row per file, all built with the default thumb mode; gray images only where memory allows.
const TSimFlatFpArr& Rows(size_t n) {
    static std::map<size_t, std::unique_ptr<TSimFlatFpArr>> cache;
    auto& slot = cache[n];
    if (!slot)
        slot = std::make_unique<TSimFlatFpArr>(test::MakeRows(
            n, 42,
            test::TRowShape{.Groups = 1, .DupShare = 0.01, .MaxFlip = 10, .GraySide = n <= 100000 ? 16 : 0}));
    return *slot;
}

double Comparisons(size_t n) {
    return double(n) * double(n - 1) / 2;
}

// Seconds the plain loop needs per comparison, measured once on the first rows of the 100,000.
double ReferenceSecondsPerComparison() {
    static const double perPair = [] {
        constexpr size_t Subset = 10000;
        const TSimFlatFpArr& all = Rows(100000);
        const TSimFlatFpArr subset(all.begin(), all.begin() + Subset);
        TSimilarPairArr pairs;
        const auto start = std::chrono::steady_clock::now();
        test::ReferenceFindSimilarPairs(subset, ThresholdBits, ThresholdSSIM, 0, SSIMBlockSize,
                                        SSIMPrefilterBits, SameMod, DiffMod, nullptr, pairs);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return s / Comparisons(Subset);
    }();
    return perPair;
}

void BM_FindSimilarPairs(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const int32_t ssimMode = int32_t(state.range(1));
    const TSimFlatFpArr& rows = Rows(n);
    TSimilarPairArr pairs;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FindSimilarPairs(rows, ThresholdBits, ThresholdSSIM, ssimMode, SSIMBlockSize, SSIMPrefilterBits,
                         SameMod, DiffMod, nullptr, pairs);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(pairs.data());
    }
    state.counters["pairs_found"] = double(pairs.size());
    state.counters["comparisons_per_s"] =
        benchmark::Counter(Comparisons(n) * double(state.iterations()), benchmark::Counter::kIsRate);
    if (ssimMode == 0) {
        // The plain loop's time for the same rows, from its speed measured in this process.
        const double reference = ReferenceSecondsPerComparison() * Comparisons(n);
        state.counters["reference_s_extrapolated"] = reference;
        state.counters["x_faster_than_reference"] = reference / (seconds / double(state.iterations()));
    }
}
BENCHMARK(BM_FindSimilarPairs)
    ->Args({100000, 0})
    ->Args({100000, 2})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The plain loop itself, on as many rows as it can do in reasonable time.
} // namespace

void BM_ReferenceLoop(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const TSimFlatFpArr& all = Rows(100000);
    const TSimFlatFpArr rows(all.begin(), all.begin() + n);
    TSimilarPairArr pairs;
    for (auto _ : state) {
        test::ReferenceFindSimilarPairs(rows, ThresholdBits, ThresholdSSIM, 0, SSIMBlockSize,
                                        SSIMPrefilterBits, SameMod, DiffMod, nullptr, pairs);
        benchmark::DoNotOptimize(pairs.data());
    }
    state.counters["pairs_found"] = double(pairs.size());
    state.counters["comparisons_per_s"] =
        benchmark::Counter(Comparisons(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReferenceLoop)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

void BM_ComputePHash(benchmark::State& state) {
    std::mt19937_64 rng(5);
    std::vector<TGrayImage> frames(64);
    for (TGrayImage& f : frames) {
        f.Width = 160;
        f.Height = 90;
        f.Pixels.resize(160 * 90);
        // A smooth picture with some noise, like a scaled video frame.
        const double gx = double(rng() % 100) / 100, gy = double(rng() % 100) / 100;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 160; ++x)
                f.Pixels[y * 160 + x] = gx * x + gy * y + double(rng() % 32);
    }
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ComputePHash(frames[i++ % frames.size()]));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ComputePHash);

// A 2 s clip of 320 x 180: fingerprint (one ffmpeg run per frame) and thumbnail (one more run).
void BM_FingerprintBuild(benchmark::State& state) {
    const TThumbMode mode = TThumbMode(state.range(0));
    static test::TTempDir dir;
    static const std::string clip = [] {
        const std::string path = dir.File("clip.mp4");
        const std::string cmd = "/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i "
                                "testsrc2=size=320x180:rate=25:duration=2 -c:v mpeg4 -q:v 5 '" +
                                path + "'";
        return std::system(cmd.c_str()) == 0 ? path : std::string();
    }();
    if (clip.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const size_t runs = ThumbPositions(mode).size() + 1;
    double seconds = 0;
    for (auto _ : state) {
        TFpHashArr hashes{};
        TFpGrayArr grays;
        int32_t count = 0;
        TGrayImage thumbGray;
        TBytes jpeg;
        const auto start = std::chrono::steady_clock::now();
        if (!ExtractFingerprint(clip, "/usr/bin/ffmpeg", false, 2000, 320, 180, mode, 160, 16, hashes, grays,
                                count, thumbGray, nullptr) ||
            !GrayToThumbJpeg(thumbGray, "/usr/bin/ffmpeg", jpeg, nullptr)) {
            state.SkipWithError("fingerprint failed");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ffmpeg_runs"] = double(runs);
    state.counters["ms_per_ffmpeg_run"] = 1000 * seconds / (double(runs) * double(state.iterations()));
}
BENCHMARK(BM_FingerprintBuild)
    ->Arg(tm2x2)
    ->Arg(tmStartEnd2)
    ->Arg(tm4x3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A similarity database of 200,000 fingerprint rows: 50,000 videos in startend2, four rows each with a
// 16 x 16 gray image, and a thumbnail for each video. Written once through a connection of its own in one
// transaction, then opened by the module.
const test::TTempDir& SimilarDbOf200000Rows() {
    static test::TTempDir dir;
    static const bool made = [] {
        const std::string path = dir.File("similar.db");
        if (!SimDbInit(path)) return false;
        SimDbClose();
        TSqliteDb db;
        if (db.Open(path, SQLITE_OPEN_READWRITE) != SQLITE_OK) return false;
        db.Exec("BEGIN");
        TSqliteStmt row, thumb;
        row.Prepare(db, "INSERT INTO fingerprints(path,is_image,thumb_mode,hash_index,pos_pct,phash,gray_w,"
                        "gray_h,gray_blob,cell_size,gray_size,duration_ms,width,height)"
                        "VALUES(?,0,'startend2',?,?,?,16,16,?,160,16,?,1920,1080)");
        thumb.Prepare(db, "INSERT INTO thumbnails(path,thumb_jpeg) VALUES(?,?)");
        std::mt19937_64 rng(9);
        std::vector<uint8_t> gray(256), jpeg(2500);
        const int positions[] = {4, 12, 88, 96};
        for (int file = 0; file < 50000; ++file) {
            const std::string path = "/media/videos/clip" + std::to_string(file) + ".mp4";
            for (int i = 0; i < 4; ++i) {
                for (uint8_t& g : gray)
                    g = static_cast<uint8_t>(rng());
                row.BindText(1, path);
                row.BindInt64(2, i);
                row.BindInt64(3, positions[i]);
                row.BindInt64(4, static_cast<int64_t>(rng()));
                row.BindBlob(5, gray.data(), int(gray.size()));
                row.BindInt64(6, 60000 + int64_t(rng() % 3600000));
                row.Step();
                row.Reset();
            }
            thumb.BindText(1, path);
            thumb.BindBlob(2, jpeg.data(), int(jpeg.size()));
            thumb.Step();
            thumb.Reset();
        }
        row.Finalize();
        thumb.Finalize();
        return db.Exec("COMMIT") == SQLITE_OK;
    }();
    if (!made) std::abort();
    return dir;
}

// The comparison's load of every row on its thread while the UI thread reads thumbnails, as hovering and
// selecting rows does, one every millisecond: the longest and the mean wait of a read.
void BM_UiReadsDuringTheLoad(benchmark::State& state) {
    const test::TTempDir& dir = SimilarDbOf200000Rows();
    if (!SimDbInit(dir.File("similar.db"))) {
        state.SkipWithError("similar.db does not open");
        return;
    }
    double worstMs = 0, waitSum = 0, loadMs = 0;
    size_t reads = 0, rows = 0;
    std::mt19937 rng(3);
    for (auto _ : state) {
        std::atomic<bool> loaded{false};
        TSimFlatFpArr fps;
        const auto loadStart = std::chrono::steady_clock::now();
        std::thread load([&] {
            LoadAllFingerprints(fps);
            loaded = true;
        });
        while (!loaded) {
            TBytes jpeg;
            const std::string path = "/media/videos/clip" + std::to_string(rng() % 50000) + ".mp4";
            const auto start = std::chrono::steady_clock::now();
            LoadThumbnail(path, jpeg);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            worstMs = std::max(worstMs, ms);
            waitSum += ms;
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        load.join();
        loadMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loadStart).count();
        rows = fps.size();
    }
    SimDbClose();
    state.counters["rows"] = double(rows);
    state.counters["worst_ui_wait_ms"] = worstMs;
    state.counters["mean_ui_wait_ms"] = reads ? waitSum / double(reads) : 0;
    state.counters["ui_reads"] = double(reads);
    state.counters["load_ms"] = loadMs / double(state.iterations());
}
BENCHMARK(BM_UiReadsDuringTheLoad)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// QF_BENCH_FULL_REFERENCE=1 also runs the plain loop over all 100,000 rows (over a minute), to check the
// extrapolation from its smaller runs.
int main(int argc, char** argv) {
    if (const char* full = std::getenv("QF_BENCH_FULL_REFERENCE"); full && *full == '1')
        benchmark::RegisterBenchmark("BM_ReferenceLoop", BM_ReferenceLoop)
            ->Arg(100000)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
