// The frames between a scan and its extraction helpers, as pure functions over bytes: a helper is outside
// input, so every answer is checked here before anything of it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/Types.h"

namespace qf {

// No frame is longer: a path, or a record of a few dozen short texts, fits many times over. A longer length
// means a helper that has gone wrong.
constexpr uint32_t HelperMaxFrame = 1u << 20;
// Raised whenever a frame's layout changes, so a helper of another build is refused.
constexpr uint32_t HelperProtocolVersion = 2;
// The helper's exit code when an allocation failed at its memory bound: the bound ends it at the allocation
// that passes it, before the scan's own watch of its memory could see it there.
constexpr int HelperExitMemoryBound = 86;

enum class THelperJob : uint8_t {
    Media = 1,     // the MediaInfo library
    Image = 2,     // the image extractor (Exiv2 for JPEG and TIFF)
    LoadMedia = 3, // load the MediaInfo library (no path); Read tells whether it can be used
};

// The helper's first frame, sent as soon as it runs.
struct THelperHello {
    uint32_t Version = HelperProtocolVersion;
};

struct THelperRequest {
    THelperJob Job = THelperJob::Media;
    std::string Path;
};

// Read: the extractor's result; Meta counts only when it is true. A file not read carries Error instead: the
// errno of the helper's attempt to open it, 0 when it opened (the file is no media the backend knows).
struct THelperAnswer {
    bool Read = false;
    TVideoMeta Meta;
    int32_t Error = 0;
};

// A frame: the payload's length as 4 bytes, little-endian, then the payload.
std::string FrameBytes(const std::string& payload);

enum class TFrameHead {
    NeedMore, // fewer than 4 bytes so far
    Ok,
    TooLong, // the length passes HelperMaxFrame
};
// The payload length of the frame that starts at Data.
TFrameHead ReadFrameHead(const uint8_t* data, size_t size, uint32_t& length);
// Moves the payload of the first frame out of the bytes received so far when all of it is there (Ok); else
// NeedMore (nothing taken) or TooLong.
TFrameHead TakeFrame(std::string& received, std::string& payload);

// Payloads without their frame head. A decoder takes exactly one whole payload: anything malformed, cut
// short or followed by more bytes gives false, and nothing is allocated beyond the bytes that are there.
std::string EncodeHello(const THelperHello& hello);
bool DecodeHello(const uint8_t* data, size_t size, THelperHello& hello);
std::string EncodeRequest(const THelperRequest& request);
bool DecodeRequest(const uint8_t* data, size_t size, THelperRequest& request);
std::string EncodeAnswer(const THelperAnswer& answer);
bool DecodeAnswer(const uint8_t* data, size_t size, THelperAnswer& answer);

} // namespace qf
