// PNG, BMP, WEBP and GIF header readers.
#include "extract/ImageHeaders.h"

#include <cstring>

namespace qf {

namespace {

// Reads size, bits per pixel and resolution from the first bytes of PNG, BMP, WEBP and GIF files
// into the image fields of a TVideoMeta. Each reader opens through OpenForReading, reads a fixed
// header with ReadExact and decodes it with the byte helpers; PNG then walks its chunks until pHYs
// or image data. PNG, BMP and GIF write fields as they decode them, so a failed read can leave
// some set; WEBP writes only on success. Pixels per metre become dots per inch through
// MetresPerInch.
constexpr double MetresPerInch = 0.0254;
// Bounds the chunk walk, so a file of many small chunks cannot keep the reader going.
constexpr int MaxPngChunks = 100;

// Compares without a terminator: buf must hold strlen(text) bytes from pos.
bool Starts(const uint8_t* buf, size_t pos, const char* text) {
    return std::memcmp(buf + pos, text, std::strlen(text)) == 0;
}

int32_t AsSigned(uint32_t v) {
    return static_cast<int32_t>(v);
}

} // namespace

// The result of Open is not kept; callers test IsOpen.
TReadOnlyFile OpenForReading(const std::string& fileName) {
    TReadOnlyFile file;
    file.Open(fileName);
    return file;
}

bool ReadExact(TReadOnlyFile& file, void* buffer, size_t count) {
    return file.Read(buffer, count) == count;
}

// buf[pos] is the most significant byte: 00 00 01 00 gives 256.
uint32_t ReadBE32(const uint8_t* buf, size_t pos) {
    return uint32_t{buf[pos]} << 24 | uint32_t{buf[pos + 1]} << 16 | uint32_t{buf[pos + 2]} << 8 |
           buf[pos + 3];
}

uint16_t ReadLE16(const uint8_t* buf, size_t pos) {
    return static_cast<uint16_t>(buf[pos] | buf[pos + 1] << 8);
}

uint32_t ReadLE32(const uint8_t* buf, size_t pos) {
    return buf[pos] | uint32_t{buf[pos + 1]} << 8 | uint32_t{buf[pos + 2]} << 16 |
           uint32_t{buf[pos + 3]} << 24;
}

bool ReadPngInfo(const std::string& fileName, TVideoMeta& meta) {
    TReadOnlyFile file = OpenForReading(fileName);
    if (!file.IsOpen()) return false;
    uint8_t sig[8], len[4], type[4], ihdr[13], crc[4];
    if (!ReadExact(file, sig, 8)) return false;
    // Only the first four signature bytes are looked at, so a file damaged in bytes 4..7 is still read.
    if (sig[0] != 0x89 || sig[1] != 'P' || sig[2] != 'N' || sig[3] != 'G') return false;
    if (!ReadExact(file, len, 4) || !ReadExact(file, type, 4) || !ReadExact(file, ihdr, 13) ||
        !ReadExact(file, crc, 4))
        return false;
    // A stored value above INT32_MAX turns negative and then fails the width check at the end.
    meta.ImgWidth = AsSigned(ReadBE32(ihdr, 0));
    meta.ImgHeight = AsSigned(ReadBE32(ihdr, 4));
    const int32_t depth = ihdr[8];
    // Colour type 2 is RGB, 4 grey with alpha, 6 RGBA; palette and plain grey keep the depth. An
    // 8-bit RGBA image gives 32.
    switch (ihdr[9]) {
    case 2:
        meta.ImgBpp = depth * 3;
        break;
    case 4:
        meta.ImgBpp = depth * 2;
        break;
    case 6:
        meta.ImgBpp = depth * 4;
        break;
    default:
        meta.ImgBpp = depth;
        break;
    }

    // Each pass reads a chunk's length and type; skipping length plus the 4-byte CRC lands on the
    // next chunk's head.
    for (int chunks = 1; chunks <= MaxPngChunks; ++chunks) {
        uint8_t head[8];
        if (!ReadExact(file, head, 8)) break;
        const uint32_t length = ReadBE32(head, 0);
        if (Starts(head, 4, "pHYs")) {
            uint8_t phys[9];
            if (length == 9 && ReadExact(file, phys, 9)) {
                const uint32_t x = ReadBE32(phys, 0), y = ReadBE32(phys, 4);
                if (phys[8] == 1) {
                    // Unit 1 is metres: 2835 pixels per metre times 0.0254 gives about 72 DPI.
                    if (x > 0) meta.ImgDpiX = x * MetresPerInch;
                    if (y > 0) meta.ImgDpiY = y * MetresPerInch;
                }
            }
            break; // nothing after the resolution is wanted
        }
        // Image data comes after every chunk of interest; two letters are enough to know IDAT and IEND.
        if (head[4] == 'I' && (head[5] == 'D' || head[5] == 'E')) break;
        if (!file.Skip(int64_t{length} + 4)) break;
    }

    // Set even when the width is not positive and false is returned.
    meta.ImgPixels = int64_t{meta.ImgWidth} * meta.ImgHeight;
    return meta.ImgWidth > 0;
}

bool ReadBmpInfo(const std::string& fileName, TVideoMeta& meta) {
    TReadOnlyFile file = OpenForReading(fileName);
    if (!file.IsOpen()) return false;
    uint8_t buf[54];
    if (!ReadExact(file, buf, sizeof buf) || !Starts(buf, 0, "BM")) return false;
    // Width at 18 and height at 22, bit count at 28, resolution at 38 and 42, all little-endian.
    const int32_t w = AsSigned(ReadLE32(buf, 18));
    int32_t h = AsSigned(ReadLE32(buf, 22));
    // Top-down bitmaps store a negative height. The most negative value has no positive twin and stays.
    if (h < 0) h = static_cast<int32_t>(-int64_t{h});
    const int32_t px = AsSigned(ReadLE32(buf, 38)), py = AsSigned(ReadLE32(buf, 42));
    meta.ImgWidth = w;
    meta.ImgHeight = h;
    meta.ImgBpp = ReadLE16(buf, 28);
    if (px > 0) meta.ImgDpiX = px * MetresPerInch;
    if (py > 0) meta.ImgDpiY = py * MetresPerInch;
    meta.ImgPixels = int64_t{h} * w;
    return w > 0;
}

bool ReadWebpInfo(const std::string& fileName, TVideoMeta& meta) {
    TReadOnlyFile file = OpenForReading(fileName);
    if (!file.IsOpen()) return false;
    uint8_t b[36];
    if (!ReadExact(file, b, sizeof b) || !Starts(b, 0, "RIFF") || !Starts(b, 8, "WEBP")) return false;
    int32_t w = 0, h = 0;
    if (Starts(b, 12, "VP8")) {
        switch (b[15]) {
        case ' ': // lossy: the top two bits of each size are a scaling code
            // Only behind this three-byte start code do the two 16-bit sizes at 26 and 28 follow.
            if (b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A) {
                w = ReadLE16(b, 26) & 0x3FFF;
                h = ReadLE16(b, 28) & 0x3FFF;
            }
            break;
        case 'L':
            // Both sizes are 14-bit fields stored minus one: low bits 0x63 give a width of 100.
            if (b[20] == 0x2F) {
                const uint32_t v = ReadLE32(b, 21);
                w = static_cast<int32_t>(v & 0x3FFF) + 1;
                h = static_cast<int32_t>((v >> 14) & 0x3FFF) + 1;
            }
            break;
        case 'X':
            // 24-bit canvas sizes stored minus one, so a stored 0 means 1 pixel.
            w = (b[24] | b[25] << 8 | b[26] << 16) + 1;
            h = (b[27] | b[28] << 8 | b[29] << 16) + 1;
            break;
        default:
            break;
        }
    }
    // Nothing in meta is written on failure.
    if (w <= 0 || h <= 0) return false;
    meta.ImgWidth = w;
    meta.ImgHeight = h;
    meta.ImgPixels = int64_t{w} * h;
    return true;
}

bool ReadGifInfo(const std::string& fileName, TVideoMeta& meta) {
    TReadOnlyFile file = OpenForReading(fileName);
    if (!file.IsOpen()) return false;
    uint8_t b[13];
    if (!ReadExact(file, b, sizeof b) || !Starts(b, 0, "GIF8")) return false;
    // The logical screen size, not the size of any frame.
    meta.ImgWidth = ReadLE16(b, 6);
    meta.ImgHeight = ReadLE16(b, 8);
    meta.ImgBpp = 8; // whatever the colour table holds
    meta.ImgPixels = int64_t{meta.ImgWidth} * meta.ImgHeight;
    return meta.ImgWidth > 0;
}

} // namespace qf
