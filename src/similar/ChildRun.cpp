// Temporary names, command-line pieces and the hidden child process of the fingerprint extraction.
#include "similar/ChildRun.h"

#include <charconv>
#include <cstdio>

#include "platform/Platform.h"

namespace qf {

namespace {

std::string Hex8(uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

} // namespace

std::string GetTempDirW() {
    return TempFolder();
}

std::string MakeTempFileName(const std::string& ext, const std::string& folder) {
    return folder + "qlfn_fp_" + Hex8(CurrentThreadId()) + "_" + Hex8(GetTickCount()) + ext;
}

std::string FloatToStrDot(double value, int32_t decimals) {
    if (decimals < 0) decimals = 0;
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return {};
    return std::string(buf, res.ptr);
}

std::string QuoteArg(const std::string& s) {
    if (s.find_first_of(" \"") == std::string::npos) return s;
    return "\"" + s + "\"";
}

std::string TempFolderPrefix() {
    return "qlfn_" + std::to_string(CurrentProcessId()) + "_";
}

void RemoveStaleTempFolders(const std::string& folder) {
    for (const std::string& name : OwnFoldersIn(folder, "qlfn_")) {
        // "qlfn_" + process id + "_" + the random part; other names are none of ours to judge.
        const size_t digitsEnd = name.find('_', 5);
        if (digitsEnd == std::string::npos || digitsEnd == 5 || digitsEnd - 5 > 9) continue;
        int pid = 0;
        const auto res = std::from_chars(name.data() + 5, name.data() + digitsEnd, pid);
        if (res.ec != std::errc() || res.ptr != name.data() + digitsEnd || pid <= 0) continue;
        if (!ProcessExists(pid))
            RemoveFolderTree(folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name);
    }
}

bool RunProcessWait(const std::vector<std::string>& args, uint32_t timeoutMs, const std::atomic<bool>* abort,
                    uint64_t memoryBytes) {
    constexpr uint32_t StepMs = 200, GraceMs = 2000;
    TChildProcess child;
    TChildBounds bounds;
    bounds.DieWithParent = true;
    bounds.MemoryBytes = memoryBytes;
    if (!child.Start(args, false, bounds)) return false;
    uint64_t elapsed = 0;
    while (!child.WaitFor(StepMs)) {
        elapsed += StepMs;
        if (abort && abort->load()) {
            child.Kill();
            child.WaitFor(GraceMs);
            return false;
        }
        if (elapsed >= timeoutMs) {
            child.Kill();
            break;
        }
    }
    // A child that ended by itself just before the kill keeps its own exit code; a killed one has none.
    child.WaitFor(0);
    return child.HasExited() && child.ExitCode() == 0;
}

int64_t PctToMs(int32_t pct, int64_t durationMs) {
    // Wide product: a nonsense duration from the cache must not overflow.
    __int128 v = static_cast<__int128>(pct) * durationMs / 100;
    const __int128 last = static_cast<__int128>(durationMs) - 250;
    if (v > last) v = last;
    if (v < 0) v = 0;
    return static_cast<int64_t>(v);
}

} // namespace qf
