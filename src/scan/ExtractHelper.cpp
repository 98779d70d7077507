// The scan's side of the extraction helpers (start, request, watch, kill) and the helper program's loop.
#include "scan/ExtractHelper.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "extract/ExtractFfprobe.h"
#include "extract/ExtractImage.h"
#include "extract/ExtractMediaInfo.h"

namespace qf {

namespace {

// How often a wait for the helper looks at the abort flag and the helper's memory.
constexpr uint32_t WatchStepMs = 50;
// How long a helper whose channel closed may take to be reaped.
constexpr uint32_t HelperExitWaitMs = 2000;

std::mutex ProgramLock;
std::string ProgramOverride;

int64_t NowMs() {
    return static_cast<int64_t>(GetTickCount64());
}

std::string FieldBits(const std::array<bool, FieldCount>& fields) {
    std::string bits;
    for (bool on : fields)
        bits += on ? '1' : '0';
    return bits;
}

} // namespace

int OpenErrorOf(const std::string& path) {
    TReadOnlyFile file;
    file.Open(path);
    return TReadOnlyFile::LastOpenError();
}

bool ReadsWithExiv2(const std::string& fileName) {
    const std::string ext = UpperExtension(fileName);
    return ext == "JPG" || ext == "JPEG" || ext == "JPE" || ext == "JP2" || ext == "TIF" || ext == "TIFF";
}

std::string ExtractHelperProgram() {
    {
        std::lock_guard<std::mutex> lock(ProgramLock);
        if (!ProgramOverride.empty()) return ProgramOverride;
    }
    return ExeFolder() + ExtractHelperName;
}

void SetExtractHelperProgram(const std::string& path) {
    std::lock_guard<std::mutex> lock(ProgramLock);
    ProgramOverride = path;
}

TExtractHelper::TExtractHelper(THelperOptions options) : Options(std::move(options)) {}

TExtractHelper::~TExtractHelper() {
    Stop();
}

std::string TExtractHelper::Program() const {
    return Options.Program.empty() ? ExtractHelperProgram() : Options.Program;
}

TReadFault TExtractHelper::TakeFault() {
    const TReadFault fault{Fault, FaultError};
    Fault = THelperFault::None;
    FaultError = 0;
    return fault;
}

void TExtractHelper::StartFailedOnce() {
    if (++FailedStarts >= HelperStartTries) StartFailed = true;
}

int TExtractHelper::ProcessId() const {
    return Child && Child->Running() ? Child->ProcessId() : -1;
}

void TExtractHelper::Stop() {
    Channel.Close();
    Buffer.clear();
    LoadAsked = false;
    // Killed and reaped by the process object, so nothing is left behind, not even a zombie.
    Child.reset();
}

bool TExtractHelper::Launch() {
    if (Child) return true;
    if (StartFailed) return false;
    const std::vector<std::string> args{
        Program(),
        "--parent",
        std::to_string(CurrentProcessId()),
        "--memory",
        std::to_string(Options.MemoryBytes),
        "--mediainfo",
        Options.MediaInfoPath,
        "--fields",
        FieldBits(Options.Fields),
        "--speed",
        std::to_string(static_cast<int>(Options.ParseSpeed)),
        "--ini",
        Options.IniPath,
    };
    auto child = std::make_unique<TChildProcess>();
    if (!child->StartWithChannel(args, Channel)) {
        // Missing, or no process could be made just now; Ready tries again a few times, then gives up, so a
        // missing program is not tried for every file of the scan.
        StartFailedOnce();
        return false;
    }
    Child = std::move(child);
    Greeted = false;
    ++StartCount;
    // Asked before the helper runs: it reads the request right after its hello, so the library loads while
    // this thread does other work. Only at the first start: a helper that died loading it must not take the
    // next one, started for an image, with it.
    if (Options.LoadMediaInfoAtStart && !Options.MediaInfoPath.empty() && StartCount == 1 && MediaInfo < 0) {
        if (!Channel.SendAll(FrameBytes(EncodeRequest({THelperJob::LoadMedia, {}})))) {
            Stop();
            StartFailedOnce();
            return false;
        }
        LoadAsked = true;
    }
    return true;
}

bool TExtractHelper::Ready() {
    // A helper that ended while it had nothing to do (killed from outside) is replaced before the file is
    // sent, so the file is not blamed for it.
    if (Child && Greeted && !LoadAsked && Channel.Receive(Buffer, 0) == TChannel::TReceive::Closed) {
        Stop();
        Fault = THelperFault::None;
    }
    for (;;) {
        if (StartFailed) {
            Fault = THelperFault::NoHelper;
            return false;
        }
        if (Aborted()) return false;
        if (Launch()) {
            if (Greeted) return true;
            // Each start has the time limit for its hello: a try that hung (a helper stopped before it
            // said hello) must not leave the next tries no time at all.
            std::string payload;
            THelperHello hello;
            if (ReadFrame(payload, NowMs() + Options.TimeoutMs) &&
                DecodeHello(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), hello) &&
                hello.Version == HelperProtocolVersion) {
                Greeted = true;
                FailedStarts = 0;
                Fault = THelperFault::None;
                return true;
            }
            Fault = THelperFault::None;
            Stop();
            // A cancel is no fault of the helper.
            if (Aborted()) return false;
            StartFailedOnce();
        }
        if (StartFailed) continue;
        // A short wait, so that a process limit or a passing shortage of memory may lift.
        const int64_t until = NowMs() + int64_t{HelperRetryWaitMs} * FailedStarts;
        while (NowMs() < until && !Aborted())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TExtractHelper::Loading() {
    if (!Child || (Greeted && !LoadAsked)) return false;
    // Whatever went wrong, Ready finds out when a file needs the helper.
    if (Channel.Receive(Buffer, 0) == TChannel::TReceive::Closed) return false;
    // The hello unless it was taken, then the load's answer when one was asked for.
    int frames = (Greeted ? 0 : 1) + (LoadAsked ? 1 : 0);
    size_t at = 0;
    for (; frames > 0; --frames) {
        uint32_t length = 0;
        const TFrameHead head =
            ReadFrameHead(reinterpret_cast<const uint8_t*>(Buffer.data()) + at, Buffer.size() - at, length);
        if (head == TFrameHead::TooLong) return false;
        if (head == TFrameHead::NeedMore || Buffer.size() - at < 4 + size_t{length}) return true;
        at += 4 + size_t{length};
    }
    return false;
}

int TExtractHelper::MediaInfoState() {
    if (MediaInfo < 0) {
        THelperAnswer answer;
        if (Ask(THelperJob::LoadMedia, {}, answer))
            MediaInfo = answer.Read ? 1 : 0;
        else if (StartFailed)
            MediaInfo = 0;
    }
    return MediaInfo;
}

bool TExtractHelper::ReadFrame(std::string& payload, int64_t deadlineMs) {
    for (;;) {
        const TFrameHead head = TakeFrame(Buffer, payload);
        if (head == TFrameHead::Ok) return true;
        if (head == TFrameHead::TooLong) {
            Fault = THelperFault::Crashed;
            return false;
        }
        if (Aborted()) return false;
        const int64_t left = deadlineMs - NowMs();
        if (left <= 0) {
            Fault = THelperFault::TimeLimit;
            return false;
        }
        switch (Channel.Receive(Buffer, static_cast<uint32_t>(std::min<int64_t>(left, WatchStepMs)))) {
        case TChannel::TReceive::Data:
            break;
        case TChannel::TReceive::Closed:
            // The helper died; its own end says whether the memory bound ended it. Its channel closes as it
            // exits, so its exit code is there at once.
            Fault = Child && Child->WaitFor(HelperExitWaitMs) && Child->ExitCode() == HelperExitMemoryBound
                        ? THelperFault::MemoryBound
                        : THelperFault::Crashed;
            return false;
        case TChannel::TReceive::Timeout: {
            const int64_t rss = ProcessOwnResidentBytes(Child->ProcessId());
            if (rss > 0 && static_cast<uint64_t>(rss) > Options.MemoryBytes) {
                Fault = THelperFault::MemoryBound;
                return false;
            }
            break;
        }
        }
    }
}

bool TExtractHelper::ReadAnswer(THelperAnswer& answer) {
    std::string payload;
    if (!ReadFrame(payload, NowMs() + Options.TimeoutMs)) return false;
    if (DecodeAnswer(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), answer)) return true;
    Fault = THelperFault::Crashed;
    return false;
}

bool TExtractHelper::Ask(THelperJob job, const std::string& path, THelperAnswer& answer) {
    if (Aborted()) return false;
    if (!Ready()) return false;
    if (LoadAsked) {
        // The load asked for at the start comes first.
        THelperAnswer loaded;
        if (!ReadAnswer(loaded)) {
            // It failed loading the library before any file asked for it (or stopped, or hung): the job
            // goes to a fresh helper, which loads nothing unasked. Asked there, a library that fails again
            // fails the file in hand with its fault; one that loads serves it.
            Stop();
            Fault = THelperFault::None;
            return !Aborted() && Ask(job, path, answer);
        }
        LoadAsked = false;
        MediaInfo = loaded.Read ? 1 : 0;
        if (job == THelperJob::LoadMedia) {
            answer = std::move(loaded);
            return true;
        }
    }
    if (!Channel.SendAll(FrameBytes(EncodeRequest({job, path}))) || !ReadAnswer(answer)) {
        // Whatever the helper is doing now, it is not trusted with another file.
        if (Fault == THelperFault::None && !Aborted()) Fault = THelperFault::Crashed;
        Stop();
        return false;
    }
    return true;
}

bool TExtractHelper::Extract(THelperJob job, const std::string& path, TVideoMeta& meta) {
    THelperAnswer answer;
    if (!Ask(job, path, answer)) return false;
    if (!answer.Read) {
        if (answer.Error != 0) SetFault(THelperFault::CannotOpen, answer.Error);
        return false;
    }
    meta = std::move(answer.Meta);
    // The helper may have read the file under another name (its descriptor); the row names it as listed.
    meta.Path = path;
    return true;
}

bool TFfprobeCheck::Usable(const std::atomic<bool>* abort) {
    std::lock_guard<std::mutex> lock(Lock);
    if (State < 0) {
        const bool runs = TFfprobeExtractor(BackendPath).RunsFfprobe(abort);
        if (runs || !abort || !abort->load()) State = runs ? 1 : 0;
        return runs;
    }
    return State > 0;
}

bool THelperMediaExtractor::Extract(const std::string& fileName, TVideoMeta& meta) {
    if (!UseFfprobe) {
        const int state = Helper->MediaInfoState();
        // The helper failed on the way (its fault is noted) or the scan was cancelled; the next file asks
        // again.
        if (state < 0) return false;
        if (state > 0) return Helper->Extract(THelperJob::Media, fileName, meta);
        // The library cannot be used (or the helper cannot run): with a path that names ffprobe itself,
        // ffprobe reads the files; with a library's path, nothing does.
        UseFfprobe = true;
    }
    if (!Check->Usable(Abort)) {
        if (!(Abort && Abort->load()))
            Helper->SetFault(Backend == beMediaInfo && Helper->GaveUp() ? THelperFault::NoHelper
                                                                        : THelperFault::NoBackend);
        return false;
    }
    return ReadWithFfprobe(fileName, meta);
}

bool THelperMediaExtractor::ReadWithFfprobe(const std::string& fileName, TVideoMeta& meta) {
    if (!Ffprobe) Ffprobe = std::make_unique<TFfprobeExtractor>(BackendPath);
    if (Ffprobe->Extract(fileName, meta)) return true;
    switch (Ffprobe->LastFault()) {
    case TFfprobeFault::NotStarted: {
        // The program ran for the check: unless it has gone since, what stops it now is a shortage (of
        // descriptors, of processes, of memory), told as such.
        const int error = Ffprobe->StartError();
        if (error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM)
            Helper->SetFault(THelperFault::CannotOpen, error);
        else
            Helper->SetFault(THelperFault::NoBackend);
        break;
    }
    case TFfprobeFault::TimeLimit:
        Helper->SetFault(THelperFault::TimeLimit);
        break;
    case TFfprobeFault::Crashed:
        Helper->SetFault(THelperFault::Crashed);
        break;
    case TFfprobeFault::None:
        // It ran and found nothing: it may not have been let in. It runs as this process does, so the
        // file is opened here to tell.
        if (const int error = OpenErrorOf(fileName); error != 0)
            Helper->SetFault(THelperFault::CannotOpen, error);
        break;
    }
    return false;
}

bool THelperImageExtractor::Extract(const std::string& fileName, TVideoMeta& meta) {
    if (ReadsWithExiv2(fileName)) return Helper->Extract(THelperJob::Image, fileName, meta);
    TReadOnlyFile::ClearOpenError();
    if (ExtractHeaderImage(fileName, meta)) return true;
    // Read on this thread: its own failed open tells, even when a descriptor was freed since.
    if (const int error = TReadOnlyFile::LastOpenError(); error != 0)
        Helper->SetFault(THelperFault::CannotOpen, error);
    return false;
}

// ---- the helper program ----

namespace {

struct THelperArgs {
    int ParentPid = 0;
    uint64_t MemoryBytes = 0;
    std::string MediaInfoPath;
    std::array<bool, FieldCount> Fields{};
    TParseSpeed ParseSpeed = psFast;
    std::string IniPath;
};

bool ParseHelperArgs(int argc, char** argv, THelperArgs& a) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        try {
            if (key == "--parent")
                a.ParentPid = std::stoi(value);
            else if (key == "--memory")
                a.MemoryBytes = std::stoull(value);
            else if (key == "--mediainfo")
                a.MediaInfoPath = value;
            else if (key == "--fields")
                for (size_t k = 0; k < FieldCount && k < value.size(); ++k)
                    a.Fields[k] = value[k] == '1';
            else if (key == "--speed")
                a.ParseSpeed = static_cast<TParseSpeed>(std::stoi(value));
            else if (key == "--ini")
                a.IniPath = value;
            else
                return false;
        } catch (...) {
            return false;
        }
    }
    return a.ParentPid > 0;
}

// The next whole frame from the scan; false when the scan has gone or sent garbage.
bool ReceiveFrame(TChannel& channel, std::string& buffer, std::string& payload) {
    for (;;) {
        const TFrameHead head = TakeFrame(buffer, payload);
        if (head == TFrameHead::Ok) return true;
        if (head == TFrameHead::TooLong) return false;
        if (channel.Receive(buffer, UINT32_MAX) == TChannel::TReceive::Closed) return false;
    }
}

} // namespace

int RunExtractHelper(int argc, char** argv) {
    THelperArgs args;
    if (!ParseHelperArgs(argc, argv, args)) return 2;
    // Never outlive the scan: the system ends us with the thread that started us.
    if (!DieWithParent(args.ParentPid)) return 3;
    if (args.MemoryBytes > 0) LimitDataMemory(args.MemoryBytes);
    // A library that passes the bound with C++ allocations (MediaInfo, Exiv2) ends here, told as such,
    // instead of in whatever an exception thrown through a C interface would do.
    std::set_new_handler([] { std::_Exit(HelperExitMemoryBound); });
    EnsureUtf8CharacterLocale();

    TChannel channel(ChildChannelFd);
    if (!channel.SendAll(FrameBytes(EncodeHello({HelperProtocolVersion})))) return 4;
    // Each backend is loaded when it is first asked for: a scan of images never needs MediaInfo, and a scan
    // with media files asks for it with the start.
    std::unique_ptr<TMediaInfoExtractor> mediaInfo;
    bool mediaInfoTried = false;
    const auto loadMediaInfo = [&]() -> TMediaInfoExtractor* {
        if (!mediaInfoTried && !args.MediaInfoPath.empty()) {
            mediaInfo = std::make_unique<TMediaInfoExtractor>(args.MediaInfoPath, args.Fields,
                                                              args.ParseSpeed, args.IniPath);
            if (!mediaInfo->IsAvailable()) mediaInfo.reset();
        }
        mediaInfoTried = true;
        return mediaInfo.get();
    };
    TImageExtractor image;

    std::string buffer, payload;
    while (ReceiveFrame(channel, buffer, payload)) {
        THelperRequest request;
        if (!DecodeRequest(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), request))
            return 5;
        THelperAnswer answer;
        switch (request.Job) {
        case THelperJob::LoadMedia:
            answer.Read = loadMediaInfo() != nullptr;
            break;
        case THelperJob::Media: {
            TMediaInfoExtractor* m = loadMediaInfo();
            answer.Read = m && m->Extract(request.Path, answer.Meta);
            // The library opens the file itself and tells nothing of why it could not.
            if (m && !answer.Read) answer.Error = OpenErrorOf(request.Path);
            break;
        }
        case THelperJob::Image:
            answer.Read = image.Extract(request.Path, answer.Meta);
            if (!answer.Read) answer.Error = OpenErrorOf(request.Path);
            break;
        }
        if (!channel.SendAll(FrameBytes(EncodeAnswer(answer)))) return 4;
    }
    return 0;
}

} // namespace qf
