// Thumb modes: parsing the INI text, names written back, grids and frame positions.
#include <gtest/gtest.h>

#include "config/ThumbMode.h"

using namespace qf;

// Exact names parse, as do other letter cases, surrounding whitespace and hyphens; anything else,
// including empty text, inner blanks, unknown grids and trailing characters, falls back to tm2x2.
TEST(ThumbMode, ParsesNamesAndTheirInputSpellings) {
    const struct {
        const char* Text;
        TThumbMode Mode;
    } cases[] = {
        {"1x1", tm1x1},
        {"2x1", tm2x1},
        {"3x1", tm3x1},
        {"2x2", tm2x2},
        {"3x2", tm3x2},
        {"3x3", tm3x3},
        {"4x3", tm4x3},
        {"cutends", tmCutEnds},
        {"startend2", tmStartEnd2},
        {" 3X3 ", tm3x3},
        {"\t1x1\r\n", tm1x1},
        {"Cut-Ends", tmCutEnds},
        {"start-end-2", tmStartEnd2},
        {"STARTEND2", tmStartEnd2},
        {"", tm2x2},
        {"4x4", tm2x2},
        {"2 x 2", tm2x2},
        {"cut ends", tm2x2},
        {"1x1x", tm2x2},
    };
    for (const auto& c : cases) {
        // The trace tags a failing assertion with its input text, since every case shares the one
        // assertion below.
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseThumbMode(c.Text), c.Mode);
    }
}

TEST(ThumbMode, AlternativeSpellingsAreWrittenBackAsTheName) {
    EXPECT_EQ(ThumbModeToStr(ParseThumbMode("cut-ends")), "cutends");
    EXPECT_EQ(ThumbModeToStr(ParseThumbMode("start-end-2")), "startend2");
    // Round-trips every mode from tm1x1 to tmStartEnd2, relying on the enumeration being
    // contiguous over that range.
    for (int m = tm1x1; m <= tmStartEnd2; ++m)
        EXPECT_EQ(ParseThumbMode(ThumbModeToStr(TThumbMode(m))), TThumbMode(m));
}

// For each mode this checks the written name, the column and row counts, and the exact list of
// frame positions, which never has more than 16 entries.
TEST(ThumbMode, GridsAndPositionsOfEveryMode) {
    const struct {
        TThumbMode Mode;
        const char* Name;
        int32_t Cols, Rows;
        TIntArray Positions;
    } cases[] = {
        {tm1x1, "1x1", 1, 1, {48}},
        {tm2x1, "2x1", 2, 1, {32, 64}},
        {tm3x1, "3x1", 3, 1, {24, 48, 72}},
        {tm2x2, "2x2", 2, 2, {16, 40, 56, 80}},
        {tm3x2, "3x2", 3, 2, {16, 32, 48, 64, 72, 88}},
        {tm3x3, "3x3", 3, 3, {8, 16, 32, 40, 48, 56, 72, 80, 88}},
        {tm4x3, "4x3", 4, 3, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96}},
        {tmCutEnds, "cutends", 2, 1, {8, 96}},
        {tmStartEnd2, "startend2", 2, 2, {4, 12, 88, 96}},
        // A byte value outside the enumeration is the default mode.
        {TThumbMode(9), "2x2", 2, 2, {16, 40, 56, 80}},
        {TThumbMode(255), "2x2", 2, 2, {16, 40, 56, 80}},
    };
    for (const auto& c : cases) {
        // The mode is traced as an integer so the out-of-range bytes 9 and 255 are told apart in
        // failures.
        SCOPED_TRACE(int(c.Mode));
        EXPECT_EQ(ThumbModeToStr(c.Mode), c.Name);
        int32_t cols = 0, rows = 0;
        ThumbModeGrid(c.Mode, cols, rows);
        EXPECT_EQ(cols, c.Cols);
        EXPECT_EQ(rows, c.Rows);
        const TIntArray pos = ThumbPositions(c.Mode);
        EXPECT_EQ(pos, c.Positions);
        EXPECT_LE(pos.size(), 16u);
        // The mosaic modes fill their grid exactly.
        if (c.Mode != tmCutEnds && c.Mode != tmStartEnd2) {
            // For example, 4x3 gives 12 positions and 3x2 gives 6.
            EXPECT_EQ(pos.size(), size_t(cols * rows));
        }
    }
}

// Each call must return a new array, so writing 99 into one result leaves the next call's first
// entry at 16; MakeIntArray copies its list, an empty one included.
TEST(ThumbMode, PositionListsAreFreshCopies) {
    TIntArray a = ThumbPositions(tm2x2);
    a[0] = 99;
    EXPECT_EQ(ThumbPositions(tm2x2)[0], 16);
    EXPECT_EQ(MakeIntArray({5, 6, 7}), (TIntArray{5, 6, 7}));
    EXPECT_TRUE(MakeIntArray({}).empty());
}
