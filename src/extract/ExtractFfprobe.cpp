// ffprobe extractor: one child process per file, its JSON output scanned for a fixed set of keys.
#include "extract/ExtractFfprobe.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "config/Config.h"
#include "platform/Platform.h"

namespace qf {

namespace {

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsNumberByte(char c) {
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 'E' || c == 'e';
}

int32_t Low32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// A whole text as a signed 64-bit integer with an optional sign; false when it is anything else.
bool ParseInt64(const std::string& s, int64_t& value) {
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') {
        ++b;
        if (b == e || *b < '0' || *b > '9') return false;
    }
    auto [end, ec] = std::from_chars(b, e, value);
    return ec == std::errc() && end == e;
}

} // namespace

TFfprobeExtractor::TFfprobeExtractor(const std::string& exePath, uint32_t readLimitMs)
    : ExePath(exePath), Program(exePath), ReadLimitMs(readLimitMs) {
    if (exePath.find('/') == std::string::npos) {
        const std::string found = FindProgramOnPath(exePath);
        if (!found.empty()) Program = found;
        return;
    }
    // The INI loader puts its own folder in front of a bare name; when no program lies there, the bare
    // name was meant to be found on PATH.
    const std::string folder = FolderOf(exePath);
    const std::string iniFolder = FolderOf(Config.IniPath);
    if (!StatFile(exePath).Exists && !iniFolder.empty() && folder == iniFolder) {
        const std::string found = FindProgramOnPath(exePath.substr(folder.size()));
        if (!found.empty()) Program = found;
    }
}

bool TFfprobeExtractor::IsAvailable() {
    const TFileStat st = StatFile(Program);
    return st.Exists && !st.IsDirectory && Program.find('/') != std::string::npos;
}

bool TFfprobeExtractor::RunFfprobe(const std::string& fileName, std::string& output) {
    output.clear();
    Fault = TFfprobeFault::None;
    StartErrno = 0;
    // A relative name gets "./" so that neither a leading "-" nor a "scheme:" prefix changes its meaning.
    const std::string input = !fileName.empty() && fileName[0] == '/' ? fileName : "./" + fileName;
    TChildProcess child;
    if (!child.Start(
            {Program, "-v", "quiet", "-print_format", "json", "-show_streams", "-show_format", input},
            true)) {
        Fault = TFfprobeFault::NotStarted;
        StartErrno = child.StartError();
        return false;
    }
    if (!child.ReadAllStdout(output, ReadLimitMs)) {
        child.Kill();
        child.WaitFor(FfprobeExitWaitMs);
        output.clear();
        Fault = TFfprobeFault::TimeLimit;
        return false;
    }
    // A child that lingers past this is killed and reaped by the destructor.
    const bool ended = child.WaitFor(FfprobeExitWaitMs);
    // It ends with an exit code of its own for a file it cannot read; a signal is a crash.
    if (ended && child.ExitCode() < 0) Fault = TFfprobeFault::Crashed;
    return !output.empty();
}

bool TFfprobeExtractor::RunsFfprobe(const std::atomic<bool>* abort) {
    TChildProcess child;
    if (!child.Start({Program, "-version"}, true)) return false;
    std::string output;
    const bool done = child.ReadAllStdout(output, ReadLimitMs, abort);
    if (!done) child.Kill();
    child.WaitFor(FfprobeExitWaitMs);
    // Its first line is "ffprobe version ...", whatever its build.
    return done && output.rfind("ffprobe version ", 0) == 0;
}

int32_t PosFrom(const std::string& sub, const std::string& s, int32_t start) {
    if (sub.empty()) return 0;
    if (start < 1) start = 1;
    if (int64_t{start} > static_cast<int64_t>(s.size()) - static_cast<int64_t>(sub.size()) + 1) return 0;
    const size_t p = s.find(sub, static_cast<size_t>(start) - 1);
    return p == std::string::npos ? 0 : static_cast<int32_t>(p + 1);
}

std::string TFfprobeExtractor::ExtractJsonObject(const std::string& s, int32_t pos) {
    const int64_t len = static_cast<int64_t>(s.size());
    if (pos < 1 || pos > len || s[pos - 1] != '{') return {};
    int64_t depth = 1;
    bool inString = false;
    int64_t i = int64_t{pos} + 1;
    while (i <= len && depth > 0) {
        const char c = s[i - 1];
        if (inString) {
            // An escape takes the byte after it along, so "\\" before a closing quote is a backslash and
            // the quote still ends the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else {
            if (c == '{')
                ++depth;
            else if (c == '}')
                --depth;
        }
        ++i;
    }
    if (depth != 0) return {};
    return s.substr(static_cast<size_t>(pos) - 1, static_cast<size_t>(i - pos));
}

std::string TFfprobeExtractor::JsonValue(const std::string& json, const std::string& key) {
    const std::string needle = "\"" + key + "\"";
    const size_t p = json.find(needle);
    if (p == std::string::npos) return {};
    size_t i = p + needle.size();
    const size_t n = json.size();
    while (i < n &&
           (json[i] == '\t' || json[i] == '\n' || json[i] == '\r' || json[i] == ' ' || json[i] == ':'))
        ++i;
    if (i >= n) return {};
    if (json[i] == '"') {
        const size_t q = json.find('"', i + 1);
        return json.substr(i + 1, q == std::string::npos ? std::string::npos : q - i - 1);
    }
    size_t j = i;
    while (j < n && IsNumberByte(json[j]))
        ++j;
    return json.substr(i, j - i);
}

int64_t TFfprobeExtractor::JsonInt64(const std::string& json, const std::string& key) {
    std::string v = JsonValue(json, key);
    if (v.empty()) return 0;
    const size_t dot = v.find('.');
    if (dot != std::string::npos) v.resize(dot);
    int64_t result = 0;
    return ParseInt64(v, result) ? result : 0;
}

std::string TFfprobeExtractor::FindStreamObject(const std::string& json, const std::string& codecType) {
    const size_t first = json.find('{');
    if (first == std::string::npos) return {};
    // 1-based position of the byte after the document's own opening brace.
    int64_t i = static_cast<int64_t>(first) + 2;
    const int64_t n = static_cast<int64_t>(json.size());
    while (i <= n) {
        if (json[i - 1] != '{') {
            ++i;
            continue;
        }
        std::string obj = ExtractJsonObject(json, static_cast<int32_t>(i));
        if (obj.empty()) return {};
        if (JsonValue(obj, "codec_type") == codecType) return obj;
        i += static_cast<int64_t>(obj.size());
    }
    return {};
}

bool TFfprobeExtractor::ParseProbeJson(const std::string& json, TVideoMeta& meta) {
    const std::string video = FindStreamObject(json, "video");
    const std::string audio = FindStreamObject(json, "audio");
    std::string format;
    const int32_t p = PosFrom("\"format\"", json, 1);
    if (p > 0) {
        const int32_t q = PosFrom("{", json, p + 8);
        if (q > 0) format = ExtractJsonObject(json, q);
    }
    if (video.empty() && format.empty()) return false;

    meta = TVideoMeta{};
    double seconds = 0;
    const std::string d = JsonValue(format, "duration");
    if (!d.empty() && ParseDecimal(d, seconds)) {
        const double ms = std::nearbyint(seconds * 1000.0); // halves to even
        if (std::fabs(ms) < 9.2e18) meta.DurationMs = static_cast<int64_t>(ms);
    }
    meta.VBitrateKbps = Low32(JsonInt64(video, "bit_rate") / 1000);
    meta.ABitrateKbps = Low32(JsonInt64(audio, "bit_rate") / 1000);
    meta.Width = Low32(JsonInt64(video, "width"));
    meta.Height = Low32(JsonInt64(video, "height"));
    meta.Container = JsonValue(format, "format_name");
    const size_t comma = meta.Container.find(',');
    if (comma != std::string::npos) meta.Container.resize(comma);
    meta.VCodec = JsonValue(video, "codec_name");
    meta.ACodec = JsonValue(audio, "codec_name");
    meta.AudioResolution = Low32(JsonInt64(audio, "bits_per_sample"));
    meta.Dar = AspectRatioText(JsonValue(video, "display_aspect_ratio"), meta.Width, meta.Height);
    meta.RecordedDate = JsonValue(format, "creation_time");
    if (meta.RecordedDate.empty()) meta.RecordedDate = JsonValue(format, "date");
    meta.Valid = true;
    return true;
}

bool TFfprobeExtractor::Extract(const std::string& fileName, TVideoMeta& meta) {
    Fault = TFfprobeFault::None;
    StartErrno = 0;
    try {
        meta = TVideoMeta{};
        // ffprobe would wait on a FIFO until the time limit and read a device for ever.
        if (!StatFile(fileName).IsRegular) return false;
        std::string output;
        if (!RunFfprobe(fileName, output)) return false;
        if (!ParseProbeJson(output, meta)) return false;
        meta.Path = fileName;
        const TFileStat st = StatFile(fileName);
        if (st.Exists) {
            meta.Size = st.Size;
            meta.MTime = st.MTime;
        }
        meta.ScannedAt = static_cast<int64_t>(GetTickCount64());
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace qf
