// The folder scan: collecting, worker count, one file's steps, the single path and the worker pool.
#include "scan/ScanCore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/CacheDb.h"
#include "extract/ExtractFfprobe.h"
#include "extract/ExtractImage.h"
#include "extract/FileHash.h"
#include "platform/Platform.h"
#include "scan/ExtractHelper.h"

namespace qf {

namespace {

// A progress call at every this many files when the scan runs alone.
constexpr int32_t SingleProgressStep = 20;
// How often a pool's progress is shown.
constexpr std::chrono::milliseconds PoolProgressInterval{150};
// The scan's writer wakes for this many waiting rows, or after this long for fewer: waking it for every row
// would cost the readers more than storing it.
constexpr size_t WakeRows = 256;
constexpr std::chrono::milliseconds WriteDelay{5};

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    // A root such as "/" already ends with the separator; stored paths stay plain.
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// The extension test of one walk, the list split once: a walk tests every file it meets, and searching the
// whole joined list each time costs more than listing the folder.
class TExtList {
public:
    explicit TExtList(const std::string& list) : Padded("," + list + ",") {
        size_t start = 0;
        for (;;) {
            const size_t comma = list.find(',', start);
            Exts.insert(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    bool Has(const std::string& ext) const {
        // An extension with a comma spans entries of the list; only the text search treats that as the test
        // always has.
        if (ext.find(',') != std::string::npos) return Padded.find("," + ext + ",") != std::string::npos;
        return Exts.count(ext) != 0;
    }

private:
    std::string Padded;
    std::unordered_set<std::string> Exts;
};

// Folders entered in one walk, by device and inode.
using TVisited = std::set<std::pair<uint64_t, uint64_t>>;

// The file in Dir has the hidden name of a file an interrupted deletion left aside: noted, never listed.
bool LeftAside(const std::string& dir, const std::string& fileName, std::vector<TLeftAsideFile>* leftAside) {
    std::string name;
    if (!IsSetAsideName(fileName, name)) return false;
    if (leftAside) leftAside->push_back({JoinPath(dir, fileName), std::move(name)});
    return true;
}

void Walk(const std::string& dir, const TExtList* scanExts, const std::atomic<bool>& abort,
          TDynStringW& fileList, TVisited& visited, std::vector<TLeftAsideFile>* leftAside) {
    if (abort.load()) return;
    // The folder is listed and closed before its sub-folders are entered: a handle held open at every level
    // would let a deep tree exhaust the process's files, and the folders below that depth would be passed
    // over as if they could not be listed. Only what the walk takes is kept, the sub-folders and the listed
    // files, in the order of the listing.
    struct TEntry {
        std::string Name;
        bool Folder;
    };
    std::vector<TEntry> entries;
    {
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec);
        const std::filesystem::directory_iterator end;
        for (; !ec && it != end; it.increment(ec)) {
            if (abort.load()) return;
            std::string name = it->path().filename().native();
            std::error_code typeEc;
            // Links are followed; a link that leads nowhere is listed like a file and skipped when read.
            if (it->is_directory(typeEc))
                entries.push_back({std::move(name), true});
            else if (!LeftAside(dir, name, leftAside) && (!scanExts || scanExts->Has(ScanFileExt(name))))
                entries.push_back({std::move(name), false});
        }
    }
    for (const TEntry& entry : entries) {
        const std::string path = JoinPath(dir, entry.Name);
        if (!entry.Folder) {
            fileList.push_back(path);
        } else if (const TFileStat st = StatFile(path);
                   st.Exists && visited.insert({st.Device, st.Inode}).second) {
            Walk(path, scanExts, abort, fileList, visited, leftAside);
        }
        if (abort.load()) return;
    }
}

void RunSingle(const TDynStringW& files, int32_t mode, const TScanSettings& settings,
               const std::atomic<bool>& abort, const TScanProgressEvent& onProgress,
               const TScanExtractorFactory& createExtractors, TScanWriter& writer, TScanFailures& failures) {
    TScanExtractors extractors = createExtractors(settings);
    const int32_t total = static_cast<int32_t>(files.size());
    for (int32_t i = 0; i < total; ++i) {
        if (abort.load()) break;
        const int32_t current = i + 1;
        // Before the file is worked on, so a slow file shows its name while it is read.
        if (current % SingleProgressStep == 0 && onProgress) onProgress(current, total, files[i]);
        TReadFault fault;
        if (ScanOneFile(files[i], mode, settings, extractors, writer, &fault) ||
            fault.Kind == THelperFault::None)
            continue;
        if (fault.Kind == THelperFault::NoHelper) failures.HelperNotStarted(extractors.Helper->Program());
        failures.Fault(files[i], fault);
    }
}

// Waits for every worker in creation order, on every way out of the pool: a failing scan first tells them
// to stop after their current file.
class TPoolEnd {
public:
    TPoolEnd(TScanPoolState& pool, std::vector<std::unique_ptr<TWorkerThread>>& workers)
        : Pool(pool), Workers(workers) {}
    ~TPoolEnd() {
        Pool.Stop.store(true);
        Pool.Changed.notify_all();
        for (auto& worker : Workers)
            worker->WaitFor();
    }
    TPoolEnd(const TPoolEnd&) = delete;
    TPoolEnd& operator=(const TPoolEnd&) = delete;

private:
    TScanPoolState& Pool;
    std::vector<std::unique_ptr<TWorkerThread>>& Workers;
};

// False when not even one worker could be made; the scan then reads the files itself.
bool RunPool(const TDynStringW& files, int32_t workerCount, int32_t mode, const TScanSettings& settings,
             const std::atomic<bool>& abort, const TScanProgressEvent& onProgress,
             const TScanExtractorFactory& createExtractors, TScanWriter& writer, TScanFailures& failures) {
    TScanPoolState pool;
    std::vector<std::unique_ptr<TWorkerThread>> workers;
    workers.reserve(static_cast<size_t>(workerCount));
    TPoolEnd end(pool, workers);
    for (int32_t k = 0; k < workerCount; ++k) {
        {
            std::lock_guard<std::mutex> lock(pool.Lock);
            ++pool.Active;
            ++pool.Busy;
        }
        try {
            workers.push_back(std::make_unique<TWorkerThread>(files, pool, abort, mode, settings,
                                                              createExtractors, writer, failures));
        } catch (...) {
            // A thread or process limit: the scan goes on with the workers it has.
            std::lock_guard<std::mutex> lock(pool.Lock);
            --pool.Active;
            --pool.Busy;
            pool.Changed.notify_all();
            break;
        }
    }
    const auto started = static_cast<int32_t>(workers.size());
    if (started == 0) return false;

    const std::string text = "(" + std::to_string(started) + " Threads)";
    const int32_t total = static_cast<int32_t>(files.size());
    for (;;) {
        bool allEnded;
        {
            // Woken early by the last worker, so a finished pool does not wait out the interval.
            std::unique_lock<std::mutex> lock(pool.Lock);
            allEnded = pool.WorkerEnded.wait_for(lock, PoolProgressInterval,
                                                 [&] { return pool.Finished == started; });
        }
        if (onProgress) onProgress(pool.Processed.load(), total, text);
        if (allEnded || abort.load()) break;
    }
    return true;
}

} // namespace

TScanSettings TScanSettings::FromConfig(const TPluginConfig& config) {
    TScanSettings s;
    s.VideoExtensions = config.VideoExtensions;
    s.AudioExtensions = config.AudioExtensions;
    s.ImageExtensions = config.ImageExtensions;
    s.KeyStrategy = config.KeyStrategy;
    s.Backend = config.Backend;
    s.BackendPath = config.BackendPath;
    s.RescanFolders = config.RescanFolders;
    s.ScanThreads = config.ScanThreads;
    s.Fields = config.Fields;
    s.ParseSpeed = config.ParseSpeed;
    s.IniPath = config.IniPath;
    return s;
}

std::string ScanExts(const TScanSettings& settings) {
    std::string exts;
    for (const std::string* list :
         {&settings.VideoExtensions, &settings.AudioExtensions, &settings.ImageExtensions}) {
        if (list->empty()) continue;
        if (!exts.empty()) exts += ',';
        exts += *list;
    }
    return exts;
}

bool ExtInList(const std::string& ext, const std::string& list) {
    return ("," + list + ",").find("," + ext + ",") != std::string::npos;
}

std::string ScanFileExt(const std::string& path) {
    return UpperExtension(path);
}

bool IsUnderFolder(const std::string& path, const std::string& folder) {
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    if (path.size() < prefix.size()) return false;
    // Letter case tells POSIX names apart; only a drive-letter path follows the drive's case rule.
    const bool drive = prefix.size() >= 2 && prefix[1] == ':';
    if (!drive) return path.compare(0, prefix.size(), prefix) == 0;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (AsciiUpper(path[i]) != AsciiUpper(prefix[i])) return false;
    return true;
}

bool IsUnderAnyFolder(const std::string& path, const TDynStringW& folders) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& folder) { return IsUnderFolder(path, folder); });
}

void WalkFolder(const std::string& dir, const std::string& scanExts, const std::atomic<bool>& abort,
                TDynStringW& fileList, std::vector<TLeftAsideFile>* leftAside) {
    TVisited visited;
    const TFileStat root = StatFile(dir);
    if (root.Exists) visited.insert({root.Device, root.Inode});
    // An empty list takes every file.
    const std::optional<TExtList> exts =
        scanExts.empty() ? std::nullopt : std::optional<TExtList>(std::in_place, scanExts);
    Walk(dir, exts ? &*exts : nullptr, abort, fileList, visited, leftAside);
}

TDynStringW CollectScanFiles(const TScanSettings& settings, int32_t mode, const TDynStringW& folders,
                             const std::atomic<bool>& abort, std::vector<TLeftAsideFile>* leftAside) {
    TDynStringW files;
    if (mode == ScanModeCached) {
        for (std::string& path : GetAllPaths()) {
            if (!folders.empty() && !IsUnderAnyFolder(path, folders)) continue;
            // A row an earlier scan made of one; only a file still there waits for the user.
            std::string name;
            if (IsSetAsideName(std::string_view(path).substr(path.rfind('/') + 1), name)) {
                if (leftAside && StatFile(path).Exists)
                    leftAside->push_back({std::move(path), std::move(name)});
                continue;
            }
            files.push_back(std::move(path));
        }
        return files;
    }
    const std::string exts = ScanExts(settings);
    for (const std::string& folder : folders.empty() ? settings.RescanFolders : folders)
        WalkFolder(folder, exts, abort, files, leftAside);
    return files;
}

int32_t ScanWorkerCount(bool firstFileOnFixedDrive, int32_t scanThreads, unsigned processorCount) {
    if (!firstFileOnFixedDrive) return 1;
    const int64_t n = std::min<int64_t>(processorCount, scanThreads);
    return n < 1 ? 1 : static_cast<int32_t>(n);
}

int32_t ScanWorkerCount(const TDynStringW& fileList, int32_t scanThreads) {
    // Only the first file decides, wherever the others lie.
    const bool fixed = !fileList.empty() && IsFixedLocalDrive(fileList.front());
    return ScanWorkerCount(fixed, scanThreads, ProcessorCount());
}

TScanExtractors CreateScanExtractors(const TScanSettings& settings) {
    THelperOptions options;
    options.Program = settings.HelperProgram;
    options.TimeoutMs = settings.HelperTimeoutMs;
    options.MemoryBytes = settings.HelperMemoryBytes;
    if (settings.Backend == beMediaInfo) options.MediaInfoPath = settings.BackendPath;
    options.Fields = settings.Fields;
    options.ParseSpeed = settings.ParseSpeed;
    options.IniPath = settings.IniPath;
    options.Abort = settings.Abort;
    options.LoadMediaInfoAtStart = settings.MediaInfoFiles;
    auto helper = std::make_shared<TExtractHelper>(std::move(options));
    // It starts and loads while the first files are read here and the other paths start theirs; a list
    // that needs no helper (PNG, BMP, GIF, WEBP, or ffprobe's files) starts none.
    if (settings.HelperFiles) helper->Launch();
    TScanExtractors extractors;
    extractors.Media = std::make_unique<THelperMediaExtractor>(
        helper, settings.Backend, settings.BackendPath,
        settings.FfprobeCheck ? settings.FfprobeCheck : std::make_shared<TFfprobeCheck>(settings.BackendPath),
        settings.Abort);
    extractors.Image = std::make_unique<THelperImageExtractor>(helper);
    extractors.Helper = std::move(helper);
    return extractors;
}

TScanWriter::TScanWriter(size_t capacity, const std::atomic<bool>* abort, std::optional<TCacheFileId> cache)
    : Abort(abort), Cache(cache), Capacity(capacity < 1 ? 1 : capacity),
      WakeAt(std::min(WakeRows, Capacity)) {
    Pending.reserve(Capacity);
    try {
        Running = true;
        Thread = std::thread(&TScanWriter::Execute, this);
    } catch (...) {
        Running = false; // every row is stored when it is handed over
    }
}

TScanWriter::~TScanWriter() {
    Finish();
}

void TScanWriter::Add(TVideoMeta meta) {
    std::unique_lock<std::mutex> lock(Lock);
    if (!Running) {
        lock.unlock();
        SavedRows += Store({std::move(meta)});
        return;
    }
    HasRoom.wait(lock, [&] { return Pending.size() < Capacity; });
    Pending.push_back(std::move(meta));
    if (Pending.size() == WakeAt) HasRows.notify_one();
}

void TScanWriter::Finish() noexcept {
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (!Running) return;
        Finishing = true;
    }
    HasRows.notify_one();
    Thread.join();
    std::lock_guard<std::mutex> lock(Lock);
    Running = false;
}

std::string TScanWriter::RefusedError() {
    std::lock_guard<std::mutex> lock(Lock);
    return FirstError;
}

bool TScanWriter::CacheReplaced() {
    std::lock_guard<std::mutex> lock(Lock);
    return Replaced;
}

size_t TScanWriter::PendingRows() {
    std::lock_guard<std::mutex> lock(Lock);
    return Pending.size();
}

void TScanWriter::Execute() noexcept {
    std::vector<TVideoMeta> batch;
    batch.reserve(Capacity);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(Lock);
            HasRows.wait_for(lock, WriteDelay, [&] { return Pending.size() >= WakeAt || Finishing; });
            if (Pending.empty()) {
                if (Finishing) return; // everything is stored
                continue;
            }
            batch.swap(Pending);
        }
        HasRoom.notify_all();
        SavedRows += Store(batch);
        batch.clear();
    }
}

int32_t TScanWriter::Store(const std::vector<TVideoMeta>& rows) noexcept {
    for (;;) {
        TUpsertReport report;
        const int32_t stored = UpsertFiles(rows, report, Cache);
        // Each try has waited out the cache's busy time-out already. Another failure (no cache, a full disk)
        // would fail again the same way, so those rows stay unstored and are counted as refused.
        if (!report.Busy || (Abort && Abort->load())) {
            const auto refused = static_cast<int32_t>(rows.size()) - stored;
            if (refused > 0) {
                RefusedRows += refused;
                std::lock_guard<std::mutex> lock(Lock);
                if (FirstError.empty()) FirstError = report.Error;
                Replaced = Replaced || report.Replaced;
            }
            return stored;
        }
    }
}

namespace {

bool IsScanImage(const std::string& path, const TScanSettings& settings) {
    return !settings.ImageExtensions.empty() && ExtInList(ScanFileExt(path), settings.ImageExtensions);
}

} // namespace

bool NeedsHelper(const std::string& path, const TScanSettings& settings) {
    if (IsScanImage(path, settings)) return ReadsWithExiv2(path);
    return settings.Backend == beMediaInfo;
}

bool NeedsMediaInfo(const std::string& path, const TScanSettings& settings) {
    return settings.Backend == beMediaInfo && !IsScanImage(path, settings);
}

void NoteHelperFiles(const TDynStringW& files, TScanSettings& settings) {
    settings.HelperFiles = false;
    settings.MediaInfoFiles = false;
    for (const std::string& path : files) {
        if (!settings.MediaInfoFiles && NeedsMediaInfo(path, settings))
            settings.HelperFiles = settings.MediaInfoFiles = true;
        else if (!settings.HelperFiles && NeedsHelper(path, settings))
            settings.HelperFiles = true;
        if (settings.MediaInfoFiles) return;
    }
}

namespace {

// The file has vanished since it was listed (it, or a folder on its way): nothing to tell.
bool Gone(int error) {
    return error == ENOENT || error == ENOTDIR;
}

} // namespace

bool ScanOneFile(const std::string& path, int32_t mode, const TScanSettings& settings,
                 TScanExtractors& extractors, TScanWriter& writer, TReadFault* fault) {
    if (fault) *fault = {};
    if (extractors.Helper) extractors.Helper->TakeFault();
    if (mode == ScanModeNew && CacheHasPath(path)) return false;
    const TFileStat st = StatFile(path);
    if (!st.Exists) {
        // Out of reach for another reason (no right to a folder on its way, a name too long): told.
        if (fault && !Gone(st.Error)) *fault = {THelperFault::CannotOpen, st.Error};
        return false;
    }
    if (!st.IsRegular) return false;
    const std::string ext = ScanFileExt(path);
    const bool image = !settings.ImageExtensions.empty() && ExtInList(ext, settings.ImageExtensions);
    IMetaExtractor* extractor = image ? extractors.Image.get() : extractors.Media.get();
    TVideoMeta meta;
    if (!extractor || !extractor->Extract(path, meta)) {
        if (fault && extractors.Helper) {
            *fault = extractors.Helper->TakeFault();
            if (fault->Kind == THelperFault::CannotOpen && Gone(fault->Error)) *fault = {};
        }
        return false;
    }
    if (settings.KeyStrategy == ksHash && meta.Hash == 0) meta.Hash = FileContentKey(path, meta.Size);
    writer.Add(std::move(meta));
    return true;
}

void TScanPoolState::Defer(int32_t index) {
    std::lock_guard<std::mutex> lock(Lock);
    Deferred.push_back(index);
}

bool TScanPoolState::TakeDeferredOrLeave(int32_t& index, const std::atomic<bool>& abort) {
    std::unique_lock<std::mutex> lock(Lock);
    --Busy;
    Changed.notify_all();
    // A worker still at work may yet hand its file over: its helper may turn out not to start.
    for (;;) {
        if (!Deferred.empty()) {
            index = Deferred.front();
            Deferred.erase(Deferred.begin());
            ++Busy;
            return true;
        }
        if (Busy == 0 || abort.load() || Stop.load()) {
            --Active;
            Changed.notify_all();
            return false;
        }
        Changed.wait_for(lock, PoolProgressInterval);
    }
}

bool TScanPoolState::GiveUp(int32_t index) {
    std::lock_guard<std::mutex> lock(Lock);
    // Decided under the lock that the others leave by, so a file handed over is never left behind.
    if (Active <= 1) return false;
    if (index >= 0) Deferred.push_back(index);
    --Active;
    --Busy;
    Changed.notify_all();
    return true;
}

void TScanPoolState::Leave() {
    std::lock_guard<std::mutex> lock(Lock);
    --Active;
    --Busy;
    Changed.notify_all();
}

void TScanFailures::Fault(const std::string& path, const TReadFault& fault) {
    std::lock_guard<std::mutex> lock(Lock);
    // Descriptors held by the other running paths (their files, helpers, connections) are free again by the
    // last round.
    if (!LastRound && fault.Kind == THelperFault::CannotOpen &&
        (fault.Error == EMFILE || fault.Error == ENFILE)) {
        Later.push_back(path);
        return;
    }
    Files.push_back({path, fault.Kind, fault.Error});
    if (fault.Kind == THelperFault::NoBackend) NoBackend = true;
}

TDynStringW TScanFailures::StartLastRound() {
    std::lock_guard<std::mutex> lock(Lock);
    LastRound = true;
    return std::move(Later);
}

std::string TScanFailures::Backend() {
    std::lock_guard<std::mutex> lock(Lock);
    return NoBackend ? BackendPath : std::string();
}

void TScanFailures::HelperNotStarted(const std::string& program) {
    std::lock_guard<std::mutex> lock(Lock);
    Program = program;
}

std::vector<TGivenUpFile> TScanFailures::GivenUp() {
    std::lock_guard<std::mutex> lock(Lock);
    return Files;
}

std::string TScanFailures::Helper() {
    std::lock_guard<std::mutex> lock(Lock);
    return Program;
}

bool TScanPoolState::TakeDeferred(int32_t& index) {
    std::lock_guard<std::mutex> lock(Lock);
    if (Deferred.empty()) return false;
    // The earliest first, so the list's order is kept as far as it can be.
    index = Deferred.front();
    Deferred.erase(Deferred.begin());
    return true;
}

TWorkerThread::TWorkerThread(const TDynStringW& files, TScanPoolState& pool, const std::atomic<bool>& abort,
                             int32_t mode, const TScanSettings& settings,
                             const TScanExtractorFactory& createExtractors, TScanWriter& writer,
                             TScanFailures& failures)
    : Files(files), Pool(pool), Abort(abort), Mode(mode), Settings(settings),
      CreateExtractors(createExtractors), Writer(writer), Failures(failures) {
    Thread = std::thread(&TWorkerThread::Execute, this);
}

TWorkerThread::~TWorkerThread() {
    WaitFor();
}

void TWorkerThread::WaitFor() {
    if (Thread.joinable()) Thread.join();
}

void TWorkerThread::Execute() noexcept {
    bool active = true;
    try {
        TScanExtractors extractors = CreateExtractors(Settings);
        const auto count = static_cast<int32_t>(Files.size());
        const auto helperStarting = [&] { return extractors.Helper && extractors.Helper->Loading(); };
        // One file; false when this worker's helper cannot be started and the file went to the others.
        const auto work = [&](int32_t index) {
            const std::string& path = Files[static_cast<size_t>(index)];
            TReadFault fault;
            if (ScanOneFile(path, Mode, Settings, extractors, Writer, &fault) ||
                fault.Kind == THelperFault::None)
                return true;
            if (fault.Kind == THelperFault::NoHelper) {
                if (Pool.GiveUp(index)) {
                    active = false;
                    return false;
                }
                // No worker is left whose helper may read it.
                Failures.HelperNotStarted(extractors.Helper->Program());
            }
            Failures.Fault(path, fault);
            return true;
        };
        while (!Abort.load() && !Pool.Stop.load()) {
            // While its helper starts, a worker reads the files that need none; the files it leaves go to
            // the first worker whose helper is there, or to itself once the list is done.
            int32_t index = -1;
            if (!helperStarting() && Pool.TakeDeferred(index)) {
                if (!work(index)) break;
                continue;
            }
            index = Pool.NextIndex.fetch_add(1);
            if (index >= count) {
                if (!Pool.TakeDeferredOrLeave(index, Abort)) {
                    active = false;
                    break;
                }
                if (!work(index)) break;
                continue;
            }
            Pool.Processed.fetch_add(1);
            const std::string& path = Files[static_cast<size_t>(index)];
            if (helperStarting() && NeedsHelper(path, Settings)) {
                Pool.Defer(index);
                continue;
            }
            if (!work(index)) break;
        }
    } catch (...) {
        // A failing worker ends like a finished one; the others go on with the list.
    }
    if (active) Pool.Leave();
    Done.store(true);
    {
        std::lock_guard<std::mutex> lock(Pool.Lock);
        ++Pool.Finished;
    }
    Pool.WorkerEnded.notify_all();
}

TScanResult RunScan(const TScanSettings& scanSettings, int32_t mode, const TDynStringW& folders,
                    const std::atomic<bool>& abort, const TScanProgressEvent& onProgress,
                    const TScanExtractorFactory& createExtractors) {
    TScanResult result;
    TScanFailures failures(scanSettings.BackendPath);
    try {
        TScanSettings settings = scanSettings;
        settings.Abort = &abort;
        settings.FfprobeCheck = std::make_shared<TFfprobeCheck>(settings.BackendPath);
        const TDynStringW files = CollectScanFiles(settings, mode, folders, abort, &result.LeftAside);
        result.Total = static_cast<int32_t>(files.size());
        if (files.empty()) return result;
        NoteHelperFiles(files, settings);
        const int32_t workers = ScanWorkerCount(files, settings.ScanThreads);
        // The rows go into the file that lies at the cache path now, and into no other.
        const std::optional<TCacheFileId> cache = CacheFileId();
        TScanWriter writer(TScanWriter::DefaultCapacity, &abort, cache);
        try {
            if (workers < 2 || !RunPool(files, workers, mode, settings, abort, onProgress, createExtractors,
                                        writer, failures))
                RunSingle(files, mode, settings, abort, onProgress, createExtractors, writer, failures);
            // Files that found no descriptor free are read once more, alone, now that every other running
            // path has ended and closed its files; what fails again is given up.
            const TDynStringW later = failures.StartLastRound();
            if (!later.empty() && !abort.load())
                RunSingle(later, mode, settings, abort, nullptr, createExtractors, writer, failures);
        } catch (...) {
            // The workers have ended by now (TPoolEnd); what they read is still stored below.
        }
        writer.Finish();
        result.Saved = writer.Saved();
        result.Refused = writer.Refused();
        result.RefusedError = writer.RefusedError();
        // Also when it was replaced after the last row: no row told the writer then.
        result.CacheReplaced = writer.CacheReplaced() || (cache && !CacheFileStill(*cache));
    } catch (...) {
        // Nothing was read yet; the caller reports the end.
    }
    result.GivenUp = failures.GivenUp();
    result.HelperNotStarted = failures.Helper();
    result.NoBackend = failures.Backend();
    return result;
}

int32_t ScanProgressPercent(int32_t current, int32_t total) {
    if (total <= 0) return -1;
    return static_cast<int32_t>(int64_t{current} * 100 / total);
}

std::string ScanProgressText(int32_t current, int32_t total, const std::string& currentText) {
    return std::to_string(current) + " / " + std::to_string(total) + " \u2014 " + currentText;
}

} // namespace qf
