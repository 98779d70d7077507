// The fingerprint build on its batch workers, and the comparison of every stored fingerprint.
#include "similar/FingerprintRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "config/TextFormat.h"
#include "db/CacheDb.h"
#include "extract/ExtractCommon.h"
#include "extract/ExtractImage.h"
#include "extract/FileCompare.h"
#include "platform/Platform.h"
#include "similar/ChildRun.h"
#include "similar/Fingerprint.h"
#include "similar/PpmFile.h"
#include "similar/SimilarDb.h"

namespace qf {

namespace {

constexpr auto ProgressInterval = std::chrono::milliseconds(300);

// Wakes the progress loop of a build when a worker ends, so the last report need not wait out its interval.
struct TBuildSignal {
    std::mutex Lock;
    std::condition_variable Changed;
    int32_t Running = 0;
};

// Joins the workers on every way out, so that no worker outlives the state of its build.
struct TJoinAll {
    std::vector<std::thread>& Threads;
    ~TJoinAll() {
        for (std::thread& t : Threads)
            if (t.joinable()) t.join();
    }
};

// A small picture of the build's own with some contrast, for seeing whether ffmpeg works at all.
TGrayImage CheckPicture() {
    TGrayImage img;
    img.Width = img.Height = 16;
    for (int y = 0; y < img.Height; ++y)
        for (int x = 0; x < img.Width; ++x)
            img.Pixels.push_back((x * 16 + y * 8) % 256);
    return img;
}

// The temporary folder takes a private folder with a file of a few hundred bytes.
bool TempFolderTakesFiles() {
    const std::string folder = MakePrivateFolder(GetTempDirW(), TempFolderPrefix());
    if (folder.empty()) return false;
    const TGrayImage picture = CheckPicture();
    const std::string file = folder + "check.ppm";
    TBytes bytes;
    // The writer does not look at its writes: only the bytes read back tell that the file is whole.
    const bool whole = SaveGrayAsPpm(picture, file) && ReadFileBytes(file, bytes) &&
                       bytes.size() >= static_cast<size_t>(picture.Width) * picture.Height * 3;
    RemoveFolderTree(folder);
    return whole;
}

// After a file failed: whether ffmpeg and the temporary folder work, by making the thumbnail of a picture of
// the build's own. A file can fail for itself; this picture cannot.
TFpFault CheckTools(const std::string& ffmpegPath, const std::atomic<bool>* abort) {
    TBytes jpeg;
    if (GrayToThumbJpeg(CheckPicture(), ffmpegPath, jpeg, abort)) return TFpFault::None;
    return TempFolderTakesFiles() ? TFpFault::Ffmpeg : TFpFault::TempFolder;
}

// The pictures whose EXIF orientation ffmpeg applies (it shows TIFF pictures as they are stored).
constexpr const char* TurnedImageExtensions = "JPG,JPEG,JPE";

// A file moved, renamed or deleted outside the tool keeps its stored rows. Paired, it would be listed as
// similar to what it became, a file that is there to its own copy that is not, with nothing the user can do
// about the missing side. Its rows stay stored, since a drive that is not mounted comes back, but take no
// part in the comparison. The rows come ordered by path, so each file is looked at once; what the disk shows
// of each file that is there comes back, by path, for DropPairsOfOneFile.
std::unordered_map<std::string_view, TFileStat> DropRowsOfMissingFiles(TSimFlatFpArr& rows,
                                                                       const std::atomic<bool>& abort) {
    std::vector<TFileStat> seen;
    size_t kept = 0;
    TFileStat st;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i == 0 || rows[i].Path != rows[i - 1].Path) {
            // A cancelled run pairs nothing more, so the rest need not be looked at.
            if (abort.load()) break;
            st = StatFile(rows[i].Path);
            if (st.Exists) seen.push_back(st);
        }
        if (st.Exists) {
            if (kept != i) rows[kept] = std::move(rows[i]);
            ++kept;
        }
    }
    rows.resize(kept);
    // Views into the rows, which stay as they are from here on.
    std::unordered_map<std::string_view, TFileStat> byPath;
    byPath.reserve(seen.size());
    size_t next = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (i == 0 || rows[i].Path != rows[i - 1].Path) byPath.emplace(rows[i].Path, seen[next++]);
    return byPath;
}

// A file reached under two paths (a link to it, a second scan folder that is a link, bind or overlay mount
// of the first, a hard link) has two fingerprints of the same frames. Listed as a pair, it would offer the
// user to delete one of the two, which deletes the only copy.
void DropPairsOfOneFile(TSimilarPairArr& pairs, const std::unordered_map<std::string_view, TFileStat>& seen) {
    std::erase_if(pairs, [&seen](const TSimilarPair& pair) {
        const auto a = seen.find(pair.PathA);
        const auto b = seen.find(pair.PathB);
        return a != seen.end() && b != seen.end() && IsOneFile(a->second, b->second);
    });
}

} // namespace

void TFpBuildShared::Stop(TFpFault fault, const std::string& subject, const std::string& detail) {
    std::lock_guard<std::mutex> lock(FaultLock);
    if (Outcome.Fault == TFpFault::None) {
        Outcome.Fault = fault;
        Outcome.FaultSubject = subject;
        Outcome.FaultDetail = detail;
    }
    Stopped = true;
}

TFpRunSettings TFpRunSettings::FromConfig(const TPluginConfig& config) {
    const TSimilarConfig& s = config.Similar;
    TFpRunSettings r;
    r.ThumbMode = s.ThumbMode;
    r.CellSize = s.CellSize;
    r.GraySize = s.GraySize;
    r.FfmpegPath = s.FfmpegPath;
    r.ForceRebuild = s.ForceRebuild;
    r.MediaFilter = s.MediaFilter;
    r.ImageExtensions = config.ImageExtensions;
    r.VideoExtensions = config.VideoExtensions;
    r.AudioExtensions = config.AudioExtensions;
    r.ThresholdBits = s.ThresholdBits;
    r.ThresholdSSIM = s.ThresholdSSIM;
    r.SSIMMode = s.SSIMMode;
    r.SSIMBlockSize = s.SSIMBlockSize;
    r.SSIMPrefilterBits = s.SSIMPrefilterBits;
    r.SameDurationMod = s.SameDurationMod;
    r.DifferentDurationMod = s.DifferentDurationMod;
    return r;
}

bool FpIsImage(const std::string& path, const std::string& imageExtensions) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string ext = UpperAscii(std::string_view(path).substr(dot + 1));
    return ("," + imageExtensions + ",").find("," + ext + ",") != std::string::npos;
}

bool FpTurnedQuarter(const std::string& path, bool isImage, double rotationDeg,
                     const std::string& orientation) {
    if (!isImage) {
        const double turn = std::fmod(std::fabs(rotationDeg), 180.0);
        return std::fabs(turn - 90.0) < 1.0;
    }
    if (!FpIsImage(path, TurnedImageExtensions)) return false;
    for (int32_t value : {5, 6, 7, 8})
        if (orientation == OrientationText(value)) return true;
    return false;
}

int32_t FpShownWidth(const std::string& dar, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return width;
    double ratio = 0;
    const size_t colon = dar.find(':');
    if (colon == std::string::npos) {
        if (!ParseDecimal(dar, ratio)) return width;
    } else {
        double num = 0, den = 0;
        if (!ParseDecimal(dar.substr(0, colon), num) || !ParseDecimal(dar.substr(colon + 1), den) || den <= 0)
            return width;
        ratio = num / den;
    }
    // A nonsense ratio would ask ffmpeg for a frame of any width.
    if (!(ratio >= 0.1 && ratio <= 10)) return width;
    const double stored = static_cast<double>(width) / height;
    // The names of the ratio table stand for shapes up to 25/1000 away.
    if (std::fabs(ratio - stored) <= 0.03 * stored) return width;
    return static_cast<int32_t>(std::lround(height * ratio));
}

void FpShownSize(const std::string& path, bool isImage, int32_t width, int32_t height, const std::string& dar,
                 double rotationDeg, const std::string& orientation, int32_t& shownWidth,
                 int32_t& shownHeight) {
    const int32_t w = isImage ? width : FpShownWidth(dar, width, height);
    const bool turned = FpTurnedQuarter(path, isImage, rotationDeg, orientation);
    shownWidth = turned ? height : w;
    shownHeight = turned ? w : height;
}

bool FpSameSource(const TFpWorkItem& item, int64_t durationMs, int32_t width, int32_t height) {
    // What the cache did not know then or does not know now tells nothing; durations may differ as much as
    // the matcher's own "same duration" allows, as another backend may read them a little differently.
    if (item.DurationMs > 0 && durationMs > 0 && std::llabs(item.DurationMs - durationMs) > 1000)
        return false;
    if (item.Width > 0 && width > 0 && item.Width != width) return false;
    return !(item.Height > 0 && height > 0 && item.Height != height);
}

int32_t FpWorkerCount(unsigned processorCount) {
    return static_cast<int32_t>(std::clamp(processorCount, 1u, 4u));
}

TFpWorkArr CollectFpWork(const TFpRunSettings& settings, const TDynStringW& folders) {
    TDynStringW paths;
    if (folders.empty()) {
        paths = GetAllPaths();
    } else {
        for (const std::string& folder : folders) {
            TDynStringW inFolder = GetFolderPaths(folder);
            paths.insert(paths.end(), inFolder.begin(), inFolder.end());
        }
    }
    TFpWorkArr work;
    work.reserve(paths.size());
    for (std::string& path : paths) {
        // The one stat of the file tells both whether it is there and what its fingerprint will be made of.
        const TFileStat stat = StatFile(path);
        if (!stat.Exists) continue;
        TFpWorkItem item;
        item.Source = {stat.Size, stat.MTimeNs};
        int32_t bitrate = 0;
        GetFileInfo(path, item.DurationMs, item.Width, item.Height, bitrate);
        item.IsImage = FpIsImage(path, settings.ImageExtensions);
        if ((settings.MediaFilter == 0 && item.IsImage) || (settings.MediaFilter == 1 && !item.IsImage))
            continue;
        // Music has no picture to fingerprint: every build would run ffmpeg on each such file in vain and
        // count it as failed.
        if (!item.IsImage && FpIsImage(path, settings.AudioExtensions) &&
            !FpIsImage(path, settings.VideoExtensions))
            continue;
        std::string dar, orientation;
        double rotation = 0;
        // Asked only where it can change the shape: a look-up per file costs as much as the one above.
        if (!item.IsImage || FpIsImage(path, TurnedImageExtensions))
            GetFileShape(path, dar, rotation, orientation);
        FpShownSize(path, item.IsImage, item.Width, item.Height, dar, rotation, orientation, item.ShownWidth,
                    item.ShownHeight);
        item.Path = std::move(path);
        work.push_back(std::move(item));
    }
    return work;
}

// ---- the batch worker ----

TFpBatchWorker::TFpBatchWorker(TFpBuildShared& shared, const std::atomic<bool>& abort,
                               const TFpRunSettings& settings, const TFpRunHooks& hooks)
    : Shared(shared), Abort(abort), ThumbMode(settings.ThumbMode), ThumbModeName(ThumbModeToStr(ThumbMode)),
      CellSize(settings.CellSize), GraySize(settings.GraySize), FfmpegPath(settings.FfmpegPath),
      ForceRebuild(settings.ForceRebuild), Hooks(hooks) {}

void TFpBatchWorker::Execute() noexcept {
    const TSimDbWaitGiveUp giveUp([this] { return Abort.load() || Shared.Stopped.load(); });
    while (!Abort.load() && !Shared.Stopped.load()) {
        size_t i = 0;
        {
            std::lock_guard<std::mutex> lock(Shared.IndexLock);
            i = Shared.NextIndex++;
        }
        if (i >= Shared.Items.size()) return;
        try {
            Work(Shared.Items[i]);
        } catch (...) {
            // The item counts as failed, like any extraction that fails; the next build tries it again.
            Shared.Failed.fetch_add(1);
        }
        Shared.Done.fetch_add(1);
    }
}

void TFpBatchWorker::Work(const TFpWorkItem& item) {
    if (Hooks.BeforeItem) Hooks.BeforeItem(item);
    // A fingerprint made of other content than the file now holds (a file replaced under the same name)
    // would pair the file with the copies of what it was, and its thumbnail would show that. The size and
    // time stored with the fingerprint tell any change; a fingerprint stored before they were kept is judged
    // by the cache's duration and size, which see only a replacement of another shape.
    bool replaced = false;
    {
        std::lock_guard<std::mutex> lock(Shared.DbLock);
        int64_t durationMs = 0;
        int32_t width = 0, height = 0;
        const bool built = LoadFingerprintSource(item.Path, ThumbModeName, durationMs, width, height);
        TFpSource stored;
        const bool known = LoadFileSource(item.Path, stored);
        replaced = known ? stored != item.Source : built && !FpSameSource(item, durationMs, width, height);
        if (built && !replaced && !ForceRebuild) {
            // From now on a change of the file is seen. A replacement of the same shape before this build
            // goes unseen, as it did before; Force rebuild makes such a fingerprint anew.
            if (!known) AddFileSource(item.Path, item.Source);
            return;
        }
    }

    TFpHashArr hashes{};
    TFpGrayArr grays;
    int32_t count = 0;
    TGrayImage thumbGray;
    // Frames scaled to the stored shape of a turned or anamorphic picture would be squeezed, and so would the
    // thumbnail made of them; the hash, taken of a square, hardly sees it.
    if (!ExtractFingerprint(item.Path, FfmpegPath, item.IsImage, item.DurationMs, item.ShownWidth,
                            item.ShownHeight, ThumbMode, CellSize, GraySize, hashes, grays, count, thumbGray,
                            &Abort)) {
        // A file cut short by a cancel has not failed; one that failed while ffmpeg cannot work at all has
        // not either: the build stops and says why.
        if (!Abort.load() && OnlyTheFileFailed()) {
            Shared.Failed.fetch_add(1);
            // What was stored of the file's earlier content would go on pairing it.
            if (replaced) {
                std::lock_guard<std::mutex> lock(Shared.DbLock);
                DeleteSimilarEntries(item.Path);
            }
        }
        return;
    }
    Shared.FfmpegWorks = true;

    TSimFpRecord rec;
    rec.Path = item.Path;
    rec.IsImage = item.IsImage;
    rec.ThumbModeName = ThumbModeName;
    rec.Count = std::clamp<int32_t>(count, 0, static_cast<int32_t>(hashes.size()));
    const TIntArray positions = ThumbPositions(ThumbMode);
    for (int32_t i = 0; i < rec.Count; ++i) {
        rec.HashIndex[i] = i;
        rec.PosPct[i] = i < static_cast<int32_t>(positions.size()) ? positions[i] : 0;
        rec.PHash[i] = static_cast<int64_t>(hashes[i]);
        rec.Gray[i] = std::move(grays[i]);
    }
    rec.CellSize = CellSize;
    rec.GraySize = GraySize;
    rec.DurationMs = item.DurationMs;
    rec.Width = item.Width;
    rec.Height = item.Height;

    // The thumbnail is made under the lock too, so the workers' thumbnail runs of ffmpeg never overlap while
    // their frame grabs run side by side. A stored one stays unless the file changed or the user asked for
    // everything anew.
    std::lock_guard<std::mutex> lock(Shared.DbLock);
    TBytes stored;
    TBytes jpeg;
    const bool needsThumb = replaced || ForceRebuild || !LoadThumbnail(item.Path, stored);
    if (needsThumb) {
        if (thumbGray.Width > 0)
            GrayToThumbJpeg(thumbGray, FfmpegPath, jpeg, &Abort);
        else
            ExtractThumbJpeg(item.Path, FfmpegPath, item.IsImage, item.DurationMs, jpeg, &Abort);
    }
    // A cancel that cut the thumbnail short stores nothing of the file: with its fingerprint stored, every
    // later build would skip the file and it would never get its thumbnail.
    if (needsThumb && jpeg.empty() && Abort.load()) return;
    if (!Store(rec, jpeg, item.Source, replaced)) return;
    // The pair list may have deleted the file meanwhile, and its entries with it. It deletes the file before
    // the entries, so when the file is still there now, that removal comes after these saves; otherwise they
    // are taken back here, and a deleted file never comes back into a comparison.
    if (!FileExists(item.Path)) DeleteSimilarEntries(item.Path);
}

bool TFpBatchWorker::OnlyTheFileFailed() {
    std::lock_guard<std::mutex> lock(Shared.CheckLock);
    if (Shared.Stopped.load()) return false;
    if (Shared.FfmpegWorks.load()) {
        // ffmpeg works; a temporary folder that filled up since would fail every later file as well.
        if (TempFolderTakesFiles()) return true;
        Shared.Stop(TFpFault::TempFolder, GetTempDirW(), {});
        return false;
    }
    const TFpFault fault = CheckTools(FfmpegPath, &Abort);
    if (Abort.load()) return false;
    if (fault == TFpFault::None) {
        Shared.FfmpegWorks = true;
        return true;
    }
    Shared.Stop(fault, fault == TFpFault::Ffmpeg ? FfmpegPath : GetTempDirW(), {});
    return false;
}

bool TFpBatchWorker::Store(const TSimFpRecord& rec, const TBytes& jpeg, const TFpSource& source,
                           bool dropEarlier) {
    // As the scan's writer does with the cache: while another process holds the database locked, the
    // finished file is kept and stored when the lock is gone; only a cancel gives it up.
    for (;;) {
        TSimDbError err;
        if (SaveFingerprint(rec, &err, &jpeg, &source, dropEarlier)) return true;
        if (!err.Busy) {
            Shared.Stop(TFpFault::SimilarDb, SimDbFileName(), err.Text);
            return false;
        }
        // Each try has waited out the database's busy time-out already.
        if (Abort.load() || Shared.Stopped.load()) return false;
        if (Hooks.StoreBusy) Hooks.StoreBusy(rec.Path);
    }
}

// ---- the runs ----

int32_t RunFingerprintBuild(const TFpRunSettings& settings, const TDynStringW& folders,
                            const std::atomic<bool>& abort, const TFpProgressEvent& progress,
                            const TFpRunHooks& hooks, TFpBuildOutcome* outcome) {
    // Folders of ffmpeg runs of a tool that was killed are left in the temporary folder; nobody else
    // would ever remove them.
    RemoveStaleTempFolders();
    TFpBuildShared shared;
    shared.Items = CollectFpWork(settings, folders);
    const int32_t total = static_cast<int32_t>(shared.Items.size());
    // A database that cannot take a row would make every file's work in vain.
    if (std::string err; total > 0 && !SimDbWritable(err))
        shared.Stop(TFpFault::SimilarDb, SimDbFileName(), err);

    const int32_t wanted = shared.Stopped         ? 0
                           : settings.Workers > 0 ? settings.Workers
                                                  : FpWorkerCount(ProcessorCount());
    TBuildSignal signal;
    std::vector<std::unique_ptr<TFpBatchWorker>> workers;
    std::vector<std::thread> threads;
    TJoinAll joinAll{threads};
    for (int32_t i = 0; i < wanted; ++i) {
        workers.push_back(std::make_unique<TFpBatchWorker>(shared, abort, settings, hooks));
        {
            std::lock_guard<std::mutex> lock(signal.Lock);
            ++signal.Running;
        }
        try {
            if (hooks.ThreadStart && !hooks.ThreadStart())
                throw std::system_error(EAGAIN, std::generic_category());
            threads.emplace_back([&signal, worker = workers.back().get()] {
                worker->Execute();
                {
                    std::lock_guard<std::mutex> lock(signal.Lock);
                    --signal.Running;
                }
                signal.Changed.notify_all();
            });
        } catch (...) {
            // No thread to be had: the workers already started do the work.
            std::lock_guard<std::mutex> lock(signal.Lock);
            --signal.Running;
            workers.pop_back();
            break;
        }
    }
    // Not even one: this thread does the work, without reports until the end.
    if (threads.empty() && wanted > 0) {
        TFpBatchWorker worker(shared, abort, settings, hooks);
        worker.Execute();
    }

    // A worker that ends wakes the loop early only to see whether it may stop: the reports keep their pace.
    auto finished = [&] {
        return abort.load() || shared.Stopped.load() || shared.Done.load() >= total || signal.Running == 0;
    };
    int32_t reported = -1;
    const auto report = [&] {
        reported = shared.Done.load();
        if (progress) progress(reported, total);
    };
    for (;;) {
        report();
        std::unique_lock<std::mutex> lock(signal.Lock);
        if (finished()) break;
        const auto next = std::chrono::steady_clock::now() + ProgressInterval;
        if (signal.Changed.wait_until(lock, next, finished)) break;
    }
    for (std::thread& t : threads)
        t.join();
    // A report waits for its receiver: the workers may have finished meanwhile, and the last report shows
    // the final count.
    if (!abort.load() && reported != shared.Done.load()) report();
    if (outcome) {
        std::lock_guard<std::mutex> lock(shared.FaultLock);
        *outcome = shared.Outcome;
        outcome->Total = total;
        outcome->Cancelled = abort.load() && shared.Done.load() < total;
        outcome->Failed = shared.Failed.load();
    }
    return shared.Done.load();
}

TSimilarPairArr RunFingerprintCompare(const TFpRunSettings& settings, const std::atomic<bool>& abort,
                                      const TFpProgressEvent& progress, const TFpRunHooks& hooks) {
    if (progress) progress(0, 1);
    TSimFlatFpArr rows;
    LoadAllFingerprints(rows);
    const int32_t n = static_cast<int32_t>(rows.size());
    if (progress) progress(n, n);
    if (hooks.AfterLoad) hooks.AfterLoad(rows.size());
    const auto seen = DropRowsOfMissingFiles(rows, abort);
    TSimilarPairArr pairs;
    FindSimilarPairs(rows, settings.ThresholdBits, settings.ThresholdSSIM, settings.SSIMMode,
                     settings.SSIMBlockSize, settings.SSIMPrefilterBits, settings.SameDurationMod,
                     settings.DifferentDurationMod, &abort, pairs);
    DropPairsOfOneFile(pairs, seen);
    return pairs;
}

} // namespace qf
