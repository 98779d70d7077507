// What the metadata extractors share: the extractor interface and the aspect-ratio and duration texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/Types.h"

namespace qf {

// One metadata backend. A scan thread owns its extractors (through std::shared_ptr or std::unique_ptr) and
// calls them from that thread only.
class IMetaExtractor {
public:
    virtual ~IMetaExtractor() = default;
    // Reads one file. True: Meta describes the file and is to be stored. False: nothing to store; Meta is
    // then undefined. Never throws.
    virtual bool Extract(const std::string& fileName, TVideoMeta& meta) = 0;
    // Whether the backend can work at all.
    virtual bool IsAvailable() = 0;
};

struct TStandardRatio {
    int32_t Num;
    int32_t Den;
    int32_t Ratio1000;
};

// Searched in this order; the first within 25 thousandths wins.
inline constexpr std::array<TStandardRatio, 7> StandardRatios{{
    {16, 9, 1778},
    {4, 3, 1333},
    {21, 9, 2333},
    {64, 27, 2370},
    {16, 10, 1600},
    {3, 2, 1500},
    {1, 1, 1000},
}};

// "hh:mm:ss", hours not capped.
std::string FormatHhMmSs(int64_t ms);

int32_t Gcd(int32_t a, int32_t b);

// "w:h" reduced by their greatest common divisor; empty when either is below 1.
std::string ReducedRatioText(int32_t w, int32_t h);

// A text given by the backend, else the nearest standard ratio, else the reduced fraction.
std::string AspectRatioText(const std::string& given, int32_t w, int32_t h);

// A backend's decimal number with "." whatever the locale: the whole text (blanks around it allowed) must be
// one finite number. False leaves value untouched.
bool ParseDecimal(const std::string& text, double& value);

} // namespace qf
