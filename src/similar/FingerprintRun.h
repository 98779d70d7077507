// The fingerprint runs without the window: building fingerprints and thumbnails of cached files on a few
// batch workers, and comparing every stored fingerprint. The window's fingerprint thread runs them and shows
// their progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/ThumbMode.h"
#include "config/Types.h"
#include "similar/SimilarMatch.h"

namespace qf {

// Run modes.
constexpr int32_t FpModeBuild = 0;
constexpr int32_t FpModeCompare = 1;

// Every configuration value a run reads, taken on the UI thread when the run starts, so that neither the
// run nor its workers read Config while the UI thread may write it.
struct TFpRunSettings {
    TThumbMode ThumbMode = tm2x2;
    int32_t CellSize = 160;
    int32_t GraySize = 16;
    std::string FfmpegPath;
    bool ForceRebuild = false;
    int32_t MediaFilter = 2; // 0 videos only, 1 images only, else both
    std::string ImageExtensions;
    std::string VideoExtensions;
    std::string AudioExtensions;
    int32_t ThresholdBits = 57;
    double ThresholdSSIM = 0.89;
    int32_t SSIMMode = 0;
    int32_t SSIMBlockSize = 8;
    int32_t SSIMPrefilterBits = 44;
    int32_t SameDurationMod = 1;
    int32_t DifferentDurationMod = 4;
    // Batch workers of a build; 0: the processor count, at most 4.
    int32_t Workers = 0;

    static TFpRunSettings FromConfig(const TPluginConfig& config);
};

// One file to fingerprint, with what the cache knows of it (0 where it knows nothing).
struct TFpWorkItem {
    std::string Path;
    bool IsImage = false;
    int64_t DurationMs = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    // The shape in which ffmpeg hands the frames over (see FpShownSize); the frames are asked in it.
    int32_t ShownWidth = 0;
    int32_t ShownHeight = 0;
    // The file's size and time when the work was listed, stored with its fingerprint.
    TFpSource Source;
};
using TFpWorkArr = std::vector<TFpWorkItem>;

// The extension after the last "." of the name, upper-cased, is in the comma-separated list. A name without
// a dot is no image.
bool FpIsImage(const std::string& path, const std::string& imageExtensions);

// Whether ffmpeg turns the file's frames by a quarter before it scales them, by what the cache holds: a
// video's rotation of 90 or 270 degrees, or a JPEG picture's EXIF orientation that turns it (ffmpeg applies
// the orientation of JPEG pictures, not of TIFF ones). The cache's sizes are those before the turn.
bool FpTurnedQuarter(const std::string& path, bool isImage, double rotationDeg,
                     const std::string& orientation);

// The width a video of the cache's width and height is shown with by its display aspect ratio text ("16:9",
// "2.40:1", "0.562"), as a DVD or HDV recording stores its pictures narrower than they are shown. The
// cache's width when the text is no ratio, or agrees with the stored shape within the rounding of the
// ratio names, so ordinary files keep their frames exactly.
int32_t FpShownWidth(const std::string& dar, int32_t width, int32_t height);

// The size of the frames as ffmpeg shows them: the display aspect ratio of a video, then a quarter turn.
void FpShownSize(const std::string& path, bool isImage, int32_t width, int32_t height, const std::string& dar,
                 double rotationDeg, const std::string& orientation, int32_t& shownWidth,
                 int32_t& shownHeight);

// The stored fingerprint's duration, width and height (as the cache gave them at its build) agree with what
// the cache now says of the file, where both know them: the fingerprint may be of the file's content. Only
// for a fingerprint stored without its file's source.
bool FpSameSource(const TFpWorkItem& item, int64_t durationMs, int32_t width, int32_t height);

// The processor count limited to 1..4.
int32_t FpWorkerCount(unsigned processorCount);

// The cached paths of the folders in list order (the files directly in each; a folder listed twice gives its
// files twice), or every cached path when Folders is empty; files gone from the disk and audio files (in
// the audio extension list and not in the video one) left out, the others with their cache values, kept by
// the media filter.
TFpWorkArr CollectFpWork(const TFpRunSettings& settings, const TDynStringW& folders);

// Places where tests stop or watch a run; unset ones do nothing.
struct TFpRunHooks {
    // On a worker, after it took an item and before it looks at the similarity database.
    std::function<void(const TFpWorkItem& item)> BeforeItem;
    // Compare: after the rows were loaded, before the matcher runs.
    std::function<void(size_t rows)> AfterLoad;
    // On a worker, each time another process's lock kept its file from being stored, before it tries again.
    std::function<void(const std::string& path)> StoreBusy;
    // Before each worker thread is started; false makes the start fail as when the system has no thread
    // to give.
    std::function<bool()> ThreadStart;
};

// Told on the calling thread; the run waits until it returns.
using TFpProgressEvent = std::function<void(int32_t done, int32_t total)>;

// What stopped a build before its end: something no file can be fingerprinted without.
enum class TFpFault {
    None,
    Ffmpeg,     // ffmpeg cannot be started, or fails even on a picture of its own
    TempFolder, // the temporary folder cannot take ffmpeg's files
    SimilarDb,  // the similarity database cannot be opened or written
};

// How a build ended besides its count.
struct TFpBuildOutcome {
    // The files of the work list.
    int32_t Total = 0;
    // The abort flag stopped the build before every file was done.
    bool Cancelled = false;
    // Files whose extraction failed while ffmpeg itself works (damaged, unreadable, too large).
    int32_t Failed = 0;
    TFpFault Fault = TFpFault::None;
    // The program, folder or database file the fault names, and the reason when one is known.
    std::string FaultSubject;
    std::string FaultDetail;
};

// The state the batch workers of one build share; it lives as long as the build.
struct TFpBuildShared {
    TFpWorkArr Items;
    size_t NextIndex = 0;
    std::mutex IndexLock; // only around taking the next index
    std::mutex DbLock;    // around every use of the similarity database by the workers
    std::atomic<int32_t> Done{0};
    std::atomic<int32_t> Failed{0};
    // Set with the first fault; the workers then take no further item.
    std::atomic<bool> Stopped{false};
    std::mutex FaultLock;
    TFpBuildOutcome Outcome; // its fault fields, under FaultLock
    // ffmpeg made a fingerprint or passed the check in this build.
    std::atomic<bool> FfmpegWorks{false};
    std::mutex CheckLock; // one check of ffmpeg at a time

    // Keeps the first fault and stops the build.
    void Stop(TFpFault fault, const std::string& subject, const std::string& detail);
};

// One batch worker: takes the next item until the list is exhausted or the abort flag is seen. An item that
// already has a fingerprint of the mode of its unchanged file (unless ForceRebuild), or whose extraction
// fails, is only counted; the others get their fingerprint rows and, when none is stored yet, the file
// changed or ForceRebuild is set, a new thumbnail.
class TFpBatchWorker {
public:
    TFpBatchWorker(TFpBuildShared& shared, const std::atomic<bool>& abort, const TFpRunSettings& settings,
                   const TFpRunHooks& hooks);
    void Execute() noexcept;

private:
    void Work(const TFpWorkItem& item);
    // After a file failed: true when the file alone is at fault; otherwise the build is stopped with what
    // is.
    bool OnlyTheFileFailed();
    // Stores the file's rows, thumbnail and source (dropping what was stored of earlier content when
    // dropEarlier), waiting while another process holds the database locked; false when they were not stored
    // (cancelled meanwhile, or the database failed and the build is stopped).
    bool Store(const TSimFpRecord& rec, const TBytes& jpeg, const TFpSource& source, bool dropEarlier);

    TFpBuildShared& Shared;
    const std::atomic<bool>& Abort;
    const TThumbMode ThumbMode;
    const std::string ThumbModeName;
    const int32_t CellSize;
    const int32_t GraySize;
    const std::string FfmpegPath;
    const bool ForceRebuild;
    const TFpRunHooks& Hooks;
};

// Builds the fingerprints of the work of Folders (see CollectFpWork). Progress comes at once and then every
// 300 ms until the last item is done, the abort flag is set or a fault stops the build, always ending with
// the final count; the workers are waited for before it returns. The number of items finished (extracted,
// skipped or failed); outcome, when given, gets the failed files and the fault.
int32_t RunFingerprintBuild(const TFpRunSettings& settings, const TDynStringW& folders,
                            const std::atomic<bool>& abort, const TFpProgressEvent& progress,
                            const TFpRunHooks& hooks = {}, TFpBuildOutcome* outcome = nullptr);

// Loads every stored row and pairs them with the matcher (a cancel keeps the pairs found so far); rows of
// files no longer on the disk take no part, and two paths of one file (see IsOneFile) are never a pair.
// Progress first 0 of 1, then rows of rows (all loaded rows).
TSimilarPairArr RunFingerprintCompare(const TFpRunSettings& settings, const std::atomic<bool>& abort,
                                      const TFpProgressEvent& progress, const TFpRunHooks& hooks = {});

} // namespace qf
