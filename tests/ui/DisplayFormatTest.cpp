// Sizes, scan ages, durations and file times as the pages show them, and the text conversions.
#include <gtest/gtest.h>

#include <QString>

#include <ctime>

#include "config/TextFormat.h"
#include "platform/Platform.h"
#include "support/EnvGuard.h"
#include "ui/DisplayFormat.h"
#include "ui/Strings.h"

using namespace qf;
using qf::test::TEnvGuard;

namespace {

struct TSizeCase {
    int64_t Bytes;
    const char* Text;
};

// FILETIME of a UTC moment.
int64_t FileTimeOf(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return UnixTimeToFileTime(timegm(&t), 0);
}

class DisplayFormat : public ::testing::Test {
protected:
    // Resetting the resource strings and the separator keeps one test's translated texts or comma
    // out of the next.
    void SetUp() override {
        ResetResourceStrings();
        SetDecimalSeparator(".");
    }
    void TearDown() override { SetDecimalSeparator("."); }
};

} // namespace

// Below 1024 bytes the whole number shows, KB and MB take one decimal, and GB takes two. Nothing
// goes above GB, so 4 TiB shows as 4096.00 GB. For example, 1048575 / 1024 = 1023.999 rounds to
// 1024.0 KB rather than stepping up to MB. Negative sizes show a dash.
TEST_F(DisplayFormat, SizesStepBy1024) {
    const TSizeCase cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5905580032, "5.50 GB"},
        {4398046511104, "4096.00 GB"},
        {-1, "—"},
        {INT64_MIN, "—"},
    };
    for (const TSizeCase& c : cases) {
        SCOPED_TRACE(c.Bytes);
        EXPECT_EQ(FormatSize(c.Bytes), c.Text);
    }
}

TEST_F(DisplayFormat, DecimalsUseTheUsersSeparator) {
    SetDecimalSeparator(",");
    EXPECT_EQ(FormatSize(1536), "1,5 KB");
    EXPECT_EQ(FormatSize(1073741824), "1,00 GB");
    // A size in bytes has no decimals, so no separator appears.
    EXPECT_EQ(FormatSize(1000), "1000 B");
}

TEST_F(DisplayFormat, AgesOfScanStamps) {
    // Ages are cut down, not rounded: 59999 ms is 59 sec., and 90 minutes is 1 hrs. A stamp later
    // than now is "unknown", and zero or a negative stamp is a dash.
    const uint64_t now = 10'000'000'000ULL;
    struct TCase {
        int64_t Age;
        const char* Text;
    } cases[] = {
        {0, "0 sec. ago"},
        {59999, "59 sec. ago"},
        {60000, "1 min. ago"},
        {3599999, "59 min. ago"},
        {90 * 60000, "1 hrs. ago"},
        {86399999, "23 hrs. ago"},
        {3 * 86400000LL, "3 days ago"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(FormatAgoAt(static_cast<int64_t>(now) - c.Age, now), c.Text);
    }
    EXPECT_EQ(FormatAgoAt(static_cast<int64_t>(now) + 1, now), "unknown");
    EXPECT_EQ(FormatAgoAt(0, now), "—");
    EXPECT_EQ(FormatAgoAt(-5, now), "—");
    // Against the running tick counter, with stamps that exist however short the machine has been up.
    EXPECT_EQ(FormatAgo(0), "—");
    // A stamp one hour ahead of the counter is always in the future. A stamp at the counter reads
    // 0 sec. as long as less than a second passes before the call.
    EXPECT_EQ(FormatAgo(static_cast<int64_t>(GetTickCount64()) + 3600000), "unknown");
    EXPECT_EQ(FormatAgo(static_cast<int64_t>(GetTickCount64())), "0 sec. ago");
}

TEST_F(DisplayFormat, AgesTakeTheTranslatedTexts) {
    // The resource strings are plain assignable texts; 120000 ms is 2 minutes. The reset restores
    // the English texts.
    rsagomin = "vor %d Min.";
    rsunknown = "unbekannt";
    EXPECT_EQ(FormatAgoAt(1000, 1000 + 120000), "vor 2 Min.");
    EXPECT_EQ(FormatAgoAt(2000, 1000), "unbekannt");
    ResetResourceStrings();
}

// Hours do not wrap at 24 and time under a second is cut to 0:00:00. Zero or a negative length
// shows a dash.
TEST_F(DisplayFormat, Durations) {
    struct TCase {
        int64_t Ms;
        const char* Text;
    } cases[] = {
        {999, "0:00:00"},
        {61000, "0:01:01"},
        {(3600 + 2 * 60 + 5) * 1000, "1:02:05"},
        {100LL * 3600 * 1000, "100:00:00"},
        {0, "—"},
        {-1000, "—"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ms);
        EXPECT_EQ(FormatDuration(c.Ms), c.Text);
    }
}

TEST_F(DisplayFormat, FileTimesAreShownInLocalTime) {
    // ft is 05:06:59 UTC. The 59 seconds check that minutes are cut, not rounded up. FILETIME
    // counts 100 ns units, so 10^7 make a second.
    const int64_t ft = FileTimeOf(2021, 3, 4, 5, 6) + 59 * 10000000LL;
    {
        TEnvGuard tz("TZ", "UTC0");
        // tzset makes the C library reread TZ. FILETIME 1 is 100 ns after the 1601 epoch and shows
        // as midnight in UTC.
        tzset();
        EXPECT_EQ(FormatFileTime(ft), "2021-03-04  05:06");
        EXPECT_EQ(FormatFileTime(1), "1601-01-01  00:00");
    }
    {
        // A POSIX TZ offset has the inverted sign: "XYZ-9" is nine hours east of UTC, so 05:06
        // shows as 14:06 and 20:00 on 31 December 1999 lands in 2000. "ABC+5" below is five hours
        // west.
        TEnvGuard tz("TZ", "XYZ-9");
        tzset();
        EXPECT_EQ(FormatFileTime(ft), "2021-03-04  14:06");
        EXPECT_EQ(FormatFileTime(FileTimeOf(1999, 12, 31, 20, 0)), "2000-01-01  05:00");
    }
    {
        TEnvGuard tz("TZ", "ABC+5");
        tzset();
        EXPECT_EQ(FormatFileTime(FileTimeOf(1970, 1, 1, 0, 0)), "1969-12-31  19:00");
    }
    {
        // Each time with the rule in force on its own date, whatever today's is: summer times are not shown
        // an hour off in winter.
        TEnvGuard tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
        EXPECT_EQ(FormatFileTime(FileTimeOf(2021, 7, 1, 12, 0)), "2021-07-01  14:00");
        EXPECT_EQ(FormatFileTime(FileTimeOf(2021, 1, 15, 12, 0)), "2021-01-15  13:00");
        // The zone switches at 01:00 UTC on 2021-03-28: 00:59 UTC is 01:59 CET, and a minute later
        // it is 03:00 CEST, so local 02:xx never shows.
        EXPECT_EQ(FormatFileTime(FileTimeOf(2021, 3, 28, 0, 59)), "2021-03-28  01:59");
        EXPECT_EQ(FormatFileTime(FileTimeOf(2021, 3, 28, 1, 0)), "2021-03-28  03:00");
    }
    // The guards have put TZ back, and tzset rereads it before the remaining checks.
    tzset();
    EXPECT_EQ(FormatFileTime(0), "—");
    EXPECT_EQ(FormatFileTime(-1), "—");
}

TEST_F(DisplayFormat, TextsPassUnchangedBetweenCoreAndWidgets) {
    const std::string text = "D:/Filme/Übergröße — 日本語 🎬.mkv";
    const QString widget = WideToStr(text);
    EXPECT_EQ(widget, QString::fromUtf8("D:/Filme/Übergröße — 日本語 🎬.mkv"));
    // The film clapper takes two UTF-16 units.
    EXPECT_EQ(widget.size(), 31);
    EXPECT_EQ(StrToWide(widget), text);
    EXPECT_EQ(StrToWide(QString()), "");
}
