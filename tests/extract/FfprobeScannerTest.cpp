// The ffprobe output scanner as pure functions: byte positions, balanced objects, value lookups and the
// mapping of a whole output onto the metadata record.
#include <gtest/gtest.h>

#include <string>

#include "extract/ExtractFfprobe.h"

using namespace qf;
using TF = TFfprobeExtractor;

namespace {

// The shape ffprobe writes: streams first, then the format object.
const char* const ProbeOutput = R"({
    "streams": [
        {
            "index": 0,
            "codec_name": "h264",
            "codec_type": "video",
            "width": 1920,
            "height": 1080,
            "display_aspect_ratio": "16:9",
            "side_data_list": [ { "side_data_type": "Display Matrix", "codec_type": "audio" } ],
            "bit_rate": "1234567",
            "tags": { "title": "a {braced} \"quoted\" title" }
        },
        {
            "index": 1,
            "codec_name": "aac",
            "codec_type": "audio",
            "sample_rate": "48000",
            "bits_per_sample": 16,
            "bit_rate": "128000"
        }
    ],
    "format": {
        "filename": "/media/x.mp4",
        "format_name": "mov,mp4,m4a,3gp,3g2,mj2",
        "duration": "12.345678",
        "bit_rate": "1500000",
        "tags": { "creation_time": "2020-01-02T03:04:05.000000Z", "date": "2019" }
    }
})";

} // namespace

// PosFrom gives a 1-based position, or 0 when nothing is found. "b" in "abc" from 1 gives 2, and
// from 3 gives 0 because the search starts past the match. A start of 0 behaves as 1, while a
// start past the end and an empty substring both give 0.
TEST(FfprobeScanner, PosFrom) {
    const struct {
        const char* Sub;
        const char* S;
        // Start and the expected Pos are both 1-based, matching how PosFrom counts.
        int32_t Start, Pos;
    } cases[] = {
        {"b", "abc", 1, 2}, {"b", "abc", 2, 2},   {"b", "abc", 3, 0},
        {"c", "abc", 3, 3}, {"abc", "abc", 1, 1}, {"abc", "abc", 2, 0},
        {"", "abc", 1, 0},  {"x", "", 1, 0},      {"a", "aXa", 2, 3},
        {"a", "aXa", 0, 1}, {"a", "aXa", 4, 0},   {"\"format\"", "{\"format\":{}}", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Sub) + " in " + c.S + " from " + std::to_string(c.Start));
        EXPECT_EQ(PosFrom(c.Sub, c.S, c.Start), c.Pos);
    }
}

// ExtractJsonObject takes a 1-based position that must hold '{' and returns the balanced object
// from there, braces included. It returns an empty string when the position is off a brace or out
// of range, or when the text ends before the depth falls back to zero. From position 2 in "{{}{}}"
// it returns only the inner "{}", so nesting is counted from the given brace alone.
TEST(FfprobeScanner, ExtractJsonObject) {
    const struct {
        const char* S;
        int32_t Pos;
        const char* Object;
    } cases[] = {
        {"{a}", 1, "{a}"},
        {"x{a}y", 2, "{a}"},
        {"x{a}y", 1, ""}, // not at a brace
        {"{a}", 0, ""},
        {"{a}", 4, ""},
        {"{{}{}}tail", 1, "{{}{}}"},
        {"{{}{}}tail", 2, "{}"},
        {R"({"t":"}{"} rest)", 1, R"({"t":"}{"})"},       // braces inside strings do not count
        {R"({"t":"a\"}b"} rest)", 1, R"({"t":"a\"}b"})"}, // nor does an escaped quote end a string
        {R"({"t":"a\\"} }x)", 1, R"({"t":"a\\"})"},       // an escaped backslash, then the closing quote
        {R"({"t":"\\\"}"} }x)", 1, R"({"t":"\\\"}"})"},   // a backslash, then an escaped quote
        {R"({"t":"a\)", 1, ""},                           // the text ends inside an escape
        {"{{}", 1, ""},                                   // the text ends first
        {"{", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.S) + " @" + std::to_string(c.Pos));
        EXPECT_EQ(TF::ExtractJsonObject(c.S, c.Pos), c.Object);
    }
}

// JsonValue finds the first quoted occurrence of the key anywhere in the text and returns the raw
// scalar after it. That is a string without its quotes, or the run of number characters, with
// whitespace and colons skipped before it. Booleans, null, objects and arrays give an empty
// string. JsonInt64 turns the same value into an integer: "12.9" gives 12, and text that is not a
// number or overflows 64 bits gives 0.
TEST(FfprobeScanner, JsonValueAndJsonInt64) {
    const struct {
        const char* Json;
        const char* Key;
        // Value is the expected raw text and Int its expected integer, and both are checked
        // against the same Json and Key.
        const char* Value;
        int64_t Int;
    } cases[] = {
        {R"({"bit_rate": "1234567"})", "bit_rate", "1234567", 1234567},
        {R"({"width": 1920,)", "width", "1920", 1920},
        {"{\"width\" \t\r\n: :: 7}", "width", "7", 7},
        {R"({"d": "12.9"})", "d", "12.9", 12},
        {R"({"d": -5})", "d", "-5", -5},
        {R"({"d": +7})", "d", "+7", 7},
        {R"({"d": -1.5e+3})", "d", "-1.5e+3", -1},
        {R"({"d": 1e5})", "d", "1e5", 0},
        {R"({"d": 12abc})", "d", "12", 12},
        {R"({"d": "abc"})", "d", "abc", 0},
        {R"({"d": ".5"})", "d", ".5", 0},
        {R"({"d": "99999999999999999999"})", "d", "99999999999999999999", 0},
        {R"({"d": "9223372036854775807"})", "d", "9223372036854775807", INT64_MAX},
        {R"({"d": true})", "d", "", 0},
        {R"({"d": null})", "d", "", 0},
        {R"({"d": {"x": 1}})", "d", "", 0},
        {R"({"d": [1]})", "d", "", 0},
        {R"({"d": ""})", "d", "", 0},
        {R"({"d": "unterminated)", "d", "unterminated", 0},
        {R"({"t": "a\"b"})", "t", "a\\", 0}, // escapes are not interpreted
        {R"({"d":)", "d", "", 0},            // the text ends after the key
        {R"({"x": 1})", "d", "", 0},
        {R"({"note": "d", "d": 5})", "d", "", 0},    // the first occurrence may be a value
        {R"({"a": {"d": 3}, "d": 4})", "d", "3", 3}, // or a key of a nested object
        {R"({"dd": 1, "d": 2})", "d", "2", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Json) + " [" + c.Key + "]");
        EXPECT_EQ(TF::JsonValue(c.Json, c.Key), c.Value);
        EXPECT_EQ(TF::JsonInt64(c.Json, c.Key), c.Int);
    }
}

// FindStreamObject walks the objects after the document's own opening brace. It returns the first
// one whose own codec_type equals the requested type, and objects nested inside a candidate are
// not searched. An absent type, text without braces, or an unbalanced object before a match all
// give an empty string.
TEST(FfprobeScanner, FindStreamObject) {
    const std::string video = TF::FindStreamObject(ProbeOutput, "video");
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front(), '{');
    EXPECT_EQ(video.back(), '}');
    // The returned object is complete, so the value readers work on it directly.
    EXPECT_EQ(TF::JsonValue(video, "codec_name"), "h264");
    // The side data object nested in the video stream says "audio", but nested objects are not visited.
    const std::string audio = TF::FindStreamObject(ProbeOutput, "audio");
    EXPECT_EQ(TF::JsonValue(audio, "codec_name"), "aac");
    EXPECT_EQ(TF::FindStreamObject(ProbeOutput, "subtitle"), "");
    // The type is matched case and all.
    EXPECT_EQ(TF::FindStreamObject(ProbeOutput, "Video"), "");
    EXPECT_EQ(TF::FindStreamObject("no braces at all", "video"), "");
    // An unbalanced object ends the search.
    EXPECT_EQ(
        TF::FindStreamObject(R"({"streams": [{"codec_type": "audio"}, {"codec_type": "video")", "video"), "");
    // The document's own brace is skipped, so a codec type at the top level is not a stream.
    EXPECT_EQ(TF::FindStreamObject(R"({"codec_type": "video"})", "video"), "");
}

// ProbeOutput traced through the mapping: "12.345678" seconds becomes 12346 ms, and rates in bits
// per second become whole kbps ("1234567" to 1234). The container is the first name of the comma
// list, and bits_per_sample gives the audio resolution. With both date tags present, creation_time
// is the one taken, and the format's own bit rate does not reach the overall rate.
TEST(FfprobeScanner, ParseProbeJsonFillsFromTheRightObjects) {
    // Values set beforehand show that a successful parse resets the whole record, not just the
    // fields it finds.
    TVideoMeta m;
    m.Album = "left over";
    m.ImgWidth = 5;
    ASSERT_TRUE(TF::ParseProbeJson(ProbeOutput, m));
    EXPECT_TRUE(m.Valid);
    EXPECT_EQ(m.DurationMs, 12346);
    EXPECT_EQ(m.VBitrateKbps, 1234); // the video stream's own rate, not the format's
    EXPECT_EQ(m.ABitrateKbps, 128);
    EXPECT_EQ(m.Width, 1920);
    EXPECT_EQ(m.Height, 1080);
    EXPECT_EQ(m.Container, "mov");
    EXPECT_EQ(m.VCodec, "h264");
    EXPECT_EQ(m.ACodec, "aac");
    EXPECT_EQ(m.AudioResolution, 16);
    EXPECT_EQ(m.Dar, "16:9");
    EXPECT_EQ(m.RecordedDate, "2020-01-02T03:04:05.000000Z");
    EXPECT_EQ(m.Album, ""); // the record is cleared first
    EXPECT_EQ(m.ImgWidth, 0);
    EXPECT_EQ(m.Path, ""); // Extract sets it
    EXPECT_EQ(m.OverallBitrateKbps, 0);
}

// A missing display_aspect_ratio is derived from the size reduced to lowest terms: 640x480 gives
// 4:3, 1280x1024 gives 5:4 and 640x360 gives 16:9. A non-numeric duration gives 0, and 0.1875 s,
// which is 187.5 ms, rounds to the even 188. A video stream without its own bit rate gets 0, not
// the format's rate. An unbalanced format object still succeeds once a video stream is found, but
// fails with audio alone.
TEST(FfprobeScanner, ParseProbeJsonCases) {
    const struct {
        const char* Name;
        const char* Json;
        bool Ok;
        // These defaults let the failing rows give only Name, Json and Ok.
        int64_t DurationMs = 0;
        int32_t VKbps = 0, AKbps = 0, W = 0, H = 0;
        const char* Container = "";
        const char* VCodec = "";
        const char* Dar = "";
        const char* Date = "";
    } cases[] = {
        {"audio only", R"({"streams":[{"codec_name":"mp3","codec_type":"audio","bit_rate":"128000"}],
          "format":{"format_name":"mp3","duration":"1.044898","tags":{"date":"2019"}}})",
         true, 1045, 0, 128, 0, 0, "mp3", "", "", "2019"},
        {"video without bit rate", R"({"streams":[{"codec_type":"video","codec_name":"vp8","width":640,
          "height":480}],"format":{"format_name":"matroska,webm","duration":"abc","bit_rate":"999999"}})",
         true, 0, 0, 0, 640, 480, "matroska", "vp8", "4:3", ""},
        {"ratio from the size", R"({"streams":[{"codec_type":"video","width":1280,"height":1024}],
          "format":{"duration":"0.0625"}})",
         true, 62, 0, 0, 1280, 1024, "", "", "5:4", ""}, // 62.5 ms: halves go to even
        {"half up to even", R"({"format":{"duration":"0.1875"}})", true, 188, 0, 0, 0, 0, "", "", "", ""},
        {"cut off inside the format", R"({"streams":[{"codec_type":"video","width":320,"height":240}],
          "format":{"format_name":"avi","duration":"3.0")",
         true, 0, 0, 0, 320, 240, "", "", "4:3", ""},
        {"audio and a cut format", R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"3")", false},
        {"no JSON at all", "Invalid data found when processing input", false},
        {"empty document", "{\n\n}\n", false},
        {"format word without an object", R"({"format": "x"})", false},
        {"tags ending in a backslash", R"({"streams":[{"codec_type":"video","tags":{"comment":"C:\\"},
          "codec_name":"h264","width":640,"height":360},{"codec_type":"audio","tags":{"title":"\\"}}],
          "format":{"tags":{"comment":"D:\\"},"format_name":"mov,mp4","duration":"2.5"}})",
         true, 2500, 0, 0, 640, 360, "mov", "h264", "16:9", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TVideoMeta m;
        m.Title = "kept";
        // A wrong success flag ends the whole test here, so the field checks never run against an
        // outcome they were not written for.
        ASSERT_EQ(TF::ParseProbeJson(c.Json, m), c.Ok);
        // Failed parses are checked only for leaving the record alone, and no field values are
        // compared.
        if (!c.Ok) {
            EXPECT_EQ(m.Title, "kept"); // left as it was
            continue;
        }
        EXPECT_EQ(m.DurationMs, c.DurationMs);
        EXPECT_EQ(m.VBitrateKbps, c.VKbps);
        EXPECT_EQ(m.ABitrateKbps, c.AKbps);
        EXPECT_EQ(m.Width, c.W);
        EXPECT_EQ(m.Height, c.H);
        EXPECT_EQ(m.Container, c.Container);
        EXPECT_EQ(m.VCodec, c.VCodec);
        EXPECT_EQ(m.Dar, c.Dar);
        EXPECT_EQ(m.RecordedDate, c.Date);
        // Every successful row ends with an empty Title, because the reset wipes the preset value.
        EXPECT_EQ(m.Title, "");
    }
}
