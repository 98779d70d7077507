// Reading whole files and PPM frames; writing gray images as PPM.
#include "similar/PpmFile.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace qf {

namespace {

// Lets unique_ptr close the file on every return path, including the early false returns; an empty
// pointer never reaches fclose.
struct TFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

// A decimal integer that fits 32 bits, with an optional sign; anything else counts as 0.
int64_t TokenToInt(const std::string& token) {
    const char* first = token.data();
    const char* last = first + token.size();
    // std::from_chars rejects a leading '+', so it is stepped over here; "-5" still parses to -5
    // and the caller rejects it, while a value beyond 32 bits fails and gives 0.
    if (first != last && *first == '+') ++first;
    int32_t v = 0;
    auto res = std::from_chars(first, last, v);
    if (res.ec != std::errc() || res.ptr != last) return 0;
    return v;
}

} // namespace

bool ReadFileBytes(const std::string& fileName, TBytes& bytes) {
    bytes.clear();
    std::error_code ec;
    // Only a regular file has a size to trust; a folder or a pipe is not read at all.
    if (!std::filesystem::is_regular_file(fileName, ec)) return false;
    const uintmax_t size = std::filesystem::file_size(fileName, ec);
    // An empty file counts as a failure, and the size cap keeps the buffer allocation within
    // range.
    if (ec || size == 0 || size > SIZE_MAX / 2) return false;
    TFilePtr f(std::fopen(fileName.c_str(), "rb"));
    if (!f) return false;
    TBytes data(static_cast<size_t>(size));
    // A short read returns false with bytes still cleared, so callers never see a partial file.
    if (std::fread(data.data(), 1, data.size(), f.get()) != data.size()) return false;
    bytes = std::move(data);
    return true;
}

std::string PpmNextToken(const TBytes& data, size_t& pos) {
    const size_t n = data.size();
    while (pos < n) {
        const uint8_t b = data[pos];
        if (b <= 32) {
            ++pos;
        } else if (b == '#') {
            // The comment ends before the CR or LF, which the next pass of the loop skips as
            // whitespace.
            while (pos < n && data[pos] != '\r' && data[pos] != '\n')
                ++pos;
        } else {
            break;
        }
    }
    const size_t start = pos;
    while (pos < n && data[pos] > 32)
        ++pos;
    // At the end of the data start equals pos, giving an empty token, which no header check
    // accepts.
    return std::string(reinterpret_cast<const char*>(data.data()) + start, pos - start);
}

bool LoadPpmAsGray(const std::string& fileName, TGrayImage& img) {
    img = TGrayImage();
    TBytes data;
    if (!ReadFileBytes(fileName, data)) return false;
    size_t pos = 0;
    if (PpmNextToken(data, pos) != "P6") return false;
    const int64_t w = TokenToInt(PpmNextToken(data, pos));
    const int64_t h = TokenToInt(PpmNextToken(data, pos));
    const int64_t maxVal = TokenToInt(PpmNextToken(data, pos));
    if (w <= 0 || h <= 0 || maxVal < 1 || maxVal > 255) return false;
    // Exactly one whitespace byte ends the header; skipping more would swallow pixel bytes that
    // happen to be 32 or less.
    if (pos < data.size() && data[pos] <= 32) ++pos;
    // The header may claim anything: the pixels are allocated only once the file is known to hold them.
    const uint64_t need = 3 * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (need > data.size() - pos) return false;

    TGrayImage out;
    out.Width = static_cast<int32_t>(w);
    out.Height = static_cast<int32_t>(h);
    out.Pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    const uint8_t* p = data.data() + pos;
    for (size_t i = 0; i < out.Pixels.size(); ++i, p += 3)
        out.Pixels[i] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    img = std::move(out);
    return true;
}

bool SaveGrayAsPpm(const TGrayImage& img, const std::string& fileName) {
    // Checked before fopen, so a rejected image creates no file.
    if (img.Width <= 0 || img.Height <= 0 || !GrayIntact(img)) return false;
    TFilePtr f(std::fopen(fileName.c_str(), "wb"));
    if (!f) return false;
    const std::string header =
        "P6\n" + std::to_string(img.Width) + " " + std::to_string(img.Height) + "\n255\n";
    std::fwrite(header.data(), 1, header.size(), f.get());
    TBytes gray;
    GrayToBytes(img, gray);
    TBytes rgb(gray.size() * 3);
    for (size_t i = 0; i < gray.size(); ++i)
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = gray[i];
    std::fwrite(rgb.data(), 1, rgb.size(), f.get());
    return true;
}

} // namespace qf
