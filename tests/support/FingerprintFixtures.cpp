// Media, ffmpeg stand-ins and leftover checks for the fingerprint tests.
#include "support/FingerprintFixtures.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config/Types.h"
#include "db/CacheDb.h"
#include "platform/Platform.h"

namespace qf::test {

namespace {

// Success needs both the wait to end within 120000 ms and an exit code of 0; a failed start
// returns false at once.
bool RunFfmpeg(const std::vector<std::string>& args) {
    TChildProcess child;
    if (!child.Start(args, false)) return false;
    return child.WaitFor(120000) && child.ExitCode() == 0;
}

// Stream extraction splits on any whitespace, so runs of blanks give no empty parts and no option
// value can contain a blank.
std::vector<std::string> Split(const std::string& options) {
    std::vector<std::string> parts;
    std::istringstream in(options);
    for (std::string p; in >> p;)
        parts.push_back(p);
    return parts;
}

std::string Ffmpeg() {
    const std::string found = FindProgramOnPath("ffmpeg");
    // When ffmpeg is not found on PATH, the fixed path is used, and a missing binary then shows up
    // as a failed run.
    return found.empty() ? "/usr/bin/ffmpeg" : found;
}

} // namespace

bool MakeLavfiMedia(const std::string& source, const std::string& outputOptions, const std::string& path) {
    // Quiet logging, no reading of stdin and overwriting of the output come before the input; the
    // output options follow, and the output path is always the last argument.
    std::vector<std::string> args = {Ffmpeg(), "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", source};
    for (std::string& p : Split(outputOptions))
        args.push_back(std::move(p));
    args.push_back(path);
    return RunFfmpeg(args);
}

bool ConvertMedia(const std::string& input, const std::string& outputOptions, const std::string& path) {
    // The same argument order as MakeLavfiMedia, except that the input is a file instead of a
    // lavfi source.
    std::vector<std::string> args = {Ffmpeg(), "-v", "error", "-nostdin", "-y", "-i", input};
    for (std::string& p : Split(outputOptions))
        args.push_back(std::move(p));
    args.push_back(path);
    return RunFfmpeg(args);
}

namespace {

// EBML element id (its marker bits kept) or size (without them) at pos; its length in bytes, 0 when invalid.
size_t EbmlNumber(const std::string& b, size_t pos, bool keepMarker, uint64_t& value) {
    if (pos >= b.size()) return 0;
    const auto first = static_cast<uint8_t>(b[pos]);
    size_t len = 1;
    // The length is one more than the number of leading zero bits of the first byte: 0x42 has one,
    // so the number takes 2 bytes.
    while (len <= 8 && !(first & (0x80 >> (len - 1))))
        ++len;
    // A zero first byte (len 9) or a number that runs past the buffer is invalid and gives 0.
    if (len > 8 || pos + len > b.size()) return 0;
    // For a size, the mask (0x80 >> (len - 1)) - 1 drops the marker: with len 2 it is 0x3F, so
    // bytes 0x42 0x10 read as 0x0210.
    value = keepMarker ? first : first & ((0x80 >> (len - 1)) - 1);
    for (size_t k = 1; k < len; ++k)
        value = value << 8 | static_cast<uint8_t>(b[pos + k]);
    return len;
}

// Sets the keyframe flag of the first block of every cluster but the first; the number of blocks marked.
int MarkClusterStarts(std::string& b) {
    // These ids keep their marker bits, matching reads made with keepMarker true.
    constexpr uint64_t Segment = 0x18538067, Cluster = 0x1F43B675, SimpleBlock = 0xA3;
    uint64_t id = 0, size = 0;
    size_t pos = 0, n = 0;
    // The EBML header, then the segment, whose size the muxer leaves open.
    for (int top = 0; top < 2; ++top) {
        const size_t idLen = EbmlNumber(b, pos, true, id);
        const size_t sizeLen = EbmlNumber(b, pos + idLen, false, size);
        if (!idLen || !sizeLen) return 0;
        pos += idLen + sizeLen;
        // On the segment, pos stops at the start of its body without skipping its size, because
        // its children are walked next; the EBML header is skipped whole.
        if (id == Segment) break;
        pos += size;
    }
    if (id != Segment) return 0;
    int marked = 0, clusters = 0;
    // Walks the segment's children until an id can no longer be read, which is the end of the
    // buffer.
    while ((n = EbmlNumber(b, pos, true, id)) != 0) {
        const size_t sizeLen = EbmlNumber(b, pos + n, false, size);
        if (!sizeLen) break;
        const size_t body = pos + n + sizeLen;
        // The post-increment skips the first cluster, whose first block is the real keyframe.
        if (id == Cluster && clusters++ > 0) {
            for (size_t child = body; child < body + size;) {
                uint64_t childId = 0, childSize = 0;
                const size_t cn = EbmlNumber(b, child, true, childId);
                const size_t cs = cn ? EbmlNumber(b, child + cn, false, childSize) : 0;
                if (!cs) break;
                // The bounds check keeps the flags byte inside the buffer; 0x80 in that byte is
                // the keyframe flag.
                if (childId == SimpleBlock && child + cn + cs + 3 < b.size()) {
                    // Track number (one byte for track 1), a 16-bit time, then the flags.
                    b[child + cn + cs + 3] = static_cast<char>(b[child + cn + cs + 3] | 0x80);
                    ++marked;
                    // Only the first block of each cluster is marked.
                    break;
                }
                child += cn + cs + childSize;
            }
        }
        pos = body + size;
    }
    return marked;
}

} // namespace

// Encodes with a group of pictures of 100000 frames so only the first frame is a keyframe, caps
// clusters at 1000 ms, patches the flags in memory and writes the result to path; the plain
// intermediate is removed in every case after it was made.
bool MakeSparseKeyframeWebm(const std::string& path, int seconds) {
    const std::string plain = path + ".plain.webm";
    if (!MakeLavfiMedia("testsrc2=size=320x180:rate=10:duration=" + std::to_string(seconds),
                        "-c:v libvpx -deadline realtime -cpu-used 8 -g 100000 -b:v 300k -live 1 "
                        "-cluster_time_limit 1000",
                        plain))
        return false;
    std::string bytes;
    {
        std::ifstream in(plain, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(plain);
    // Too few marked clusters fails: for 10 seconds at least 8 must be marked.
    if (MarkClusterStarts(bytes) < seconds - 2) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Success comes from the flush, so a short write is reported as false.
    return bool(out.flush());
}

std::string WriteFfmpegStandIn(const std::string& path, const std::string& countFile,
                               const std::string& body) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The loop "for last; do :; done" leaves $last set to the final argument, which is
        // ffmpeg's output path, and each run first appends a "run" line to the count file.
        out << "#!/bin/sh\necho run >> '" << countFile << "'\nfor last; do :; done\n" << body << "\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    return path;
}

std::string RealFfmpegBody() {
    return "exec '" + Ffmpeg() + "' \"$@\"";
}

std::string HangingFfmpegBody(const std::string& marker) {
    // The output file is created empty and marker is touched, so a test can see that the run
    // began; exec makes the sleep the child process itself.
    return ": > \"$last\"\n: > '" + marker + "'\nexec sleep 60";
}

// A missing count file reads as zero runs.
int RunCount(const std::string& countFile) {
    std::ifstream in(countFile);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

std::string CacheMediaFile(const std::string& path, int64_t durationMs, int32_t width, int32_t height,
                           bool image) {
    // An existing file is left unchanged; otherwise its parent folders are created and a one-byte
    // file is written.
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
        // Entries of /proc that are not processes have no stat file and are skipped by the failed
        // getline below.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the name may hold blanks and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long ppid = 0;
        // After the name come the state and then the parent pid, which is compared with this
        // process's pid.
        if (rest >> state >> ppid && ppid == self) ++n;
    }
    return n;
}

std::vector<std::string> FingerprintTempFiles(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    // increment(ec) stops the walk on an error instead of throwing, so an unreadable subfolder
    // ends it with the files found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind("qlfn_fp_", 0) == 0) found.push_back(it->path().string());
    return found;
}

} // namespace qf::test
