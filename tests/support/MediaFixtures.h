// Test media made on the spot: short clips with the real ffmpeg, and images written byte by byte (JPEG and
// TIFF EXIF through Exiv2). No pixel data comes from outside the test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qf::test {

// ---- clips ----

struct TClipOptions {
    std::string VideoCodec = "libx264"; // ffmpeg encoder; empty: no video stream
    std::string AudioCodec = "aac";     // empty: no audio stream
    int Width = 160;
    int Height = 90;
    int Fps = 25;
    double Seconds = 1.0;
    int SampleRate = 44100;
    int Channels = 1;
    std::string VideoSource = "testsrc2"; // an ffmpeg lavfi video source, e.g. "smptebars", "mandelbrot"
    std::vector<std::pair<std::string, std::string>> Tags;
    std::vector<std::string> ExtraArgs; // put before the output name
};

// Makes one clip; the file name's extension chooses the container. Runs ffmpeg without a shell.
bool MakeClip(const TClipOptions& options, const std::string& path, std::string* error = nullptr);

enum class TClipKind { Mp4, Mkv, Webm, Avi, Mp3, Flac, Wav, M4a, SilentMp4 };

// One clip of the shared set and what it was made with.
struct TClip {
    TClipKind Kind;
    std::string Path;
    std::string Extension; // upper case, as the scan compares it
    TClipOptions Options;
    std::string VideoCodec; // ffmpeg's codec name ("h264"); empty without video
    std::string AudioCodec; // empty without audio
    int SampleRate = 0;     // after the encoder's own choice (Opus always 48000)
    int AudioBits = 0;      // bits per sample of PCM and FLAC, else 0
    std::string Dar;        // display aspect ratio of the video
};

// The shared set: MP4, MKV, WEBM and AVI with video and audio, MP3 (with tags), FLAC, WAV, M4A and a video
// without sound, about one second each, made once per test program into a temporary folder that is removed
// at exit. Empty when ffmpeg failed; MediaClipsError() then tells why.
const std::vector<TClip>& MediaClips();
const std::string& MediaClipsError();
// The clip of that kind; the set must have been made.
const TClip& Clip(TClipKind kind);

// ---- images (returned as file bytes) ----

// Pixel values follow a pattern chosen by Seed, so that different seeds give visibly different images.
struct TPngOptions {
    int Width = 64;
    int Height = 48;
    int BitDepth = 8;
    int ColourType = 2; // 0 gray, 2 truecolour, 3 palette, 4 gray+alpha, 6 truecolour+alpha
    bool Phys = false;
    uint32_t PpuX = 2835; // pixels per unit
    uint32_t PpuY = 2835;
    uint8_t Unit = 1; // 1 = metre
    bool PhysAfterIdat = false;
    int TextChunksBefore = 0; // tEXt chunks between IHDR and the rest
    uint32_t Seed = 0;
};
std::string MakePng(const TPngOptions& options);

struct TBmpOptions {
    int Width = 64;
    int Height = 48;
    int Bpp = 24; // 8 (gray palette), 24 or 32
    bool TopDown = false;
    int32_t PpmX = 0; // pixels per metre, 0 = none
    int32_t PpmY = 0;
    uint32_t Seed = 0;
};
std::string MakeBmp(const TBmpOptions& options);

struct TGifOptions {
    int Width = 64;
    int Height = 48;
    bool Gif87a = false;
    uint32_t Seed = 0;
};
std::string MakeGif(const TGifOptions& options);

enum class TWebpKind { Lossy, Lossless, Extended };
struct TWebpOptions {
    int Width = 64;
    int Height = 48;
    TWebpKind Kind = TWebpKind::Lossless;
    int ScaleBits = 0; // lossy: the two scaling bits above each size
    uint32_t Seed = 0;
};
// Lossless and extended files decode to one flat colour. A lossy file carries a correct key-frame header but
// no decodable picture.
std::string MakeWebp(const TWebpOptions& options);

struct TJpegOptions {
    int Width = 64;
    int Height = 48;
    int Components = 3; // 1 gray or 3 colour
    bool Progressive = false;
    bool Jfif = true;
    uint8_t JfifUnits = 1; // 0 aspect only, 1 dots per inch, 2 dots per centimetre
    uint16_t DensityX = 72;
    uint16_t DensityY = 72;
    uint32_t Seed = 0;
};
// A decodable JPEG whose 8x8 blocks are flat (only DC coefficients).
std::string MakeJpeg(const TJpegOptions& options);

struct TTiffOptions {
    int Width = 64;
    int Height = 48;
    int Samples = 3; // 1 gray or 3 RGB
    int BitsPerSample = 8;
    bool BigEndian = false;
    uint32_t Dpi =
        0; // XResolution and YResolution in inches; 0 = none (Exiv2 does not write these to a TIFF)
    uint32_t Seed = 0;
};
// An uncompressed single-strip TIFF.
std::string MakeTiff(const TTiffOptions& options);

// EXIF values written into an existing JPEG or TIFF; empty texts and zeros are left out. Exiv2 keeps a TIFF's
// own image structure tags: its resolution comes from TTiffOptions.
struct TExifOptions {
    int Orientation = 0;
    std::string XResolution; // rationals as "num/den"
    std::string YResolution;
    std::string ExposureTime;
    std::string FNumber;
    int FocalLength35mm = 0;
    int Iso = 0;      // ISOSpeedRatings
    int IsoSpeed = 0; // ISOSpeed
    int Flash = -1;   // -1: no tag
    std::string DateTimeOriginal;
    std::string Make;
    std::string Model;
    bool Gps = false;
    double Latitude = 0; // signed decimal degrees
    bool WithLongitude = true;
    double Longitude = 0;
    bool WithAltitude = false;
    double Altitude = 0; // metres, negative below sea level
    bool Thumbnail = false;
    // Further tags of any type, e.g. {"Exif.Image.Orientation", "Ascii", "six"}; Type is an Exiv2 type name.
    struct TRaw {
        std::string Key;
        std::string Type;
        std::string Value;
    };
    std::vector<TRaw> Raw;
};
bool WriteExif(const std::string& path, const TExifOptions& options, std::string* error = nullptr);

// What a typical camera writes: orientation, exposure, f-number, ISO, make and model, a GPS position; the
// benchmarks measure the EXIF readers on it.
TExifOptions CameraExif();

// Writes bytes to a file, creating its folder; false on failure.
bool WriteBytes(const std::string& path, const std::string& bytes);

} // namespace qf::test
