// The unattended start: a folder to add and a scan to run, given as command-line switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct TCommandLine {
    // The folder of the last "/add" or "--add" that has an argument after it; "" for none.
    std::string Folder;
    // The mode of the last "/rescan" (1) or "/fastscan" (2), also written with "--"; none without one.
    std::optional<int32_t> Mode;
};

// Switches match without regard to the case of ASCII letters; everything else is ignored. The program's
// own name is not among the arguments.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args);

} // namespace qf
