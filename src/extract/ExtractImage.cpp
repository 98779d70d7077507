// Image extractor: JPEG and TIFF through Exiv2 with their photo (EXIF) values, the other formats through the
// header readers.
#include "extract/ExtractImage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "config/TextFormat.h"
#include "extract/ExtractCommon.h"
#include "extract/ImageHeaders.h"

namespace qf {

const std::array<const char*, 9> OrientationNames{
    "",          "Normal",       "Flip horizontal", "Rotate 180",    "Flip vertical",
    "Transpose", "Rotate 90 CW", "Transverse",      "Rotate 270 CW",
};

namespace {

// Exiv2 keeps process-wide state: its XMP toolkit must be set up once before threads parse, and its log
// would write warnings about damaged files to stderr.
void InitExiv2Once() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// ---- EXIF tags by their standard names ----

struct TTagName {
    const char* Name;
    uint16_t Tag;
};

constexpr TTagName TagNames[] = {
    {"Orientation", 0x0112},   {"XResolution", 0x011A}, {"YResolution", 0x011B},
    {"BitsPerSample", 0x0102}, {"Make", 0x010F},        {"Model", 0x0110},
    {"ExposureTime", 0x829A},  {"FNumber", 0x829D},     {"FocalLengthIn35mmFilm", 0xA405},
    {"ISO", 0x8827}, // ISOSpeedRatings, PhotographicSensitivity since EXIF 2.3
    {"ISOSpeed", 0x8833},      {"Flash", 0x9209},       {"DateTimeOriginal", 0x9003},
};

// "IFD0." + name looks in the main image's directory only; a plain name in the directories that describe the
// main image (IFD0, EXIF, GPS, interoperability), never in the thumbnail's.
const Exiv2::Exifdatum* FindTag(const Exiv2::ExifData& exif, const std::string& name) {
    std::string plain = name;
    bool ifd0Only = false;
    if (plain.rfind("IFD0.", 0) == 0) {
        plain = plain.substr(5);
        ifd0Only = true;
    }
    int tag = -1;
    for (const auto& t : TagNames)
        if (plain == t.Name) tag = t.Tag;
    if (tag < 0) return nullptr;
    for (const auto& d : exif) {
        if (d.tag() != tag) continue;
        const std::string group = d.groupName();
        if (group == "Image" || (!ifd0Only && (group == "Photo" || group == "GPSInfo" || group == "Iop")))
            return &d;
    }
    return nullptr;
}

const Exiv2::Exifdatum* FindTag(const Exiv2::ExifData& exif, const char* first, const char* second) {
    const Exiv2::Exifdatum* d = FindTag(exif, first);
    return d || !second ? d : FindTag(exif, second);
}

const Exiv2::Exifdatum* FindGps(const Exiv2::ExifData& exif, uint16_t tag) {
    for (const auto& d : exif)
        if (d.tag() == tag && d.groupName() == "GPSInfo") return &d;
    return nullptr;
}

// Some cameras and phones write numbers (resolutions, GPS values) as ASCII text. Such a value is read as
// the numbers its text says, never from its character codes.
bool IsTextValue(const Exiv2::Exifdatum* d) {
    return d->typeId() == Exiv2::asciiString || d->typeId() == Exiv2::string;
}

// The numbers of a text: blanks or commas between them, each a decimal number or a fraction "a/b". Empty
// when any part is no number.
std::vector<double> TextNumbers(const std::string& text) {
    std::vector<double> numbers;
    size_t i = 0;
    // The text of a value ends at its first zero byte.
    const std::string s = text.substr(0, text.find('\0'));
    while (i < s.size()) {
        const size_t start = s.find_first_not_of(" ,\t", i);
        if (start == std::string::npos) break;
        size_t end = s.find_first_of(" ,\t", start);
        if (end == std::string::npos) end = s.size();
        const std::string token = s.substr(start, end - start);
        double value = 0;
        const size_t slash = token.find('/');
        if (slash == std::string::npos) {
            if (!ParseDecimal(token, value)) return {};
        } else {
            double num = 0, den = 0;
            if (!ParseDecimal(token.substr(0, slash), num) || !ParseDecimal(token.substr(slash + 1), den) ||
                den == 0)
                return {};
            value = num / den;
        }
        numbers.push_back(value);
        i = end;
    }
    return numbers;
}

// How many numbers the value holds.
long NumberCount(const Exiv2::Exifdatum* d) {
    if (!d) return 0;
    try {
        if (IsTextValue(d)) return static_cast<long>(TextNumbers(d->toString()).size());
        return d->count();
    } catch (...) {
        return 0;
    }
}

bool TagInt(const Exiv2::Exifdatum* d, int32_t& out) {
    if (!d || d->count() == 0) return false;
    try {
        if (IsTextValue(d)) {
            const std::vector<double> n = TextNumbers(d->toString());
            if (n.size() != 1 || !(n[0] > -2147483649.0 && n[0] < 2147483648.0)) return false;
            out = static_cast<int32_t>(n[0]);
            return true;
        }
        out = static_cast<int32_t>(d->toLong(0));
        return true;
    } catch (...) {
        return false;
    }
}

// Rationals are divided in double precision (Exiv2's own conversion gives a float).
bool TagDouble(const Exiv2::Exifdatum* d, double& out, long n = 0) {
    if (!d || d->count() <= n) return false;
    try {
        if (IsTextValue(d)) {
            const std::vector<double> numbers = TextNumbers(d->toString());
            if (n >= static_cast<long>(numbers.size())) return false;
            out = numbers[static_cast<size_t>(n)];
            return true;
        }
        switch (d->typeId()) {
        case Exiv2::unsignedRational: {
            Exiv2::Rational r = d->toRational(n);
            auto num = static_cast<uint32_t>(r.first), den = static_cast<uint32_t>(r.second);
            out = den == 0 ? 0.0 : static_cast<double>(num) / den;
            return true;
        }
        case Exiv2::signedRational: {
            Exiv2::Rational r = d->toRational(n);
            out = r.second == 0 ? 0.0 : static_cast<double>(r.first) / r.second;
            return true;
        }
        default:
            out = d->toFloat(n);
            return true;
        }
    } catch (...) {
        return false;
    }
}

std::string TagText(const Exiv2::Exifdatum* d) {
    if (!d) return {};
    try {
        return d->toString();
    } catch (...) {
        return {};
    }
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Degrees, minutes and seconds to signed decimal degrees; NaN without the value tag.
double GpsCoordinate(const Exiv2::ExifData& exif, uint16_t valueTag, uint16_t refTag, char negativeRef) {
    const Exiv2::Exifdatum* v = FindGps(exif, valueTag);
    const long count = NumberCount(v);
    if (count == 0) return NaN;
    double deg = 0, part = 0;
    const double scale[3] = {1.0, 60.0, 3600.0};
    for (long i = 0; i < 3 && i < count; ++i)
        if (TagDouble(v, part, i)) deg += part / scale[i];
    std::string ref = TrimControl(TagText(FindGps(exif, refTag)));
    if (!ref.empty() && (ref[0] == negativeRef || ref[0] == negativeRef + ('a' - 'A'))) deg = -deg;
    return deg;
}

double GpsAltitude(const Exiv2::ExifData& exif) {
    double alt = 0;
    if (!TagDouble(FindGps(exif, 0x0006), alt)) return NaN;
    int32_t below = 0;
    if (TagInt(FindGps(exif, 0x0005), below) && below == 1) alt = -alt;
    return alt;
}

bool HasThumbnail(const Exiv2::ExifData& exif) {
    try {
        Exiv2::ExifThumbC thumb(exif);
        return thumb.copy().size_ > 0;
    } catch (...) {
        return false;
    }
}

void ReadExifValues(const Exiv2::ExifData& exif, bool isJpeg, TVideoMeta& meta) {
    int32_t i = 0;
    double f = 0;
    if (TagInt(FindTag(exif, "IFD0.Orientation", "Orientation"), i) && i >= 1 && i <= 8)
        meta.ImgOrientation = OrientationText(i);
    if (TagDouble(FindTag(exif, "IFD0.XResolution", "XResolution"), f) && f > 0) meta.ImgDpiX = f;
    if (TagDouble(FindTag(exif, "IFD0.YResolution", "YResolution"), f) && f > 0) meta.ImgDpiY = f;
    if (!isJpeg && TagInt(FindTag(exif, "IFD0.BitsPerSample", "BitsPerSample"), i) && i > 0) meta.ImgBpp = i;
    if (TagDouble(FindTag(exif, "ExposureTime", nullptr), f) && f > 0)
        meta.PhotoShutterSpeed = FormatExposureTime(f);
    if (TagDouble(FindTag(exif, "FNumber", nullptr), f) && f > 0) meta.PhotoFNumber = FormatOneDecimal(f);
    if (TagInt(FindTag(exif, "FocalLengthIn35mmFilm", nullptr), i) && i > 0) meta.PhotoFocalLength35mm = i;
    if (TagInt(FindTag(exif, "ISO", "ISOSpeed"), i) && i > 0) meta.PhotoISO = i;
    if (TagInt(FindTag(exif, "Flash", nullptr), i)) meta.PhotoFlash = FlashText(i);
    std::string date = TagText(FindTag(exif, "DateTimeOriginal", nullptr));
    if (!date.empty()) meta.PhotoDateTimeOrig = date;

    const std::string make = TrimControl(TagText(FindTag(exif, "Make", nullptr)));
    const std::string model = TrimControl(TagText(FindTag(exif, "Model", nullptr)));
    if (!make.empty() && !model.empty())
        meta.PhotoCamera = LowerAscii(model).rfind(LowerAscii(make), 0) == 0 ? model : make + " " + model;
    else if (!make.empty())
        meta.PhotoCamera = make;
    else if (!model.empty())
        meta.PhotoCamera = model;
    meta.PhotoManufacturer = make;

    const double lat = GpsCoordinate(exif, 0x0002, 0x0001, 'S');
    if (!std::isnan(lat)) {
        const double lon = GpsCoordinate(exif, 0x0004, 0x0003, 'W');
        const double alt = GpsAltitude(exif);
        meta.PhotoHasGps = true;
        meta.PhotoGpsLat = lat;
        meta.PhotoGpsLon = lon;
        if (!std::isnan(alt)) {
            meta.PhotoHasAlt = true;
            meta.PhotoGpsAlt = alt;
        }
    }
    meta.PhotoHasThumbnail = HasThumbnail(exif);
}

bool IsStartOfFrame(uint8_t m) {
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
           (m >= 0xCD && m <= 0xCF);
}

// The value rounded to six significant digits, then written with one decimal, halves rounded up.
std::string FixedOneDecimal(double value) {
    if (!std::isfinite(value)) return {};
    std::string sign = value < 0 ? "-" : "";
    char sci[64];
    std::snprintf(sci, sizeof sci, "%.5e", std::fabs(value));
    std::string digits;
    for (const char* p = sci; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    const int exponent = std::atoi(std::strchr(sci, 'e') + 1);
    // Digits that the result keeps: the integer digits and one decimal.
    const int keep = exponent + 2;
    if (keep < 0) return "0.0";
    std::string kept = keep < static_cast<int>(digits.size()) ? digits.substr(0, keep) : digits;
    while (static_cast<int>(kept.size()) < keep)
        kept += '0';
    if (keep < static_cast<int>(digits.size()) && digits[keep] >= '5') {
        int i = keep - 1;
        while (i >= 0 && kept[i] == '9')
            kept[i--] = '0';
        if (i >= 0)
            ++kept[i];
        else
            kept.insert(kept.begin(), '1');
    }
    while (kept.size() < 2)
        kept.insert(kept.begin(), '0');
    std::string intPart = kept.substr(0, kept.size() - 1);
    if (sign == "-" && intPart == "0" && kept.back() == '0') sign.clear();
    return sign + intPart + "." + kept.back();
}

// Exiv2 reads a JPEG's segments one after the other up to the start of its image data (SOS) or its end
// (EOI) and no further, taking in a few dozen bytes at a segment's start at a time. True when that walk,
// marker after marker with nothing between them, ends inside Head with room to spare: then Head gives Exiv2
// the same bytes as the file. Anything unusual (padding, fill bytes, a bad length) is left to the whole file.
bool JpegHeadHoldsHeaders(const uint8_t* head, size_t n) {
    constexpr size_t Margin = 64;
    if (n < 2 || head[0] != 0xFF || head[1] != 0xD8) return false;
    size_t pos = 2;
    while (pos + 4 + Margin <= n) {
        if (head[pos] != 0xFF || head[pos + 1] == 0xFF) return false;
        const uint8_t marker = head[pos + 1];
        if (marker == 0xDA || marker == 0xD9) return true;
        const size_t length = size_t{head[pos + 2]} << 8 | head[pos + 3];
        if (length < 2) return false;
        pos += 2 + length;
    }
    return false;
}

} // namespace

// Exiv2 is set up by its first use, so an extractor that reads no JPEG or TIFF never calls into it.
TImageExtractor::TImageExtractor() = default;

namespace {

// Stamps a file that a reader took as read.
bool Accepted(bool ok, TVideoMeta& meta) {
    if (!ok) return false;
    meta.Valid = true;
    meta.ScannedAt = static_cast<int64_t>(GetTickCount64());
    return true;
}

bool IsJpegExt(const std::string& ext) {
    return ext == "JPG" || ext == "JPEG" || ext == "JPE" || ext == "JP2";
}

bool IsTiffExt(const std::string& ext) {
    return ext == "TIF" || ext == "TIFF";
}

void StartMeta(const std::string& fileName, TVideoMeta& meta) {
    meta = TVideoMeta{};
    meta.Path = fileName;
    FillFileAttributes(fileName, meta);
}

bool ReadHeaderImage(const std::string& ext, const std::string& fileName, TVideoMeta& meta) {
    if (ext == "PNG") return ReadPngInfo(fileName, meta);
    if (ext == "BMP") return ReadBmpInfo(fileName, meta);
    if (ext == "WEBP") return ReadWebpInfo(fileName, meta);
    if (ext == "GIF") return ReadGifInfo(fileName, meta);
    return false;
}

} // namespace

bool TImageExtractor::Extract(const std::string& fileName, TVideoMeta& meta) {
    try {
        StartMeta(fileName, meta);
        const std::string ext = UpperExtension(fileName);
        if (IsJpegExt(ext) || IsTiffExt(ext))
            return Accepted(ReadExifImage(fileName, IsJpegExt(ext), meta), meta);
        return Accepted(ReadHeaderImage(ext, fileName, meta), meta);
    } catch (...) {
        return false;
    }
}

bool ExtractHeaderImage(const std::string& fileName, TVideoMeta& meta) {
    try {
        StartMeta(fileName, meta);
        return Accepted(ReadHeaderImage(UpperExtension(fileName), fileName, meta), meta);
    } catch (...) {
        return false;
    }
}

std::string UpperExtension(const std::string& fileName) {
    for (size_t i = fileName.size(); i-- > 0;) {
        if (fileName[i] == '/') return {};
        if (fileName[i] == '.') return UpperAscii(std::string_view(fileName).substr(i + 1));
    }
    return {};
}

void FillFileAttributes(const std::string& fileName, TVideoMeta& meta) {
    TFileStat st = StatFile(fileName);
    if (!st.Exists) return;
    meta.Size = st.Size;
    meta.MTime = st.MTime;
}

bool ReadExifBytes(TReadOnlyFile& file, const std::string& fileName, bool isJpeg, TExifBytes& bytes) {
    bytes = {};
    // Kept by the thread: workers read thousands of small files, and a block this large, allocated and
    // freed for each, would go back to the system each time.
    thread_local const std::unique_ptr<uint8_t[]> head =
        std::make_unique_for_overwrite<uint8_t[]>(ExifHeadBytes);
    if (!file.Seek(0)) return false;
    const size_t got = file.Read(head.get(), ExifHeadBytes);
    if (got < ExifHeadBytes || (isJpeg && JpegHeadHoldsHeaders(head.get(), got))) {
        bytes.Data = head.get();
        bytes.Size = got;
        return true;
    }
    const TFileStat st = StatFile(fileName);
    if (!st.Exists || st.Size < static_cast<int64_t>(ExifHeadBytes) ||
        st.Size > static_cast<int64_t>(ExifMaxMemoryBytes))
        return false;
    const auto size = static_cast<size_t>(st.Size);
    // One byte more than the size, so a file that grew since is noticed.
    auto all = std::make_unique_for_overwrite<uint8_t[]>(size + 1);
    std::memcpy(all.get(), head.get(), ExifHeadBytes);
    if (ExifHeadBytes + file.Read(all.get() + ExifHeadBytes, size + 1 - ExifHeadBytes) != size) return false;
    bytes.Owned = std::move(all);
    bytes.Data = bytes.Owned.get();
    bytes.Size = size;
    return true;
}

bool ReadExifImage(const std::string& fileName, bool isJpeg, TVideoMeta& meta, TExifSource source) {
    InitExiv2Once();
    TReadOnlyFile file = OpenForReading(fileName);
    if (!file.IsOpen()) return false;

    // Declared before the image, which reads from it until it is gone.
    TExifBytes bytes;
    bool inMemory = false;
    try {
        inMemory = source == TExifSource::Memory && ReadExifBytes(file, fileName, isJpeg, bytes);
    } catch (...) {
        // No memory for the bytes: Exiv2 reads the file.
    }

    // Exiv2 reads whatever it can; an exception for a damaged or unknown file leaves what it found so far.
    std::unique_ptr<Exiv2::Image> image;
    try {
        Exiv2::BasicIo::AutoPtr io;
        if (inMemory)
            io.reset(new Exiv2::MemIo(bytes.Data, static_cast<long>(bytes.Size)));
        else
            io.reset(new Exiv2::FileIo(fileName));
        if (io->open() == 0) {
            const bool jpeg = Exiv2::isJpegType(*io, false);
            const bool tiff = !jpeg && Exiv2::isTiffType(*io, false);
            io->close();
            if (jpeg)
                image.reset(new Exiv2::JpegImage(std::move(io), false));
            else if (tiff)
                image.reset(new Exiv2::TiffImage(std::move(io), false));
        }
        if (image) image->readMetadata();
    } catch (...) {
    }

    bool result = false;
    if (image) {
        try {
            meta.ImgWidth = image->pixelWidth();
            meta.ImgHeight = image->pixelHeight();
        } catch (...) {
        }
        if (meta.ImgWidth > 0 && meta.ImgHeight > 0) {
            meta.ImgPixels = int64_t{meta.ImgWidth} * meta.ImgHeight;
            result = true;
        }
        try {
            const Exiv2::ExifData& exif = image->exifData();
            if (!exif.empty()) ReadExifValues(exif, isJpeg, meta);
        } catch (...) {
        }
    }
    image.reset();

    if (isJpeg) {
        meta.ImgBpp = ReadJpegBitsPerPixel(file);
        double x = 0, y = 0;
        if ((meta.ImgDpiX == 0 || meta.ImgDpiY == 0) && ReadJfifDensity(file, x, y)) {
            if (meta.ImgDpiX == 0) meta.ImgDpiX = x;
            if (meta.ImgDpiY == 0) meta.ImgDpiY = y;
        }
    }
    return result;
}

int32_t ReadJpegBitsPerPixel(TReadOnlyFile& file) {
    uint8_t b[4];
    if (!file.Seek(0) || !ReadExact(file, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return 0;
    for (;;) {
        if (!ReadExact(file, b, 2) || b[0] != 0xFF) return 0;
        const uint8_t m = b[1];
        if (m == 0xD9) return 0;
        if (m >= 0xD0 && m <= 0xD8) continue;
        if (!ReadExact(file, b, 2)) return 0;
        const int length = b[0] << 8 | b[1];
        if (IsStartOfFrame(m)) {
            uint8_t precision, components;
            if (!ReadExact(file, &precision, 1)) return 0;
            if (!ReadExact(file, b, 4) || !ReadExact(file, &components, 1)) return precision;
            return components > 0 ? precision * components : precision;
        }
        // Lengths below 3 move nothing; the walk still advances by the bytes it has read.
        if (length > 2 && !file.Skip(length - 2)) return 0;
    }
}

bool ReadJfifDensity(TReadOnlyFile& file, double& dpiX, double& dpiY) {
    dpiX = dpiY = 0;
    uint8_t b[18];
    if (!file.Seek(0) || !ReadExact(file, b, sizeof b)) return false;
    if (b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF || b[3] != 0xE0) return false;
    if (std::memcmp(b + 6, "JFIF", 5) != 0) return false; // the four letters and their zero byte
    const uint8_t units = b[13];
    if (units == 0) return false; // an aspect ratio only
    const int x = b[14] << 8 | b[15], y = b[16] << 8 | b[17];
    if (x == 0 || y == 0) return false;
    const double scale = units == 1 ? 1.0 : 2.54; // else dots per centimetre
    dpiX = x * scale;
    dpiY = y * scale;
    return true;
}

std::string FormatExposureTime(double value) {
    if (!(value > 0)) return {};
    if (value < 0.5) {
        char buf[400];
        std::snprintf(buf, sizeof buf, "1/%.0f", std::nearbyint(1.0 / value));
        return buf;
    }
    return FixedOneDecimal(value);
}

std::string FormatOneDecimal(double value) {
    return FixedOneDecimal(value);
}

std::string FlashText(int32_t flags) {
    if (flags & 0x20) return "No flash function";
    std::string s = (flags & 0x01) ? "Fired" : "Did not fire";
    if (flags & 0x40) s += " (red-eye reduction)";
    return s;
}

std::string OrientationText(int32_t value) {
    return value >= 1 && value <= 8 ? OrientationNames[value] : "";
}

} // namespace qf
