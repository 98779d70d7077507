// Test media: clips through the real ffmpeg, images written here byte by byte, EXIF through Exiv2.
#include "support/MediaFixtures.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <exiv2/exiv2.hpp>

#include "platform/Platform.h"
#include "support/TempDir.h"

namespace qf::test {

namespace {

// ---- little helpers ----

void PutLE16(std::string& s, uint32_t v) {
    // Appends the low 16 bits of v, low byte first; higher bits are dropped, so callers pass
    // values already known to fit.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// Builds the 32-bit little-endian form from two 16-bit halves, low half first: 0x11223344 gives
// bytes 44 33 22 11.
void PutLE32(std::string& s, uint32_t v) {
    PutLE16(s, v & 0xFFFF);
    PutLE16(s, v >> 16);
}
void PutBE16(std::string& s, uint32_t v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}
// High half first, so 0x11223344 gives bytes 11 22 33 44, the order PNG, JPEG and big-endian TIFF
// fields use.
void PutBE32(std::string& s, uint32_t v) {
    PutBE16(s, v >> 16);
    PutBE16(s, v & 0xFFFF);
}

// Gives a fixed byte for a position, channel and seed, which the image makers use for their pixel
// values; the (x/8 + y/8) term lays 8x8 blocks over a diagonal ramp. Example: seed 0, x 1, y 1,
// channel 1 gives a 3 and b 5, so 3 + 5 + 40 + 0 + 0 = 48.
uint8_t Pattern(uint32_t seed, int x, int y, int channel) {
    // a runs from 3 to 7 and b from 5 to 11 with the seed, so different seeds slope the ramp
    // differently.
    const uint32_t a = 3 + seed % 5, b = 5 + seed % 7;
    return static_cast<uint8_t>(
        (x * a + y * b + channel * 40 + seed * 17 + ((x / 8 + y / 8 + seed) % 3) * 50) & 0xFF);
}

// ---- PNG ----

uint32_t Crc32(const std::string& data, size_t from) {
    // Built once on first use by a static local with a lambda initialiser: the reflected CRC-32
    // table that PNG chunk checksums use.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Checksums data from index from to the end, so PngChunk can cover the type and data but skip
    // the length field before them.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < data.size(); ++i)
        c = table[(c ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The length counts data only, while the CRC starts at start so it covers type and data, as PNG
// requires.
void PngChunk(std::string& out, const char* type, const std::string& data) {
    PutBE32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out += type;
    out += data;
    PutBE32(out, Crc32(out, start));
}

// zlib stream of stored (uncompressed) deflate blocks.
std::string ZlibStored(const std::string& raw) {
    std::string z = "\x78\x01";
    size_t pos = 0;
    // A do-while, so empty input still yields one final block of length 0 and the stream always
    // has a final block.
    do {
        // Stored blocks hold at most 65535 bytes: 150000 bytes become blocks of 65535, 65535 and
        // 18930, and only the last is marked final.
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        // Bit 0 marks the final block and the type bits stay 0 for stored; the header fills a
        // whole byte, so the block's length fields are already byte-aligned.
        z += static_cast<char>(last ? 1 : 0);
        PutLE16(z, static_cast<uint32_t>(n));
        // LEN and then its one's complement NLEN, which decoders check against each other.
        PutLE16(z, static_cast<uint32_t>(~n & 0xFFFF));
        z.append(raw, pos, n);
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed data, appended big-endian as the zlib trailer; a starts at 1
    // and both sums stay below 65521.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBE32(z, b << 16 | a);
    return z;
}

// ---- JPEG ----

// MSB-first bits with the JPEG byte stuffing after 0xFF.
class TJpegBits {
public:
    // Holds a reference to out, so bytes go straight into the caller's string; the string must
    // outlive the writer and take no other appends while bits are pending.
    explicit TJpegBits(std::string& out) : Out(out) {}
    // Takes the low count bits of bits, most significant first; Acc fills from the right and is
    // emitted once it holds 8 bits.
    void Put(uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            Acc = static_cast<uint8_t>(Acc << 1 | ((bits >> i) & 1));
            if (++Count == 8) Emit();
        }
    }
    // Pads a partial byte with 1 bits before the next marker; does nothing when Count is already
    // 0.
    void Flush() {
        while (Count != 0)
            Put(1, 1);
    }

private:
    void Emit() {
        Out += static_cast<char>(Acc);
        // A data byte 0xFF is followed by 0x00 so decoders do not read it as a marker.
        if (Acc == 0xFF) Out += '\0';
        Acc = 0;
        Count = 0;
    }
    std::string& Out;
    uint8_t Acc = 0;
    int Count = 0;
};

// Writes one DC difference as a size category plus extra bits. Negative values use the
// one's-complement form JPEG expects. Example: diff 5 has category 3 and writes 0011 then 101;
// diff -3 has category 2 and writes 0010 then -3 + 4 - 1 = 0 as 00.
void PutDcDiff(TJpegBits& bits, int diff) {
    int magnitude = diff < 0 ? -diff : diff;
    // The category is the bit length of the magnitude; diff 0 gives category 0 and no extra bits.
    // The DHT in MakeJpeg gives categories 0 to 11 all 4-bit codes in order, so each canonical
    // code equals its category, and MakeJpeg's differences stay within ±2040, inside category 11.
    int category = 0;
    while (magnitude >> category)
        ++category;
    bits.Put(static_cast<uint32_t>(category), 4); // every category has a 4-bit code
    if (category > 0)
        bits.Put(static_cast<uint32_t>(diff >= 0 ? diff : diff + (1 << category) - 1), category);
}

// Marker, then a big-endian length that counts its own two bytes and the data but not the marker.
void JpegSegment(std::string& out, uint8_t marker, const std::string& data) {
    out += '\xFF';
    out += static_cast<char>(marker);
    PutBE16(out, static_cast<uint32_t>(data.size() + 2));
    out += data;
}

// ---- TIFF ----

class TTiffWriter {
public:
    // Fixes the byte order once, so MakeTiff writes every field through U16 and U32 in the order
    // its header names.
    explicit TTiffWriter(bool bigEndian) : Big(bigEndian) {}
    void U16(std::string& s, uint32_t v) const { Big ? PutBE16(s, v) : PutLE16(s, v); }
    void U32(std::string& s, uint32_t v) const { Big ? PutBE32(s, v) : PutLE32(s, v); }

private:
    bool Big;
};

// ---- GIF ----

// LSB-first LZW codes of a fixed width.
class TGifBits {
public:
    // ORs code in above the Count pending bits and drains whole bytes low first, as GIF packs LZW
    // codes; with 9-bit codes and at most 7 pending bits, Acc never needs more than 16 bits. Codes
    // are not masked, so they must fit width.
    void Put(uint32_t code, int width) {
        Acc |= code << Count;
        Count += width;
        while (Count >= 8) {
            Bytes += static_cast<char>(Acc & 0xFF);
            Acc >>= 8;
            Count -= 8;
        }
    }
    // Emits the last partial byte, whose unused high bits are zero.
    std::string Finish() {
        if (Count > 0) Bytes += static_cast<char>(Acc & 0xFF);
        return Bytes;
    }

private:
    std::string Bytes;
    uint32_t Acc = 0;
    int Count = 0;
};

// ---- WEBP ----

class TLsbBits {
public:
    // Writes value least significant bit first and starts a new zero byte whenever Count wraps to
    // 0, so Bytes always ends with the byte being filled. Example: Put(0x2F, 8) then Put(3, 14)
    // gives 2F 03 00, with 2 bits of the last byte still free.
    void Put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (Count == 0) Bytes += '\0';
            if ((value >> i) & 1) Bytes.back() = static_cast<char>(Bytes.back() | (1 << Count));
            Count = (Count + 1) % 8;
        }
    }
    // Public, so callers take the finished bytes directly; there is no flush step because every
    // started byte is already in it.
    std::string Bytes;

private:
    int Count = 0;
};

// A lossless bit stream of one flat colour: five single-symbol prefix codes take no bits per pixel.
std::string Vp8lPayload(int w, int h, uint32_t seed) {
    // Signature byte, then width and height minus one in 14 bits each, so sizes run from 1 to
    // 16384.
    TLsbBits bits;
    bits.Put(0x2F, 8);
    bits.Put(static_cast<uint32_t>(w - 1), 14);
    bits.Put(static_cast<uint32_t>(h - 1), 14);
    bits.Put(0, 1); // no alpha
    bits.Put(0, 3); // version
    bits.Put(0, 1); // no transform
    bits.Put(0, 1); // no colour cache
    bits.Put(0, 1); // no meta prefix codes
    // The colours come from Pattern at (1,1) and alpha is fixed at 255, so the flat colour is
    // opaque. The first entry, Pattern channel 1, is the one written as green.
    const uint32_t argb[4] = {Pattern(seed, 1, 1, 1), Pattern(seed, 1, 1, 0), Pattern(seed, 1, 1, 2), 255};
    for (uint32_t v : argb) { // green, red, blue, alpha
        bits.Put(1, 1);       // simple code
        bits.Put(0, 1);       // one symbol
        bits.Put(1, 1);       // of 8 bits
        bits.Put(v, 8);
    }
    bits.Put(1, 1); // distance: simple code, one symbol of 1 bit, symbol 0
    bits.Put(0, 1);
    bits.Put(0, 1);
    bits.Put(0, 1);
    // Decoders stop after the last pixel; the padding keeps tiny files above the size of a full header.
    return bits.Bytes + std::string(16, '\0');
}

// The size field counts neither the tag, the size field nor the pad byte; odd data gets one zero
// byte so the next chunk starts at an even offset, e.g. a 5-byte payload is stored with size 5
// plus one pad byte.
void RiffChunk(std::string& out, const char* tag, const std::string& data) {
    out += tag;
    PutLE32(out, static_cast<uint32_t>(data.size()));
    out += data;
    if (data.size() % 2) out += '\0';
}

// ---- clips ----

struct TClipSet {
    // Owns the folder the clips are written into; it lives as long as the static set in
    // SharedClips.
    std::unique_ptr<TTempDir> Dir;
    std::vector<TClip> Clips;
    // First failure message; when it is non-empty, Clips has been emptied.
    std::string Error;
};

// One shared clip: the options handed to ffmpeg plus the codec names, sample rate, bit depth and
// aspect ratio the clip should carry, copied into a TClip once the file exists.
struct TClipPlan {
    TClipKind Kind;
    const char* File;
    const char* Extension;
    TClipOptions Options;
    const char* VideoCodec;
    const char* AudioCodec;
    int SampleRate;
    int AudioBits;
    const char* Dar;
};

// Each plan starts from the TClipOptions defaults (libx264 and aac, 160x90, mono at 44100) and
// changes only what differs.
std::vector<TClipPlan> ClipPlans() {
    TClipOptions mp4;
    mp4.Channels = 2;
    mp4.Tags = {{"title", "Clip Title"}, {"date", "2021"}, {"creation_time", "2021-03-04T05:06:07Z"}};
    TClipOptions mkv;
    mkv.AudioCodec = "libvorbis";
    TClipOptions webm;
    webm.VideoCodec = "libvpx";
    webm.AudioCodec = "libopus";
    TClipOptions avi;
    avi.VideoCodec = "mpeg4";
    avi.AudioCodec = "libmp3lame";
    avi.Width = 160;
    avi.Height = 120;
    TClipOptions mp3;
    mp3.VideoCodec.clear();
    mp3.AudioCodec = "libmp3lame";
    mp3.Tags = {{"title", "Fixture Title"},
                {"artist", "Fixture Artist"},
                {"album", "Fixture Album"},
                {"track", "3"},
                {"date", "2019"}};
    mp3.ExtraArgs = {"-b:a", "128k"};
    // The audio-only plans form a chain: flac copies mp3, so it has no video and one channel too,
    // and wav and m4a then copy flac along with its cleared tags and extra arguments.
    TClipOptions flac = mp3;
    flac.AudioCodec = "flac";
    flac.Tags.clear();
    flac.ExtraArgs.clear();
    TClipOptions wav = flac;
    wav.AudioCodec = "pcm_s16le";
    // The encoder input and the expected SampleRate of the wav plan are both 22050.
    wav.SampleRate = 22050;
    TClipOptions m4a = flac;
    m4a.AudioCodec = "aac";
    m4a.Channels = 2;
    // Default video codec and size, no audio stream, and a different lavfi source.
    TClipOptions silent;
    silent.AudioCodec.clear();
    silent.VideoSource = "smptebars";
    // This order becomes the order of Clips. The expected names are codec names such as h264, not
    // encoder names such as libx264, and Webm expects 48000 although its tone is made at 44100.
    return {
        {TClipKind::Mp4, "clip.mp4", "MP4", mp4, "h264", "aac", 44100, 0, "16:9"},
        {TClipKind::Mkv, "clip.mkv", "MKV", mkv, "h264", "vorbis", 44100, 0, "16:9"},
        {TClipKind::Webm, "clip.webm", "WEBM", webm, "vp8", "opus", 48000, 0, "16:9"},
        {TClipKind::Avi, "clip.avi", "AVI", avi, "mpeg4", "mp3", 44100, 0, "4:3"},
        {TClipKind::Mp3, "clip.mp3", "MP3", mp3, "", "mp3", 44100, 0, ""},
        {TClipKind::Flac, "clip.flac", "FLAC", flac, "", "flac", 44100, 16, ""},
        {TClipKind::Wav, "clip.wav", "WAV", wav, "", "pcm_s16le", 22050, 16, ""},
        {TClipKind::M4a, "clip.m4a", "M4A", m4a, "", "aac", 44100, 0, ""},
        {TClipKind::SilentMp4, "silent.mp4", "MP4", silent, "h264", "", 0, 0, "16:9"},
    };
}

// Builds the argument list: the lavfi video input first, then a 440 Hz sine tone, then codec
// settings, tags, the -t limit, extra arguments and the output path last. The defaults give ffmpeg
// ... -f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100
// -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 1 -t 1.000000 path.
std::vector<std::string> ClipArgs(const TClipOptions& options, const std::string& path) {
    // std::to_string prints six decimals for a double, so 1.0 becomes 1.000000.
    const std::string seconds = std::to_string(options.Seconds);
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    if (!options.VideoCodec.empty()) {
        a.insert(a.end(), {"-f", "lavfi", "-i",
                           options.VideoSource + "=size=" + std::to_string(options.Width) + "x" +
                               std::to_string(options.Height) + ":rate=" + std::to_string(options.Fps)});
    }
    // The sine input is only added with an audio codec, so there is one input per requested
    // stream.
    if (!options.AudioCodec.empty())
        a.insert(a.end(), {"-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=" + std::to_string(options.SampleRate)});
    if (!options.VideoCodec.empty()) {
        a.insert(a.end(), {"-c:v", options.VideoCodec});
        // The speed settings depend on exact encoder names; other encoders such as mpeg4 get
        // ffmpeg's defaults.
        if (options.VideoCodec == "libx264")
            a.insert(a.end(), {"-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        else if (options.VideoCodec == "libvpx")
            a.insert(a.end(), {"-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k"});
    }
    if (!options.AudioCodec.empty()) {
        a.insert(a.end(), {"-c:a", options.AudioCodec, "-ac", std::to_string(options.Channels)});
        // FLAC and WAV are forced to 16-bit samples, which matches AudioBits 16 in their plans.
        if (options.AudioCodec == "flac" || options.AudioCodec == "pcm_s16le")
            a.insert(a.end(), {"-sample_fmt", "s16"});
    }
    for (const auto& [key, value] : options.Tags)
        a.insert(a.end(), {"-metadata", key + "=" + value});
    // lavfi sources have no end, so -t is what stops encoding; placed after the inputs, it applies
    // to the output.
    a.insert(a.end(), {"-t", seconds});
    // ExtraArgs lands after -t and before the path, so it can only add output options.
    a.insert(a.end(), options.ExtraArgs.begin(), options.ExtraArgs.end());
    a.push_back(path);
    return a;
}

// A clip counts as made only if the process ends within the wait, exits with 0 and leaves a
// non-empty file; each failure gives the same message.
bool FinishClip(TChildProcess& child, const std::string& path, std::string* error) {
    if (!child.WaitFor(60000) || child.ExitCode() != 0 || StatFile(path).Size <= 0) {
        if (error) *error = "ffmpeg could not make " + path;
        return false;
    }
    return true;
}

// Builds the set once per process on first use, even if several threads ask at once; later calls
// return the same object whether the build worked or not.
TClipSet& SharedClips() {
    static TClipSet set;
    static std::once_flag once;
    std::call_once(once, [] {
        set.Dir = std::make_unique<TTempDir>();
        const auto plans = ClipPlans();
        // All encoders run at once; together they take well under a second.
        std::vector<std::unique_ptr<TChildProcess>> children;
        // Every plan gets a child, started or not, so children[i] stays paired with plans[i] in
        // the wait loop.
        for (const auto& plan : plans) {
            children.push_back(std::make_unique<TChildProcess>());
            if (!children.back()->Start(ClipArgs(plan.Options, set.Dir->File(plan.File)), false))
                set.Error = "ffmpeg cannot be started";
        }
        // Waits in plan order; a failed clip keeps the first error message and is skipped, and the
        // remaining children are still waited on.
        for (size_t i = 0; i < plans.size(); ++i) {
            const auto& p = plans[i];
            std::string error;
            if (!FinishClip(*children[i], set.Dir->File(p.File), &error)) {
                if (set.Error.empty()) set.Error = error;
                continue;
            }
            set.Clips.push_back({p.Kind, set.Dir->File(p.File), p.Extension, p.Options, p.VideoCodec,
                                 p.AudioCodec, p.SampleRate, p.AudioBits, p.Dar});
        }
        // All or nothing: any failure, a start failure included, leaves Clips empty, so tests see
        // the whole set or none of it.
        if (!set.Error.empty()) set.Clips.clear();
    });
    return set;
}

std::once_flag exivOnce;

// Runs once per process before any image is opened: Exiv2 logging is muted and the XMP parser is
// set up.
void InitExiv2() {
    std::call_once(exivOnce, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// Rounds value times den to a whole numerator: Rational(12.34, 100) gives 1234/100. Callers pass
// non-negative values and carry the sign in separate reference tags.
std::string Rational(double value, uint32_t den) {
    return std::to_string(static_cast<uint64_t>(std::llround(value * den))) + "/" + std::to_string(den);
}

// Splits the magnitude into whole degrees, whole minutes and seconds to a ten-thousandth, as three
// EXIF rationals. Example: -3.25 gives 3/1 15/1 0/10000, and 12.5125 gives 12/1 30/1 450000/10000.
std::string Dms(double degrees) {
    double v = std::fabs(degrees);
    const double d = std::floor(v);
    const double m = std::floor((v - d) * 60);
    const double s = ((v - d) * 60 - m) * 60;
    return Rational(d, 1) + " " + Rational(m, 1) + " " + Rational(s, 10000);
}

} // namespace

// Uses the same argument list and success test as the shared set, for one clip at the caller's
// path, waited on at once.
bool MakeClip(const TClipOptions& options, const std::string& path, std::string* error) {
    TChildProcess child;
    if (!child.Start(ClipArgs(options, path), false)) {
        if (error) *error = "ffmpeg cannot be started";
        return false;
    }
    return FinishClip(child, path, error);
}

// The first call builds the shared set.
const std::vector<TClip>& MediaClips() {
    return SharedClips().Clips;
}

const std::string& MediaClipsError() {
    return SharedClips().Error;
}

// A linear search of the shared set; when that kind is missing, for example because the set
// failed, it returns a static default TClip whose Path is empty.
const TClip& Clip(TClipKind kind) {
    for (const auto& c : MediaClips())
        if (c.Kind == kind) return c;
    static const TClip none{};
    return none;
}

// Writes the signature, IHDR, optional tEXt chunks, PLTE for palette images, pHYs before or after
// IDAT, one IDAT and IEND.
std::string MakePng(const TPngOptions& options) {
    // Samples per pixel by colour type; types 1 and 5 map to 0, and types outside 0..6 fall back
    // to 1.
    static const int channelsOf[7] = {1, 0, 3, 1, 2, 0, 4};
    const int channels =
        options.ColourType >= 0 && options.ColourType <= 6 ? channelsOf[options.ColourType] : 1;
    std::string out = "\x89PNG\r\n\x1A\n";
    std::string ihdr;
    PutBE32(ihdr, static_cast<uint32_t>(options.Width));
    PutBE32(ihdr, static_cast<uint32_t>(options.Height));
    ihdr += static_cast<char>(options.BitDepth);
    ihdr += static_cast<char>(options.ColourType);
    // Compression, filter and interlace methods all 0.
    ihdr += std::string(3, '\0');
    PngChunk(out, "IHDR", ihdr);
    for (int i = 0; i < options.TextChunksBefore; ++i)
        PngChunk(out, "tEXt", std::string("Comment") + '\0' + "chunk " + std::to_string(i));
    if (options.ColourType == 3) {
        std::string plte;
        // The palette has 2 to the bit depth entries, capped at 256: depth 4 gives 16 entries, 48
        // bytes.
        for (int i = 0; i < (1 << std::min(options.BitDepth, 8)); ++i)
            plte += {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i * 7)};
        PngChunk(out, "PLTE", plte);
    }
    std::string phys;
    PutBE32(phys, options.PpuX);
    PutBE32(phys, options.PpuY);
    phys += static_cast<char>(options.Unit);
    // The pHYs bytes are always built but only written when Phys is set; PhysAfterIdat chooses
    // whether they come before or after the image data.
    if (options.Phys && !options.PhysAfterIdat) PngChunk(out, "pHYs", phys);
    // Bits per row rounded up to whole bytes: width 64, 3 channels at depth 8 gives 192; width 5
    // gray at depth 1 gives 1.
    const size_t rowBytes = (static_cast<size_t>(options.Width) * channels * options.BitDepth + 7) / 8;
    std::string raw;
    for (int y = 0; y < options.Height; ++y) {
        raw += '\0'; // filter: none
        // Bytes, not pixels, are patterned: x runs over byte positions with channel 0 throughout,
        // so any depth and channel count gets rows of the right length.
        for (size_t x = 0; x < rowBytes; ++x)
            raw += static_cast<char>(Pattern(options.Seed, static_cast<int>(x), y, 0));
    }
    // All rows go into one stored zlib stream in a single IDAT.
    PngChunk(out, "IDAT", ZlibStored(raw));
    if (options.Phys && options.PhysAfterIdat) PngChunk(out, "pHYs", phys);
    PngChunk(out, "IEND", "");
    return out;
}

// Writes the 14-byte file header and the 40-byte info header, a gray palette for 8 bits, then the
// padded rows.
std::string MakeBmp(const TBmpOptions& options) {
    const int bytesPerPixel = options.Bpp / 8;
    // Rows are padded to a multiple of 4 bytes: width 5 at 24 bits is 15 bytes, padded to 16.
    const uint32_t rowSize = (static_cast<uint32_t>(options.Width) * bytesPerPixel + 3) & ~3u;
    const uint32_t paletteSize = options.Bpp == 8 ? 256 * 4 : 0;
    // Pixel data starts after both headers and the palette: at 54 bytes, or 1078 with the
    // 256-entry palette.
    const uint32_t offset = 14 + 40 + paletteSize;
    const uint32_t imageSize = rowSize * static_cast<uint32_t>(options.Height);
    std::string out = "BM";
    PutLE32(out, offset + imageSize);
    PutLE32(out, 0);
    PutLE32(out, offset);
    PutLE32(out, 40);
    PutLE32(out, static_cast<uint32_t>(options.Width));
    // A negative height marks rows stored top to bottom; the cast keeps its two's-complement bits.
    PutLE32(out, static_cast<uint32_t>(options.TopDown ? -options.Height : options.Height));
    PutLE16(out, 1);
    PutLE16(out, static_cast<uint32_t>(options.Bpp));
    PutLE32(out, 0); // uncompressed
    PutLE32(out, imageSize);
    PutLE32(out, static_cast<uint32_t>(options.PpmX));
    PutLE32(out, static_cast<uint32_t>(options.PpmY));
    PutLE32(out, options.Bpp == 8 ? 256 : 0);
    PutLE32(out, 0);
    // Gray palette: entry i has blue, green and red all equal to i, then a reserved zero.
    for (uint32_t i = 0; i < paletteSize / 4; ++i)
        out += {static_cast<char>(i), static_cast<char>(i), static_cast<char>(i), '\0'};
    for (int row = 0; row < options.Height; ++row) {
        // Picture row y gets the same bytes in both layouts and only the storage order changes, so
        // TopDown and bottom-up files with one seed decode to the same image.
        const int y = options.TopDown ? row : options.Height - 1 - row;
        std::string line;
        for (int x = 0; x < options.Width; ++x)
            for (int c = 0; c < bytesPerPixel; ++c)
                line += static_cast<char>(Pattern(options.Seed, x, y, c));
        line.resize(rowSize, '\0');
        out += line;
    }
    return out;
}

// Writes the header, logical screen, a fixed 256-colour global table, one image descriptor
// covering the screen, LZW data in sub-blocks and the trailer.
std::string MakeGif(const TGifOptions& options) {
    std::string out = options.Gif87a ? "GIF87a" : "GIF89a";
    PutLE16(out, static_cast<uint32_t>(options.Width));
    PutLE16(out, static_cast<uint32_t>(options.Height));
    out += '\xF7'; // global colour table of 256 entries
    // Background colour index and aspect byte, both 0.
    out += '\0';
    out += '\0';
    for (int i = 0; i < 256; ++i)
        out += {static_cast<char>(i), static_cast<char>(i * 3), static_cast<char>(255 - i)};
    out += ',';
    PutLE16(out, 0);
    PutLE16(out, 0);
    PutLE16(out, static_cast<uint32_t>(options.Width));
    PutLE16(out, static_cast<uint32_t>(options.Height));
    // Descriptor flags 0: no local table and no interlace.
    out += '\0';
    out += '\x08'; // minimum code size
    // Literal codes only, with a clear code often enough that the code width never grows past 9 bits.
    TGifBits bits;
    // With minimum code size 8, codes 256 and 257 are clear and end, pixel indexes 0 to 255 are
    // literals, and the first new table entry is 258. Each code after the first adds an entry, so
    // clearing every 250 literals keeps the table near 508, below 512 where codes would widen to
    // 10 bits.
    constexpr uint32_t clear = 256, end = 257;
    int sinceClear = 0;
    bits.Put(clear, 9);
    for (int y = 0; y < options.Height; ++y)
        for (int x = 0; x < options.Width; ++x) {
            if (sinceClear == 250) {
                bits.Put(clear, 9);
                sinceClear = 0;
            }
            // Pattern returns a byte, so every pixel index is below 256 and sent as a literal
            // code.
            bits.Put(Pattern(options.Seed, x, y, 0), 9);
            ++sinceClear;
        }
    bits.Put(end, 9);
    const std::string data = bits.Finish();
    // Data goes into sub-blocks of at most 255 bytes, each led by its length: 600 bytes become
    // 255, 255 and 90.
    for (size_t pos = 0; pos < data.size(); pos += 255) {
        const size_t n = std::min<size_t>(255, data.size() - pos);
        out += static_cast<char>(n);
        out.append(data, pos, n);
    }
    // A zero-length block ends the image data, then the trailer byte follows.
    out += '\0';
    out += ';';
    return out;
}

// Builds one chunk, or VP8X plus VP8L for Extended, then wraps the chunks in a RIFF header.
std::string MakeWebp(const TWebpOptions& options) {
    std::string chunks;
    switch (options.Kind) {
    case TWebpKind::Lossy: {
        std::string vp8;
        // The lossy frame is only a 3-byte frame tag, the start code and the sizes, then
        // firstPartSize zero bytes, so the partition size in the tag matches what follows; the tag
        // is 16 + (10 << 5) = 336, written low byte first.
        const uint32_t firstPartSize = 10;
        const uint32_t tag =
            0 /* key frame */ | 0 << 1 /* version */ | 1 << 4 /* shown */ | firstPartSize << 5;
        vp8 += {static_cast<char>(tag & 0xFF), static_cast<char>((tag >> 8) & 0xFF),
                static_cast<char>((tag >> 16) & 0xFF)};
        vp8 += "\x9D\x01\x2A";
        // ScaleBits sits above bit 14, so sizes must stay below 16384 to keep clear of it; width
        // 64 with ScaleBits 1 is stored as 0x4040.
        PutLE16(vp8, static_cast<uint32_t>(options.Width) | static_cast<uint32_t>(options.ScaleBits) << 14);
        PutLE16(vp8, static_cast<uint32_t>(options.Height) | static_cast<uint32_t>(options.ScaleBits) << 14);
        vp8 += std::string(firstPartSize, '\0');
        RiffChunk(chunks, "VP8 ", vp8);
        break;
    }
    case TWebpKind::Lossless:
        RiffChunk(chunks, "VP8L", Vp8lPayload(options.Width, options.Height, options.Seed));
        break;
    case TWebpKind::Extended: {
        // Four zero flag bytes, then width and height minus one in 24 bits each, a 10-byte chunk.
        std::string vp8x(4, '\0');
        const uint32_t w = static_cast<uint32_t>(options.Width - 1),
                       h = static_cast<uint32_t>(options.Height - 1);
        vp8x += {static_cast<char>(w & 0xFF), static_cast<char>((w >> 8) & 0xFF), static_cast<char>(w >> 16)};
        vp8x += {static_cast<char>(h & 0xFF), static_cast<char>((h >> 8) & 0xFF), static_cast<char>(h >> 16)};
        RiffChunk(chunks, "VP8X", vp8x);
        RiffChunk(chunks, "VP8L", Vp8lPayload(options.Width, options.Height, options.Seed));
        break;
    }
    }
    std::string out = "RIFF";
    // The RIFF size counts the WEBP tag and all chunks with their padding, but not RIFF or the
    // size field itself.
    PutLE32(out, static_cast<uint32_t>(chunks.size() + 4));
    out += "WEBP";
    return out + chunks;
}

// Emits SOI, an optional JFIF APP0, one quantisation table of ones, SOF0 or SOF2, two Huffman
// tables, then scans in which every 8x8 block carries only a DC value.
std::string MakeJpeg(const TJpegOptions& options) {
    // Any Components value other than 1 is treated as 3.
    const int nc = options.Components == 1 ? 1 : 3;
    std::string out = "\xFF\xD8";
    if (options.Jfif) {
        // JFIF identifier with its NUL and version 1.1, then units, densities and a zero-size
        // thumbnail.
        std::string app0 = std::string("JFIF") + '\0' + "\x01\x01";
        app0 += static_cast<char>(options.JfifUnits);
        PutBE16(app0, options.DensityX);
        PutBE16(app0, options.DensityY);
        app0 += std::string(2, '\0');
        JpegSegment(out, 0xE0, app0);
    }
    JpegSegment(out, 0xDB, std::string(1, '\0') + std::string(64, '\x01')); // every quantiser 1
    std::string sof = "\x08";
    PutBE16(sof, static_cast<uint32_t>(options.Height));
    PutBE16(sof, static_cast<uint32_t>(options.Width));
    sof += static_cast<char>(nc);
    for (int c = 0; c < nc; ++c)
        sof += {static_cast<char>(c + 1), '\x11', '\0'};
    JpegSegment(out, options.Progressive ? 0xC2 : 0xC0, sof);
    // DC table: categories 0..11, each with a 4-bit code; AC table: the end-of-block symbol alone.
    std::string dht = std::string(1, '\x00') + std::string(3, '\0') + '\x0C' + std::string(12, '\0');
    for (int i = 0; i < 12; ++i)
        dht += static_cast<char>(i);
    // AC table 0 holds one symbol with a 1-bit code, so the bit 0 ends a block; every AC
    // coefficient here is zero, so no block needs more.
    dht += std::string(1, '\x10') + '\x01' + std::string(15, '\0') + '\0';
    JpegSegment(out, 0xC4, dht);

    // Blocks across and down, rounded up: 64x48 gives 8x6 blocks and 20x10 gives 3x2.
    const int bw = (options.Width + 7) / 8, bh = (options.Height + 7) / 8;
    // Luma takes Pattern at the block's top-left pixel, and the two chroma components are fixed at
    // 148 and 108. With quantiser 1, a flat block's DC is 8 times (level - 128), so level 48 gives
    // -640, always within -1024 to 1016.
    const auto dcOf = [&](int c, int bx, int by) {
        const int level = c == 0 ? Pattern(options.Seed, bx * 8, by * 8, 0) : 128 + (c == 1 ? 20 : -20);
        return (level - 128) * 8;
    };
    std::string sos;
    sos += static_cast<char>(nc);
    for (int c = 0; c < nc; ++c)
        sos += {static_cast<char>(c + 1), '\0'};
    // Spectral range 0..63 for a baseline scan, or DC only for the first progressive scan;
    // successive approximation stays 0.
    sos += options.Progressive ? std::string("\x00\x00\x00", 3) : std::string("\x00\x3F\x00", 3);
    JpegSegment(out, 0xDA, sos);
    {
        TJpegBits bits(out);
        // Each component predicts from its own previous DC, which starts at 0 at the beginning of
        // the scan.
        int prev[3] = {0, 0, 0};
        // The components take turns at each block position, as an interleaved scan without
        // subsampling requires.
        for (int by = 0; by < bh; ++by)
            for (int bx = 0; bx < bw; ++bx)
                for (int c = 0; c < nc; ++c) {
                    const int dc = dcOf(c, bx, by);
                    PutDcDiff(bits, dc - prev[c]);
                    prev[c] = dc;
                    if (!options.Progressive) bits.Put(0, 1); // end of block
                }
        // Pads the last byte before the next marker.
        bits.Flush();
    }
    if (options.Progressive) {
        // Progressive files then get one AC scan per component over coefficients 1..63, since a
        // scan of AC coefficients holds only one component.
        for (int c = 0; c < nc; ++c) {
            std::string acScan = {'\x01', static_cast<char>(c + 1), '\0', '\x01', '\x3F', '\0'};
            JpegSegment(out, 0xDA, acScan);
            TJpegBits bits(out);
            // One bit per block, bw times bh bits per component.
            for (int i = 0; i < bw * bh; ++i)
                bits.Put(0, 1); // a run of one empty block
            bits.Flush();
        }
    }
    out += "\xFF\xD9";
    return out;
}

// Lays out the header, one IFD, the values too big for an entry, then the pixel strip, with every
// offset computed before anything is written.
std::string MakeTiff(const TTiffOptions& options) {
    const TTiffWriter w(options.BigEndian);
    const int samples = options.Samples == 1 ? 1 : 3;
    const uint32_t bytesPerSample = options.BitsPerSample / 8;
    // Size of the single strip: 64x48 RGB at 8 bits gives 9216 bytes.
    const uint32_t dataSize =
        static_cast<uint32_t>(options.Width * options.Height * samples) * bytesPerSample;
    // Ten entries are always written; Dpi adds the two resolutions and the resolution unit.
    const uint16_t entries = options.Dpi ? 13 : 10;
    // Entry count, 12 bytes per entry and the 4-byte next-IFD offset: 126 bytes for 10 entries,
    // 162 for 13.
    const uint32_t ifdSize = 2u + entries * 12u + 4u;
    // Values that do not fit an entry follow the directory: bits per sample, then the two resolutions.
    const uint32_t bpsOffset = 8 + ifdSize;
    // Defaults give bpsOffset 134, then six bytes of bits per sample, so resOffset and dataOffset
    // are both 140; with Dpi the IFD grows to 162 bytes, giving 170, 176 and 192.
    const uint32_t resOffset = bpsOffset + (samples > 2 ? 2u * samples : 0u);
    const uint32_t dataOffset = resOffset + (options.Dpi ? 16u : 0u);

    std::string out = options.BigEndian ? "MM" : "II";
    w.U16(out, 42);
    // The IFD starts right after the 8-byte header.
    w.U32(out, 8);
    w.U16(out, entries);
    // Writes tag, type, count and a value or offset; TIFF wants entries in ascending tag order,
    // which the calls below follow.
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        w.U16(out, tag);
        w.U16(out, type);
        w.U32(out, count);
        if (type == 3 && count == 1) { // a short sits left-justified in the value field
            w.U16(out, value);
            w.U16(out, 0);
        } else {
            w.U32(out, value);
        }
    };
    entry(256, 4, 1, static_cast<uint32_t>(options.Width));
    entry(257, 4, 1, static_cast<uint32_t>(options.Height));
    // Three shorts do not fit in the 4-byte field, so bits per sample points to a list written
    // after the IFD.
    if (samples > 2)
        entry(258, 3, samples, bpsOffset);
    else
        entry(258, 3, 1, static_cast<uint32_t>(options.BitsPerSample));
    entry(259, 3, 1, 1);                    // no compression
    entry(262, 3, 1, samples == 1 ? 1 : 2); // black is zero / RGB
    entry(273, 4, 1, dataOffset);
    entry(277, 3, 1, static_cast<uint32_t>(samples));
    // RowsPerStrip equals the height, so the whole image is one strip.
    entry(278, 4, 1, static_cast<uint32_t>(options.Height));
    entry(279, 4, 1, dataSize);
    if (options.Dpi) {
        // Each resolution is an 8-byte rational, and YResolution's follows XResolution's.
        entry(282, 5, 1, resOffset);
        entry(283, 5, 1, resOffset + 8);
    }
    entry(284, 3, 1, 1);                  // chunky
    if (options.Dpi) entry(296, 3, 1, 2); // inches
    // Next-IFD offset 0 ends the directory chain.
    w.U32(out, 0);
    // The values after the IFD are written in the order the offsets assumed, so the strip starts
    // exactly at dataOffset.
    if (samples > 2)
        for (int i = 0; i < samples; ++i)
            w.U16(out, static_cast<uint32_t>(options.BitsPerSample));
    if (options.Dpi)
        for (int i = 0; i < 2; ++i) {
            w.U32(out, options.Dpi);
            w.U32(out, 1);
        }
    for (int y = 0; y < options.Height; ++y)
        for (int x = 0; x < options.Width; ++x)
            for (int c = 0; c < samples; ++c)
                for (uint32_t b = 0; b < bytesPerSample; ++b)
                    out += static_cast<char>(Pattern(options.Seed, x, y, c));
    return out;
}

// Opens the file with Exiv2, reads its current metadata, changes only the requested tags and
// writes the metadata back; any std::exception becomes false plus its message.
bool WriteExif(const std::string& path, const TExifOptions& options, std::string* error) {
    InitExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get()) throw std::runtime_error("not an image");
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        const auto set = [&](const char* key, const std::string& value) {
            // Empty texts are skipped, so an unset option leaves an existing tag alone; setValue
            // parses the text into the tag's type.
            if (!value.empty()) exif[key].setValue(value);
        };
        if (options.Orientation) set("Exif.Image.Orientation", std::to_string(options.Orientation));
        set("Exif.Image.XResolution", options.XResolution);
        set("Exif.Image.YResolution", options.YResolution);
        // ResolutionUnit 2 (inches) is added whenever either resolution is given.
        if (!options.XResolution.empty() || !options.YResolution.empty())
            set("Exif.Image.ResolutionUnit", "2");
        set("Exif.Image.Make", options.Make);
        set("Exif.Image.Model", options.Model);
        set("Exif.Photo.ExposureTime", options.ExposureTime);
        set("Exif.Photo.FNumber", options.FNumber);
        if (options.FocalLength35mm)
            set("Exif.Photo.FocalLengthIn35mmFilm", std::to_string(options.FocalLength35mm));
        if (options.Iso) set("Exif.Photo.ISOSpeedRatings", std::to_string(options.Iso));
        if (options.IsoSpeed) set("Exif.Photo.ISOSpeed", std::to_string(options.IsoSpeed));
        // Flash uses -1 for absent because 0 is itself a value to write.
        if (options.Flash >= 0) set("Exif.Photo.Flash", std::to_string(options.Flash));
        set("Exif.Photo.DateTimeOriginal", options.DateTimeOriginal);
        // Reference tags carry the sign and Dms carries the magnitude: latitude -12.5 writes S and
        // 12/1 30/1 0/10000.
        if (options.Gps) {
            set("Exif.GPSInfo.GPSVersionID", "2 2 0 0");
            set("Exif.GPSInfo.GPSLatitudeRef", options.Latitude < 0 ? "S" : "N");
            set("Exif.GPSInfo.GPSLatitude", Dms(options.Latitude));
            if (options.WithLongitude) {
                set("Exif.GPSInfo.GPSLongitudeRef", options.Longitude < 0 ? "W" : "E");
                set("Exif.GPSInfo.GPSLongitude", Dms(options.Longitude));
            }
            // Altitude is written in hundredths of a metre: -12.34 writes reference 1 and
            // 1234/100.
            if (options.WithAltitude) {
                set("Exif.GPSInfo.GPSAltitudeRef", options.Altitude < 0 ? "1" : "0");
                set("Exif.GPSInfo.GPSAltitude", Rational(std::fabs(options.Altitude), 100));
            }
        }
        // A 16x12 JPEG from MakeJpeg, without JFIF, is stored as the EXIF thumbnail.
        if (options.Thumbnail) {
            TJpegOptions small;
            small.Width = 16;
            small.Height = 12;
            small.Jfif = false;
            const std::string thumb = MakeJpeg(small);
            Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.data()),
                                                    static_cast<long>(thumb.size()));
        }
        // Each raw tag gets a value of the Exiv2 type its name picks; read returns nonzero when
        // the text does not parse, which throws with the key.
        for (const auto& raw : options.Raw) {
            auto value = Exiv2::Value::create(Exiv2::TypeInfo::typeId(raw.Type));
            if (value->read(raw.Value) != 0) throw std::runtime_error("bad value for " + raw.Key);
            exif.add(Exiv2::ExifKey(raw.Key), value.get());
        }
        // The file only changes here; a throw earlier leaves it as it was.
        image->writeMetadata();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

// Orientation 6, 1/125 s at f/5.6, ISO 200 and a position of 12.5 N, 3.25 W without altitude,
// since WithLongitude is on and WithAltitude off by default.
TExifOptions CameraExif() {
    TExifOptions exif;
    exif.Orientation = 6;
    exif.ExposureTime = "1/125";
    exif.FNumber = "56/10";
    exif.Iso = 200;
    exif.Make = "ACME";
    exif.Model = "ACME X100";
    exif.Gps = true;
    exif.Latitude = 12.5;
    exif.Longitude = -3.25;
    return exif;
}

// Missing parent folders are created first, with errors held in ec; a folder that cannot be made
// shows up as the open failing. The file is replaced, and the result is the stream state after the
// write.
bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace qf::test
