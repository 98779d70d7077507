// Files per second of each extractor on generated media (warm page cache), and content keys per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/Config.h"
#include "extract/ExtractFfprobe.h"
#include "extract/ExtractImage.h"
#include "extract/ExtractMediaInfo.h"
#include "extract/FileHash.h"
#include "extract/ImageHeaders.h"
#include "platform/Platform.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

using namespace qf;
using namespace qf::test;

namespace {

// Each format gets 200 files and RunExtractor cycles through them, so after the first pass every
// read hits files the page cache already holds.
constexpr int FilesPerFormat = 200;

// The default [Fields] switches of a new INI file.
void DefaultFields() {
    // Config is global state shared by every benchmark in the program, so all switches are cleared
    // first and only the listed indices end up on, whatever an earlier run left.
    Config.Fields.fill(false);
    for (int i : {0, 1, 2, 3, 8, 9, 10, 11, 12, 16, 18, 19, 20, 30, 31, 32, 33})
        Config.Fields[i] = true;
    // BM_MediaInfo overrides this right after the call with its own argument.
    Config.ParseSpeed = psFast;
}

// The vectors are parallel: index i of each holds the file made with seed i in that format, all
// inside Dir.
struct TImageSet {
    TTempDir Dir;
    std::vector<std::string> Png, Bmp, Gif, Webp, Jpeg, JpegExif, Tiff;
};

const TImageSet& Images() {
    // A function-local static is initialised once even when several benchmark threads call
    // Images() together, so all image benchmarks share one set of 1,400 files.
    static const std::unique_ptr<TImageSet> set = [] {
        auto s = std::make_unique<TImageSet>();
        TExifOptions exif = CameraExif();
        exif.Thumbnail = true;
        for (int i = 0; i < FilesPerFormat; ++i) {
            const auto seed = static_cast<uint32_t>(i);
            const std::string n = std::to_string(i);
            TPngOptions png;
            png.Width = 640;
            png.Height = 480;
            png.Phys = true;
            png.Seed = seed;
            s->Png.push_back(s->Dir.Write("p" + n + ".png", MakePng(png)));
            TBmpOptions bmp;
            bmp.Seed = seed;
            s->Bmp.push_back(s->Dir.Write("b" + n + ".bmp", MakeBmp(bmp)));
            TGifOptions gif;
            gif.Seed = seed;
            s->Gif.push_back(s->Dir.Write("g" + n + ".gif", MakeGif(gif)));
            TWebpOptions webp;
            webp.Seed = seed;
            s->Webp.push_back(s->Dir.Write("w" + n + ".webp", MakeWebp(webp)));
            TJpegOptions jpeg;
            jpeg.Width = 640;
            jpeg.Height = 480;
            jpeg.Seed = seed;
            s->Jpeg.push_back(s->Dir.Write("j" + n + ".jpg", MakeJpeg(jpeg)));
            // Same options and seed as the plain JPEG, then the EXIF block is added, so the two
            // JPEG benchmarks differ only in that block.
            s->JpegExif.push_back(s->Dir.Write("e" + n + ".jpg", MakeJpeg(jpeg)));
            WriteExif(s->JpegExif.back(), exif);
            TTiffOptions tiff;
            tiff.Seed = seed;
            tiff.Dpi = 300;
            s->Tiff.push_back(s->Dir.Write("t" + n + ".tif", MakeTiff(tiff)));
            WriteExif(s->Tiff.back(), exif);
        }
        return s;
    }();
    return *set;
}

// One file per iteration, in order with wrap-around: after 450 iterations over 200 files, i is 450
// % 200 = 50.
void RunExtractor(benchmark::State& state, IMetaExtractor& extractor, const std::vector<std::string>& files) {
    // Also keeps the modulo below from dividing by zero.
    if (files.empty()) {
        state.SkipWithError("no files");
        return;
    }
    size_t i = 0;
    int64_t failed = 0;
    for (auto _ : state) {
        // A fresh meta each iteration, so no field carries over from the previous file.
        TVideoMeta meta;
        if (!extractor.Extract(files[i], meta)) ++failed;
        benchmark::DoNotOptimize(meta);
        i = (i + 1) % files.size();
    }
    // Failures are only counted inside the timed loop; one failed file marks the whole result as
    // an error afterwards.
    if (failed) state.SkipWithError("an extraction failed");
    // One item per iteration, so the reported rate is files per second.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("files");
}

// The member pointer picks which format's vector to run; each benchmark run gets its own
// extractor.
void ImageFormat(benchmark::State& state, std::vector<std::string> TImageSet::*files) {
    TImageExtractor extractor;
    RunExtractor(state, extractor, Images().*files);
}

void BM_Image_Png(benchmark::State& state) {
    ImageFormat(state, &TImageSet::Png);
}
void BM_Image_Bmp(benchmark::State& state) {
    ImageFormat(state, &TImageSet::Bmp);
}
void BM_Image_Gif(benchmark::State& state) {
    ImageFormat(state, &TImageSet::Gif);
}
void BM_Image_Webp(benchmark::State& state) {
    ImageFormat(state, &TImageSet::Webp);
}
void BM_Image_Jpeg(benchmark::State& state) {
    ImageFormat(state, &TImageSet::Jpeg);
}
void BM_Image_JpegWithExif(benchmark::State& state) {
    ImageFormat(state, &TImageSet::JpegExif);
}
void BM_Image_TiffWithExif(benchmark::State& state) {
    ImageFormat(state, &TImageSet::Tiff);
}

// The bits-per-pixel walk over a JPEG of 100 MB of stand-alone markers before its frame header: every
// marker is a read of two bytes.
void BM_JpegMarkerWalk(benchmark::State& state) {
    static test::TTempDir dir;
    static const std::string path = [] {
        std::string bytes = "\xFF\xD8";
        // 100u << 20 is 104,857,600 bytes; starting from two bytes and adding two at a time, the
        // loop stops exactly at that size.
        bytes.reserve(100u << 20);
        while (bytes.size() < (100u << 20))
            bytes += "\xFF\xD0";
        const char frame[] = {'\xFF', '\xC0', 0, 11, 8, 0, 16, 0, 16, 3};
        bytes.append(frame, sizeof frame);
        // Built once per program run; later runs reuse the path.
        return dir.Write("markers.jpg", bytes);
    }();
    for (auto _ : state) {
        // Reopened every iteration so each walk starts again at the first byte.
        TReadOnlyFile file = OpenForReading(path);
        if (ReadJpegBitsPerPixel(file) != 24) state.SkipWithError("the walk did not reach the frame header");
    }
    // Throughput uses the size on disk, the frame header included.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(StatFile(path).Size));
}

std::vector<std::string> ClipPaths() {
    std::vector<std::string> paths;
    for (const auto& c : MediaClips())
        paths.push_back(c.Path);
    return paths;
}

void BM_MediaInfo(benchmark::State& state) {
    DefaultFields();
    // range(0) is a TParseSpeed value, one run per speed registered below.
    Config.ParseSpeed = static_cast<TParseSpeed>(state.range(0));
    TMediaInfoExtractor extractor("libmediainfo.so.0");
    // Without the library the run is skipped, not counted as failed extractions.
    if (!extractor.IsAvailable()) {
        state.SkipWithError("libmediainfo not found");
        return;
    }
    RunExtractor(state, extractor, ClipPaths());
}

void BM_Ffprobe(benchmark::State& state) {
    // No availability check here: if the program cannot be run, each extraction fails and
    // RunExtractor reports the error.
    TFfprobeExtractor extractor("ffprobe");
    RunExtractor(state, extractor, ClipPaths());
}

// A file of the given size; sparse, so a gigabyte costs no disk and no writing time.
const std::string& SparseFile(int64_t size) {
    static TTempDir dir;
    static std::string paths[2];
    // Sizes below 2^30 use slot 0 and larger ones slot 1; each slot is filled on first use only,
    // so a second size in the same slot would get the first file.
    std::string& path = paths[size > (int64_t{1} << 30) - 1 ? 1 : 0];
    if (path.empty()) {
        path = dir.Write("sparse" + std::to_string(size) + ".bin", std::string(100000, 'x'));
        // Only the first 100,000 bytes are written; resize_file extends the rest as zeros.
        std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
    }
    return path;
}

void BM_FileContentKey(benchmark::State& state) {
    const int64_t size = state.range(0);
    const std::string& path = SparseFile(size);
    for (auto _ : state)
        benchmark::DoNotOptimize(FileContentKey(path, size));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("keys");
}

// The PNG reader while the cache and the similarity database lie in the folder of the files and are guarded
// against this process's readers, as in a scan of the tool; from several threads, as the scan's workers.
void BM_Image_Png_GuardedDatabases(benchmark::State& state) {
    // Placeholder files made once per program; only their paths matter to the guard.
    static const std::string cache = Images().Dir.Write("cache.db", "x");
    static const std::string similar = Images().Dir.Write("similar.db", "x");
    // Only thread 0 sets up and later clears the guards, so with four threads it happens once per
    // run, not four times.
    if (state.thread_index() == 0) {
        // The sidecar files are rewritten on every run so they exist while the guard is set.
        Images().Dir.Write("cache.db-wal", "x");
        Images().Dir.Write("cache.db-shm", "x");
        GuardDatabaseFile("cache", cache);
        GuardDatabaseFile("similar", similar);
    }
    TImageExtractor extractor;
    RunExtractor(state, extractor, Images().Png);
    if (state.thread_index() == 0) {
        GuardDatabaseFile("cache", "");
        GuardDatabaseFile("similar", "");
    }
}

} // namespace

// Wall-clock time: file reads and child processes are part of the cost.
BENCHMARK(BM_Image_Png)->UseRealTime();
// Each of the four threads runs its own extractor and starts its own index at file 0.
BENCHMARK(BM_Image_Png)->Threads(4)->UseRealTime();
// Two registrations: one run with one thread and one with four.
BENCHMARK(BM_Image_Png_GuardedDatabases)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Image_Bmp)->UseRealTime();
BENCHMARK(BM_Image_Gif)->UseRealTime();
BENCHMARK(BM_Image_Webp)->UseRealTime();
BENCHMARK(BM_Image_Jpeg)->UseRealTime();
BENCHMARK(BM_Image_JpegWithExif)->UseRealTime();
BENCHMARK(BM_Image_TiffWithExif)->UseRealTime();
BENCHMARK(BM_JpegMarkerWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MediaInfo)
    ->Arg(psFast)
    ->Arg(psAccurate)
    ->Arg(psSmart)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Each call starts a child process, so a longer minimum time gathers more iterations.
BENCHMARK(BM_Ffprobe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// 1 MiB and 1 GiB, one for each slot of SparseFile.
BENCHMARK(BM_FileContentKey)->Arg(int64_t{1} << 20)->Arg(int64_t{1} << 30)->UseRealTime();

int main(int argc, char** argv) {
    EnsureUtf8CharacterLocale();
    benchmark::Initialize(&argc, argv);
    // Any flag the library does not know ends the program with status 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
