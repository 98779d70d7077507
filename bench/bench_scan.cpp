// Files per second of whole folder scans on generated media (local disk, warm page cache): 2,000 small
// images of mixed formats, 100 short clips, both together, and 1,000 clips (where the helpers' start-up is
// spread over enough files to show how reading scales), with 1 and with 8 workers, into a new cache file each
// time, and the same scans with no cache file set up, which is extraction alone (the writer then stores
// nothing).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/Config.h"
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "db/Sqlite3.h"
#include "platform/Platform.h"
#include "scan/ExtractHelper.h"
#include "scan/ScanCore.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

using namespace qf;
using namespace qf::test;

namespace {

constexpr int ImageCount = 2000;
constexpr int ClipCount = 100;
constexpr int ManyClipCount = 1000;

enum TSet : int64_t { setImages = 0, setClips = 1, setAll = 2, setManyClips = 3 };

struct TFixtures {
    TTempDir Dir;
    std::string Images;
    std::string Clips;
    std::string ManyClips;
    std::string Error;
};

// Six image formats in turn, sizes from 48 x 36 to 320 x 240; every second JPEG and TIFF with EXIF.
void WriteImages(TFixtures& f) {
    const TExifOptions exif = CameraExif();
    for (int i = 0; i < ImageCount; ++i) {
        const auto seed = static_cast<uint32_t>(i);
        const int w = 48 + (i * 17) % 273;
        const int h = w * 3 / 4;
        const std::string base = "img/" + std::to_string(i % 20) + "/i" + std::to_string(i);
        std::string path;
        switch (i % 6) {
        case 0:
            path = f.Dir.Write(base + ".png", MakePng({.Width = w, .Height = h, .Phys = true, .Seed = seed}));
            break;
        case 1:
            path = f.Dir.Write(base + ".jpg", MakeJpeg({.Width = w, .Height = h, .Seed = seed}));
            if (i % 2) WriteExif(path, exif);
            break;
        case 2:
            f.Dir.Write(base + ".bmp", MakeBmp({.Width = w, .Height = h, .Seed = seed}));
            break;
        case 3:
            f.Dir.Write(base + ".gif", MakeGif({.Width = w, .Height = h, .Seed = seed}));
            break;
        case 4:
            f.Dir.Write(base + ".webp", MakeWebp({.Width = w, .Height = h, .Seed = seed}));
            break;
        default:
            path = f.Dir.Write(base + ".tif", MakeTiff({.Width = w, .Height = h, .Seed = seed}));
            if (i % 2) WriteExif(path, exif);
            break;
        }
    }
}

// The shared clips with video (MP4, MKV, WEBM, AVI, silent MP4) and sound (MP3, FLAC, WAV, M4A), copied in
// turn under Count names: making that many with ffmpeg would take minutes.
void WriteClips(TFixtures& f, const std::string& folder, int count) {
    if (MediaClips().empty()) {
        f.Error = "no clips: " + MediaClipsError();
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (int i = 0; i < count; ++i) {
        const TClip& clip = MediaClips()[static_cast<size_t>(i) % MediaClips().size()];
        const std::string to =
            folder + "/c" + std::to_string(i) + "_" + std::filesystem::path(clip.Path).filename().string();
        std::filesystem::copy_file(clip.Path, to, ec);
        if (ec) f.Error = "cannot copy " + clip.Path;
    }
}

const TFixtures& Fixtures() {
    static const std::unique_ptr<TFixtures> f = [] {
        auto f = std::make_unique<TFixtures>();
        f->Images = f->Dir.File("img");
        f->Clips = f->Dir.File("clips");
        f->ManyClips = f->Dir.File("manyclips");
        WriteImages(*f);
        WriteClips(*f, f->Clips, ClipCount);
        WriteClips(*f, f->ManyClips, ManyClipCount);
        return f;
    }();
    return *f;
}

TScanSettings Settings(const TFixtures& f, TSet set, int32_t workers) {
    TScanSettings s;
    s.VideoExtensions = DefaultVideoExtensions;
    s.AudioExtensions = DefaultAudioExtensions;
    s.ImageExtensions = DefaultImageExtensions;
    s.Backend = beMediaInfo;
    s.BackendPath = DefaultBackendPath;
    for (size_t i = 0; i < FieldKeys.size(); ++i)
        s.Fields[i] = FieldKeys[i].Default;
    s.ParseSpeed = psFast;
    s.ScanThreads = workers;
    if (set == setImages || set == setAll) s.RescanFolders.push_back(f.Images);
    if (set == setClips || set == setAll) s.RescanFolders.push_back(f.Clips);
    if (set == setManyClips) s.RescanFolders.push_back(f.ManyClips);
    return s;
}

// range(0): the set; range(1): workers; range(2): 1 with the cache, 0 without (extraction alone).
void BM_Scan(benchmark::State& state) {
    const TFixtures& f = Fixtures();
    if (!f.Error.empty()) {
        state.SkipWithError(f.Error.c_str());
        return;
    }
    const auto set = static_cast<TSet>(state.range(0));
    const auto workers = static_cast<int32_t>(state.range(1));
    const bool withDb = state.range(2) != 0;
    const TScanSettings settings = Settings(f, set, workers);
    std::atomic<bool> abort{false};
    const TDynStringW files = CollectScanFiles(settings, ScanModeFolders, {}, abort);
    const auto total = static_cast<int32_t>(files.size());
    if (ScanWorkerCount(files, workers) != workers) {
        state.SkipWithError("the machine does not give this many workers");
        return;
    }
    LoadSqlite3();
    // Warm the page cache and the libraries once.
    DbFinalize();
    RunScan(settings, ScanModeFolders, {}, abort, nullptr);

    TTempDir dbDir;
    int run = 0;
    int64_t saved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DbFinalize();
        if (withDb && !DbInit(dbDir.File("cache" + std::to_string(run++) + ".db"))) {
            state.SkipWithError("no cache file");
            break;
        }
        state.ResumeTiming();
        const TScanResult result = RunScan(settings, ScanModeFolders, {}, abort, nullptr);
        saved += result.Saved;
        if (result.Total != total) state.SkipWithError("the scan saw other files");
    }
    DbFinalize();
    state.SetItemsProcessed(state.iterations() * total);
    // Rows committed; 0 without a cache file.
    state.counters["saved"] =
        benchmark::Counter(static_cast<double>(saved) / std::max<int64_t>(1, state.iterations()));
    state.SetLabel(std::to_string(total) + " files");
}

void ScanArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"set", "workers", "db"});
    for (int64_t set : {setImages, setClips, setAll, setManyClips})
        for (int64_t workers : {1, 8})
            for (int64_t db : {1, 0})
                b->Args({set, workers, db});
}

} // namespace

// Wall-clock time: the work happens on the worker threads.
BENCHMARK(BM_Scan)->Apply(ScanArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
    EnsureUtf8CharacterLocale();
    SetExtractHelperProgram(QF_EXTRACT_HELPER);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
