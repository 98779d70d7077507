// Whole-file reading and the raw PPM (P6) frames exchanged with ffmpeg, as gray images.
#pragma once

#include <cstddef>
#include <string>

#include "similar/GrayImage.h"

namespace qf {

// The whole file. True when it is a regular file, not empty, and was read completely; otherwise false
// with no bytes.
bool ReadFileBytes(const std::string& fileName, TBytes& bytes);

// The next header token from pos: skips bytes <= 32 and "#" comments (up to, not including, the next CR or
// LF), then takes the run of bytes > 32. Empty at the end of the data; pos ends after the token.
std::string PpmNextToken(const TBytes& data, size_t& pos);

// A P6 file as luma (0.299 R + 0.587 G + 0.114 B, not rescaled by the maximum value). False, with an empty
// image, when the file cannot be read, is no P6, has a side <= 0, a maximum value outside 1..255 or fewer
// pixel bytes than its header claims.
bool LoadPpmAsGray(const std::string& fileName, TGrayImage& img);

// "P6\n<w> <h>\n255\n" and each pixel's gray value (rounded half to even, limited to 0..255) three times.
// False and no file for an empty image; true once the file was created.
bool SaveGrayAsPpm(const TGrayImage& img, const std::string& fileName);

} // namespace qf
