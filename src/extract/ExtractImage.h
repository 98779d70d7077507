// The image extractor: dispatch by extension, JPEG and TIFF through Exiv2 with the photo (EXIF) values, and
// the other formats through the header readers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "config/Types.h"
#include "extract/ExtractCommon.h"
#include "platform/Platform.h"

namespace qf {

class TImageExtractor : public IMetaExtractor {
public:
    TImageExtractor();
    bool Extract(const std::string& fileName, TVideoMeta& meta) override;
    bool IsAvailable() override { return true; }
};

// The PNG, BMP, WEBP and GIF readers of the image extractor, which need no library: the extractor's result
// for such a file; false for any other extension.
bool ExtractHeaderImage(const std::string& fileName, TVideoMeta& meta);

// Texts of the EXIF orientation values 1..8 (index 0 unused).
extern const std::array<const char*, 9> OrientationNames;

// The extension without its dot, ASCII upper-cased; empty when the last "." is not after the last "/".
std::string UpperExtension(const std::string& fileName);

// Size and MTime from the file system; both untouched when the file cannot be reached.
void FillFileAttributes(const std::string& fileName, TVideoMeta& meta);

// Where Exiv2 reads a JPEG or TIFF from. Through its own file access Exiv2 opens the file once more and maps
// a TIFF into memory and unmaps it again, which serialises scan workers in the kernel; bytes read here cost
// each worker only its own reads.
enum class TExifSource {
    Memory, // the bytes ReadExifBytes gives, when it gives them; otherwise the file
    File,   // always the file
};

// What ReadExifBytes reads first, and the largest file it reads whole.
constexpr size_t ExifHeadBytes = 256 * 1024;
constexpr size_t ExifMaxMemoryBytes = 8 * 1024 * 1024;

// Bytes read from the start of a file: Data points into a buffer of the calling thread, valid until its
// next ReadExifBytes, or into Owned for a file larger than that buffer.
struct TExifBytes {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    std::unique_ptr<uint8_t[]> Owned;
};

// The bytes from the start of the file that give Exiv2 everything it reads: the whole file when it has at
// most ExifHeadBytes; a JPEG's first ExifHeadBytes when its image data starts within them; else the whole
// file when it has at most ExifMaxMemoryBytes. False when Exiv2 must read the file itself: a larger TIFF,
// whose directories may lie anywhere, a larger JPEG with longer headers, or a file that changed meanwhile.
bool ReadExifBytes(TReadOnlyFile& file, const std::string& fileName, bool isJpeg, TExifBytes& bytes);

// JPEG (IsJpeg) and TIFF reader: dimensions, EXIF values, and for JPEG bits per pixel and JFIF density.
bool ReadExifImage(const std::string& fileName, bool isJpeg, TVideoMeta& meta,
                   TExifSource source = TExifSource::Memory);

// Bits per pixel from the first start-of-frame segment; 0 when there is none.
int32_t ReadJpegBitsPerPixel(TReadOnlyFile& file);

// Density of a JFIF header at the file's start in dots per inch.
bool ReadJfifDensity(TReadOnlyFile& file, double& dpiX, double& dpiY);

std::string FormatExposureTime(double value);
std::string FormatOneDecimal(double value);
std::string FlashText(int32_t flags);
std::string OrientationText(int32_t value);

} // namespace qf
