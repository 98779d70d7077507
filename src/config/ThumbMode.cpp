// Thumb modes: names, grids and frame positions.
#include "config/ThumbMode.h"

#include "config/TextFormat.h"

namespace qf {

namespace {

// Maps each thumb mode to its name, grid and frame positions through one static table, and maps
// text back to a mode through a separate name list that also accepts hyphenated aliases. Each row
// holds cols times rows positions, one per grid cell, so the grid and the positions stay in step.
struct TModeInfo {
    const char* Name;
    int32_t Cols;
    int32_t Rows;
    TIntArray Positions;
};

// The rows follow the enum's values, so table[mode] finds the row directly. Any value past
// tmStartEnd2 falls back to the 2x2 row. For example, tmCutEnds (7) gives "cutends", a 2x1 grid,
// and positions 8 and 96.
const TModeInfo& Info(TThumbMode mode) {
    static const TModeInfo table[] = {
        {"1x1", 1, 1, {48}},
        {"2x1", 2, 1, {32, 64}},
        {"3x1", 3, 1, {24, 48, 72}},
        {"2x2", 2, 2, {16, 40, 56, 80}},
        {"3x2", 3, 2, {16, 32, 48, 64, 72, 88}},
        {"3x3", 3, 3, {8, 16, 32, 40, 48, 56, 72, 80, 88}},
        {"4x3", 4, 3, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96}},
        {"cutends", 2, 1, {8, 96}},
        {"startend2", 2, 2, {4, 12, 88, 96}},
    };
    return mode <= tmStartEnd2 ? table[mode] : table[tm2x2];
}

} // namespace

TThumbMode ParseThumbMode(const std::string& s) {
    // Trimming and lowercasing first means " 3X2 " parses as tm3x2.
    const std::string t = LowerAscii(TrimControl(s));
    static const struct {
        const char* Name;
        TThumbMode Mode;
    } names[] = {{"1x1", tm1x1},
                 {"2x1", tm2x1},
                 {"3x1", tm3x1},
                 {"2x2", tm2x2},
                 {"3x2", tm3x2},
                 {"3x3", tm3x3},
                 {"4x3", tm4x3},
                 {"cutends", tmCutEnds},
                 {"cut-ends", tmCutEnds},
                 {"startend2", tmStartEnd2},
                 {"start-end-2", tmStartEnd2}};
    for (const auto& n : names)
        if (t == n.Name) return n.Mode;
    // No match, the empty text included, gives tm2x2, the same fallback that Info uses.
    return tm2x2;
}

std::string ThumbModeToStr(TThumbMode mode) {
    return Info(mode).Name;
}

void ThumbModeGrid(TThumbMode mode, int32_t& cols, int32_t& rows) {
    cols = Info(mode).Cols;
    rows = Info(mode).Rows;
}

TIntArray ThumbPositions(TThumbMode mode) {
    return Info(mode).Positions;
}

TIntArray MakeIntArray(std::initializer_list<int32_t> values) {
    return TIntArray(values);
}

} // namespace qf
