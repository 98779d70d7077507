// What the fingerprint tests of the core and of the window share: media made by the real ffmpeg, stand-ins
// for ffmpeg that count, fail or hang, and checks that no child process or temporary file is left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qf::test {

// Runs ffmpeg on one of its built-in sources (e.g. "testsrc2=size=320x180:rate=10:duration=3") with the
// output options, into path; false when ffmpeg failed.
bool MakeLavfiMedia(const std::string& source, const std::string& outputOptions, const std::string& path);
// Runs ffmpeg on an existing file (re-encoding, scaling); false when it failed.
bool ConvertMedia(const std::string& input, const std::string& outputOptions, const std::string& path);
// A WebM of the given seconds (VP8, 320 x 180, 10 frames a second) with one keyframe at the start, whose
// later clusters, one a second, each begin with a block marked as a keyframe that is none, as some
// recordings have them. ffmpeg's seek before the input lands on such a block and decodes nothing ("Invalid
// data found", exit code 69); decoding from the start works. False when ffmpeg failed.
bool MakeSparseKeyframeWebm(const std::string& path, int seconds);

// An executable stand-in at path that appends one line to countFile for each run, then runs body (a /bin/sh
// text; "$@" are the arguments, "$last" the output file).
std::string WriteFfmpegStandIn(const std::string& path, const std::string& countFile,
                               const std::string& body);
// Body of a stand-in that is the real ffmpeg.
std::string RealFfmpegBody();
// Body of a stand-in that creates its output file, touches marker, and then waits for 60 s.
std::string HangingFfmpegBody(const std::string& marker);
// Lines in the count file: the runs so far.
int RunCount(const std::string& countFile);

// A file at path (a one-byte file unless one exists) with its cache row: a video's duration and size, or an
// image's size. The cache must be open.
std::string CacheMediaFile(const std::string& path, int64_t durationMs = 0, int32_t width = 0,
                           int32_t height = 0, bool image = false);

// Child processes of this process that still exist (zombies included).
int ChildProcessCount();
// Files below dir whose name starts with "qlfn_fp_", at any depth.
std::vector<std::string> FingerprintTempFiles(const std::string& dir);

} // namespace qf::test
