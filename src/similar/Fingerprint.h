// Fingerprints and thumbnails of media files, made with the external ffmpeg program: the frames of a thumb
// mode grabbed as PPM and hashed, and 64 x 64 JPEG thumbnails.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "config/ThumbMode.h"
#include "similar/ChildRun.h"
#include "similar/GrayImage.h"
#include "similar/PpmFile.h"

namespace qf {

constexpr uint32_t FrameTimeoutMs = 30000;
constexpr uint32_t MediaThumbTimeoutMs = 20000;
constexpr uint32_t GrayThumbTimeoutMs = 10000;

using TArgList = std::vector<std::string>;

// The ffmpeg argument vectors, program first. Seek times are PctToMs(pct, durationMs) / 1000 with three
// decimals and a ".". A video is sought before its input (fast, from the keyframe before the position) or,
// with seekAfterInput, after it: decoded from the start, slower, but independent of the file's index of
// keyframes, which some recordings get wrong. fileName goes to ffmpeg as it is: the extraction below hands
// it a link of its own (see there).
TArgList ImageFrameArgs(const std::string& ffmpegExe, const std::string& fileName, int32_t w, int32_t h,
                        const std::string& ppmName);
TArgList VideoFrameArgs(const std::string& ffmpegExe, const std::string& fileName, int32_t pct,
                        int64_t durationMs, int32_t w, int32_t h, const std::string& ppmName,
                        bool seekAfterInput = false);
TArgList GrayThumbArgs(const std::string& ffmpegExe, const std::string& ppmName, const std::string& jpgName);
// Seeks to 30 % only for a video longer than 1000 ms.
TArgList MediaThumbArgs(const std::string& ffmpegExe, const std::string& fileName, bool isImage,
                        int64_t durationMs, const std::string& jpgName, bool seekAfterInput = false);

// Every frame grab ExtractFingerprint makes for the file, in order, all writing ppmName: one for an image,
// one per position of the mode for a video.
std::vector<TArgList> FingerprintFrameArgs(const std::string& fileName, const std::string& ffmpegExe,
                                           bool isImage, int64_t durationMs, int32_t srcWidth,
                                           int32_t srcHeight, TThumbMode mode, int32_t cellSize,
                                           const std::string& ppmName, bool seekAfterInput = false);

// The hashes of a file, with a graySize x graySize gray image for each. An image gives one hash; a video
// one hash of the mosaic of its frames, or, in the per-frame modes, one per frame (a failed frame hashes to
// 0, and a cancel keeps the frames grabbed so far). A video frame that the seek before the input does not
// give is grabbed once more with the seek after it, unless the first run reached the time-out or was
// cancelled. ffmpeg reads the file through a link with a plain name, so no file name is ever taken for a
// pattern of names. ThumbGray is the picture to make the thumbnail of (the image, the mosaic or the first
// frame). True when at least one hash is not 0. Hashes and Grays must come zeroed and empty; Count and
// ThumbGray are set on every path.
bool ExtractFingerprint(const std::string& fileName, const std::string& ffmpegExe, bool isImage,
                        int64_t durationMs, int32_t srcWidth, int32_t srcHeight, TThumbMode mode,
                        int32_t cellSize, int32_t graySize, TFpHashArr& hashes, TFpGrayArr& grays,
                        int32_t& count, TGrayImage& thumbGray, const std::atomic<bool>* abort,
                        uint32_t timeoutMs = FrameTimeoutMs);

// The 64 x 64 JPEG of a gray image; false with no bytes when anything fails.
bool GrayToThumbJpeg(const TGrayImage& img, const std::string& ffmpegExe, TBytes& jpeg,
                     const std::atomic<bool>* abort, uint32_t timeoutMs = GrayThumbTimeoutMs);

// The 64 x 64 colour JPEG of the media file itself (a video at 30 % of its duration, grabbed again with the
// seek after the input when the first seek gives nothing); false with no bytes when anything fails.
bool ExtractThumbJpeg(const std::string& fileName, const std::string& ffmpegExe, bool isImage,
                      int64_t durationMs, TBytes& jpeg, const std::atomic<bool>* abort,
                      uint32_t timeoutMs = MediaThumbTimeoutMs);

} // namespace qf
