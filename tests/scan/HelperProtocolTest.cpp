// The frames between a scan and its helpers: what is encoded comes back whole, and anything a broken helper
// could send is refused without trusting its lengths.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "scan/HelperProtocol.h"

using namespace qf;

namespace {

// Views the string's bytes as the unsigned bytes the decoders take, without copying, so the
// pointer is good only while the string lives.
const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// A record with every field away from its default, texts with bytes that are not UTF-8 and zero bytes.
TVideoMeta FullMeta() {
    TVideoMeta m;
    // The length 13 is given so that the zero byte after the é byte stays in the path; built from
    // the bare literal, the string would end at that zero.
    m.Path = std::string("/m/caf\xE9\0x.mp4", 13);
    m.Hash = -5;
    // 2^40 does not fit in 32 bits, so a size cut to 32 bits on the way would come back different.
    m.Size = int64_t{1} << 40;
    m.MTime = 133'000'000'000'000'000;
    m.DurationMs = 12345;
    m.VBitrateKbps = 280;
    m.ABitrateKbps = -1;
    m.OverallBitrateKbps = 300;
    m.Width = 1920;
    m.Height = 1080;
    m.Container = "MPEG-4";
    m.VCodec = "AVC";
    m.ACodec = "AAC";
    m.Dar = "16:9";
    m.Album = "Album";
    // 70,000 characters is more than 65,535, so a text length held in 16 bits would not carry it.
    m.Title = std::string(70'000, 't');
    m.Performer = "P";
    m.Artist = "A";
    m.TrackNumber = "3";
    m.VideoFps = 29.97;
    // Past the 32-bit range too, like Size.
    m.VideoFrameCount = 99'999'999'999;
    m.AudioStreamCount = 2;
    m.AudioFormat = "AAC LC";
    m.AudioBrMode = "CBR";
    m.AudioSamplingRate = 48000;
    m.AudioChannels = 6;
    m.AudioFmtEndianness = "Big";
    m.AudioFmtSign = "Signed";
    m.VideoRotation = -90.5;
    m.AudioLangCode = "de";
    m.RecordedDate = "2020";
    m.AudioFmtMode = "Mode";
    m.AudioResolution = 24;
    m.ImgWidth = 4000;
    m.ImgHeight = 3000;
    m.ImgPixels = 12'000'000;
    m.ImgOrientation = "Rotate 90 CW";
    m.ImgBpp = 24;
    m.ImgDpiX = 299.72;
    m.ImgDpiY = 72;
    m.PhotoShutterSpeed = "1/250";
    m.PhotoFNumber = "2.8";
    m.PhotoFocalLength35mm = 28;
    m.PhotoISO = 100;
    m.PhotoFlash = "Fired";
    m.PhotoDateTimeOrig = "2020:01:01 10:00:00";
    m.PhotoCamera = "ACME X100";
    m.PhotoHasGps = true;
    m.PhotoGpsLat = 48.85837;
    // NaN is never equal to itself, so the check for this field is std::isnan rather than
    // EXPECT_EQ.
    m.PhotoGpsLon = std::nan("");
    m.PhotoHasAlt = true;
    m.PhotoGpsAlt = -12.5;
    m.PhotoHasThumbnail = true;
    m.ImgParameters = "p";
    m.PhotoManufacturer = "ACME";
    m.ScannedAt = 777;
    m.Valid = true;
    return m;
}

} // namespace

TEST(HelperProtocol, AnswersComeBackWhole) {
    const TVideoMeta sent = FullMeta();
    const std::string payload = EncodeAnswer({true, sent});
    THelperAnswer got;
    ASSERT_TRUE(DecodeAnswer(Bytes(payload), payload.size(), got));
    EXPECT_TRUE(got.Read);
    // Byte for byte: the same record encodes the same way (the NaN included).
    EXPECT_EQ(EncodeAnswer(got), payload);
    EXPECT_EQ(got.Meta.Path, sent.Path);
    EXPECT_EQ(got.Meta.Title, sent.Title);
    EXPECT_EQ(got.Meta.VideoFrameCount, sent.VideoFrameCount);
    EXPECT_EQ(got.Meta.VideoRotation, sent.VideoRotation);
    EXPECT_TRUE(std::isnan(got.Meta.PhotoGpsLon));
    EXPECT_TRUE(got.Meta.Valid);

    // The failed answer is given the full record, yet the decoder hands back an empty path: only
    // the flag and the error number make the round trip.
    const std::string failed = EncodeAnswer({false, sent, EACCES});
    THelperAnswer notRead;
    // Set to true first, so the check below shows that the decoder cleared the flag.
    notRead.Read = true;
    ASSERT_TRUE(DecodeAnswer(Bytes(failed), failed.size(), notRead));
    EXPECT_FALSE(notRead.Read);
    EXPECT_EQ(notRead.Meta.Path, ""); // a failure carries no record, only why the file did not open
    EXPECT_EQ(notRead.Error, EACCES);
    EXPECT_EQ(EncodeAnswer(notRead), failed);

    const std::string request = EncodeRequest({THelperJob::Image, "/p/\xFF.jpg"});
    THelperRequest q;
    ASSERT_TRUE(DecodeRequest(Bytes(request), request.size(), q));
    EXPECT_EQ(q.Job, THelperJob::Image);
    EXPECT_EQ(q.Path, "/p/\xFF.jpg");
    const std::string hello = EncodeHello({});
    THelperHello h;
    // Set to 0 first, so a decoder that left the field alone would fail the check.
    h.Version = 0;
    ASSERT_TRUE(DecodeHello(Bytes(hello), hello.size(), h));
    EXPECT_EQ(h.Version, HelperProtocolVersion);
}

TEST(HelperProtocol, DamagedAnswersAreRefused) {
    const std::string good = EncodeAnswer({true, FullMeta()});
    THelperAnswer a;
    // Cut short anywhere.
    for (size_t n = 0; n < good.size(); n += (n < 200 ? 1 : 997))
        EXPECT_FALSE(DecodeAnswer(Bytes(good), n, a)) << n << " bytes";
    // One byte too many.
    const std::string longer = good + '\0';
    // A decode has to use up exactly the given length, so even one extra zero byte fails.
    EXPECT_FALSE(DecodeAnswer(Bytes(longer), longer.size(), a));

    struct TCase {
        const char* Name;
        size_t Offset;
        std::string Bytes;
    };
    // Offsets 0 and 1 are the tag and the read flag; the four bytes from offset 2 are the path
    // length, here made as large as it goes.
    const TCase cases[] = {
        {"another frame's tag", 0, "Q"},
        {"a flag that is neither 0 nor 1", 1, "\x02"},
        {"a path length past the end", 2, "\xFF\xFF\xFF\xFF"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string bad = EncodeAnswer({true, TVideoMeta{}});
        bad.replace(c.Offset, c.Bytes.size(), c.Bytes);
        a = {};
        a.Meta.Path = "untouched";
        EXPECT_FALSE(DecodeAnswer(Bytes(bad), bad.size(), a));
        // A refused decode leaves the output as it found it.
        EXPECT_EQ(a.Meta.Path, "untouched");
    }

    // A path length just one past the bytes that follow it.
    std::string bad = EncodeAnswer({true, TVideoMeta{}});
    // The head before the path is 6 bytes: tag, flag and the 4-byte length. For an encoding of N
    // bytes, N - 6 bytes follow the length, so writing N - 5 claims one more byte than is there.
    const auto rest = static_cast<uint32_t>(bad.size() - 6 + 1);
    std::memcpy(bad.data() + 2, &rest, 4);
    EXPECT_FALSE(DecodeAnswer(Bytes(bad), bad.size(), a));

    // Refused requests: job byte 0, job byte 4, and a frame with the hello's tag "H" given to the
    // request decoder.
    THelperRequest q;
    for (const std::string& bad :
         {std::string("Q\x00", 2) + std::string(4, '\0'), std::string("Q\x04", 2) + std::string(4, '\0'),
          std::string("H\x01", 2) + std::string(4, '\0')})
        EXPECT_FALSE(DecodeRequest(Bytes(bad), bad.size(), q));
}

TEST(HelperProtocol, FrameHeads) {
    // Each frame is a 4-byte length followed by the payload, so "abc" gives 3 + 4 = 7 bytes.
    const std::string frame = FrameBytes("abc");
    ASSERT_EQ(frame.size(), 7u);
    uint32_t length = 0;
    // Up to 3 bytes cannot hold the length, so the answer is NeedMore.
    for (size_t n = 0; n < 4; ++n)
        EXPECT_EQ(ReadFrameHead(Bytes(frame), n, length), TFrameHead::NeedMore);
    EXPECT_EQ(ReadFrameHead(Bytes(frame), frame.size(), length), TFrameHead::Ok);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(frame.substr(4), "abc");

    // Frames arrive in pieces: a frame is taken only when all of it is there, and the rest stays.
    std::string received = frame + FrameBytes("defg").substr(0, 6);
    std::string payload;
    // Takes "abc" out and leaves the 6 bytes of the second frame: its 4-byte head and "de".
    EXPECT_EQ(TakeFrame(received, payload), TFrameHead::Ok);
    EXPECT_EQ(payload, "abc");
    // Only 2 of the 4 payload bytes are there, so nothing is taken and payload keeps its old
    // value.
    EXPECT_EQ(TakeFrame(received, payload), TFrameHead::NeedMore);
    EXPECT_EQ(payload, "abc");
    received += "fg";
    EXPECT_EQ(TakeFrame(received, payload), TFrameHead::Ok);
    EXPECT_EQ(payload, "defg");
    EXPECT_TRUE(received.empty());

    const std::string atLimit = FrameBytes(std::string(HelperMaxFrame, 'x')).substr(0, 4);
    // Only the 4 head bytes are given, and that is enough: ReadFrameHead judges the head alone,
    // and a length equal to HelperMaxFrame is still allowed.
    EXPECT_EQ(ReadFrameHead(Bytes(atLimit), 4, length), TFrameHead::Ok);
    const std::string huge("\xFF\xFF\xFF\xFF", 4);
    EXPECT_EQ(ReadFrameHead(Bytes(huge), 4, length), TFrameHead::TooLong);
    uint32_t over = HelperMaxFrame + 1;
    std::string past(4, '\0');
    std::memcpy(past.data(), &over, 4);
    // HelperMaxFrame + 1 is refused, so the limit is inclusive.
    EXPECT_EQ(ReadFrameHead(Bytes(past), 4, length), TFrameHead::TooLong);
}
