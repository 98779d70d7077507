// The image extractor: dispatch by extension, JPEG and TIFF through Exiv2 with the photo (EXIF) values, and
// the other formats through the header readers.
#pragma once

#include <array>
#include <cstdint>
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

// Texts of the EXIF orientation values 1..8 (index 0 unused).
extern const std::array<const char*, 9> OrientationNames;

// The extension without its dot, ASCII upper-cased; empty when the last "." is not after the last "/".
std::string UpperExtension(const std::string& fileName);

// Size and MTime from the file system; both untouched when the file cannot be reached.
void FillFileAttributes(const std::string& fileName, TVideoMeta& meta);

// JPEG (IsJpeg) and TIFF reader: dimensions, EXIF values, and for JPEG bits per pixel and JFIF density.
bool ReadExifImage(const std::string& fileName, bool isJpeg, TVideoMeta& meta);

// Bits per pixel from the first start-of-frame segment; 0 when there is none.
int32_t ReadJpegBitsPerPixel(TReadOnlyFile& file);

// Density of a JFIF header at the file's start in dots per inch.
bool ReadJfifDensity(TReadOnlyFile& file, double& dpiX, double& dpiY);

std::string FormatExposureTime(double value);
std::string FormatOneDecimal(double value);
std::string FlashText(int32_t flags);
std::string OrientationText(int32_t value);

} // namespace qf
