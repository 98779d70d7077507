// Extraction in helper processes: every call into the MediaInfo library and into Exiv2 that a scan makes runs
// in a long-lived helper program, one per running path of the scan, so a file that hangs, crashes or eats
// the memory of its reader costs only that file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "config/Config.h"
#include "config/Types.h"
#include "extract/ExtractCommon.h"
#include "extract/ExtractFfprobe.h"
#include "platform/Platform.h"
#include "scan/HelperProtocol.h"

namespace qf {

// The helper program's file name; it lies beside the tool.
constexpr const char* ExtractHelperName = "quillfin-extract";
// A file not answered within this long counts as not read, as with the ffprobe backend.
constexpr uint32_t HelperDefaultTimeoutMs = 60'000;
// The most memory a helper may use for one file.
constexpr uint64_t HelperDefaultMemoryBytes = uint64_t{2} << 30;
// Starts of a helper, a short wait apart, before it counts as one that cannot run: a process limit or a
// helper killed before its hello may pass, a missing program does not.
constexpr int HelperStartTries = 3;
constexpr uint32_t HelperRetryWaitMs = 100;

// Why a file was given up: its reader (the helper, or ffprobe) failed on it, or it could not be read at all.
enum class THelperFault {
    None,
    TimeLimit,   // no answer in time
    Crashed,     // the helper died or answered garbage
    MemoryBound, // it passed the memory bound
    NoHelper,    // the helper program cannot be started
    NoBackend,   // no media backend can be loaded
    CannotOpen,  // the file could not be opened; an errno tells why
};

struct TReadFault {
    THelperFault Kind = THelperFault::None;
    int Error = 0; // for CannotOpen
};

// Why opening the file for reading fails here (an errno), 0 when it opens.
int OpenErrorOf(const std::string& path);

// The helper program beside the running executable, unless SetExtractHelperProgram named another.
std::string ExtractHelperProgram();
// For tests and benchmarks, whose executables lie elsewhere than the tool's. Not a user setting.
void SetExtractHelperProgram(const std::string& path);

struct THelperOptions {
    std::string Program; // empty: ExtractHelperProgram()
    uint32_t TimeoutMs = HelperDefaultTimeoutMs;
    uint64_t MemoryBytes = HelperDefaultMemoryBytes;
    std::string MediaInfoPath; // empty: the helper loads no MediaInfo library
    std::array<bool, FieldCount> Fields{};
    TParseSpeed ParseSpeed = psFast;
    std::string IniPath;
    // The helper's first start asks for the MediaInfo library at once, so it loads while other files are
    // read; for a scan with media files. A later start (after a fault) loads it only when a file asks.
    bool LoadMediaInfoAtStart = false;
    // Set by a cancel or the window's end: the helper working for us is killed at once.
    const std::atomic<bool>* Abort = nullptr;
};

// One helper process and the conversation with it, for one thread. A helper that does not answer a file in
// time, dies, passes the memory bound or answers garbage is killed and reaped, and the next file starts a
// fresh one.
class TExtractHelper {
public:
    explicit TExtractHelper(THelperOptions options);
    // Kills and reaps the helper.
    ~TExtractHelper();
    TExtractHelper(const TExtractHelper&) = delete;
    TExtractHelper& operator=(const TExtractHelper&) = delete;

    // Starts the helper without waiting for it, so it loads while other files are read; false when it
    // cannot be started. Extract starts it too.
    bool Launch();
    // The helper was started and has not said hello yet, or not answered the load asked for at its start;
    // never waits.
    bool Loading();
    // Whether the helper can load the MediaInfo library: 1 or 0, asked once; -1 when the helper could not
    // tell this time (it failed or the scan was cancelled). A helper that cannot run at all gives 0.
    int MediaInfoState();
    // One file; false when it was not read, for whatever reason.
    bool Extract(THelperJob job, const std::string& path, TVideoMeta& meta);
    // Why the file asked for last was given up (None when it was read, is no media or is gone, or the scan
    // was cancelled); cleared by the call. The extractors that use the helper note their own faults here too.
    TReadFault TakeFault();
    void SetFault(THelperFault fault, int error = 0) {
        Fault = fault;
        FaultError = error;
    }
    // Every start failed HelperStartTries times in a row: this helper is not tried again.
    bool GaveUp() const { return StartFailed; }
    // The program it starts.
    std::string Program() const;

    // The running helper's process id; -1 when none runs.
    int ProcessId() const;
    // Helpers started so far.
    int Starts() const { return StartCount; }

private:
    // Launch and wait for the helper's hello, starting it again a few times when it fails to.
    bool Ready();
    bool Aborted() const { return Options.Abort && Options.Abort->load(); }
    // Counts a start that failed; the last try gives the helper up for good.
    void StartFailedOnce();
    bool Ask(THelperJob job, const std::string& path, THelperAnswer& answer);
    // The next answer within the time limit.
    bool ReadAnswer(THelperAnswer& answer);
    void Stop();
    // The next frame's payload; false on a time-out, an abort, a dead or too large helper or garbage.
    bool ReadFrame(std::string& payload, int64_t deadlineMs);

    const THelperOptions Options;
    std::unique_ptr<TChildProcess> Child;
    TChannel Channel;
    std::string Buffer;     // bytes received and not yet taken as a frame
    bool Greeted = false;   // the running helper said hello
    bool LoadAsked = false; // the load asked for at the start is not answered yet
    bool StartFailed = false;
    int FailedStarts = 0; // in a row
    int StartCount = 0;
    THelperFault Fault = THelperFault::None;
    int FaultError = 0;
    int MediaInfo = -1; // -1 not known yet, else 0 or 1
};

// JPEG and TIFF files, which Exiv2 reads, by their extension.
bool ReadsWithExiv2(const std::string& fileName);

// Whether the program at a scan's backend path is ffprobe, found out once for all the running paths of the
// scan, by the first one that needs to know.
class TFfprobeCheck {
public:
    explicit TFfprobeCheck(std::string backendPath) : BackendPath(std::move(backendPath)) {}
    // A cancel while the program runs gives false and leaves the question open.
    bool Usable(const std::atomic<bool>* abort);

private:
    const std::string BackendPath;
    std::mutex Lock;
    int State = -1; // -1 not known yet, else 0 or 1
};

// The media backend of a scan's running path. With MediaInfo, whether the library can be used is asked
// through the helper at the first file (a scan of images never loads it); when it cannot, media files go to
// the ffprobe extractor with the same path, as they do with the ffprobe backend, provided that path runs
// ffprobe. A file that no backend can read is given up (the helper's fault: NoHelper or NoBackend), and so
// is one that ffprobe could not open, finish or survive; every fault is noted on the helper.
class THelperMediaExtractor : public IMetaExtractor {
public:
    THelperMediaExtractor(std::shared_ptr<TExtractHelper> helper, TBackend backend, std::string backendPath,
                          std::shared_ptr<TFfprobeCheck> check, const std::atomic<bool>* abort = nullptr)
        : Helper(std::move(helper)), Backend(backend), BackendPath(std::move(backendPath)),
          Check(std::move(check)), Abort(abort), UseFfprobe(backend != beMediaInfo) {}
    bool Extract(const std::string& fileName, TVideoMeta& meta) override;
    bool IsAvailable() override { return true; }

private:
    bool ReadWithFfprobe(const std::string& fileName, TVideoMeta& meta);

    std::shared_ptr<TExtractHelper> Helper;
    const TBackend Backend;
    const std::string BackendPath;
    std::shared_ptr<TFfprobeCheck> Check;
    const std::atomic<bool>* Abort;
    bool UseFfprobe;
    std::unique_ptr<TFfprobeExtractor> Ffprobe;
};

// The image extractor with JPEG and TIFF (Exiv2) through a helper; the other formats' header readers need
// no library and run here. A file that cannot be opened is noted on the helper with its errno.
class THelperImageExtractor : public IMetaExtractor {
public:
    explicit THelperImageExtractor(std::shared_ptr<TExtractHelper> helper) : Helper(std::move(helper)) {}
    bool Extract(const std::string& fileName, TVideoMeta& meta) override;
    bool IsAvailable() override { return true; }

private:
    std::shared_ptr<TExtractHelper> Helper;
};

// The helper program's whole run: arguments from the scan, frames on descriptor ChildChannelFd. Returns the
// exit code.
int RunExtractHelper(int argc, char** argv);

} // namespace qf
