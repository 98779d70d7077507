// Small helpers of the extraction tests.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "config/Config.h"
#include "platform/Platform.h"

namespace qf::test {

// Restores the whole configuration when the test ends.
struct TConfigGuard {
    TPluginConfig Saved = Config;
    ~TConfigGuard() { Config = Saved; }
};

// Runs the test inside a folder, so that relative names can be tried.
struct TCwdGuard {
    std::string Old;
    explicit TCwdGuard(const std::string& dir) {
        Old = std::filesystem::current_path().string();
        std::filesystem::current_path(dir);
    }
    ~TCwdGuard() {
        std::error_code ec;
        std::filesystem::current_path(Old, ec);
    }
};

inline bool CopyFileTo(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
}

// The process has ended and was reaped (a zombie still answers signal 0).
inline bool ProcessGone(int pid) {
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Names that a shell or an option parser would take apart.
inline const char* const AwkwardNames[] = {
    "with space.mp4",
    "quote\"double.mp4",
    "quote'single.mp4",
    "-dash folder/-v.mp4",
    "line\nbreak.mp4",
    "видео 日本語 ελληνικά.mp4",
    "$(touch pwned);`touch pwned2`|x.mp4",
    "concat:one.mp4",
    "star*?[x].mp4",
};

} // namespace qf::test
