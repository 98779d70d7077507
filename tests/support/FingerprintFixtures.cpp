// Media, ffmpeg stand-ins and leftover checks for the fingerprint tests.
#include "support/FingerprintFixtures.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/Types.h"
#include "db/CacheDb.h"
#include "platform/Platform.h"

namespace qf::test {

namespace {

bool RunFfmpeg(const std::vector<std::string>& args) {
    TChildProcess child;
    if (!child.Start(args, false)) return false;
    return child.WaitFor(120000) && child.ExitCode() == 0;
}

std::vector<std::string> Split(const std::string& options) {
    std::vector<std::string> parts;
    std::istringstream in(options);
    for (std::string p; in >> p;)
        parts.push_back(p);
    return parts;
}

std::string Ffmpeg() {
    const std::string found = FindProgramOnPath("ffmpeg");
    return found.empty() ? "/usr/bin/ffmpeg" : found;
}

} // namespace

bool MakeLavfiMedia(const std::string& source, const std::string& outputOptions, const std::string& path) {
    std::vector<std::string> args = {Ffmpeg(), "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", source};
    for (std::string& p : Split(outputOptions))
        args.push_back(std::move(p));
    args.push_back(path);
    return RunFfmpeg(args);
}

bool ConvertMedia(const std::string& input, const std::string& outputOptions, const std::string& path) {
    std::vector<std::string> args = {Ffmpeg(), "-v", "error", "-nostdin", "-y", "-i", input};
    for (std::string& p : Split(outputOptions))
        args.push_back(std::move(p));
    args.push_back(path);
    return RunFfmpeg(args);
}

std::string WriteFfmpegStandIn(const std::string& path, const std::string& countFile,
                               const std::string& body) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\necho run >> '" << countFile << "'\nfor last; do :; done\n" << body << "\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    return path;
}

std::string RealFfmpegBody() {
    return "exec '" + Ffmpeg() + "' \"$@\"";
}

std::string HangingFfmpegBody(const std::string& marker) {
    return ": > \"$last\"\n: > '" + marker + "'\nexec sleep 60";
}

int RunCount(const std::string& countFile) {
    std::ifstream in(countFile);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

std::string CacheMediaFile(const std::string& path, int64_t durationMs, int32_t width, int32_t height,
                           bool image) {
    if (!FileExists(path)) {
        ForceDirectories(std::filesystem::path(path).parent_path().string());
        std::ofstream(path, std::ios::binary) << "x";
    }
    TVideoMeta meta;
    meta.Path = path;
    meta.DurationMs = durationMs;
    (image ? meta.ImgWidth : meta.Width) = width;
    (image ? meta.ImgHeight : meta.Height) = height;
    UpsertFile(meta);
    return path;
}

int ChildProcessCount() {
    const pid_t self = getpid();
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the name may hold blanks and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == self) ++n;
    }
    return n;
}

std::vector<std::string> FingerprintTempFiles(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind("qlfn_fp_", 0) == 0) found.push_back(it->path().string());
    return found;
}

} // namespace qf::test
