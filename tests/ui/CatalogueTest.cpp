// Translation catalogues: .po and .mo reading, damaged files, where catalogues are found, replacing texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>

#include "support/TempDir.h"
#include "ui/Catalogue.h"
#include "ui/Strings.h"

using namespace qf;
using namespace std::string_literals;

namespace {

// The trailing "/" lets file names be appended directly.
const std::string DataDir = std::string(QF_TEST_SOURCE_DIR) + "/tests/ui/data/";

std::string Lookup(const TCatalogue& c, const char* key, const char* english) {
    const std::string* t = c.Find(key, english);
    return t ? *t : "<none>";
}

// A .mo file in either byte order; each entry is (original, translation), context as "ctxt\x04id".
std::string MakeMo(const std::vector<std::pair<std::string, std::string>>& entries, bool bigEndian) {
    // Writes v as four bytes in the chosen order: 0x950412de becomes de 12 04 95 in little-endian
    // and 95 04 12 de in big-endian.
    auto u32 = [&](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            int shift = bigEndian ? 24 - 8 * i : 8 * i;
            out += static_cast<char>((v >> shift) & 0xFF);
        }
    };
    const uint32_t n = static_cast<uint32_t>(entries.size());
    // The header is seven 32-bit words (28 bytes), and each table entry is a length plus an offset
    // (8 bytes). With n = 2 the originals start at 28, the translations at 44 and the strings at
    // 60.
    const uint32_t originals = 28, translations = originals + 8 * n;
    uint32_t data = translations + 8 * n;
    std::string head, tables, strings;
    u32(head, 0x950412de);
    // The words are the revision 0, the entry count, the two table offsets, and a hash table of
    // size 0 at offset 0, so the file has no hash table.
    u32(head, 0);
    u32(head, n);
    u32(head, originals);
    u32(head, translations);
    u32(head, 0);
    u32(head, 0);
    std::string origTable, transTable;
    for (const auto& [orig, trans] : entries) {
        u32(origTable, static_cast<uint32_t>(orig.size()));
        // Each offset is taken before the string is appended; the stored length excludes the
        // terminating NUL.
        u32(origTable, data + static_cast<uint32_t>(strings.size()));
        strings += orig + '\0';
    }
    // All translations follow all originals in the string area, in the same entry order.
    for (const auto& [orig, trans] : entries) {
        u32(transTable, static_cast<uint32_t>(trans.size()));
        u32(transTable, data + static_cast<uint32_t>(strings.size()));
        strings += trans + '\0';
    }
    return head + origTable + transTable + strings;
}

} // namespace

TEST(CataloguePo, EntriesAndMatching) {
    // Lines end in both CRLF and LF, and the entry with an empty msgid is the header, not a
    // translation.
    const std::string po = "# header comment\r\n"
                           "msgid \"\"\r\n"
                           "msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\r\n"
                           "\r\n"
                           "#: ustrings.rsbtnrefresh\r\n"
                           "msgid \"Refresh\"\r\n"
                           "msgstr \"Aktualisieren\"\r\n"
                           "\r\n"
                           "msgctxt \"ustrings.rscolpath\"\n"
                           "msgid \"Path\"\n"
                           "msgstr \"Pfad\"\n"
                           "#: ustrings.rsa ustrings.rsb\n" // no blank line before the next entry
                           "msgid \"Shared\"\n"
                           "msgstr \"Geteilt\"\n"
                           "\n"
                           "msgid \"Only English\"\n"
                           "msgstr \"Nur Englisch\"\n"
                           "\n"
                           "#: ustrings.rsmulti\n"
                           "msgid \"\"\n"
                           "\"Line 1\\r\\n\"\n"
                           "  \"Line 2 with \\\"quotes\\\", \\\\ and \\t tab\"\n"
                           "msgstr \"\"\n"
                           "\"Zeile 1\\r\\n\"\n"
                           "\"Zeile 2 \\303\\244 \\xc3\\xb6\"\n"
                           "\n"
                           "#, fuzzy, c-format\n"
                           "#: ustrings.rsfuzzy\n"
                           "msgid \"Fuzzy\"\n"
                           "msgstr \"Unsicher\"\n"
                           "\n"
                           "#: ustrings.rsempty\n"
                           "msgid \"Empty\"\n"
                           "msgstr \"\"\n"
                           "\n"
                           "#: ustrings.rsplural\n"
                           "msgid \"%d file\"\n"
                           "msgid_plural \"%d files\"\n"
                           "msgstr[0] \"%d Datei\"\n"
                           "msgstr[1] \"%d Dateien\"\n"
                           "\n"
                           "#~ msgid \"Old\"\n"
                           "#~ msgstr \"Alt\"\n";
    TCatalogue c;
    ASSERT_TRUE(c.ParsePo(po));
    // Cases cover the following: keys match without regard to case; msgctxt serves as a key; one
    // reference comment may name several keys; an unknown key falls back to the English text;
    // fuzzy and empty translations are not used; a plural yields msgstr[0]; obsolete "#~" entries
    // and an empty key with empty English find nothing.
    struct TCase {
        const char* Key;
        const char* English;
        std::string Expected;
    } cases[] = {
        {"ustrings.rsbtnrefresh", "changed English", "Aktualisieren"},
        {"USTRINGS.RSBTNREFRESH", "", "Aktualisieren"},
        {"ustrings.rscolpath", "", "Pfad"},
        {"ustrings.rsa", "", "Geteilt"},
        {"ustrings.rsb", "", "Geteilt"},
        {"ustrings.unknown", "Only English", "Nur Englisch"},
        {"ustrings.unknown", "Refresh", "Aktualisieren"},
        {"ustrings.rsmulti", "", "Zeile 1\r\nZeile 2 ä ö"},
        {"ustrings.unknown", "Line 1\r\nLine 2 with \"quotes\", \\ and \t tab", "Zeile 1\r\nZeile 2 ä ö"},
        {"ustrings.rsfuzzy", "Fuzzy", "<none>"},
        {"ustrings.rsempty", "Empty", "<none>"},
        {"ustrings.rsplural", "", "%d Datei"},
        {"ustrings.unknown", "Old", "<none>"},
        {"ustrings.unknown", "", "<none>"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.Key) + " / " + k.English);
        EXPECT_EQ(Lookup(c, k.Key, k.English), k.Expected);
    }
}

// Each damaged entry sits between two sound ones, so each case shows that only the damaged entry
// is dropped while parsing resumes after it.
TEST(CataloguePo, DamagedEntriesAreLeftOutOneByOne) {
    struct TCase {
        const char* Name;
        std::string Damaged; // an entry for ustrings.rsbad
    } cases[] = {
        {"unterminated msgid", "#: ustrings.rsbad\nmsgid \"Bad\nmsgstr \"Schlecht\"\n"},
        {"unterminated msgstr", "#: ustrings.rsbad\nmsgid \"Bad\"\nmsgstr \"Schlecht\n"},
        {"unterminated continuation", "#: ustrings.rsbad\nmsgid \"Bad\"\nmsgstr \"\"\n\"Schl\n"},
        {"unknown escape", "#: ustrings.rsbad\nmsgid \"Bad\"\nmsgstr \"Schl\\qecht\"\n"},
        {"escape at the end", "#: ustrings.rsbad\nmsgid \"Bad\"\nmsgstr \"Schlecht\\"},
        {"text after the string", "#: ustrings.rsbad\nmsgid \"Bad\"\nmsgstr \"Schlecht\" x\n"},
        {"unknown keyword", "#: ustrings.rsbad\nmsgid \"Bad\"\nmsgfoo \"x\"\nmsgstr \"Schlecht\"\n"},
        {"string without keyword", "#: ustrings.rsbad\n\"Bad\"\nmsgstr \"Schlecht\"\n"},
        {"invalid UTF-8", "#: ustrings.rsbad\nmsgid \"Bad\"\nmsgstr \"Schl\xFF\"\n"},
        {"NUL by escape", "#: ustrings.rsbad\nmsgid \"Bad\"\nmsgstr \"Schl\\0echt\"\n"},
        {"no msgstr", "#: ustrings.rsbad\nmsgid \"Bad\"\n"},
        {"binary garbage", "\x01\x02\xFF\xFE\"\"\"\\\\\\\n\0\0msgstr\n"s},
    };
    const std::string good = "\n#: ustrings.rsgood\nmsgid \"Good\"\nmsgstr \"Gut\"\n";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        TCatalogue c;
        // ParsePo still succeeds because the sound entries were read.
        EXPECT_TRUE(c.ParsePo(good + "\n" + k.Damaged +
                              "\n\n#: ustrings.rsafter\nmsgid \"After\"\nmsgstr \"Danach\"\n"));
        EXPECT_EQ(Lookup(c, "ustrings.rsgood", ""), "Gut");
        EXPECT_EQ(Lookup(c, "ustrings.rsafter", ""), "Danach");
        EXPECT_EQ(Lookup(c, "ustrings.rsbad", "Bad"), "<none>");
    }
    TCatalogue empty;
    // Empty input and pure garbage make ParsePo fail and leave the catalogue empty.
    EXPECT_FALSE(empty.ParsePo(""));
    EXPECT_FALSE(empty.ParsePo("\xFF\xFE\x00\x01garbage"s));
    EXPECT_EQ(empty.Size(), 0u);
}

TEST(CatalogueMo, BothByteOrdersAndContexts) {
    // The entries cover the header, a plain entry, a context joined by "\x04", a plural whose
    // forms are NUL-joined (the s literal keeps the embedded NUL), a translation that is not valid
    // UTF-8, and an empty translation.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"", "Content-Type: text/plain; charset=UTF-8\n"},
        {"Refresh", "Aktualisieren"},
        {"ustrings.rscolwidth\x04Width", "Breite"},
        {"%d file\0%d files"s, "%d Datei\0%d Dateien"s},
        {"Bad", "Schl\xFF"},
        {"Untranslated", ""},
    };
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        TCatalogue c;
        ASSERT_TRUE(c.ParseMo(MakeMo(entries, bigEndian)));
        EXPECT_EQ(Lookup(c, "ustrings.rsbtnrefresh", "Refresh"), "Aktualisieren");
        EXPECT_EQ(Lookup(c, "ustrings.rscolwidth", ""), "Breite");
        // The context entry is also found by its English text under another key.
        EXPECT_EQ(Lookup(c, "ustrings.rsother", "Width"), "Breite");
        EXPECT_EQ(Lookup(c, "", "%d file"), "%d Datei");
        EXPECT_EQ(Lookup(c, "", "Bad"), "<none>");
        EXPECT_EQ(Lookup(c, "", "Untranslated"), "<none>");
        EXPECT_EQ(Lookup(c, "", ""), "<none>");
    }
}

TEST(CatalogueMo, DamagedFilesNeverCrashAndKeepWhatIsSound) {
    const std::string mo = MakeMo({{"Refresh", "Aktualisieren"}, {"Path", "Pfad"}}, false);
    // Every truncation: either rejected whole or read without touching bytes past the end.
    for (size_t len = 0; len < mo.size(); ++len) {
        SCOPED_TRACE(len);
        TCatalogue c;
        // The result is ignored: a prefix may be rejected or partly read, but any translation
        // found must be the right one.
        c.ParseMo(mo.substr(0, len));
        const std::string* t = c.Find("", "Path");
        if (t) {
            EXPECT_EQ(*t, "Pfad");
        }
    }
    std::string wrongMagic = mo;
    wrongMagic[0] = 'X';
    TCatalogue c1;
    EXPECT_FALSE(c1.ParseMo(wrongMagic));

    // A count that runs the tables past the end rejects the file whole.
    std::string hugeCount = mo;
    // Bytes 8 to 11 are the entry count, here set to 0xFFFFFFFF, so the tables would reach far
    // past the end.
    hugeCount[8] = hugeCount[9] = hugeCount[10] = hugeCount[11] = '\xFF';
    TCatalogue c2;
    EXPECT_FALSE(c2.ParseMo(hugeCount));

    // A string offset past the end drops only that entry (the first original's offset field).
    std::string badOffset = mo;
    // The first original's offset is the word at 32; in little-endian its low three bytes become
    // FF while the high byte stays 0, giving 0x00FFFFFF, which is past the end of the 73-byte
    // file.
    badOffset[28 + 4] = badOffset[28 + 5] = badOffset[28 + 6] = '\xFF';
    TCatalogue c3;
    EXPECT_TRUE(c3.ParseMo(badOffset));
    EXPECT_EQ(Lookup(c3, "", "Refresh"), "<none>");
    EXPECT_EQ(Lookup(c3, "", "Path"), "Pfad");

    std::string futureRevision = mo;
    // Byte 6 is the third byte of the little-endian revision word, making it 0x00020000, whose
    // upper half, the major revision, is 2.
    futureRevision[6] = 2;
    TCatalogue c4;
    EXPECT_FALSE(c4.ParseMo(futureRevision));
}

TEST(CatalogueFiles, CataloguesMadeByGettextTools) {
    // The same German catalogue in text and compiled form must give the same answers.
    for (const char* name : {"QuillfinTool.de.po", "QuillfinTool.de.mo"}) {
        SCOPED_TRACE(name);
        TCatalogue c;
        ASSERT_TRUE(c.LoadFile(DataDir + name));
        EXPECT_EQ(Lookup(c, "ustrings.rsbtnrefresh", "Refresh"), "Aktualisieren");
        EXPECT_EQ(Lookup(c, "ustrings.rscolwidth", "Width"), "Breite");
        EXPECT_EQ(Lookup(c, "ustrings.rsfieldimgwidth", "Width"), "Bildbreite");
        // A compiled catalogue keeps no reference comments: this entry is found by its English text.
        EXPECT_EQ(
            Lookup(c, "ustrings.rsdlgclearconfirm",
                   "WARNING: All cache entries will be deleted!\r\nTotal Commander should be closed.\r\n"
                   "Really continue?"),
            "WARNUNG: Alle Cache-Einträge werden gelöscht!\r\nTotal Commander sollte geschlossen "
            "sein.\r\nWirklich fortfahren?");
        // An entry without a translation keeps no replacement.
        EXPECT_EQ(Lookup(c, "ustrings.rsbtncompact", "Compact"), "<none>");
    }
    TCatalogue missing;
    EXPECT_FALSE(missing.LoadFile(DataDir + "none.po"));
}

// The cases fix the order of preference: the sub-folder before the dotted name, and .po before
// .mo. Names match without regard to case, a region code does not fall back to its language, and a
// folder carrying the catalogue's name does not count.
TEST(CatalogueFiles, WhereCataloguesAreFound) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Files;
        const char* Code;
        std::string Expected;
    } cases[] = {
        {"sub-folder .po", {"de/QuillfinTool.po"}, "de", "de/QuillfinTool.po"},
        {"dotted .po", {"QuillfinTool.de.po"}, "de", "QuillfinTool.de.po"},
        {"sub-folder before dotted",
         {"QuillfinTool.de.po", "de/QuillfinTool.po"},
         "de",
         "de/QuillfinTool.po"},
        {".po before .mo", {"de/QuillfinTool.mo", "QuillfinTool.de.po"}, "de", "QuillfinTool.de.po"},
        {".mo when no .po exists", {"de/QuillfinTool.mo"}, "de", "de/QuillfinTool.mo"},
        {"dotted .mo", {"QuillfinTool.de.mo", "fr/QuillfinTool.po"}, "de", "QuillfinTool.de.mo"},
        {"names without regard to case", {"pt_BR/quillfintool.PO"}, "pt_br", "pt_BR/quillfintool.PO"},
        {"another language only", {"fr/QuillfinTool.po"}, "de", ""},
        {"no region fall-back", {"pt/QuillfinTool.po"}, "pt_br", ""},
        {"a folder named like the file", {"QuillfinTool.de.po/x"}, "de", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        test::TTempDir dir;
        for (const auto& f : k.Files)
            dir.Write("locale/" + f, "x");
        std::string found = FindCatalogue(dir.File("locale"), k.Code, "QuillfinTool");
        EXPECT_EQ(found, k.Expected.empty() ? "" : dir.File("locale/" + k.Expected));
    }
    EXPECT_EQ(FindCatalogue("/no/such/folder", "de", "QuillfinTool"), "");
    // An empty language code finds no catalogue, even where catalogues exist.
    EXPECT_EQ(FindCatalogue(DataDir, "", "QuillfinTool"), "");
}

TEST(CatalogueApply, ReplacesTranslatedTextsOnly) {
    // Resetting first keeps texts changed by an earlier test from affecting the count and the
    // values below.
    ResetResourceStrings();
    TCatalogue c;
    ASSERT_TRUE(c.LoadFile(DataDir + "QuillfinTool.de.po"));
    // Four texts are replaced, while untranslated ones, such as rsbtncompact and the caption, keep
    // their English.
    EXPECT_EQ(ApplyCatalogue(c), 4u);
    EXPECT_EQ(rsbtnrefresh, "Aktualisieren");
    EXPECT_EQ(rscolwidth, "Breite");
    EXPECT_EQ(rsfieldimgwidth, "Bildbreite");
    EXPECT_EQ(rsbtncompact, "Compact");
    EXPECT_EQ(rsformcaption, "Quillfin — Settings & Maintenance");
    // The reset restores every English text, so later tests see the defaults.
    ResetResourceStrings();
    EXPECT_EQ(rsbtnrefresh, "Refresh");
    EXPECT_EQ(rscolwidth, "Width");
}
