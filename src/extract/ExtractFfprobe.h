// The ffprobe extractor: runs the ffprobe program with JSON output and picks its values out with a small
// byte scanner (no JSON parser).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "config/Types.h"
#include "extract/ExtractCommon.h"

namespace qf {

// A child that has not closed its output by then is killed and the file counts as not read.
constexpr uint32_t FfprobeReadLimitMs = 60000;
// How long a child that closed its output may take to end.
constexpr uint32_t FfprobeExitWaitMs = 15000;

// Why the last run of the program gave nothing, when it was not the file: the program could not be started
// (an errno tells why), did not finish in time, or died of a signal.
enum class TFfprobeFault { None, NotStarted, TimeLimit, Crashed };

class TFfprobeExtractor : public IMetaExtractor {
public:
    // A bare program name, or "INI folder + name" that names no file, is looked up on PATH.
    explicit TFfprobeExtractor(const std::string& exePath, uint32_t readLimitMs = FfprobeReadLimitMs);

    bool IsAvailable() override;
    bool Extract(const std::string& fileName, TVideoMeta& meta) override;

    // Runs the program on the file; true when it wrote at least one byte and closed its output in time.
    bool RunFfprobe(const std::string& fileName, std::string& output);
    // Set by every RunFfprobe; StartError is the errno of a start that failed.
    TFfprobeFault LastFault() const { return Fault; }
    int StartError() const { return StartErrno; }

    // Runs the program with "-version": true when it answers as ffprobe does. A path that names anything
    // else (a MediaInfo library, another program, nothing) reads no file. False also when Abort is set
    // first.
    bool RunsFfprobe(const std::atomic<bool>* abort = nullptr);

    // The scanner. Positions count bytes from 1; 0 means none.
    static bool ParseProbeJson(const std::string& json, TVideoMeta& meta);
    static std::string FindStreamObject(const std::string& json, const std::string& codecType);
    static std::string ExtractJsonObject(const std::string& s, int32_t pos);
    static std::string JsonValue(const std::string& json, const std::string& key);
    static int64_t JsonInt64(const std::string& json, const std::string& key);

    // The program that is started.
    const std::string& ProgramPath() const { return Program; }

private:
    std::string ExePath;
    std::string Program;
    uint32_t ReadLimitMs;
    TFfprobeFault Fault = TFfprobeFault::None;
    int StartErrno = 0;
};

// First position >= start (1-based) where sub occurs in s; 0 when none, for an empty sub, or when start lies
// beyond Length(s) - Length(sub) + 1.
int32_t PosFrom(const std::string& sub, const std::string& s, int32_t start);

} // namespace qf
