// Speed of the cache database: upserts from one and from eight threads with the kept write connection and
// with one connection per write, and the statistics and duplicate queries on a cache of 100,000 rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "support/TempDir.h"

using namespace qf;

namespace {

constexpr int UpsertRows = 50000;
constexpr int StatsRows = 100000;

// Rows like a scan of a mixed media folder: 60 % videos, 30 % images, 10 % audio files.
TVideoMeta Row(int i, int64_t hash) {
    TVideoMeta m;
    int kind = i % 10;
    m.Hash = hash;
    m.Size = 1000000 + int64_t(i) * 37;
    m.MTime = 133000000000000000LL + i;
    m.ScannedAt = 1000 + i;
    if (kind < 6) {
        m.Path = "/media/videos/folder" + std::to_string(i % 200) + "/clip " + std::to_string(i) + ".mkv";
        m.DurationMs = 60000 + (i * 7919) % 7200000;
        m.Width = kind < 3 ? 1920 : 1280;
        m.Height = kind < 3 ? 1080 : 720;
        m.VBitrateKbps = 2000 + i % 5000;
        m.ABitrateKbps = 192;
        m.OverallBitrateKbps = 2200 + i % 5000;
        m.Container = kind < 4 ? "Matroska" : "MPEG-4";
        m.VCodec = kind < 2 ? "HEVC" : "AVC";
        m.ACodec = "AAC";
        m.Dar = "16:9";
        m.VideoFps = 23.976;
        m.VideoFrameCount = m.DurationMs * 24 / 1000;
        m.AudioStreamCount = 1;
        m.AudioFormat = "AAC LC";
        m.AudioSamplingRate = 48000;
        m.AudioChannels = 2;
        m.AudioLangCode = i % 3 ? "de" : "en";
    } else if (kind < 9) {
        m.Path = "/media/photos/" + std::to_string(2000 + i % 20) + "/IMG_" + std::to_string(i) +
                 (kind == 6   ? ".jpg"
                  : kind == 7 ? ".png"
                              : ".webp");
        m.ImgWidth = 4000;
        m.ImgHeight = 3000;
        m.ImgPixels = 12000000;
        m.ImgOrientation = i % 4 ? "Normal" : "Rotate 90 CW";
        m.ImgBpp = kind == 7 ? 32 : 24;
        m.ImgDpiX = 72;
        m.ImgDpiY = 72;
    } else {
        m.Path = "/media/music/album" + std::to_string(i % 500) + "/track " + std::to_string(i) + ".flac";
        m.DurationMs = 180000 + i % 120000;
        m.ABitrateKbps = 900;
        m.Container = "FLAC";
        m.ACodec = "FLAC";
        m.Album = "Album " + std::to_string(i % 500);
        m.Title = "Track " + std::to_string(i);
        m.Artist = "Artist " + std::to_string(i % 90);
        m.TrackNumber = std::to_string(i % 15 + 1);
        m.AudioSamplingRate = 44100;
        m.AudioChannels = 2;
        m.AudioResolution = 16;
    }
    return m;
}

// A fresh cache. With reader set, the calling thread keeps a read connection, as the window's thread does
// from its first statistics on; then closing a write connection is never the last close of the file, which
// would checkpoint and delete the WAL every time.
std::unique_ptr<test::TTempDir> FreshCache(bool reader) {
    DbFinalize();
    auto dir = std::make_unique<test::TTempDir>();
    DbInit(dir->File("cache.db"));
    if (reader) CacheHasPath("/none");
    return dir;
}

void Upserts(benchmark::State& state, bool keep) {
    const int threads = static_cast<int>(state.range(0));
    const bool reader = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = FreshCache(reader);
        SetKeepWriteDbOpen(keep);
        state.ResumeTiming();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([t, threads] {
                for (int i = t; i < UpsertRows; i += threads)
                    UpsertFile(Row(i, 0));
            });
        for (auto& t : pool)
            t.join();
        state.PauseTiming();
        if (GetAllPaths().size() != UpsertRows) state.SkipWithError("rows missing");
        SetKeepWriteDbOpen(true);
        DbFinalize();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * UpsertRows);
}

void BM_UpsertFile_KeptConnection(benchmark::State& state) {
    Upserts(state, true);
}
// The baseline: a connection opened and closed under the lock for every single upsert.
void BM_UpsertFile_ConnectionPerWrite(benchmark::State& state) {
    Upserts(state, false);
}

BENCHMARK(BM_UpsertFile_KeptConnection)
    ->ArgNames({"threads", "reader"})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertFile_ConnectionPerWrite)
    ->ArgNames({"threads", "reader"})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 100,000 rows: 5 % in duplicate pairs (2,500 groups), 45 % with keys of their own, half without a key.
test::TTempDir* StatsCache() {
    static std::unique_ptr<test::TTempDir> dir;
    if (!dir) {
        dir = FreshCache(true);
        int duplicates = 0;
        for (int i = 0; i < StatsRows; ++i) {
            int64_t hash = 0;
            int slot = i % 100;
            if (slot < 5)
                hash = 0x5000000000LL + duplicates++ / 2;
            else if (slot < 50)
                hash = 0x7000000000LL + i;
            UpsertFile(Row(i, hash));
        }
    }
    return dir.get();
}

void BM_GetDbStats_100k(benchmark::State& state) {
    StatsCache();
    TDbStats st;
    for (auto _ : state) {
        GetDbStats(st);
        benchmark::DoNotOptimize(st);
    }
    if (st.TotalEntries != StatsRows) state.SkipWithError("wrong row count");
    state.counters["HashDupes"] = static_cast<double>(st.HashDupes);
}

void BM_FindDuplicates_100k(benchmark::State& state) {
    StatsCache();
    TDupArr dups;
    int32_t groups = 0;
    for (auto _ : state) {
        groups = FindDuplicates(dups);
        benchmark::DoNotOptimize(dups);
    }
    state.counters["Groups"] = groups;
    state.counters["Rows"] = static_cast<double>(dups.size());
}

// What a fingerprint build asks of the cache for each file of its work list, over 100,000 paths.
void BM_FileLookups_100k(benchmark::State& state) {
    StatsCache();
    const TDynStringW paths = GetAllPaths();
    const bool withShape = state.range(0) != 0;
    for (auto _ : state) {
        int64_t duration = 0;
        int32_t width = 0, height = 0, bitrate = 0;
        std::string dar, orientation;
        double rotation = 0;
        for (const std::string& path : paths) {
            GetFileInfo(path, duration, width, height, bitrate);
            if (withShape) GetFileShape(path, dar, rotation, orientation);
        }
        benchmark::DoNotOptimize(width);
    }
    state.counters["Paths"] = static_cast<double>(paths.size());
}

BENCHMARK(BM_GetDbStats_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileLookups_100k)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindDuplicates_100k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
