// Frame heads and the payloads of the helper's hello, the scan's request and the helper's answer.
#include "scan/HelperProtocol.h"

#include <cstring>
#include <type_traits>

namespace qf {

namespace {

// The first byte of every payload names its kind, so a decoder handed a payload of another kind
// refuses it at once.
constexpr uint8_t TagHello = 'H';
constexpr uint8_t TagRequest = 'Q';
constexpr uint8_t TagAnswer = 'A';

// Every field of the record, in one order for the encoder and the decoder.
template <class TMeta, class F> void ForEachField(TMeta& m, F&& f) {
    // The encoder and the decoder both walk this list, so reordering or adding a field changes the
    // layout of every answer that carries a record.
    f(m.Path), f(m.Hash), f(m.Size), f(m.MTime), f(m.DurationMs), f(m.VBitrateKbps), f(m.ABitrateKbps);
    f(m.OverallBitrateKbps), f(m.Width), f(m.Height), f(m.Container), f(m.VCodec), f(m.ACodec), f(m.Dar);
    f(m.Album), f(m.Title), f(m.Performer), f(m.Artist), f(m.TrackNumber), f(m.VideoFps);
    f(m.VideoFrameCount), f(m.AudioStreamCount), f(m.AudioFormat), f(m.AudioBrMode), f(m.AudioSamplingRate);
    f(m.AudioChannels), f(m.AudioFmtEndianness), f(m.AudioFmtSign), f(m.VideoRotation), f(m.AudioLangCode);
    f(m.RecordedDate), f(m.AudioFmtMode), f(m.AudioResolution), f(m.ImgWidth), f(m.ImgHeight), f(m.ImgPixels);
    f(m.ImgOrientation), f(m.ImgBpp), f(m.ImgDpiX), f(m.ImgDpiY), f(m.PhotoShutterSpeed), f(m.PhotoFNumber);
    f(m.PhotoFocalLength35mm), f(m.PhotoISO), f(m.PhotoFlash), f(m.PhotoDateTimeOrig), f(m.PhotoCamera);
    f(m.PhotoHasGps), f(m.PhotoGpsLat), f(m.PhotoGpsLon), f(m.PhotoHasAlt), f(m.PhotoGpsAlt);
    f(m.PhotoHasThumbnail), f(m.ImgParameters), f(m.PhotoManufacturer), f(m.ScannedAt), f(m.Valid);
}

// Appends values to Bytes, least significant byte first.
class TWriter {
public:
    std::string Bytes;

    // Writes the low Bytes bytes of v; for example, Unsigned(0x0102, 2) appends 02 then 01.
    void Unsigned(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            Bytes += static_cast<char>(v >> (8 * i) & 0xFF);
    }
    // A 4-byte length, then the raw bytes with no terminator, so an empty text takes exactly 4
    // bytes.
    void operator()(const std::string& s) {
        Unsigned(s.size(), 4);
        Bytes += s;
    }
    void operator()(bool v) { Unsigned(v ? 1 : 0, 1); }
    // Written through uint32_t, so -1 goes out as FF FF FF FF and the reader's cast back restores
    // it.
    void operator()(int32_t v) { Unsigned(static_cast<uint32_t>(v), 4); }
    void operator()(int64_t v) { Unsigned(static_cast<uint64_t>(v), 8); }
    // The double's bit pattern is copied as it is, so sign, NaN and infinity come through
    // unchanged.
    void operator()(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        Unsigned(bits, 8);
    }
};

// Reads from bytes it does not own; a failed read leaves Ok false and every later read fails too.
class TReader {
public:
    TReader(const uint8_t* data, size_t size) : Data(data), Left(size) {}
    bool Ok = true;

    // The Ok test comes first, so one failure makes every later read fail. On too few bytes it
    // sets Ok to false and returns false.
    bool Unsigned(uint64_t& v, int bytes) {
        if (!Ok || Left < static_cast<size_t>(bytes)) return Ok = false;
        v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint64_t{Data[i]} << (8 * i);
        Data += bytes;
        Left -= static_cast<size_t>(bytes);
        return true;
    }
    void operator()(std::string& s) {
        uint64_t n = 0;
        // The length is checked against the bytes that are there before anything is allocated.
        if (!Unsigned(n, 4) || n > Left) {
            Ok = false;
            return;
        }
        s.assign(reinterpret_cast<const char*>(Data), static_cast<size_t>(n));
        Data += n;
        Left -= static_cast<size_t>(n);
    }
    void operator()(bool& v) {
        uint64_t b = 0;
        if (!Unsigned(b, 1)) return;
        // Any byte other than 0 or 1 fails the whole payload, although v is still set.
        if (b > 1) Ok = false;
        v = b == 1;
    }
    void operator()(int32_t& v) {
        uint64_t u = 0;
        // On a failed read v keeps its earlier value; the caller learns of the failure through Ok
        // or Done.
        if (Unsigned(u, 4)) v = static_cast<int32_t>(static_cast<uint32_t>(u));
    }
    void operator()(int64_t& v) {
        uint64_t u = 0;
        if (Unsigned(u, 8)) v = static_cast<int64_t>(u);
    }
    void operator()(double& v) {
        uint64_t u = 0;
        if (Unsigned(u, 8)) std::memcpy(&v, &u, sizeof v);
    }
    bool Tag(uint8_t expected) {
        uint64_t t = 0;
        // When the byte cannot be read, Ok is already false; a byte that can be read but differs
        // also clears it.
        if (Unsigned(t, 1) && t != expected) Ok = false;
        return Ok;
    }
    // The whole payload was read, no more and no less.
    bool Done() const { return Ok && Left == 0; }

private:
    const uint8_t* Data;
    size_t Left;
};

} // namespace

std::string FrameBytes(const std::string& payload) {
    TWriter w;
    w.Unsigned(payload.size(), 4);
    w.Bytes += payload;
    return std::move(w.Bytes);
}

// Fewer than 4 bytes gives NeedMore. For example, 05 00 00 00 gives length 5, and a length above
// HelperMaxFrame gives TooLong before any payload bytes are awaited.
TFrameHead ReadFrameHead(const uint8_t* data, size_t size, uint32_t& length) {
    TReader r(data, size);
    uint64_t n = 0;
    if (!r.Unsigned(n, 4)) return TFrameHead::NeedMore;
    if (n > HelperMaxFrame) return TFrameHead::TooLong;
    length = static_cast<uint32_t>(n);
    return TFrameHead::Ok;
}

TFrameHead TakeFrame(std::string& received, std::string& payload) {
    uint32_t length = 0;
    const TFrameHead head =
        ReadFrameHead(reinterpret_cast<const uint8_t*>(received.data()), received.size(), length);
    if (head != TFrameHead::Ok) return head;
    // The head was read, so received holds at least 4 bytes and the subtraction cannot wrap. For
    // example, 9 bytes with length 5 is one whole frame.
    if (received.size() - 4 < length) return TFrameHead::NeedMore;
    payload.assign(received, 4, length);
    // Removes the head and the payload and keeps whatever the next frame has already sent.
    received.erase(0, 4 + size_t{length});
    return TFrameHead::Ok;
}

// Five bytes: the tag, then the version.
std::string EncodeHello(const THelperHello& hello) {
    TWriter w;
    w.Unsigned(TagHello, 1);
    w.Unsigned(hello.Version, 4);
    return std::move(w.Bytes);
}

bool DecodeHello(const uint8_t* data, size_t size, THelperHello& hello) {
    TReader r(data, size);
    uint64_t version = 0;
    // The result is decoded into a local copy, so hello is left untouched when the payload is
    // refused.
    THelperHello h;
    if (!r.Tag(TagHello) || !r.Unsigned(version, 4)) return false;
    h.Version = static_cast<uint32_t>(version);
    if (!r.Done()) return false;
    hello = h;
    return true;
}

std::string EncodeRequest(const THelperRequest& request) {
    TWriter w;
    w.Unsigned(TagRequest, 1);
    w.Unsigned(static_cast<uint8_t>(request.Job), 1);
    w(request.Path);
    return std::move(w.Bytes);
}

bool DecodeRequest(const uint8_t* data, size_t size, THelperRequest& request) {
    TReader r(data, size);
    uint64_t job = 0;
    THelperRequest q;
    if (!r.Tag(TagRequest) || !r.Unsigned(job, 1)) return false;
    // Only the values the enum defines, 1 to 3, are accepted; any other byte is garbage.
    if (job < static_cast<uint8_t>(THelperJob::Media) || job > static_cast<uint8_t>(THelperJob::LoadMedia))
        return false;
    q.Job = static_cast<THelperJob>(job);
    r(q.Path);
    if (!r.Done()) return false;
    request = std::move(q);
    return true;
}

std::string EncodeAnswer(const THelperAnswer& answer) {
    TWriter w;
    w.Unsigned(TagAnswer, 1);
    // The Read byte comes first because the decoder chooses between the record and the errno by
    // it.
    w(answer.Read);
    // A failure carries no record, nothing of it would be used, only why the file could not be opened.
    if (answer.Read)
        ForEachField(answer.Meta, w);
    else
        w(answer.Error);
    return std::move(w.Bytes);
}

bool DecodeAnswer(const uint8_t* data, size_t size, THelperAnswer& answer) {
    TReader r(data, size);
    THelperAnswer a;
    if (!r.Tag(TagAnswer)) return false;
    // If this read fails, a.Read stays false, the errno read then fails as well, and Done refuses
    // the payload.
    r(a.Read);
    if (a.Read)
        ForEachField(a.Meta, r);
    else
        r(a.Error);
    if (!r.Done()) return false;
    answer = std::move(a);
    return true;
}

} // namespace qf
