// Building blocks for driving the ffmpeg program: temporary file names, numbers and arguments for its
// command lines, and running it hidden with a time-out and the shared cancel flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qf {

// The user's temporary folder, with a trailing separator.
std::string GetTempDirW();

// Folder (by default the temporary folder) + "qlfn_fp_" + thread id + "_" + 32-bit tick count (8 upper-case
// hex digits each) + ext (with its dot). The file is not created; names of one thread at one tick differ
// only by ext.
std::string MakeTempFileName(const std::string& ext, const std::string& folder = GetTempDirW());

// Value with exactly `decimals` digits after a "." whatever the user's locale; no thousands separator.
std::string FloatToStrDot(double value, int32_t decimals);

// S in double quotes when it holds a space or a double quote, else unchanged; nothing inside is escaped.
// Only for showing a command line: the programs themselves get argument vectors.
std::string QuoteArg(const std::string& s);

// Name prefix of the private folders of this process's ffmpeg runs inside the temporary folder: "qlfn_",
// the process id and "_", so that a later run can tell whether their owner still exists.
std::string TempFolderPrefix();

// Removes the private folders of ffmpeg runs whose process has gone (killed before it could clean up) from
// the folder. Folders of processes that still exist, and of other users, stay.
void RemoveStaleTempFolders(const std::string& folder = GetTempDirW());

// What an ffmpeg child may allocate, as the extraction helpers: a run that needs more fails, and only the
// file it was reading fails with it.
constexpr uint64_t ChildMemoryBytes = uint64_t{2} << 30;

// Runs args[0] with the other arguments (no shell) and waits in 200 ms steps. True exactly when the
// program ended by itself with exit code 0 before timeoutMs and was not cancelled. A set abort flag kills
// it at the next step (then up to 2000 ms more for it to go); reaching the time-out kills it. A program
// that cannot be started gives false at once. The child dies with the calling thread and may allocate
// memoryBytes.
bool RunProcessWait(const std::vector<std::string>& args, uint32_t timeoutMs, const std::atomic<bool>* abort,
                    uint64_t memoryBytes = ChildMemoryBytes);

// Seek position for a position in percent: pct * durationMs div 100, never later than a quarter second
// before the end, never negative.
int64_t PctToMs(int32_t pct, int64_t durationMs);

} // namespace qf
