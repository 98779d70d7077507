// The extractors' shared texts: display aspect ratio and duration.
#include "extract/ExtractCommon.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qf {

// Drops the milliseconds, then pads each field to at least two digits: 3725000 ms gives 3725 s,
// shown as "01:02:05".
std::string FormatHhMmSs(int64_t ms) {
    int64_t s = ms / 1000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s % 3600) / 60), static_cast<long long>(s % 60));
    return buf;
}

// Euclid's remainder loop; with both inputs positive the result is positive, e.g. 1920 and 1080
// give 120.
int32_t Gcd(int32_t a, int32_t b) {
    while (b != 0) {
        // INT32_MIN mod -1 overflows in C++; its remainder is 0 anyway.
        int32_t r = b == -1 ? 0 : a % b;
        a = b;
        b = r;
    }
    return a;
}

std::string ReducedRatioText(int32_t w, int32_t h) {
    if (w < 1 || h < 1) return {};
    int32_t g = Gcd(w, h);
    return std::to_string(w / g) + ":" + std::to_string(h / g);
}

std::string AspectRatioText(const std::string& given, int32_t w, int32_t h) {
    if (!given.empty()) return given;
    if (w < 1 || h < 1) return {};
    // The product is taken in 64 bits so a large width cannot overflow. For 1920x1080, q = 1777,
    // within 25 of 1778, giving "16:9"; 720x576 gives 1250, matches nothing and falls through to
    // "5:4".
    int64_t q = int64_t{w} * 1000 / h;
    for (const auto& r : StandardRatios)
        if (std::llabs(q - r.Ratio1000) <= 25) return std::to_string(r.Num) + ":" + std::to_string(r.Den);
    return ReducedRatioText(w, h);
}

bool ParseDecimal(const std::string& text, double& value) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    bool negative = false;
    // from_chars rejects a leading '+', so the sign is taken here and applied afterwards.
    if (b < e && (text[b] == '+' || text[b] == '-')) negative = text[b++] == '-';
    // from_chars would also take "inf" and "nan", which no backend means as a number.
    if (b == e || !((text[b] >= '0' && text[b] <= '9') || text[b] == '.')) return false;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data() + b, text.data() + e, v, std::chars_format::general);
    // The parse must consume up to the trimmed end, so trailing junk such as "1.5x" fails.
    if (ec != std::errc() || end != text.data() + e || !std::isfinite(v)) return false;
    value = negative ? -v : v;
    return true;
}

} // namespace qf
