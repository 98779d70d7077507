// The folder scan without the window: collecting the files, choosing the workers, reading and storing each
// file, alone or on a pool of workers. The window's scan thread runs it and shows its progress.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/Config.h"
#include "config/Types.h"
#include "db/CacheDb.h"
#include "extract/ExtractCommon.h"
#include "scan/ExtractHelper.h"

namespace qf {

// Scan modes.
constexpr int32_t ScanModeCached = 0;  // the cached paths, read again
constexpr int32_t ScanModeFolders = 1; // every listed file of the folders
constexpr int32_t ScanModeNew = 2;     // the files of the folders that the cache does not hold yet

// Every configuration value a scan reads, taken on the UI thread when the scan starts, so that the scan and
// its workers never read Config while the UI thread may write it.
struct TScanSettings {
    std::string VideoExtensions;
    std::string AudioExtensions;
    std::string ImageExtensions;
    TKeyStrategy KeyStrategy = ksPath;
    TBackend Backend = beMediaInfo;
    std::string BackendPath;
    TDynStringW RescanFolders;
    int32_t ScanThreads = 1;
    // What the MediaInfo extractor reads.
    std::array<bool, FieldCount> Fields{};
    TParseSpeed ParseSpeed = psFast;
    std::string IniPath;
    // The extraction helpers; never from the configuration. Tests shorten the time limit and the bound.
    std::string HelperProgram; // empty: the helper beside the tool
    uint32_t HelperTimeoutMs = 60'000;
    uint64_t HelperMemoryBytes = uint64_t{2} << 30;
    // The scan's abort flag, set by RunScan for the extractors it makes: a cancel ends their helpers at once.
    const std::atomic<bool>* Abort = nullptr;
    // What the scan's files need, set by RunScan from its list: each running path starts its helper at once
    // only when some file needs one, and has it load MediaInfo at once only when some file is read by it.
    // Without a list (true, true) every path starts its helper with the library.
    bool HelperFiles = true;
    bool MediaInfoFiles = true;
    // Whether the backend path runs ffprobe, asked once for every running path; set by RunScan. Without it
    // each running path asks for itself.
    std::shared_ptr<TFfprobeCheck> FfprobeCheck;

    static TScanSettings FromConfig(const TPluginConfig& config);
};

// ---- extension lists, folders ----

// The video, audio and image lists, in this order, the non-empty ones joined with ","; empty when all three
// are empty.
std::string ScanExts(const TScanSettings& settings);

// "," + Ext + "," occurs in "," + List + ","; exact comparison.
bool ExtInList(const std::string& ext, const std::string& list);

// The text after the last "." of the file's name, ASCII upper-cased; empty for a name without a dot.
std::string ScanFileExt(const std::string& path);

// The path lies in the folder or below it. Compared exactly, as the file system does; only a folder with a
// drive letter (":" as its second character) compares ASCII letters without case. An empty folder holds
// every path.
bool IsUnderFolder(const std::string& path, const std::string& folder);
bool IsUnderAnyFolder(const std::string& path, const TDynStringW& folders);

// A file that an interrupted deletion left under its hidden name (see SetAsideNamePrefix), and the name it
// had, so the user can put it back.
struct TLeftAsideFile {
    std::string Path;
    std::string Name;
    bool operator==(const TLeftAsideFile&) const = default;
};

// Appends every file below Dir whose extension is in ScanExts (every file when ScanExts is empty), depth
// first, hidden entries included, names kept byte for byte. Folder links are followed, but no folder is
// entered twice in one walk, so a link loop ends. Folders that cannot be listed add nothing. Stops before
// the next entry once Abort is set. A file left aside by an interrupted deletion is never listed; it goes to
// LeftAside when given.
void WalkFolder(const std::string& dir, const std::string& scanExts, const std::atomic<bool>& abort,
                TDynStringW& fileList, std::vector<TLeftAsideFile>* leftAside = nullptr);

// The files of one scan in the order they are worked on: mode 0 the cached paths (restricted to Folders
// when it is not empty), modes 1 and 2 the walk of Folders, or of the settings' RescanFolders when Folders
// is empty. Files left aside by an interrupted deletion are left out, and go to LeftAside when given (a
// cached one only while its file is there).
TDynStringW CollectScanFiles(const TScanSettings& settings, int32_t mode, const TDynStringW& folders,
                             const std::atomic<bool>& abort,
                             std::vector<TLeftAsideFile>* leftAside = nullptr);

// ---- workers and extractors ----

// 1 unless the first file lies on a fixed local drive; then the smaller of the processor count and
// ScanThreads, at least 1.
int32_t ScanWorkerCount(bool firstFileOnFixedDrive, int32_t scanThreads, unsigned processorCount);
int32_t ScanWorkerCount(const TDynStringW& fileList, int32_t scanThreads);

// The extractors of one running path (the scan alone, or one worker); never shared between threads.
struct TScanExtractors {
    std::unique_ptr<IMetaExtractor> Media;
    std::unique_ptr<IMetaExtractor> Image;
    // The extraction helper both use, when they use one; a pool worker leaves the helper's files for later
    // while it starts.
    std::shared_ptr<TExtractHelper> Helper;
};

// MediaInfo when that is the backend and the library can be used, else ffprobe with the same path when it
// runs ffprobe; and the image extractor. MediaInfo and Exiv2 (JPEG and TIFF) run in one extraction helper
// process of this running path, started here; ffprobe runs as its own program, and the other image formats
// are read here.
TScanExtractors CreateScanExtractors(const TScanSettings& settings);

// Called by each running path on its own thread when it starts.
using TScanExtractorFactory = std::function<TScanExtractors(const TScanSettings& settings)>;

// Stores the rows that the running paths of one scan hand over, on a thread of its own and many rows per
// transaction (UpsertFiles), so that reading files never waits for the database: while one transaction
// commits, the next rows gather. A row is in the cache a few milliseconds after it was handed over. At most
// Capacity rows wait; Add waits for room beyond that, so a slow database holds the readers back instead of
// filling the memory. A batch that meets the cache locked by another process is kept and tried again until
// it is stored or Abort is set (a cancel, the window's end); no row is dropped otherwise. Saved counts the
// rows whose transaction was committed.
class TScanWriter {
public:
    static constexpr size_t DefaultCapacity = 1024;

    // Cache, when given, is the cache file the scan writes into: once another file lies at the cache path,
    // nothing more is written (see UpsertFiles).
    explicit TScanWriter(size_t capacity = DefaultCapacity, const std::atomic<bool>* abort = nullptr,
                         std::optional<TCacheFileId> cache = std::nullopt);
    // Finish.
    ~TScanWriter();
    TScanWriter(const TScanWriter&) = delete;
    TScanWriter& operator=(const TScanWriter&) = delete;

    // Hands one row over. Without a writer thread (it could not be started, or Finish ran) the row is
    // stored at once.
    void Add(TVideoMeta meta);
    // Stores every row handed over and ends the thread. Never throws.
    void Finish() noexcept;

    int32_t Saved() const { return SavedRows.load(); }
    // Rows the cache refused (they stay unstored), with the database's text for the first refusal; and
    // whether it refused because the cache file was replaced. Read after Finish.
    int32_t Refused() const { return RefusedRows.load(); }
    std::string RefusedError();
    bool CacheReplaced();
    // Rows handed over and not yet taken into a transaction.
    size_t PendingRows();

private:
    void Execute() noexcept;
    // Stores the rows, again and again while the cache is locked, unless aborted; the rows stored.
    int32_t Store(const std::vector<TVideoMeta>& rows) noexcept;

    const std::atomic<bool>* const Abort;
    const std::optional<TCacheFileId> Cache;
    const size_t Capacity;
    const size_t WakeAt; // rows that wake the writer before its delay is over
    std::mutex Lock;
    std::condition_variable HasRows;
    std::condition_variable HasRoom;
    std::vector<TVideoMeta> Pending;
    bool Finishing = false;
    bool Running = false;
    std::atomic<int32_t> SavedRows{0};
    std::atomic<int32_t> RefusedRows{0};
    std::string FirstError; // under Lock
    bool Replaced = false;  // under Lock
    std::thread Thread;     // last: everything the thread reads exists before it starts
};

// The file is read by the extraction helper: MediaInfo's files and Exiv2's (JPEG, TIFF).
bool NeedsHelper(const std::string& path, const TScanSettings& settings);
// The file is one for the media reader (not an image) and MediaInfo is the backend.
bool NeedsMediaInfo(const std::string& path, const TScanSettings& settings);
// Sets the settings' HelperFiles and MediaInfoFiles from the files of one scan.
void NoteHelperFiles(const TDynStringW& files, TScanSettings& settings);

// Reads one file and hands its row to the writer; true when it did. Skips a cached path in mode 2, a file
// that is gone, and anything that is not a regular file (a FIFO would block the reader). Fault, when given,
// tells why the file was not read when that is a fault (None for a file that is no media or is gone): its
// reader failed on it, no reader can be had, or the file cannot be reached or opened.
bool ScanOneFile(const std::string& path, int32_t mode, const TScanSettings& settings,
                 TScanExtractors& extractors, TScanWriter& writer, TReadFault* fault = nullptr);

// A file the scan gave up on: its reader ran out of time, crashed, passed the memory bound or could not be
// started, no backend could be loaded, or the file could not be opened (Error, an errno, tells why).
struct TGivenUpFile {
    std::string Path;
    THelperFault Reason = THelperFault::None;
    int Error = 0;
};

// What the running paths of one scan could not do; shared by them, so every call locks.
class TScanFailures {
public:
    explicit TScanFailures(std::string backendPath = {}) : BackendPath(std::move(backendPath)) {}
    // A file not read for a fault. One that met a shortage of open files waits for the scan's last round,
    // unless that runs now; any other is given up.
    void Fault(const std::string& path, const TReadFault& fault);
    void HelperNotStarted(const std::string& program);
    // The files waiting for the last round; from now on every fault gives its file up.
    TDynStringW StartLastRound();
    std::vector<TGivenUpFile> GivenUp();
    std::string Helper();
    // The backend path when files were given up because no backend could be loaded.
    std::string Backend();

private:
    const std::string BackendPath;
    std::mutex Lock;
    std::vector<TGivenUpFile> Files;
    TDynStringW Later;
    bool LastRound = false;
    std::string Program;
    bool NoBackend = false;
};

// The counters a pool shares: files handed out and files taken (skipped ones included); and the finish
// signal of its workers. The files stored are counted by the scan's writer.
struct TScanPoolState {
    std::atomic<int32_t> NextIndex{0};
    std::atomic<int32_t> Processed{0};
    // Set by the scan when it has to end its workers itself (it failed); the user's abort flag stays as it
    // is, as other runs share it.
    std::atomic<bool> Stop{false};
    std::mutex Lock;
    std::condition_variable WorkerEnded;
    int32_t Finished = 0;
    // Workers still taking files, and those of them not waiting at the end of the list; a worker whose
    // helper cannot be started leaves while others remain.
    int32_t Active = 0;
    int32_t Busy = 0;
    std::condition_variable Changed; // a file was handed over, or a worker stopped working
    // Taken files that need an extraction helper, left by a worker whose helper was still starting or
    // cannot be started; the first worker with a helper at hand reads them.
    std::vector<int32_t> Deferred;

    void Defer(int32_t index);
    bool TakeDeferred(int32_t& index);
    // The list is done: a deferred file when one is left or handed over by a worker still working, else
    // the worker leaves (false) once no other works any more.
    bool TakeDeferredOrLeave(int32_t& index, const std::atomic<bool>& abort);
    // A worker whose helper cannot be started hands its file (index, or -1) to the others and leaves; false
    // when it is the last worker, which then reads on and counts what it cannot read.
    bool GiveUp(int32_t index);
    // A worker leaves for another reason (a cancel, a failure).
    void Leave();
};

// One worker of the pool: takes the next free index of the shared file list until the list is done or the
// scan is aborted, with extractors of its own. Starts at once; its destructor waits for it.
class TWorkerThread {
public:
    // Throws when no thread can be made.
    TWorkerThread(const TDynStringW& files, TScanPoolState& pool, const std::atomic<bool>& abort,
                  int32_t mode, const TScanSettings& settings, const TScanExtractorFactory& createExtractors,
                  TScanWriter& writer, TScanFailures& failures);
    ~TWorkerThread();
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;

    bool Finished() const { return Done.load(); }
    void WaitFor();

private:
    void Execute() noexcept;

    const TDynStringW& Files;
    TScanPoolState& Pool;
    const std::atomic<bool>& Abort;
    int32_t Mode;
    const TScanSettings& Settings;
    const TScanExtractorFactory& CreateExtractors;
    TScanWriter& Writer;
    TScanFailures& Failures;
    std::atomic<bool> Done{false};
    std::thread Thread; // last: everything the thread reads exists before it starts
};

// ---- the scan ----

// Files reached (Current) of Total, and the path of the current file or "(N Threads)" while a pool runs.
// Called on the thread that runs the scan, every 20 files alone or every 150 ms from a pool.
using TScanProgressEvent =
    std::function<void(int32_t Current, int32_t Total, const std::string& CurrentText)>;

struct TScanResult {
    int32_t Saved = 0; // files stored
    int32_t Total = 0; // files collected
    // Files no reader could read (in the order they were given up), the extraction helper program when
    // files were lost because no worker could start it, and the backend path when no backend could be
    // loaded for them.
    std::vector<TGivenUpFile> GivenUp;
    std::string HelperNotStarted;
    std::string NoBackend;
    // Files an interrupted deletion left aside, met by the collection and not read.
    std::vector<TLeftAsideFile> LeftAside;
    // Rows the cache refused, with the database's text for the first refusal.
    int32_t Refused = 0;
    std::string RefusedError;
    // Another file was put at the cache path during the scan; nothing was written into it.
    bool CacheReplaced = false;

    // Some files could not be read or stored, or wait for the user to be put back.
    bool Incomplete() const {
        return !GivenUp.empty() || !HelperNotStarted.empty() || !NoBackend.empty() || Refused > 0 ||
               CacheReplaced || !LeftAside.empty();
    }
};

// The whole scan on the calling thread: collect, choose the workers, read and store. Never throws: whatever
// happens, every worker and the writer have ended and every extractor is released when it returns, every
// row read is stored (as far as the cache takes it), and the result counts the rows stored and tells what
// could not be read or stored. Abort stops the walk before its next entry and the work before the next
// file; a file in hand is finished and stored. Worker threads that cannot be made (a process limit) leave
// the pool smaller, down to the calling thread alone.
TScanResult RunScan(const TScanSettings& settings, int32_t mode, const TDynStringW& folders,
                    const std::atomic<bool>& abort, const TScanProgressEvent& onProgress,
                    const TScanExtractorFactory& createExtractors = CreateScanExtractors);

// ---- progress display ----

// The progress bar's position (0 to 100, rounded down); -1 when Total is 0 and the bar is left alone.
int32_t ScanProgressPercent(int32_t current, int32_t total);
// "Current / Total — CurrentText".
std::string ScanProgressText(int32_t current, int32_t total, const std::string& currentText);

} // namespace qf
