// Choosing the interface language and loading its catalogue, with the executable's folder and the
// environment set up by each test.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>

#include "app/Language.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"
#include "ui/Strings.h"

using namespace qf;

namespace {

// One catalogue entry whose reference line names the resource string. The German tests expect it
// to give a Translated count of 1 and rsbtnrefresh "Aktualisieren"; the Qt translation test reuses
// it as the pt_br catalogue, where only the catalogue's presence matters.
const std::string GermanPo = "#: ustrings.rsbtnrefresh\nmsgid \"Refresh\"\nmsgstr \"Aktualisieren\"\n";

// An executable folder and an AppData folder of the test's own, with no locale variables set.
struct LanguageFixture : ::testing::Test {
    test::TTempDir Dir;
    // A trailing "/" because the functions take the folder in that form, and the expectations
    // append file names directly to it.
    std::string Exe = Dir.File("bin") + "/";
    std::string AppData = Dir.File("appdata");
    // APPDATA points into the test's own folder, and the three locale variables are unset, so the
    // machine's own settings do not decide which INI file or language is found.
    test::TEnvGuard AppDataEnv{"APPDATA", AppData.c_str()};
    test::TEnvGuard LcAll{"LC_ALL", nullptr};
    test::TEnvGuard LcMessages{"LC_MESSAGES", nullptr};
    test::TEnvGuard Lang{"LANG", nullptr};

    void SetUp() override {
        // The resource strings are global, so each test starts and ends from the English texts;
        // the loops below reset before every case for the same reason.
        ResetResourceStrings();
        Dir.Write("bin/locale/de/QuillfinTool.po", GermanPo);
        // The English catalogue says "Reload", yet the "EN loads nothing" case expects "Refresh":
        // choosing English reads no catalogue at all.
        Dir.Write("bin/locale/en/QuillfinTool.po", "msgid \"Refresh\"\nmsgstr \"Reload\"\n");
    }
    void TearDown() override { ResetResourceStrings(); }
    void ExeIni(const std::string& text) { Dir.Write("bin/Quillfin.ini", text); }
    void AppDataIni(const std::string& text) { Dir.Write("appdata/TC_Quillfin/Quillfin.ini", text); }
};

} // namespace

TEST_F(LanguageFixture, TheIniBesideTheExecutableWins) {
    ExeIni("[General]\nLanguage=de\n");
    AppDataIni("[General]\nLanguage=fr\n");
    // Both INI files exist; the one beside the executable is taken and its neighbour's "fr" is
    // never read.
    EXPECT_EQ(FindLanguageIni(Exe), Exe + "Quillfin.ini");
    TLanguageChoice r = InitLanguageFrom(Exe);
    EXPECT_EQ(r.Code, "de");
    EXPECT_EQ(r.Catalogue, Exe + "locale/de/QuillfinTool.po");
    EXPECT_EQ(r.Translated, 1u);
    EXPECT_EQ(rsbtnrefresh, "Aktualisieren");
    // rsbtncompact has no entry in the catalogue, so it keeps its English text.
    EXPECT_EQ(rsbtncompact, "Compact");
}

TEST_F(LanguageFixture, TheAppDataIniWhenNoneIsBesideTheExecutable) {
    // Lower-case section and key names and a padded, upper-case value still give "de": names match
    // without regard to case, and the value is trimmed and lower-cased.
    AppDataIni("[general]\nlanguage=  DE  \n");
    EXPECT_EQ(FindLanguageIni(Exe), AppData + "/TC_Quillfin/Quillfin.ini");
    EXPECT_EQ(InitLanguageFrom(Exe).Code, "de");
    EXPECT_EQ(rsbtnrefresh, "Aktualisieren");
}

TEST_F(LanguageFixture, WithoutAppDataTheUsersConfigFolderIsAsked) {
    test::TEnvGuard noAppData("APPDATA", nullptr);
    test::TEnvGuard xdg("XDG_CONFIG_HOME", Dir.File("xdg").c_str());
    // Without APPDATA the XDG config folder is searched; while it holds no INI file the result is
    // "", and after the file is written its path comes back.
    EXPECT_EQ(FindLanguageIni(Exe), "");
    Dir.Write("xdg/TC_Quillfin/Quillfin.ini", "[General]\nLanguage=de\n");
    EXPECT_EQ(FindLanguageIni(Exe), Dir.File("xdg") + "/TC_Quillfin/Quillfin.ini");
}

TEST_F(LanguageFixture, IniValues) {
    struct TCase {
        const char* Name;
        std::string Ini;
        const char* Code;
        const char* Refresh;
    } cases[] = {
        {"DE between blanks", "[General]\nLanguage=\"  DE  \"\n", "de", "Aktualisieren"},
        {"20 characters: the first 15", "[General]\nLanguage=ABCDEFGHIJKLMNOPQRST\n", "abcdefghijklmno",
         "Refresh"},
        {"the cut leaves blanks that go", "[General]\nLanguage=de             xyzzy\n", "de",
         "Aktualisieren"},
        {"EN loads nothing", "[General]\nLanguage=EN\n", "en", "Refresh"},
        {"fr without a catalogue keeps English", "[General]\nLanguage=fr\n", "fr", "Refresh"},
        {"pt_BR keeps its region", "[General]\nLanguage=pt_BR\n", "pt_br", "Refresh"},
        {"an empty value leaves it to the locale", "[General]\nLanguage=\n", "", "Refresh"},
        {"no key leaves it to the locale", "[General]\nBackend=ffprobe\n", "", "Refresh"},
    };
    // Per case: 20 letters are cut to the first 15 and lower-cased, blanks left at the cut are
    // trimmed, a language without a catalogue keeps its code but stays English, and "pt_BR"
    // becomes "pt_br".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetResourceStrings();
        ExeIni(c.Ini);
        EXPECT_EQ(InitLanguageFrom(Exe).Code, c.Code);
        EXPECT_EQ(rsbtnrefresh, c.Refresh);
    }
    // A missing INI file reads as an empty language.
    EXPECT_EQ(ReadIniLanguage(Dir.File("none.ini")), "");
}

TEST_F(LanguageFixture, TheUsersLocaleWhenTheIniSaysNothing) {
    struct TCase {
        const char* LcAll;
        const char* Lang;
        const char* Code;
        const char* Refresh;
    } cases[] = {
        {nullptr, "de_DE.UTF-8", "de", "Aktualisieren"},
        {"en_GB.UTF-8", "de_DE.UTF-8", "en", "Refresh"},
        {nullptr, "fil_PH.UTF-8", "fi", "Refresh"},
        {"C", "de_DE.UTF-8", "", "Refresh"},
        {nullptr, nullptr, "", "Refresh"},
    };
    // LC_ALL wins over LANG; only the first two letters are taken, so "fil_PH" gives "fi", which
    // has no catalogue; "C" gives "" even with a German LANG.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.LcAll ? c.LcAll : "-") + " / " + (c.Lang ? c.Lang : "-"));
        ResetResourceStrings();
        test::TEnvGuard all("LC_ALL", c.LcAll);
        test::TEnvGuard lang("LANG", c.Lang);
        EXPECT_EQ(GetSystemLanguage(), c.Code);
        EXPECT_EQ(InitLanguageFrom(Exe).Code, c.Code);
        EXPECT_EQ(rsbtnrefresh, c.Refresh);
    }
    // An INI file without the key leaves it to the locale too.
    ExeIni("[General]\nLanguage=\n");
    // The loop's guards are gone, so only LANG decides once the INI file's empty value falls back
    // to the locale.
    test::TEnvGuard lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(InitLanguageFrom(Exe).Code, "de");
}

TEST_F(LanguageFixture, CatalogueForms) {
    ExeIni("[General]\nLanguage=pt_BR\n");
    Dir.Write("bin/locale/pt_BR/QuillfinTool.po",
              "#: ustrings.rsbtnrefresh\nmsgid \"Refresh\"\nmsgstr \"Atualizar\"\n");
    TLanguageChoice r = InitLanguageFrom(Exe);
    EXPECT_EQ(r.Code, "pt_br");
    // The code is lower-cased, yet the catalogue is found in the folder spelled "pt_BR".
    EXPECT_EQ(r.Catalogue, Exe + "locale/pt_BR/QuillfinTool.po");
    EXPECT_EQ(rsbtnrefresh, "Atualizar");

    // A damaged catalogue changes nothing and stops nothing.
    ResetResourceStrings();
    ExeIni("[General]\nLanguage=it\n");
    // Unclosed quotes and stray control bytes, at a flat name below locale/, leave the code "it"
    // but no catalogue.
    Dir.Write("bin/locale/QuillfinTool.it.po", "msgid \"Refresh\nmsgstr \"Aggiorna\n\x01\x02");
    r = InitLanguageFrom(Exe);
    EXPECT_EQ(r.Code, "it");
    EXPECT_EQ(r.Catalogue, "");
    EXPECT_EQ(rsbtnrefresh, "Refresh");

    // A compiled catalogue when there is no text one.
    ResetResourceStrings();
    ExeIni("[General]\nLanguage=de\n");
    std::string mo =
        test::ReadWholeFile(std::string(QF_TEST_SOURCE_DIR) + "/tests/ui/data/QuillfinTool.de.mo");
    ASSERT_FALSE(mo.empty());
    // The text catalogue is removed, so the compiled one is the only file left; it also carries
    // rscolwidth.
    std::filesystem::remove(Dir.File("bin/locale/de/QuillfinTool.po"));
    Dir.Write("bin/locale/de/QuillfinTool.mo", mo);
    r = InitLanguageFrom(Exe);
    EXPECT_EQ(r.Catalogue, Exe + "locale/de/QuillfinTool.mo");
    EXPECT_EQ(rsbtnrefresh, "Aktualisieren");
    EXPECT_EQ(rscolwidth, "Breite");
}

namespace {

// A Qt translation file with one message: Qt's magic bytes, then a block of messages holding a translation
// ("Ja") and its end mark.
std::string QtTranslationFile() {
    const std::string magic = "\x3C\xB8\x64\x18\xCA\xEF\x9C\x95\xCD\x21\x1C\xBF\x60\xA1\xBD\xDD";
    const std::string message = std::string("\x03\x00\x00\x00\x04\x00J\x00\x61\x01", 10);
    // The explicit lengths 4 and 10 are needed because the pieces hold NUL bytes, where the
    // literal constructor would stop; the single char before the message is its size, 10.
    return magic + std::string("\x69\x00\x00\x00", 4) + static_cast<char>(message.size()) + message;
}

} // namespace

TEST_F(LanguageFixture, QtsOwnTranslationOnlyWithTheProgramsCatalogueAndFromItsFolder) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // A QCoreApplication must exist for a Qt translator to be installed; argc and argv outlive it.
    QCoreApplication app(argc, argv);
    const struct {
        const char* Name;
        const char* Code;
        std::vector<std::string> QtFiles; // below bin/
        bool Installed;
    } cases[] = {
        {"beside the catalogue", "de", {"locale/de/qtbase_de.qm"}, true},
        {"a territory in Qt's spelling", "pt_br", {"locale/pt_br/qtbase_pt_BR.qm"}, true},
        {"no catalogue of the program: the window stays English, so do the dialogs",
         "fr",
         {"locale/fr/qtbase_fr.qm", "locale/qtbase_fr.qm"},
         false},
        {"only in another folder than the catalogue", "de", {"locale/qtbase_de.qm"}, false},
    };
    // A lower-case pt_br folder holds the program's catalogue for the territory case.
    Dir.Write("bin/locale/pt_br/QuillfinTool.po", GermanPo);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes the German Qt files of earlier cases, so each German case sees only its own.
        std::filesystem::remove_all(Dir.File("bin/locale/qtbase_de.qm"));
        std::filesystem::remove_all(Dir.File("bin/locale/de/qtbase_de.qm"));
        for (const std::string& f : c.QtFiles)
            Dir.Write("bin/" + f, QtTranslationFile());
        ExeIni(std::string("[General]\nLanguage=") + c.Code + "\n");
        ResetResourceStrings();
        const TLanguageChoice r = InitLanguageFrom(Exe);
        // Only the fr case lacks a program catalogue.
        EXPECT_EQ(r.Catalogue.empty(), std::string(c.Code) == "fr");
        EXPECT_EQ(r.QtTranslation, c.Installed);
    }
}
