// The texts module: every text once, with its English default, and the texts that are easy to get wrong.
#include <gtest/gtest.h>

#include <set>

#include "config/TextFormat.h"
#include "ui/Strings.h"

using namespace qf;

// Walks the whole ResourceStrings table after ResetResourceStrings, which must leave every Value
// equal to its English default. The count pins the table at 228 entries, so adding or removing a
// text means changing it here too.
TEST(Strings, EveryTextOnceWithItsEnglishDefault) {
    ResetResourceStrings();
    EXPECT_EQ(ResourceStringCount, 228u);
    std::set<std::string> names;
    std::set<const std::string*> values;
    std::string previous;
    for (const TResourceString& s : ResourceStrings) {
        SCOPED_TRACE(s.Name);
        // rfind with start position 0 only looks at the beginning, so it returns 0 exactly when
        // the name starts with "rs".
        EXPECT_EQ(std::string(s.Name).rfind("rs", 0), 0u);
        // Each name must be strictly greater than the one before it, which keeps the table sorted.
        // The empty initial previous lets the first name pass.
        EXPECT_GT(std::string(s.Name), previous);
        previous = s.Name;
        EXPECT_TRUE(names.insert(s.Name).second);
        // Addresses are collected, not contents, so two entries pointing at the same string
        // variable fail here even when their texts differ.
        EXPECT_TRUE(values.insert(s.Value).second);
        EXPECT_FALSE(std::string(s.English).empty());
        EXPECT_EQ(*s.Value, s.English);
        EXPECT_TRUE(IsValidUtf8(s.English));
        // Line breaks are CR LF only.
        std::string e = s.English;
        // Each '\n' found must directly follow a '\r'. The p > 0 test keeps a text that begins
        // with '\n' from reading before its start.
        for (size_t p = e.find('\n'); p != std::string::npos; p = e.find('\n', p + 1))
            EXPECT_TRUE(p > 0 && e[p - 1] == '\r');
    }
}

// Pins texts whose em dashes, ellipses, degree sign, CR LF breaks, column padding or printf
// placeholders are easily changed by accident.
TEST(Strings, TextsThatAreEasyToGetWrong) {
    ResetResourceStrings();
    struct TCase {
        // A reference to the global string, so the comparison sees its content after the reset
        // rather than a copy taken earlier.
        const std::string& Value;
        const char* Expected;
    } cases[] = {
        {rsdlgcleanupconfirm, "All entries whose file no longer exists will be deleted.\r\nThis may take a "
                              "while for large databases. "
                              "Continue?"},
        {rsdlgclearconfirm, "WARNING: All cache entries will be deleted!\r\nTotal Commander should be "
                            "closed.\r\nReally continue?"},
        {rsdlgsavesuccess,
         "Settings saved.\r\nPlugin changes (fields, backend, strategy) take effect\r\nafter "
         "restarting Total Commander.\r\nLanguage changes take effect after restarting this tool."},
        {rsdlgnoini, "No Quillfin.ini found.\r\nCreate new INI at:\r\n%s?"},
        {rsdupegroup, "Group %d"},
        {rsstatusdiradded, "Directory added: "},
        {rsformcaption, "Quillfin \u2014 Settings & Maintenance"},
        {rsbtnadddir, "Add folder\u2026"},
        {rsbtncleardb, "Clear database\u2026"},
        {rsstatusabort, "Abort requested\u2026"},
        {rsfieldvideorotation, "Rotation (\u00B0)"},
        {rssimilargroup, "Pair %d \u2014 Score: %.1f%%"},
        {rsdlgdupesfound, "%d duplicate group(s), %d files \u2014 redundant: %s"},
        {rsstatussaved, "Saved \u2014 changes take effect after TC restart."},
        {rsstatstotalentries, "Total entries:      %d"},
        {rsstatsdbsize, "DB size:            %s"},
        {rsdlgfilterbackend, "Shared libraries|*.so;*.so.*|All files|*.*"},
        {rsdlgfilterdb, "SQLite Database|*.db;*.sqlite|All files|*.*"},
        {rsdlgsavefailed, "The settings could not be saved to %s:\r\n%s"},
        {rsfieldphotofocallength35mm, "Focal length (35mm equiv.)"},
        {rslblreadahead, "Read-ahead laziness (0=off):"},
        {rsssimmodephash, "pHash only"},
        {rssimmediaboth, "video + image"},
        {rsunknown, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Value, c.Expected);
}

TEST(Strings, PlaceholdersFitTheirArguments) {
    ResetResourceStrings();
    // The resource's %d plus two appended %s give a three-placeholder format, and the three
    // arguments fill them in that order.
    EXPECT_EQ(Format("  " + rsdupegroup + "   %s   %s", 3, "1.5 MB", "0:01:02"),
              "  Group 3   1.5 MB   0:01:02");
    // The expected text shows %.1f turning 93.75 into 93.8 and %% into a single percent sign.
    EXPECT_EQ(FormatArgs("  " + rssimilargroup, std::vector<TFormatArg>{1, 93.75}, "."),
              "  Pair 1 — Score: 93.8%");
    EXPECT_EQ(Format(rsdlgdupesfound, 2, 5, "3.0 KB"), "2 duplicate group(s), 5 files — redundant: 3.0 KB");
    // rsstatusdeletederr is not among the pinned texts, so this check also fixes its English form,
    // including a zero count.
    EXPECT_EQ(Format(rsstatusdeletederr, 0, 1), "0 deleted, 1 errors (file in use?).");
    EXPECT_EQ(Format(rsdlgnoini, "/opt/q/Quillfin.ini"),
              "No Quillfin.ini found.\r\nCreate new INI at:\r\n/opt/q/Quillfin.ini?");
}
