// Helpers of the similarity tests: environment and working-folder guards, polling with a deadline,
// executable scripts and folder listings.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestHelpers.h"

namespace qf::test {

// Sets the variable for the life of the guard; the destructor either restores the value seen at
// construction or removes the variable when there was none.
class TEnvGuard {
public:
    TEnvGuard(const std::string& name, const std::string& value) : Name(name) {
        const char* old = std::getenv(name.c_str());
        // Had tells an unset variable apart from one set to an empty string, so the destructor
        // knows whether to restore or to unset.
        Had = old != nullptr;
        if (Had) Old = old;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~TEnvGuard() {
        if (Had)
            ::setenv(Name.c_str(), Old.c_str(), 1);
        else
            ::unsetenv(Name.c_str());
    }

private:
    std::string Name, Old;
    bool Had = false;
};

class TCwdGuard {
public:
    // Old is captured in the initializer, before the change, and the throwing overload below means
    // a folder that cannot be entered fails the constructor.
    explicit TCwdGuard(const std::string& dir) : Old(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~TCwdGuard() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when the old folder can no
        // longer be entered.
        std::filesystem::current_path(Old, ec);
    }

private:
    std::filesystem::path Old;
};

// Whole milliseconds elapsed since t; duration_cast truncates, so 1.9 ms counts as 1.
inline int64_t MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
        .count();
}

// A /bin/sh script with the given body, executable.
inline std::string WriteScript(const std::string& path, const std::string& body) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
    }
    // The add option keeps the existing permission bits and grants the owner read, write and
    // execute, so the script can be run directly.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    return path;
}

// Names of the entries of a folder.
inline std::vector<std::string> ListFolder(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload, a missing or unreadable folder gives an empty list rather than
    // throwing, and the order of names is whatever the iterator yields.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    return names;
}

} // namespace qf::test
