// The Overview page's texts built from statistics in memory: columns, shares, blocks and their empty lines.
#include <gtest/gtest.h>

#include "config/TextFormat.h"
#include "platform/Platform.h"
#include "ui/OverviewText.h"
#include "ui/Strings.h"

using namespace qf;

namespace {

using TLines = std::vector<std::string>;

// Both settings are process-wide and one test switches to ",", so each test starts from the
// default strings and "." and TearDown puts "." back for the tests after it.
class OverviewText : public ::testing::Test {
protected:
    void SetUp() override {
        ResetResourceStrings();
        SetDecimalSeparator(".");
    }
    void TearDown() override { SetDecimalSeparator("."); }
};

} // namespace

// The share is of VideoCount, 3 / 8 = 37.5 %, padded to five places inside the parentheses.
TEST_F(OverviewText, SharesAreRightAlignedInTheirParentheses) {
    TDbStats s;
    s.VideoCount = 8;
    s.TopContainers = {{"Matroska", 3}};
    EXPECT_EQ(StatsVideoLines(s),
              (TLines{"--- Containers (Top 15) ---", "  Matroska            3  ( 37.5 %)", ""}));
    // The separator is read as the lines are built, so the same statistics now give "37,5".
    SetDecimalSeparator(",");
    EXPECT_EQ(StatsVideoLines(s)[1], "  Matroska            3  ( 37,5 %)");
}

// With the counter at zero the divisor is one, so 2 codecs give 200.0 %, not capped at 100 %;
// audio shares divide by TotalEntries, which is zero here too.
TEST_F(OverviewText, ACounterOfZeroDividesByOne) {
    TDbStats s;
    s.TopVideoCodecs = {{"AAC", 2}};
    EXPECT_EQ(StatsVideoLines(s)[1], "  AAC                 2  (200.0 %)");
    s.TotalEntries = 0;
    s.TopAudioCodecs = {{"AAC", 2}};
    EXPECT_EQ(StatsAudioLines(s)[1], "  AAC                 2  (200.0 %)");
}

// Audio shares are of TotalEntries, 5 / 10 = 50.0 % and 4 / 10 = 40.0 %, where AudioCount would
// have given 250 % and 200 %.
TEST_F(OverviewText, AudioSharesAreOfAllEntries) {
    TDbStats s;
    s.TotalEntries = 10;
    s.AudioCount = 2;
    s.TopAudioCodecs = {{"AAC", 5}};
    s.TopAudioLangs = {{"de", 4}};
    EXPECT_EQ(StatsAudioLines(s),
              (TLines{"--- Audio codecs (Top 15) ---", "  AAC                 5  ( 50.0 %)", "",
                      "--- Audio languages (Top 15) ---", "  de              4  ( 40.0 %)"}));
}

// The codec block ends with an empty line and the language block does not, while the longest-files
// block always begins with one; so without languages two empty lines meet, and with that block
// alone the text starts empty.
TEST_F(OverviewText, TheLongestAudioFilesStandApartFromWhatIsAboveThem) {
    const TTopList codecs = {{"MPEG Audio", 1}};
    const TTopList langs = {{"en", 1}};
    // 185000 ms is 185 s, shown as 00:03:05.
    const TTopRecArr longest = {{"/a/song.mp3", 185000}};
    struct TCase {
        const char* Name;
        TTopList Codecs;
        TTopList Langs;
        TTopRecArr Longest;
        TLines Lines;
    } cases[] = {
        {"no longest files: ends with the last language",
         codecs,
         langs,
         {},
         {"--- Audio codecs (Top 15) ---", "  MPEG Audio          1  (100.0 %)", "",
          "--- Audio languages (Top 15) ---", "  en              1  (100.0 %)"}},
        {"one empty line after the languages",
         codecs,
         langs,
         longest,
         {"--- Audio codecs (Top 15) ---", "  MPEG Audio          1  (100.0 %)", "",
          "--- Audio languages (Top 15) ---", "  en              1  (100.0 %)", "",
          "--- Longest audio files (Top 10) ---", "  00:03:05      /a/song.mp3"}},
        {"no languages: two empty lines after the codecs",
         codecs,
         {},
         longest,
         {"--- Audio codecs (Top 15) ---", "  MPEG Audio          1  (100.0 %)", "", "",
          "--- Longest audio files (Top 10) ---", "  00:03:05      /a/song.mp3"}},
        {"only the longest files: they start with an empty line",
         {},
         {},
         longest,
         {"", "--- Longest audio files (Top 10) ---", "  00:03:05      /a/song.mp3"}},
        {"nothing", {}, {}, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDbStats s;
        s.TotalEntries = 1;
        s.TopAudioCodecs = c.Codecs;
        s.TopAudioLangs = c.Langs;
        s.LongestAudio = c.Longest;
        EXPECT_EQ(StatsAudioLines(s), c.Lines);
    }
}

// 1000 hours is not cut to two hour digits; the longer value moves its path to the right instead.
TEST_F(OverviewText, AValueLongerThanItsColumnPushesThePathAside) {
    TDbStats s;
    // (3600 + 2 * 60 + 5) * 1000 ms is one hour, two minutes and five seconds, 01:02:05.
    s.LongestVideos = {{"/v/long.mkv", 1000LL * 3600 * 1000}, {"/v/a.mkv", (3600 + 2 * 60 + 5) * 1000}};
    EXPECT_EQ(StatsVideoLines(s), (TLines{"--- Longest files (Top 10) ---", "  1000:00:00  /v/long.mkv",
                                          "  01:02:05   /v/a.mkv", ""}));
}

// The lone byte 0xE9 is not UTF-8 and shows as U+00E9, while the UTF-8 Cyrillic name passes
// unchanged.
TEST_F(OverviewText, APathThatIsNotUtf8ShowsAsTheListsShowIt) {
    TDbStats s;
    s.LargestVideos = {{"/v/caf\xE9.mkv", 2048}, {"/v/Видео.mkv", 1024}};
    EXPECT_EQ(StatsVideoLines(s), (TLines{"--- Largest files (Top 10) ---", "  2.0 KB      /v/caf\u00E9.mkv",
                                          "  1.0 KB      /v/Видео.mkv"}));
}

// Shares are of ImageCount, 1 / 4 = 25.0 % and 3 / 4 = 75.0 %.
TEST_F(OverviewText, ImagePageColumns) {
    TDbStats s;
    s.ImageCount = 4;
    s.ImgOrientations = {{"Rotate 90 CW", 1}};
    s.ImgBitDepths = {{"8", 3}};
    s.ImgFormats = {{"JPG", 3}};
    // 2147483648 bytes, 2^31, prints with two decimals as 2.00 GB.
    s.LargestImages = {{"/i/big.tif", 2147483648LL}};
    EXPECT_EQ(StatsImageLines(s), (TLines{"--- Orientations ---", "  Rotate 90 CW            1  ( 25.0 %)",
                                          "", "--- Bits per channel ---", "  8     bit       3  ( 75.0 %)",
                                          "", "--- Formats (Top 15) ---", "  JPG          3  ( 75.0 %)", "",
                                          "--- Largest images (Top 10) ---", "  2.00 GB     /i/big.tif"}));
}

// 24576 bytes is 24 × 1024, shown as 24.0 KB. Without entries the scan ages are left out and there
// are eight lines; with one entry they come before the hash duplicates, which makes ten.
TEST_F(OverviewText, TheSummaryShowsScanAgesOnlyForACacheWithEntries) {
    TDbStats s;
    s.DbSize = 24576;
    // A known "now", so the ages do not depend on how long the machine has been up.
    const uint64_t now = 10'000'000'000ULL;
    EXPECT_EQ(StatsSummaryLines(s, now),
              (TLines{"=== Quillfin Cache Statistics ===", "", "Total entries:      0",
                      "Video files:        0", "Audio files:        0", "Image files:        0",
                      "DB size:            24.0 KB", "Hash duplicates:    0"}));
    s.TotalEntries = 1;
    s.AudioCount = 1;
    // 150000 ms is 2.5 minutes, shown rounded down as 2 min.; a scan time after now shows as
    // unknown.
    s.OldestScan = static_cast<int64_t>(now) - 150000;
    s.NewestScan = static_cast<int64_t>(now) + 3600000;
    s.HashDupes = 7;
    const TLines lines = StatsSummaryLines(s, now);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[7], "Oldest scan:        2 min. ago");
    EXPECT_EQ(lines[8], "Newest scan:        unknown");
    EXPECT_EQ(lines[9], "Hash duplicates:    7");
}
