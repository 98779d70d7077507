// The plugin configuration on real INI files: defaults, parsing rules, the order of a new file, round trips.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>

#include <sys/resource.h>

#include "config/Config.h"
#include "config/TextFormat.h"
#include "platform/Platform.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"

using namespace qf;

namespace {

// Replaces every occurrence, resuming the search just past the inserted text so a replacement that
// itself contains from is never scanned again; for example ReplaceAll("\n\n", "\n", "\r\n") finds
// 0, then 2, and gives "\r\n\r\n".
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

// Each test starts from a zero Config, an AppData folder of its own and the point as decimal separator.
struct ConfigFixture : ::testing::Test {
    // Members are built in declaration order, so Dir must come first: AppData and Ini are file
    // names inside it, and the APPDATA guard reads AppData's text.
    test::TTempDir Dir;
    std::string AppData = Dir.File("appdata");
    // Points APPDATA at this test's own folder for the fixture's lifetime, so every default DbPath
    // lands inside the temporary directory.
    test::TEnvGuard AppDataEnv{"APPDATA", AppData.c_str()};
    std::string Ini = Dir.File("Quillfin.ini");

    // Config is the shared global that LoadConfig fills, so it is zeroed here and again in
    // TearDown, and no test or later suite sees another's settings or separator.
    void SetUp() override {
        Config = TPluginConfig{};
        SetDecimalSeparator(".");
    }
    void TearDown() override {
        Config = TPluginConfig{};
        SetDecimalSeparator(".");
    }
    // Writes to the file named Quillfin.ini in Dir, which is the same path as Ini, and then loads
    // it.
    void LoadText(const std::string& text) {
        Dir.Write("Quillfin.ini", text);
        LoadConfig(Ini);
    }
};

} // namespace

TEST_F(ConfigFixture, NoFileGivesEveryDefault) {
    // No INI exists yet, so every value checked below is what LoadConfig picks on its own: the
    // backend beside the INI and the cache under APPDATA.
    LoadConfig(Ini);
    const TPluginConfig& c = Config;
    EXPECT_EQ(c.IniPath, Ini);
    EXPECT_EQ(c.KeyStrategy, ksPath);
    EXPECT_EQ(c.Backend, beMediaInfo);
    EXPECT_EQ(c.BackendPath, Dir.Path() + "/libmediainfo.so.0");
    EXPECT_EQ(c.DbPath, AppData + "/TC_Quillfin/cache.db");
    EXPECT_EQ(c.ParseSpeed, psFast);
    EXPECT_EQ(c.Language, "");
    // Fields is indexed in parallel with FieldKeys; streaming the key name labels any failing
    // index in the message.
    for (size_t i = 0; i < FieldKeys.size(); ++i)
        EXPECT_EQ(c.Fields[i], FieldKeys[i].Default) << FieldKeys[i].Key;
    EXPECT_EQ(c.VideoExtensions, DefaultVideoExtensions);
    EXPECT_EQ(c.AudioExtensions, DefaultAudioExtensions);
    EXPECT_EQ(c.ImageExtensions, DefaultImageExtensions);
    EXPECT_TRUE(c.RescanFolders.empty());
    // The similarity block and the read-ahead, thread and move-detection values have fixed
    // defaults here, with the feature off.
    EXPECT_FALSE(c.Similar.Enabled);
    EXPECT_EQ(c.Similar.ThumbMode, tm2x2);
    EXPECT_EQ(c.Similar.GraySize, 16);
    EXPECT_EQ(c.Similar.CellSize, 160);
    EXPECT_EQ(c.Similar.ThresholdBits, 57);
    EXPECT_DOUBLE_EQ(c.Similar.ThresholdSSIM, 0.89);
    EXPECT_EQ(c.Similar.SSIMBlockSize, 8);
    EXPECT_EQ(c.Similar.SSIMMode, 0);
    EXPECT_EQ(c.Similar.SameDurationMod, 1);
    EXPECT_EQ(c.Similar.DifferentDurationMod, 4);
    EXPECT_EQ(c.Similar.SSIMPrefilterBits, 44);
    EXPECT_EQ(c.Similar.SimilarDbPath, "");
    EXPECT_FALSE(c.Similar.ForceRebuild);
    EXPECT_EQ(c.Similar.MediaFilter, 2);
    EXPECT_EQ(c.ReadAheadMisses, 60);
    EXPECT_EQ(c.ReadAheadMaxSeconds, 60);
    EXPECT_FALSE(c.ReadAheadRemovable);
    EXPECT_EQ(c.ScanThreads, 8);
    EXPECT_FALSE(c.DetectDeletedMoved);
}

TEST_F(ConfigFixture, WithoutAppDataTheUsersConfigFolderHoldsTheCache) {
    // With APPDATA and XDG_CONFIG_HOME both unset, the cache folder falls back to HOME/.config;
    // the guards restore all three variables when the test ends.
    test::TEnvGuard a("APPDATA", nullptr);
    test::TEnvGuard x("XDG_CONFIG_HOME", nullptr);
    test::TEnvGuard h("HOME", Dir.File("home").c_str());
    LoadConfig(Ini);
    EXPECT_EQ(Config.DbPath, Dir.File("home") + "/.config/TC_Quillfin/cache.db");
}

// Reads the expected layout of a freshly written INI from the source tree; its @INIDIR@ and
// @APPDATA@ markers stand for this run's folders.
std::string DefaultFixture() {
    return test::ReadWholeFile(std::string(QF_TEST_SOURCE_DIR) + "/tests/config/data/NewIniDefaults.ini");
}

TEST_F(ConfigFixture, NewFileHoldsSectionsAndKeysInOrder) {
    LoadConfig(Ini);
    Config.Similar.FfmpegPath = "/usr/bin/ffmpeg"; // never stored
    SaveConfig(Ini);
    // @INIDIR@ gets a trailing slash because the backend default is the INI folder joined directly
    // with the library name.
    std::string expected =
        ReplaceAll(ReplaceAll(DefaultFixture(), "@INIDIR@", Dir.Path() + "/"), "@APPDATA@", AppData);
    // Stops here if the expected-layout file could not be read, rather than comparing against an
    // empty string.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(test::ReadWholeFile(Ini), expected);

    // Saving again changes nothing, and what was saved loads back the same.
    TPluginConfig first = Config;
    // Reloading and saving the file just written must give the same bytes again, and the reloaded
    // values must equal those kept in first.
    LoadConfig(Ini);
    SaveConfig(Ini);
    EXPECT_EQ(test::ReadWholeFile(Ini), expected);
    EXPECT_EQ(Config.BackendPath, first.BackendPath);
    EXPECT_EQ(Config.Fields, first.Fields);
}

TEST_F(ConfigFixture, LoadRules) {
    struct TCase {
        const char* Name;
        std::string Text;
        std::function<void(const TPluginConfig&)> Check;
    };
    // The trailing slash matches how bare file names are joined to the INI folder; lambdas that
    // need it capture it by reference.
    const std::string dir = Dir.Path() + "/";
    const TCase cases[] = {
        {"a bare backend file name lives beside the INI", "[General]\nBackendPath=MediaInfo.dll\n",
         [&](const TPluginConfig& c) { EXPECT_EQ(c.BackendPath, dir + "MediaInfo.dll"); }},
        {"a backend path with a separator stays as it is",
         "[General]\nBackendPath=tools/ffprobe\nDbPath=data\\cache.db\n",
         [](const TPluginConfig& c) {
             // A value holding either '/' or '\\' is kept verbatim, not joined to the INI folder.
             EXPECT_EQ(c.BackendPath, "tools/ffprobe");
             EXPECT_EQ(c.DbPath, "data\\cache.db");
         }},
        {"a bare database name lives beside the INI; an empty backend path stays empty",
         "[General]\nDbPath=my.db\nBackendPath=\n",
         [&](const TPluginConfig& c) {
             // An empty BackendPath is kept empty, while a missing one gives the default library
             // name beside the INI.
             EXPECT_EQ(c.DbPath, dir + "my.db");
             EXPECT_EQ(c.BackendPath, "");
         }},
        {"enumerations are trimmed and compared without case",
         "[General]\nKeyStrategy=\" Hash \"\nBackend=FFprobe\nParseSpeed=SMART\n",
         [](const TPluginConfig& c) {
             // Surrounding double quotes are removed and then the blanks inside them, so " Hash "
             // matches hash.
             EXPECT_EQ(c.KeyStrategy, ksHash);
             EXPECT_EQ(c.Backend, beFfprobe);
             EXPECT_EQ(c.ParseSpeed, psSmart);
         }},
        {"unknown enumeration names give the first value",
         "[General]\nKeyStrategy=sha\nBackend=ffmpeg\nParseSpeed=slow\n",
         [](const TPluginConfig& c) {
             EXPECT_EQ(c.KeyStrategy, ksPath);
             EXPECT_EQ(c.Backend, beMediaInfo);
             EXPECT_EQ(c.ParseSpeed, psFast);
         }},
        {"odd case of sections and keys", "[general]\nkeystrategy=HASH\nparsespeed=Accurate\n",
         [](const TPluginConfig& c) {
             EXPECT_EQ(c.KeyStrategy, ksHash);
             EXPECT_EQ(c.ParseSpeed, psAccurate);
         }},
        {"the language is lower-cased but not trimmed", "[General]\nLanguage=\" pt_BR \"\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.Language, " pt_br "); }},
        {"switches: yes, no, empty, missing, true, on",
         "[Fields]\nDuration=yes\nContainer=no\nDisplayAspectRatio=\nAlbum=True\nTitle=on\n",
         [](const TPluginConfig& c) {
             // The checks assume FieldKeys lists Duration, Container, DisplayAspectRatio, Album
             // and Title at positions 0 to 4; the empty value reads as off, and index 5 has no key
             // in the text.
             EXPECT_TRUE(c.Fields[0]);
             EXPECT_FALSE(c.Fields[1]);
             EXPECT_FALSE(c.Fields[2]);
             EXPECT_TRUE(c.Fields[3]);
             EXPECT_TRUE(c.Fields[4]);
             EXPECT_FALSE(c.Fields[5]);
         }},
        {"scan threads below 1 become 1", "[General]\nScanThreads=0\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.ScanThreads, 1); }},
        {"negative scan threads become 1", "[General]\nScanThreads=-5\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.ScanThreads, 1); }},
        {"scan threads that are no number give 8; no upper limit",
         "[General]\nScanThreads=abc\n[Similar]\nGraySize=64\n",
         [](const TPluginConfig& c) {
             // "abc" is no number, so the default 8 applies; GraySize=64 in the same file shows
             // values above the default are not capped.
             EXPECT_EQ(c.ScanThreads, 8);
             EXPECT_EQ(c.Similar.GraySize, 64);
         }},
        {"large scan thread counts stay", "[General]\nScanThreads=64\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.ScanThreads, 64); }},
        {"read-ahead: misses keep -1, max seconds at least 1",
         "[ReadAhead]\nMisses=-1\nMaxSeconds=0\nRemovable=1\n",
         [](const TPluginConfig& c) {
             // Misses has no lower clamp at -1, while MaxSeconds=0 is raised to 1.
             EXPECT_EQ(c.ReadAheadMisses, -1);
             EXPECT_EQ(c.ReadAheadMaxSeconds, 1);
             EXPECT_TRUE(c.ReadAheadRemovable);
         }},
        {"media filter 3 gives 2", "[Similar]\nMediaFilter=3\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.Similar.MediaFilter, 2); }},
        {"media filter -1 gives 2; 0 stays", "[Similar]\nMediaFilter=-1\nSSIMMode=2\n",
         [](const TPluginConfig& c) {
             // MediaFilter outside 0 to 2 falls back to 2; SSIMMode=2 in the same file is kept as
             // written.
             EXPECT_EQ(c.Similar.MediaFilter, 2);
             EXPECT_EQ(c.Similar.SSIMMode, 2);
         }},
        {"media filter 0 stays", "[Similar]\nMediaFilter=0\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.Similar.MediaFilter, 0); }},
        {"cell sizes ffmpeg would refuse or take long for are limited to 640", "[Similar]\nCellSize=100000\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.Similar.CellSize, 640); }},
        {"cell size 4000 gives 640", "[Similar]\nCellSize=4000\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.Similar.CellSize, 640); }},
        {"cell sizes below 32 give 32", "[Similar]\nCellSize=-7\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.Similar.CellSize, 32); }},
        {"cell size 32 stays", "[Similar]\nCellSize=32\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.Similar.CellSize, 32); }},
        {"cell size 640 stays", "[Similar]\nCellSize=640\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.Similar.CellSize, 640); }},
        {"integers out of range or with other characters give their defaults",
         "[Similar]\nGraySize=99999999999\nCellSize=12px\nThresholdBits= +40\nSSIMBlockSize=0x10\n",
         [](const TPluginConfig& c) {
             // Each value shows one parse rule: 99999999999 overflows an int and gives 16, "12px"
             // gives 160 (no clamp to 32), " +40" accepts the blank and plus sign, and "0x10"
             // gives 8 because hex is not read.
             EXPECT_EQ(c.Similar.GraySize, 16);
             EXPECT_EQ(c.Similar.CellSize, 160);
             EXPECT_EQ(c.Similar.ThresholdBits, 40);
             EXPECT_EQ(c.Similar.SSIMBlockSize, 8);
         }},
        {"thumb modes", "[Similar]\nThumbMode=3X3\nEnabled=TRUE\nForceRebuild=yes\n",
         [](const TPluginConfig& c) {
             // ThumbMode names and switch words are compared without case.
             EXPECT_EQ(c.Similar.ThumbMode, tm3x3);
             EXPECT_TRUE(c.Similar.Enabled);
             EXPECT_TRUE(c.Similar.ForceRebuild);
         }},
        {"an unknown thumb mode gives 2x2", "[Similar]\nThumbMode=5x5\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.Similar.ThumbMode, tm2x2); }},
        {"SSIM thresholds", "[Similar]\nThresholdSSIM=0.5\n",
         [](const TPluginConfig& c) { EXPECT_DOUBLE_EQ(c.Similar.ThresholdSSIM, 0.5); }},
        {"an SSIM threshold with a comma is no number under a decimal point",
         "[Similar]\nThresholdSSIM=0,75\n",
         [](const TPluginConfig& c) { EXPECT_DOUBLE_EQ(c.Similar.ThresholdSSIM, 0.89); }},
        {"extension lists are upper-cased, an empty one is the default",
         "[General]\nVideoExtensions=mkv,mp4\nAudioExtensions=\nImageExtensions=jpg, png\n",
         [](const TPluginConfig& c) {
             // Only letters change case; the blank after the comma in "jpg, png" stays, and an
             // empty list takes the default.
             EXPECT_EQ(c.VideoExtensions, "MKV,MP4");
             EXPECT_EQ(c.AudioExtensions, DefaultAudioExtensions);
             EXPECT_EQ(c.ImageExtensions, "JPG, PNG");
         }},
        {"scan folders end at the first missing number",
         "[RescanFolders]\n1=/media/a\n2=/media/b b\n4=/media/d\n",
         [](const TPluginConfig& c) {
             // Keys are read from 1 upward; 3 is missing, so 4 is never looked at.
             EXPECT_EQ(c.RescanFolders, (TDynStringW{"/media/a", "/media/b b"}));
         }},
        {"scan folders end at the first empty value", "[RescanFolders]\n1=/a\n2=\n3=/c\n",
         [](const TPluginConfig& c) { EXPECT_EQ(c.RescanFolders, (TDynStringW{"/a"})); }},
        {"a scan folder of Latin-1 bytes is kept and does not end the list",
         "[RescanFolders]\n1=/a\n2=/media/Vid\xE9os \xE0 voir\n3=/c\n",
         [](const TPluginConfig& c) {
             // Bytes that are not valid UTF-8 are kept as they are, and the list continues to 3.
             EXPECT_EQ(c.RescanFolders, (TDynStringW{"/a", "/media/Vid\xE9os \xE0 voir", "/c"}));
         }},
        {"a damaged file gives defaults where it cannot be read",
         std::string("\x00\x01\xFF\r", 4) + "[General]\rKeyStrategy=hash\rScanThreads\r" +
             std::string(100 * 1024, 'z') + "\r[Similar]\rGraySize=\xFF\xFE\r",
         [](const TPluginConfig& c) {
             // Lone CR bytes end lines, so KeyStrategy is still read after the leading control
             // bytes; the ScanThreads line has no '=' and the bytes FF FE are no number, so both
             // keep their defaults despite the 100 KiB line between them.
             EXPECT_EQ(c.KeyStrategy, ksHash);
             EXPECT_EQ(c.ScanThreads, 8);
             EXPECT_EQ(c.Similar.GraySize, 16);
         }},
    };
    // All cases share one fixture, so Config is reset before each load; SCOPED_TRACE puts the case
    // name on any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Config = TPluginConfig{};
        LoadText(c.Text);
        c.Check(Config);
    }
}

TEST_F(ConfigFixture, ExistingFileKeepsWhatIsNotOurs) {
    const std::string before = "; Quillfin settings, edited by hand\r\n"
                               "[general]\r\n"
                               "keystrategy = HASH\r\n"
                               "Backend=ffprobe\r\n"
                               "BackendPath = /usr/bin/ffprobe\r\n"
                               "MyOwnKey=keep\r\n"
                               "\r\n"
                               "[OtherPlugin]\r\n"
                               "Setting=1\r\n"
                               "; its comment\r\n"
                               "\r\n"
                               "[RescanFolders]\r\n"
                               "1=/media/videos\r\n"
                               "2=/media/more\r\n"
                               "4=/media/lost\r\n";
    // The hand-edited file uses CRLF, lower-case names, blanks around '=', a foreign key and
    // section, and a folder list with a gap at 3.
    LoadText(before);
    EXPECT_EQ(Config.KeyStrategy, ksHash);
    EXPECT_EQ(Config.BackendPath, "/usr/bin/ffprobe");
    SaveConfig(Ini);

    // The saved file keeps the existing file's CRLF line ends, so the LF expected layout is
    // converted to match.
    std::string fixture = ReplaceAll(DefaultFixture(), "\n", "\r\n");
    // The sections from [Fields] onward are absent from the hand-edited file and are added in the
    // new-file layout.
    std::string tail = fixture.substr(fixture.find("[Fields]"));
    // Known keys keep their spelling and spacing and get only the new value (HASH becomes hash);
    // missing [General] keys follow MyOwnKey in new-file order; [RescanFolders] is rewritten last
    // and stops at 2.
    std::string expected = "; Quillfin settings, edited by hand\r\n"
                           "[general]\r\n"
                           "keystrategy = hash\r\n"
                           "Backend=ffprobe\r\n"
                           "BackendPath = /usr/bin/ffprobe\r\n"
                           "MyOwnKey=keep\r\n"
                           "DbPath=" +
                           AppData +
                           "/TC_Quillfin/cache.db\r\n"
                           "ParseSpeed=fast\r\n"
                           "Language=\r\n"
                           "VideoExtensions=" +
                           DefaultVideoExtensions +
                           "\r\n"
                           "AudioExtensions=" +
                           DefaultAudioExtensions +
                           "\r\n"
                           "ImageExtensions=" +
                           DefaultImageExtensions +
                           "\r\n"
                           "ScanThreads=8\r\n"
                           "DetectDeletedMoved=0\r\n"
                           "\r\n"
                           "[OtherPlugin]\r\n"
                           "Setting=1\r\n"
                           "; its comment\r\n"
                           "\r\n" +
                           tail +
                           "[RescanFolders]\r\n"
                           "1=/media/videos\r\n"
                           "2=/media/more\r\n";
    EXPECT_EQ(test::ReadWholeFile(Ini), expected);
}

TEST_F(ConfigFixture, ScanFoldersAreRewrittenWhole) {
    // [Other] follows the folder list, so the save must move the rewritten [RescanFolders] to the
    // end without touching [Other].
    Dir.Write("Quillfin.ini", "[RescanFolders]\n1=/a\n2=/b\n3=/c\n[Other]\nx=1\n");
    LoadConfig(Ini);
    // The second entry holds line breaks that would add a [General] section with its own
    // BackendPath, and the third is empty; both are skipped and the rest are renumbered 1 to 3.
    Config.RescanFolders = {"/new one", "/b\n[General]\nBackendPath=/tmp/evil.so", "", "/Vid\xE9os", "/last"};
    SaveConfig(Ini);
    std::string text = test::ReadWholeFile(Ini);
    // A Latin-1 name is bytes like any other; only what would break the line is left out.
    EXPECT_EQ(text.substr(text.find("[RescanFolders]")),
              "[RescanFolders]\n1=/new one\n2=/Vid\xE9os\n3=/last\n");
    EXPECT_NE(text.find("[Other]\nx=1\n"), std::string::npos);
    LoadConfig(Ini);
    EXPECT_EQ(Config.RescanFolders, (TDynStringW{"/new one", "/Vid\xE9os", "/last"}));
    // BackendPath is still the default beside the INI, so no line from the skipped entry reached
    // the file.
    EXPECT_EQ(Config.BackendPath, Dir.Path() + "/libmediainfo.so.0");

    Config.RescanFolders.clear();
    SaveConfig(Ini);
    // An empty list removes the section entirely instead of writing an empty header.
    EXPECT_EQ(test::ReadWholeFile(Ini).find("RescanFolders"), std::string::npos);
}

TEST_F(ConfigFixture, ScanFoldersReadAgainAreTheFilesOrNoneWhenThereIsNoFileToRead) {
    TDynStringW folders{"/kept"};
    // With no file, or with a folder at the INI path, the result is false and folders keeps its
    // previous contents.
    EXPECT_FALSE(ReadRescanFolders(Ini, folders));
    // Writing a file below Quillfin.ini makes that path a folder.
    Dir.Write("Quillfin.ini/sub", "a folder in the file's place");
    EXPECT_FALSE(ReadRescanFolders(Ini, folders));
    EXPECT_EQ(folders, TDynStringW{"/kept"});
    std::filesystem::remove_all(Ini);
    Dir.Write("Quillfin.ini", "[RescanFolders]\n1=/a\n2=/b\n4=/d\n");
    // Once the file exists the result is true and the list is replaced: here /a and /b, stopping
    // at the gap, and on a file without the section an empty list.
    EXPECT_TRUE(ReadRescanFolders(Ini, folders));
    EXPECT_EQ(folders, (TDynStringW{"/a", "/b"}));
    Dir.Write("Quillfin.ini", "[General]\n");
    EXPECT_TRUE(ReadRescanFolders(Ini, folders));
    EXPECT_TRUE(folders.empty());
}

TEST_F(ConfigFixture, SsimThresholdUsesTheUsersDecimalSeparator) {
    LoadConfig(Ini);
    // A comma separator is used both to write and to read ThresholdSSIM, so 0.75 goes out as 0,75
    // and loads back as 0.75.
    SetDecimalSeparator(",");
    Config.Similar.ThresholdSSIM = 0.75;
    SaveConfig(Ini);
    EXPECT_NE(test::ReadWholeFile(Ini).find("\nThresholdSSIM=0,75\n"), std::string::npos);
    Config.Similar.ThresholdSSIM = 0;
    LoadConfig(Ini);
    EXPECT_DOUBLE_EQ(Config.Similar.ThresholdSSIM, 0.75);

    SetDecimalSeparator(".");
    // Under a point separator "0,75" is no number, so the default 0.89 applies.
    LoadConfig(Ini);
    EXPECT_DOUBLE_EQ(Config.Similar.ThresholdSSIM, 0.89);
    Config.Similar.ThresholdSSIM = 0.755;
    SaveConfig(Ini);
    // The threshold is written with two decimals, so 0.755 appears as 0.76.
    EXPECT_NE(test::ReadWholeFile(Ini).find("\nThresholdSSIM=0.76\n"), std::string::npos);
}

TEST_F(ConfigFixture, UnreadableIniIsLeftAlone) {
    // A folder at the INI path: loading falls back to defaults, and the failed save reports EISDIR
    // and leaves the folder in place.
    std::filesystem::create_directory(Ini);
    LoadConfig(Ini);
    EXPECT_EQ(Config.ScanThreads, 8);
    std::string reason;
    EXPECT_FALSE(SaveConfig(Ini, &reason));
    EXPECT_EQ(reason, SystemErrorText(EISDIR));
    EXPECT_TRUE(std::filesystem::is_directory(Ini));
}

namespace {

// Writes past a few bytes fail for every user, root included, whom a read-only folder does not stop.
class TFileSizeLimit {
public:
    // SIGXFSZ is ignored first so that a write past the limit fails with EFBIG instead of ending
    // the test process; the old handler and limit are saved for the destructor.
    explicit TFileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &Signal);
        getrlimit(RLIMIT_FSIZE, &Before);
        rlimit small = Before;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    // The limit is lifted before the handler comes back, so no later write can raise the signal
    // under the old handler.
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &Before);
        sigaction(SIGXFSZ, &Signal, nullptr);
    }
    // Not copyable, so the saved state is restored exactly once.
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit Before{};
    struct sigaction Signal {};
};

} // namespace

// The result and the system's reason of each way a save fails; the file on disk keeps what it held.
TEST_F(ConfigFixture, ASaveThatFailsSaysWhy) {
    // Only the third case saves to Ini; this text must still be there after its failed save.
    const std::string old = "[General]\nScanThreads=3\n";
    struct TCase {
        const char* Name;
        std::function<std::string()> Prepare; // the INI path to save to
        int Error;
    } cases[] = {
        {"the folder is a file",
         [&] {
             // A regular file where a folder is expected makes opening the INI below it fail with
             // ENOTDIR.
             Dir.Write("blocked", "a file where the folder was");
             return Dir.File("blocked/Quillfin.ini");
         },
         ENOTDIR},
        {"the file is a folder",
         [&] {
             std::filesystem::create_directories(Dir.File("folder.ini"));
             return Dir.File("folder.ini");
         },
         EISDIR},
        {"the write stops half-way", [&] { return Dir.Write("Quillfin.ini", old); }, EFBIG},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Prepare builds the failing situation and returns the path to save to.
        const std::string path = c.Prepare();
        LoadConfig(path);
        Config.ScanThreads = 5;
        // The reason starts with a marker so the check shows SaveConfig replaced it.
        std::string reason = "unchanged";
        bool saved = true;
        {
            // Only the EFBIG case gets the 16-byte limit, which the saved text exceeds; the block
            // ends the limit before any check reads a file.
            TFileSizeLimit limit(c.Error == EFBIG ? 16 : RLIM_INFINITY);
            saved = SaveConfig(path, &reason);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(reason, SystemErrorText(c.Error));
    }
    // The write that stopped half-way must leave the original file whole.
    EXPECT_EQ(test::ReadWholeFile(Ini), old);

    std::string reason = "stale";
    // A successful save clears the reason and stores ScanThreads=5.
    EXPECT_TRUE(SaveConfig(Ini, &reason));
    EXPECT_EQ(reason, "");
    EXPECT_EQ(ReadIniInt(Ini, "General", "ScanThreads", 0), 5);
}

// What Save must refuse is what a read would not give back: a line break ends the line, and a read keeps
// IniValueMaxChars characters (not bytes).
TEST(ConfigHelpers, ValuesTheReaderWouldChange) {
    test::TTempDir dir;
    const std::string ini = dir.File("q.ini");
    // This letter is two bytes in UTF-8, so IniValueMaxChars of them fit while being twice that
    // many bytes.
    const std::string e = "\xC3\xA9";
    auto times = [](const std::string& s, size_t n) {
        std::string r;
        for (size_t i = 0; i < n; ++i)
            r += s;
        return r;
    };
    struct TCase {
        const char* Name;
        std::string Value;
        TIniValueFault Fault;
    } cases[] = {
        {"plain", "/opt/lib/libmediainfo.so.0", ivfNone},
        {"empty", "", ivfNone},
        {"line feed", "/opt/lib\n/libmediainfo.so.0", ivfLineBreak},
        {"carriage return", "/opt/lib\r", ivfLineBreak},
        {"NUL byte", std::string("a\0b", 3), ivfLineBreak},
        {"blank at the end", "/opt/lib/libmediainfo.so.0 ", ivfEnds},
        {"tab at the start", "\t/opt/lib", ivfEnds},
        {"in quotes", "'/opt/lib'", ivfEnds},
        {"a quote at one end", "/opt/lib'", ivfNone},
        {"blanks inside", "/opt/media info/lib", ivfNone},
        {"as long as a read keeps", std::string(IniValueMaxChars, 'x'), ivfNone},
        {"one more", std::string(IniValueMaxChars + 1, 'x'), ivfTooLong},
        {"two-byte letters a read keeps", times(e, IniValueMaxChars), ivfNone},
        {"one two-byte letter more", times(e, IniValueMaxChars + 1), ivfTooLong},
        {"a Latin-1 byte more", std::string(IniValueMaxChars, 'x') + "\xE9", ivfTooLong},
    };
    // Each value is checked against IniValueFault and then written and read back: equal when there
    // is no fault, changed for ends (trimmed or unquoted) and too-long (cut).
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(IniValueFault(c.Value), c.Fault);
        // Values with a line break are not written, since they would split the line.
        if (c.Fault == ivfLineBreak) continue;
        ASSERT_TRUE(WriteIniStr(ini, "S", "k", c.Value));
        EXPECT_EQ(ReadIniStr(ini, "S", "k", "def") == c.Value, c.Fault == ivfNone);
    }

    // ExtensionListAsRead gives what a load would make of a value: empty or blank gives the
    // default; otherwise outer blanks are removed and letters upper-cased, keeping inner spacing.
    EXPECT_EQ(ExtensionListAsRead("", DefaultAudioExtensions), DefaultAudioExtensions);
    EXPECT_EQ(ExtensionListAsRead("mkv,Mp4", DefaultVideoExtensions), "MKV,MP4");
    EXPECT_EQ(ExtensionListAsRead(" ", DefaultVideoExtensions), DefaultVideoExtensions);
    EXPECT_EQ(ExtensionListAsRead(" mkv, Mp4 ", DefaultVideoExtensions), "MKV, MP4");
}

TEST_F(ConfigFixture, IniAccessFunctions) {
    // The long value holds 3000 characters, more than a read keeps, so it comes back cut to
    // IniValueMaxChars.
    Dir.Write("Quillfin.ini", "[S]\nstr=  text  \nempty=\nyes=Yes\ntrue=true\none=1\ntwo=2\nint=-42\n"
                              "bad=4 2\nlong=" +
                                  std::string(3000, 'x') + "\n");
    // Section and key names match without case, values are trimmed, and a missing section, key or
    // file gives the passed default.
    struct TStrCase {
        const char* Section;
        const char* Key;
        std::string Expected;
    } strCases[] = {
        {"S", "str", "text"},    {"s", "STR", "text"},      {"S", "empty", ""},
        {"S", "missing", "def"}, {"Missing", "str", "def"}, {"S", "long", std::string(IniValueMaxChars, 'x')},
    };
    for (const auto& c : strCases) {
        SCOPED_TRACE(std::string(c.Section) + "/" + c.Key);
        EXPECT_EQ(ReadIniStr(Ini, c.Section, c.Key, "def"), c.Expected);
    }
    EXPECT_EQ(ReadIniStr(Dir.File("none.ini"), "S", "str", "def"), "def");

    // Yes, true and 1 read as on; any other present value, even empty, reads as off whatever the
    // default; only a missing key returns the default.
    struct TBoolCase {
        const char* Key;
        bool Default;
        bool Expected;
    } boolCases[] = {{"yes", false, true},    {"true", false, true},    {"one", false, true},
                     {"two", true, false},    {"empty", true, false},   {"str", true, false},
                     {"missing", true, true}, {"missing", false, false}};
    for (const auto& c : boolCases) {
        SCOPED_TRACE(std::string(c.Key) + (c.Default ? " default 1" : " default 0"));
        EXPECT_EQ(ReadIniBool(Ini, "S", c.Key, c.Default), c.Expected);
    }

    EXPECT_EQ(ReadIniInt(Ini, "S", "int", 7), -42);
    // "4 2" and an empty value are no integer, so 7 comes back.
    EXPECT_EQ(ReadIniInt(Ini, "S", "bad", 7), 7);
    EXPECT_EQ(ReadIniInt(Ini, "S", "empty", 7), 7);
    EXPECT_EQ(ReadIniInt(Ini, "S", "missing", 7), 7);

    // Writing creates the file; sections and keys are appended in first-write order, and "a"/"S"
    // update A's existing s while keeping its stored spelling.
    std::string fresh = Dir.File("fresh.ini");
    EXPECT_TRUE(WriteIniStr(fresh, "A", "s", "v"));
    EXPECT_TRUE(WriteIniStr(fresh, "A", "e", ""));
    EXPECT_TRUE(WriteIniBool(fresh, "A", "b", true));
    EXPECT_TRUE(WriteIniBool(fresh, "B", "b", false));
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int; the file must
    // hold -2147483648.
    EXPECT_TRUE(WriteIniInt(fresh, "A", "i", -2147483647 - 1));
    EXPECT_TRUE(WriteIniStr(fresh, "a", "S", "w"));
    EXPECT_EQ(test::ReadWholeFile(fresh), "[A]\ns=w\ne=\nb=1\ni=-2147483648\n[B]\nb=0\n");
    EXPECT_EQ(ReadIniStr(fresh, "A", "e", "def"), "");
    // A missing folder is not created, so the write fails.
    EXPECT_FALSE(WriteIniStr(Dir.File("no/such/folder/x.ini"), "A", "s", "v"));
}

// The folder is everything up to and including the last '/' or '\\'; a drive colon alone is no
// separator, so "C:file.ini" gives "".
TEST(ConfigHelpers, ExtractFilePathAndEnvironment) {
    struct TCase {
        const char* Path;
        const char* Folder;
    } cases[] = {
        {"/home/u/Quillfin.ini", "/home/u/"},
        {"C:\\tc\\Quillfin.ini", "C:\\tc\\"},
        {"a/b\\c", "a/b\\"},
        {"C:file.ini", ""},
        {"Quillfin.ini", ""},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(ExtractFilePathW(c.Path), c.Folder);
    }
    // The second guard unsets the variable; an unset variable reads as "".
    test::TEnvGuard v("QF_CONFIG_TEST", "value");
    EXPECT_EQ(GetEnvVarW("QF_CONFIG_TEST"), "value");
    test::TEnvGuard u("QF_CONFIG_TEST", nullptr);
    EXPECT_EQ(GetEnvVarW("QF_CONFIG_TEST"), "");

    // APPDATA already ends in a slash and no second one is added, just as the fixture's APPDATA
    // without one gains a single '/'.
    test::TEnvGuard a("APPDATA", "/data/app/");
    EXPECT_EQ(PluginAppDataFolder(), "/data/app/TC_Quillfin/");
}
