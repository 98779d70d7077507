// Frame layouts of a fingerprint: which frames of a video are grabbed and how they are hashed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qf {

enum TThumbMode : uint8_t {
    tm1x1 = 0,
    tm2x1 = 1,
    tm3x1 = 2,
    tm2x2 = 3,
    tm3x2 = 4,
    tm3x3 = 5,
    tm4x3 = 6,
    tmCutEnds = 7,
    tmStartEnd2 = 8,
};

using TIntArray = std::vector<int32_t>;

// Any text that names no mode, the empty text included, gives tm2x2.
TThumbMode ParseThumbMode(const std::string& s);
// The INI and database name; values outside the enumeration give "2x2".
std::string ThumbModeToStr(TThumbMode mode);
void ThumbModeGrid(TThumbMode mode, int32_t& cols, int32_t& rows);
// Positions in percent of the duration, in grab order.
TIntArray ThumbPositions(TThumbMode mode);
TIntArray MakeIntArray(std::initializer_list<int32_t> values);

} // namespace qf
