// Speed of the fingerprint build: 40 generated clips of 2 to 10 seconds with the real ffmpeg, files per
// second with one batch worker and with four; and a build over 20,000 files that all have their fingerprint,
// where only the look-ups of each file count.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "config/Config.h"
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "db/Sqlite3.h"
#include "platform/Platform.h"
#include "similar/FingerprintRun.h"
#include "similar/SimilarDb.h"
#include "support/EnvGuard.h"
#include "support/FingerprintFixtures.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

using namespace qf;

namespace {

constexpr int ClipCount = 40;

// The clips and their cache; made once for every run of the program.
struct TClipSet {
    test::TTempDir Dir;
    bool Ok = true;

    TClipSet() {
        const char* sources[] = {"testsrc2", "mandelbrot", "smptebars", "rgbtestsrc", "testsrc"};
        DbFinalize();
        Ok = DbInit(Dir.File("cache.db"));
        ForceDirectories(Dir.File("clips"));
        for (int i = 0; i < ClipCount && Ok; ++i) {
            const int seconds = 2 + i % 9;
            const std::string path = Dir.File("clips/c" + std::to_string(i) + ".mp4");
            const std::string source = std::string(sources[i % 5]) +
                                       "=size=320x180:rate=25,trim=duration=" + std::to_string(seconds);
            Ok = test::MakeLavfiMedia(source, "-c:v libx264 -preset ultrafast", path);
            TVideoMeta meta;
            meta.Path = path;
            meta.DurationMs = seconds * 1000;
            meta.Width = 320;
            meta.Height = 180;
            UpsertFile(meta);
        }
    }
};

TClipSet& Clips() {
    static TClipSet set;
    return set;
}

void BM_FingerprintBuild(benchmark::State& state) {
    TClipSet& clips = Clips();
    if (!clips.Ok) {
        state.SkipWithError("the clips could not be made");
        return;
    }
    test::TTempDir tmp;
    test::TEnvGuard tmpEnv("TMPDIR", tmp.Path().c_str());
    TFpRunSettings settings;
    settings.ImageExtensions = DefaultImageExtensions;
    settings.FfmpegPath = FindProgramOnPath("ffmpeg");
    settings.Workers = static_cast<int32_t>(state.range(0));
    std::atomic<bool> abort{false};
    double seconds = 0;
    int64_t files = 0;
    for (auto _ : state) {
        // Every file without a fingerprint, so every one is extracted.
        SimDbClose();
        const std::string db = tmp.File("similar.db");
        for (const char* suffix : {"", "-wal", "-shm"})
            DeleteFileNow(db + suffix);
        SimDbInit(db);
        const auto start = std::chrono::steady_clock::now();
        files += RunFingerprintBuild(settings, {}, abort, {});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    SimDbClose();
    state.counters["files_per_s"] = double(files) / seconds;
}
BENCHMARK(BM_FingerprintBuild)->Arg(1)->Arg(4)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int StoredCount = 20000;

// Files that all have their fingerprint stored; made once for every run of the program.
struct TStoredSet {
    test::TTempDir Dir;
    bool Ok = true;

    TStoredSet() {
        SimDbClose();
        DbFinalize();
        Ok = DbInit(Dir.File("cache.db")) && SimDbInit(Dir.File("similar.db"));
        ForceDirectories(Dir.File("media"));
        std::vector<TVideoMeta> metas;
        for (int i = 0; i < StoredCount && Ok; ++i) {
            const std::string path = Dir.File("media/v" + std::to_string(i) + ".mp4");
            Ok = test::WriteBytes(path, "x");
            TVideoMeta& meta = metas.emplace_back();
            meta.Path = path;
            meta.DurationMs = 10000;
            meta.Width = 320;
            meta.Height = 180;
            TSimFpRecord rec;
            rec.Path = path;
            rec.ThumbModeName = "2x2";
            rec.Count = 1;
            rec.PHash[0] = i + 1;
            rec.Gray[0].Width = rec.Gray[0].Height = 4;
            rec.Gray[0].Pixels.assign(16, 100);
            rec.DurationMs = meta.DurationMs;
            rec.Width = meta.Width;
            rec.Height = meta.Height;
            const TFileStat stat = StatFile(path);
            const TFpSource source{stat.Size, stat.MTimeNs};
            Ok = Ok && SaveFingerprint(rec, nullptr, nullptr, &source);
        }
        Ok = Ok && UpsertFiles(metas) == StoredCount;
    }
};

// Arg 0: every file's source is stored; 1: none is, as in a database of an earlier version, so each file is
// judged by the cache's values and gets its source (filled in anew before each iteration).
void BM_UnchangedBuild_20k(benchmark::State& state) {
    static TStoredSet set;
    if (!set.Ok) {
        state.SkipWithError("the files could not be made");
        return;
    }
    TFpRunSettings settings;
    settings.ImageExtensions = DefaultImageExtensions;
    settings.FfmpegPath = "/nonexistent/ffmpeg";
    settings.Workers = 4;
    std::atomic<bool> abort{false};
    int32_t done = 0;
    for (auto _ : state) {
        if (state.range(0) != 0) {
            state.PauseTiming();
            TSqliteDb db;
            db.Open(set.Dir.File("similar.db"), SQLITE_OPEN_READWRITE);
            db.Exec("DELETE FROM fingerprint_sources");
            state.ResumeTiming();
        }
        done = RunFingerprintBuild(settings, {}, abort, {});
    }
    state.counters["Files"] = done;
    state.counters["files_per_s"] = benchmark::Counter(done, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UnchangedBuild_20k)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
