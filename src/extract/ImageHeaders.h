// The image extractor's own header readers for PNG, BMP, WEBP and GIF, and the byte helpers that they and
// the JPEG readers share. Only a few dozen header bytes are read; no pixel data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/Types.h"
#include "platform/Platform.h"

namespace qf {

// The file opened for reading with the sequential hint; IsOpen() is false on failure (also for anything that
// is not a regular file).
TReadOnlyFile OpenForReading(const std::string& fileName);

// True only when exactly count bytes arrived.
bool ReadExact(TReadOnlyFile& file, void* buffer, size_t count);

// Values at pos (0-based); the caller guarantees pos + width <= length of buf.
uint32_t ReadBE32(const uint8_t* buf, size_t pos);
uint16_t ReadLE16(const uint8_t* buf, size_t pos);
uint32_t ReadLE32(const uint8_t* buf, size_t pos);

// Each fills the image fields of meta as it reads them; true when the file is of that format and its width
// (WEBP: width and height) is positive.
bool ReadPngInfo(const std::string& fileName, TVideoMeta& meta);
bool ReadBmpInfo(const std::string& fileName, TVideoMeta& meta);
bool ReadWebpInfo(const std::string& fileName, TVideoMeta& meta);
bool ReadGifInfo(const std::string& fileName, TVideoMeta& meta);

} // namespace qf
