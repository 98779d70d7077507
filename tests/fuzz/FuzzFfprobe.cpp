// Fuzz target: the scanner of ffprobe's JSON output. The input is the output followed by a key, a codec type,
// a start position and a text to look for.
#include "FuzzTarget.h"
#include "extract/ExtractFfprobe.h"

using namespace qf;
using namespace qf::fuzz;
using TF = TFfprobeExtractor;

QF_FUZZ_TARGET(ffprobe) {
    TTail tail(data, size);
    const std::string key(tail.Take(24)), codecType(tail.Take(12)), sub(tail.Take(8));
    const uint16_t startBits = static_cast<uint16_t>(tail.Byte() | tail.Byte() << 8);
    const std::string json(tail.Rest());
    const int32_t length = static_cast<int32_t>(json.size());
    const int32_t start = startBits % (length + 2); // 0 .. one past the end

    TVideoMeta meta;
    TF::ParseProbeJson(json, meta);
    const std::string stream = TF::FindStreamObject(json, codecType);
    QF_FUZZ_CHECK(stream.empty() || json.find(stream) != std::string::npos);

    const std::string object = TF::ExtractJsonObject(json, start);
    // An object is a piece of the output that begins at the position with its opening brace.
    if (!object.empty())
        QF_FUZZ_CHECK(start >= 1 && json.compare(start - 1, object.size(), object) == 0 &&
                      object.front() == '{' && object.back() == '}');

    TF::JsonValue(json, key);
    TF::JsonInt64(json, key);

    const int32_t found = PosFrom(sub, json, start);
    if (found != 0)
        QF_FUZZ_CHECK(found >= start && found >= 1 && json.compare(found - 1, sub.size(), sub) == 0);
    return 0;
}
