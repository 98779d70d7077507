// Aspect-ratio and duration texts shared by the extractors.
#include <gtest/gtest.h>

#include <limits>

#include "extract/ExtractCommon.h"

using namespace qf;

// 999 ms gives 00:00:00, because parts of a second are dropped. 3723999 ms is 3723 whole seconds:
// 1 h, 2 min, 3 s. 360000000 ms is 100 hours, shown with three digits.
TEST(ExtractCommon, FormatHhMmSs) {
    const struct {
        int64_t Ms;
        const char* Text;
    } cases[] = {
        {0, "00:00:00"},        {999, "00:00:00"},        // truncated, not rounded
        {3723999, "01:02:03"},                            // 1 h 2 min 3.999 s
        {59999, "00:00:59"},    {360000000, "100:00:00"}, // hours are not capped
        {86399000, "23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ms);
        EXPECT_EQ(FormatHhMmSs(c.Ms), c.Text);
    }
}

TEST(ExtractCommon, GcdAndReducedRatio) {
    // 1920 is 16 × 120 and 1080 is 9 × 120, with 16 and 9 sharing no factor, so 120.
    EXPECT_EQ(Gcd(1920, 1080), 120);
    EXPECT_EQ(Gcd(7, 0), 7);
    EXPECT_EQ(Gcd(0, 7), 7);
    EXPECT_EQ(Gcd(13, 7), 1);
    // The expected -1 keeps the sign, and the pair includes INT32_MIN, whose negation does not fit
    // in int32_t.
    EXPECT_EQ(Gcd(std::numeric_limits<int32_t>::min(), -1), -1);
    // 1920 and 800 share 160, which gives 12:5. In the next case, 1366 and 768 share only 2.
    EXPECT_EQ(ReducedRatioText(1920, 800), "12:5");
    EXPECT_EQ(ReducedRatioText(1366, 768), "683:384");
    EXPECT_EQ(ReducedRatioText(7, 7), "1:1");
    // A zero or negative side gives an empty text.
    EXPECT_EQ(ReducedRatioText(0, 5), "");
    EXPECT_EQ(ReducedRatioText(5, -1), "");
}

// q is W × 1000 / H, truncated: 1920 × 1000 / 1080 is 1777.7, so q is 1777, within 25 of the 16:9
// row at 1778. A q more than 25 from every row gives the reduced W:H instead: for 1804 and 1000
// the gcd is 4, giving 451:250. The rows are tried in table order, so 2355 matches 21:9 (distance
// 22) before 64:27 (distance 15). 2359 is 26 from 21:9, so 64:27 wins.
TEST(ExtractCommon, AspectRatioText) {
    const struct {
        const char* Given;
        int32_t W, H;
        const char* Text;
    } cases[] = {
        {"2.39:1", 0, 0, "2.39:1"},                            // the backend's text wins, even without a size
        {"4:3", 1920, 1080, "4:3"},  {"", 1920, 1080, "16:9"}, // q = 1777
        {"", 1440, 1080, "4:3"},                               // q = 1333
        {"", 2560, 1080, "64:27"},                             // q = 2370
        {"", 3440, 1440, "64:27"},                             // q = 2388, within 25 of 2370 only
        {"", 1280, 1024, "5:4"},                               // q = 1250 matches no row
        {"", 720, 480, "3:2"},                                 // q = 1500
        {"", 1, 1, "1:1"},           {"", 0, 1080, ""},
        {"", 1920, 0, ""},           {"", -4, 3, ""},
        {"", 1366, 768, "16:9"},  // q = 1778 through the table
        {"", 2355, 1000, "21:9"}, // within 25 of 21:9 and 64:27: the first row wins
        {"", 2345, 1000, "21:9"},    {"", 2358, 1000, "21:9"},
        {"", 2359, 1000, "64:27"},   {"", 1803, 1000, "16:9"}, // distance 25 is inclusive
        {"", 1804, 1000, "451:250"},                           // distance 26 gives the reduced fraction
        {"", 1753, 1000, "16:9"},    {"", 1752, 1000, "219:125"},
        {"", 1600, 1000, "16:10"},   {"", 2000000000, 1, "2000000000:1"}, // no overflow in w * 1000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Given) + " " + std::to_string(c.W) + "x" + std::to_string(c.H));
        EXPECT_EQ(AspectRatioText(c.Given, c.W, c.H), c.Text);
    }
}

// The order is checked because the first row within tolerance wins, not the nearest one.
TEST(ExtractCommon, StandardRatiosInSearchOrder) {
    const TStandardRatio expected[] = {{16, 9, 1778},  {4, 3, 1333}, {21, 9, 2333}, {64, 27, 2370},
                                       {16, 10, 1600}, {3, 2, 1500}, {1, 1, 1000}};
    ASSERT_EQ(StandardRatios.size(), std::size(expected));
    for (size_t i = 0; i < StandardRatios.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(StandardRatios[i].Num, expected[i].Num);
        EXPECT_EQ(StandardRatios[i].Den, expected[i].Den);
        EXPECT_EQ(StandardRatios[i].Ratio1000, expected[i].Ratio1000);
    }
}

// Only a whole, finite number is accepted; spaces around it are allowed. Anything else fails, and
// so does a value out of range such as 1e999.
TEST(ExtractCommon, ParseDecimalTakesOnlyWholeNumbers) {
    const struct {
        const char* Text;
        bool Ok;
        double Value;
    } cases[] = {
        {"25.000", true, 25.0}, {"12.345678", true, 12.345678},
        {"-90", true, -90.0},   {"+1.5", true, 1.5},
        {" 2.5 ", true, 2.5},   {".5", true, 0.5},
        {"1e3", true, 1000.0},  {"", false, 0},
        {"abc", false, 0},      {"12abc", false, 0},
        {"1,5", false, 0},      {"inf", false, 0},
        {"nan", false, 0},      {"-", false, 0},
        {"1e999", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // -7 marks the output as untouched; a failed parse must leave it as it is.
        double v = -7;
        EXPECT_EQ(ParseDecimal(c.Text, v), c.Ok);
        EXPECT_DOUBLE_EQ(v, c.Ok ? c.Value : -7);
    }
}
