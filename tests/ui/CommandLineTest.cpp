// The command line: which switches count, and what the window does with them once it is up.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "ScanProbe.h"
#include "UiTestUtil.h"
#include "config/Config.h"
#include "config/TextFormat.h"
#include "ui/CommandLine.h"
#include "ui/RescanThread.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;

namespace {

using TStrings = std::vector<std::string>;

constexpr int NoScan = -1;

} // namespace

TEST(CommandLine, TheLastSwitchOfEachKindWinsAndEverythingElseIsIgnored) {
    const struct {
        TStrings Args;
        std::string Folder;
        int Mode;
    } cases[] = {
        {{}, "", NoScan},
        {{"/rescan"}, "", 1},
        {{"--fastscan"}, "", 2},
        {{"/FASTSCAN"}, "", 2},
        {{"--ReScan"}, "", 1},
        {{"/rescan", "/fastscan"}, "", 2},
        {{"/fastscan", "/rescan"}, "", 1},
        {{"/add", "/media/a", "--rescan"}, "/media/a", 1},
        {{"--ADD", "/media/a"}, "/media/a", NoScan},
        // The argument after the switch is the folder, whatever it looks like.
        {{"/add", "/rescan"}, "/rescan", NoScan},
        {{"--add", "--add", "x"}, "--add", NoScan},
        {{"/add"}, "", NoScan},
        {{"/rescan", "/add"}, "", 1},
        {{"/add", "/a", "--add", "/b"}, "/b", NoScan},
        {{"/add", "/a", "/add"}, "/a", NoScan},
        {{"--add", ""}, "", NoScan},
        {{"clip.mkv"}, "", NoScan},
        {{"-rescan", "rescan", "/rescan ", "/re scan", "add", "-add", "/x"}, "", NoScan},
        // Only ASCII letters are compared without case: a long s is no s.
        {{"/fast\u017Fcan"}, "", NoScan},
        {{"/add", "/Médias/Ärger", "/fastscan"}, "/Médias/Ärger", 2},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const std::string& a : c.Args)
            trace += "[" + a + "]";
        SCOPED_TRACE(trace);
        const TCommandLine cmd = ParseCommandLine(c.Args);
        EXPECT_EQ(cmd.Folder, c.Folder);
        EXPECT_EQ(cmd.Mode.value_or(NoScan), c.Mode);
    }
}

namespace {

class CommandLineWindow : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        ScanExtractors = Probe.Factory();
    }
    TScanProbe Probe;
};

} // namespace

TEST_F(CommandLineWindow, AddsTheFolderScansAllFoldersAndClosesWhenDoneOrAtOnce) {
    const std::string media = Dir.Path() + "/media";
    const std::string other = Dir.Path() + "/other";
    WriteDistinctPngs(media, 2);
    WriteDistinctPngs(other, 1);
    const struct {
        const char* Name;
        QStringList Args;
        TStrings Before; // the scan folders in the INI file
        TStrings After;  // listed, in the configuration and in the INI file
        bool Saved;      // the INI file was written
        std::string Status;
        int Mode;
        size_t Reads; // files read by the scan
    } cases[] = {
        {"a new folder and a scan",
         {"/add", QString::fromStdString(media), "/rescan"},
         {other},
         {other, media},
         true,
         "Directory added: " + media,
         1,
         3},
        {"a listed folder in other letters",
         {"--ADD", QString::fromStdString(UpperAscii(media)), "--rescan"},
         {media},
         {media},
         true,
         "Directory already listed: " + UpperAscii(media),
         1,
         2},
        {"a listed folder with the separator a shell's completion gives",
         {"--add", QString::fromStdString(media + "//"), "--rescan"},
         {media},
         {media},
         true,
         "Directory already listed: " + media,
         1,
         2},
        // The cases above have cached the folder's files: a mode 2 scan reads none of them.
        {"the fastscan switch in capitals", {"/FASTSCAN"}, {media}, {media}, false, "", 2, 0},
        {"rescan then fastscan", {"/rescan", "/fastscan"}, {media}, {media}, false, "", 2, 0},
        {"fastscan then rescan", {"/fastscan", "/rescan"}, {media}, {media}, false, "", 1, 2},
        {"add alone", {"/add"}, {media}, {media}, false, "", NoScan, 0},
        {"add followed by rescan",
         {"/add", "/rescan"},
         {media},
         {media, "/rescan"},
         true,
         "Directory added: /rescan",
         NoScan,
         0},
        {"two folders added",
         {"/add", "/a", "--add", "/b"},
         {media},
         {media, "/b"},
         true,
         "Directory added: /b",
         NoScan,
         0},
        {"a single file name", {"clip.mkv"}, {media}, {media}, false, "", NoScan, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        delete Form.data();
        ProcessDeferredDeletes();
        Probe.Reset();
        ApplicationTerminated = false;
        std::string section = "[RescanFolders]\n";
        for (size_t i = 0; i < c.Before.size(); ++i)
            section += std::to_string(i + 1) + "=" + c.Before[i] + "\n";
        WriteIni("ScanThreads=1\n" + section);
        const std::string iniBefore = ReadWholeFile(LocalIni());

        TMainForm* form = Open(c.Args);
        ASSERT_NE(form->CmdLineTimer, nullptr);
        {
            // The timer runs from the start-up on; on a busy machine it fires while the window comes up, and
            // its tick may close the window, which the wait then deletes. Its ticks are held back meanwhile.
            const QSignalBlocker held(form->CmdLineTimer);
            form->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
        }
        EXPECT_TRUE(form->CmdLineTimer->isActive());
        // What the timer does when it fires, without letting any other event in before the checks: from here
        // on the window may close itself, and is only looked at through Form once events run again.
        form->CmdLineTimerTick();
        EXPECT_FALSE(form->CmdLineTimer->isActive());

        EXPECT_EQ(Listed(), c.After);
        EXPECT_EQ(Stored(), c.After);
        if (!c.Saved) {
            EXPECT_EQ(ReadWholeFile(LocalIni()), iniBefore);
        }
        EXPECT_EQ(form->StatusText().toStdString(), c.Status.empty() ? LocalIni() : c.Status);
        if (c.Mode == NoScan) {
            EXPECT_EQ(form->RescanThread, nullptr);
            EXPECT_FALSE(form->AutoCloseAfterScan);
            // Closed at once.
            EXPECT_FALSE(form->isVisible());
        } else {
            auto* scan = dynamic_cast<TRescanThread*>(form->RescanThread.get());
            ASSERT_NE(scan, nullptr);
            EXPECT_EQ(scan->Mode, c.Mode);
            EXPECT_TRUE(scan->Folders.empty());
            EXPECT_TRUE(form->AutoCloseAfterScan);
            EXPECT_EQ(form->PageControl->currentWidget(), form->TabRescan);
            EXPECT_TRUE(form->isVisible());
        }
        // Gone once the scan has ended.
        QTRY_VERIFY_WITH_TIMEOUT((ProcessDeferredDeletes(), Form.isNull()), 30000);
        EXPECT_TRUE(ApplicationTerminated);
        EXPECT_EQ(Probe.Calls().size(), c.Reads);
    }
}

// A folder the INI file cannot keep is not added: the run says so and fails.
TEST_F(CommandLineWindow, AFolderTheIniFileCannotKeepIsNotAddedAndTheRunFails) {
    WriteIni("[RescanFolders]\n1=/media/old\n");
    // A Latin-1 name is told as the list would show it.
    RawArguments = TStrings{"--add", "/media/caf\xE9\nlines"};
    TMainForm* form = Open();
    form->CmdLineTimerTick();
    EXPECT_EQ(Stored(), TStrings{"/media/old"});
    EXPECT_EQ(Listed(), TStrings{"/media/old"});
    EXPECT_EQ(ApplicationExitCode, 1);
    ASSERT_EQ(Dialogs->Of("tell").size(), 1u);
    EXPECT_EQ(Dialogs->Of("tell")[0].Type, mtError);
    EXPECT_EQ(Dialogs->Of("tell")[0].Text,
              "The folder's name holds a line break, which the INI file cannot keep; it was not added:\r\n"
              "/media/caf\xC3\xA9\nlines");
}

// Seen: several runs with --add started together each saved the folder list they had read at their start,
// and every folder but the last run's was lost, while each run said it had added its folder.
TEST_F(CommandLineWindow, AFolderAnotherRunAddedSinceTheStartIsKept) {
    WriteIni("[RescanFolders]\n1=/media/old\n");
    RawArguments = TStrings{"--add", "/media/mine"};
    TMainForm* form = Open();
    // Another run adds its folder while this one starts.
    WriteIni("[RescanFolders]\n1=/media/old\n2=/media/theirs\n");
    form->CmdLineTimerTick();
    const TStrings all{"/media/old", "/media/theirs", "/media/mine"};
    EXPECT_EQ(Stored(), all);
    EXPECT_EQ(Listed(), all);
    EXPECT_EQ(Config.RescanFolders, all);
    EXPECT_EQ(ApplicationExitCode, 0);
}

TEST_F(CommandLineWindow, FolderNamesThatAreNotUtf8AreStoredAsTheirBytes) {
    // Latin-1 names from an old disk: one already stored, one added from the command line.
    const std::string stored = "/old/Vid\xE9os", added = "/new/\xC0 voir";
    WriteIni("[RescanFolders]\n1=" + stored + "\n");
    RawArguments = TStrings{"--add", added};
    TMainForm* form = Open();
    form->CmdLineTimerTick();
    EXPECT_EQ(Stored(), (TStrings{stored, added}));
    EXPECT_EQ(Config.RescanFolders, (TStrings{stored, added}));
    // Shown readable, as Latin-1, in the list and in the status bar.
    EXPECT_EQ(Listed(), (TStrings{"/old/Vidéos", "/new/À voir"}));
    EXPECT_EQ(form->StatusText().toStdString(), "Directory added: /new/À voir");
}
