// Format, the decimal separator and number parsing, whatever the C library's locale says.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <vector>

#include "config/TextFormat.h"

using namespace qf;

namespace {

// One formatting case: the format, its arguments, the decimal separator to use for floating-point
// output, and the expected text.
struct TFormatCase {
    const char* Fmt;
    std::vector<TFormatArg> Args;
    const char* Sep;
    const char* Expected;
};

} // namespace

TEST(TextFormat, Table) {
    const int64_t big = 5000000000LL;
    // The expected texts fix rules of FormatArgs. An exact 1.25 rounds away from zero to 1.3. The
    // doubles nearest to 2.675 and 0.15 lie just below them, so they round down. A negative value
    // that rounds to zero loses its sign. %f without a precision gives two decimals. The 0 flag
    // pads with blanks. %s accepts numbers. Width and precision count UTF-8 characters, not bytes:
    // "äöü" gets 11 blanks to reach 14. A specifier with no argument left stays as written, and so
    // does an unknown one; the unknown one takes no argument, so in "%q %d" the 5 goes to %d.
    const TFormatCase cases[] = {
        // the tool's own texts
        {"%d / %d — %s", {3, 10, "/media/ä.mkv"}, ".", "3 / 10 — /media/ä.mkv"},
        {"%d / %d processed", {int64_t{7}, uint32_t{9}}, ".", "7 / 9 processed"},
        {"%d:%2.2d:%2.2d", {100, 0, 5}, ".", "100:00:05"},
        {"%4d-%2.2d-%2.2d  %2.2d:%2.2d", {987, 1, 2, 3, 4}, ".", " 987-01-02  03:04"},
        {"%.1f KB", {1.5}, ".", "1.5 KB"},
        {"%.1f KB", {1.5}, ",", "1,5 KB"},
        {"%.2f GB", {1.0}, ",", "1,00 GB"},
        {"Pair %d — Score: %.1f%%", {2, 93.75}, ".", "Pair 2 — Score: 93.8%"},
        {"  %-14s %6d  (%5.1f %%)", {"matroska", 12, 4.25}, ".", "  matroska           12  (  4.3 %)"},
        {"  %-14s|", {"äöü"}, ".", "  äöü           |"},
        {"%d B", {big}, ".", "5000000000 B"},
        {"%d", {std::numeric_limits<int64_t>::min()}, ".", "-9223372036854775808"},
        {"%d", {std::numeric_limits<uint64_t>::max()}, ".", "18446744073709551615"},
        // widths and precisions
        {"%.3d|%5.3d|%-5d|%05d", {-5, 7, 42, 3}, ".", "-005|  007|42   |    3"},
        {"%f|%.0f|%8.3f|%-8.1f|", {2.0, 2.5, -3.14159, 0.04}, ".", "2.00|3|  -3.142|0.0     |"},
        {"%.2f", {-0.001}, ".", "0.00"},
        {"%.1f", {1.25}, ".", "1.3"},
        {"%.1f", {-1.25}, ".", "-1.3"},
        {"%.2f", {2.675}, ".", "2.67"},
        {"%.1f", {0.15}, ".", "0.1"},
        {"%.2f", {9.999}, ".", "10.00"},
        {"%.1f", {1e20}, ".", "100000000000000000000.0"},
        {"%.2f", {0.5}, "٫", "0٫50"},
        {"%.2s|%-4.1s|", {"abc", "éa"}, ".", "ab|é   |"},
        {"%s %s", {12, 0.5}, ".", "12 0.5"},
        {"%D %S %F", {1, "x", 1.0}, ".", "1 x 1.00"},
        // specifiers that cannot be filled stay as they are
        {"%d and %d", {1}, ".", "1 and %d"},
        {"100%", {}, ".", "100%"},
        {"%q %d", {5}, ".", "%q 5"},
        {"%%d", {5}, ".", "%d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fmt);
        EXPECT_EQ(FormatArgs(c.Fmt, c.Args, c.Sep), c.Expected);
    }
}

TEST(TextFormat, FormatUsesTheProcessSeparatorNotTheCLocale) {
    // The separator is process-wide state that other tests share, so it is saved here and put back
    // at the end.
    std::string before = DecimalSeparator();
    SetDecimalSeparator(",");
    EXPECT_EQ(Format("%.1f KB", 1536 / 1024.0), "1,5 KB");
    EXPECT_EQ(Format("%d / %d — %s", 1, 2, std::string("x")), "1 / 2 — x");
    SetDecimalSeparator(".");
    EXPECT_EQ(Format("%.2f", 0.75), "0.75");
    // A C library locale with a decimal comma (when one is installed) changes nothing.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because the next setlocale call may overwrite the string the query returned.
    std::string oldName = old ? old : "C";
    // The first installed locale is kept. If none is installed, the C locale stays and the checks
    // below still have to pass.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) break;
    EXPECT_EQ(Format("%.2f", 0.75), "0.75");
    double v = 0;
    // Called without a separator argument, TryStrToFloat still reads the point while the C
    // library's locale may use a comma.
    EXPECT_TRUE(TryStrToFloat("0.75", v));
    EXPECT_DOUBLE_EQ(v, 0.75);
    std::setlocale(LC_NUMERIC, oldName.c_str());
    SetDecimalSeparator(before);
}

// Blanks around the number, a sign and an exponent are accepted. The separator must be exactly the
// one given. Infinity, NaN, hexadecimal, out-of-range values and digit grouping are all refused,
// and a refusal leaves the preset -7 in place.
TEST(TextFormat, FloatParsing) {
    struct TCase {
        const char* Text;
        const char* Sep;
        bool Ok;
        double Value;
    } cases[] = {
        {"0.89", ".", true, 0.89}, {"0,75", ",", true, 0.75},   {"0,75", ".", false, 0},
        {"0.75", ",", false, 0},   {" -1.5 ", ".", true, -1.5}, {"+2", ".", true, 2},
        {"1e-2", ".", true, 0.01}, {"1,5E+1", ",", true, 15},   {".5", ".", true, 0.5},
        {"5.", ".", true, 5},      {"", ".", false, 0},         {".", ".", false, 0},
        {"1.2.3", ".", false, 0},  {"abc", ".", false, 0},      {"inf", ".", false, 0},
        {"nan", ".", false, 0},    {"1e", ".", false, 0},       {"1e999", ".", false, 0},
        {"0x10", ".", false, 0},   {"1 000", ".", false, 0},    {"0٫5", "٫", true, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + " with " + c.Sep);
        double v = -7;
        EXPECT_EQ(TryStrToFloat(c.Text, v, c.Sep), c.Ok);
        if (c.Ok)
            EXPECT_DOUBLE_EQ(v, c.Value);
        else
            EXPECT_EQ(v, -7);
    }
}

TEST(TextFormat, IntegerParsing) {
    struct TCase {
        const char* Text;
        bool Ok;
        int32_t Value;
    } cases[] = {
        {"0", true, 0},
        {"-5", true, -5},
        {"+12", true, 12},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1.0", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"0x1F", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        int32_t v = 77;
        EXPECT_EQ(TryStrToInt(c.Text, v), c.Ok);
        EXPECT_EQ(v, c.Ok ? c.Value : 77);
    }
}

TEST(TextFormat, Utf8Helpers) {
    // Utf8Prefix counts characters, not bytes: a count of 1 returns the two bytes of "ä", and a
    // count past the end returns the whole text.
    EXPECT_EQ(Utf8Prefix("äbc", 1), "ä");
    EXPECT_EQ(Utf8Prefix("abc", 5), "abc");
    EXPECT_EQ(Utf8Prefix("€x", 0), "");
    // The invalid texts are cut-off, malformed or out-of-range byte sequences. The NUL case is
    // built with an explicit length of 3 so the NUL stays inside, and it counts as valid.
    struct TCase {
        std::string Text;
        bool Valid;
    } cases[] = {
        {"plain", true},
        {"äöü €  𝄞", true},
        {"\xC3", false},
        {"\xC3(", false},
        {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xE2\x82", false},
        {"\xFF", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(IsValidUtf8(c.Text), c.Valid);
    }
}

TEST(TextFormat, ControlCharactersAreEscapedForATerminal) {
    struct TCase {
        std::string Text;
        bool KeepLineFeeds;
        std::string Shown;
    } cases[] = {
        {"/media/red \x1b[31m mark/a.jpg", false, "/media/red \\x1B[31m mark/a.jpg"},
        {"tab\tstays, äöü € stay", false, "tab\tstays, äöü € stay"},
        {"line\nbreak\r", false, "line\\x0Abreak\\x0D"},
        {"line\nbreak\r", true, "line\nbreak\\x0D"},
        {std::string("nul\0del\x7f", 8), false, "nul\\x00del\\x7F"},
        {"c1 \xC2\x9B"
         "31m, not c1 \xC2\xA0",
         false, "c1 \\u009B31m, not c1 \xC2\xA0"},
        {"cut \xC2", false, "cut \xC2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shown);
        EXPECT_EQ(EscapeControlChars(c.Text, c.KeepLineFeeds), c.Shown);
    }
}
