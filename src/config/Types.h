// Types shared by the configuration, the cache database, the extractors, the scans and the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qf {

enum TBackend : uint8_t { beMediaInfo = 0, beFfprobe = 1 };
enum TKeyStrategy : uint8_t { ksPath = 0, ksHash = 1 };
enum TParseSpeed : uint8_t { psFast = 0, psAccurate = 1, psSmart = 2 };

// Folder lists, path lists; UTF-8.
using TDynStringW = std::vector<std::string>;

// One scanned file's metadata, one row of the cache's files table. Zero and the empty string mean unknown.
struct TVideoMeta {
    std::string Path;
    int64_t Hash = 0; // content key, 0 = none
    int64_t Size = 0;
    int64_t MTime = 0; // FILETIME
    int64_t DurationMs = 0;
    int32_t VBitrateKbps = 0;
    int32_t ABitrateKbps = 0;
    int32_t OverallBitrateKbps = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    std::string Container;
    std::string VCodec;
    std::string ACodec;
    std::string Dar;
    std::string Album;
    std::string Title;
    std::string Performer;
    std::string Artist;
    std::string TrackNumber;
    double VideoFps = 0;
    int64_t VideoFrameCount = 0;
    int32_t AudioStreamCount = 0;
    std::string AudioFormat;
    std::string AudioBrMode;
    int32_t AudioSamplingRate = 0;
    int32_t AudioChannels = 0;
    std::string AudioFmtEndianness;
    std::string AudioFmtSign;
    double VideoRotation = 0;
    std::string AudioLangCode;
    std::string RecordedDate;
    std::string AudioFmtMode;
    int32_t AudioResolution = 0;
    int32_t ImgWidth = 0;
    int32_t ImgHeight = 0;
    int64_t ImgPixels = 0;
    std::string ImgOrientation;
    int32_t ImgBpp = 0;
    double ImgDpiX = 0;
    double ImgDpiY = 0;
    std::string PhotoShutterSpeed;
    std::string PhotoFNumber;
    int32_t PhotoFocalLength35mm = 0;
    int32_t PhotoISO = 0;
    std::string PhotoFlash;
    std::string PhotoDateTimeOrig;
    std::string PhotoCamera;
    bool PhotoHasGps = false;
    double PhotoGpsLat = 0;
    double PhotoGpsLon = 0;
    bool PhotoHasAlt = false;
    double PhotoGpsAlt = 0;
    bool PhotoHasThumbnail = false;
    std::string ImgParameters;
    std::string PhotoManufacturer;
    int64_t ScannedAt = 0; // tick counter in milliseconds
    bool Valid = false;
};

} // namespace qf
