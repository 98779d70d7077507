// The main window's construction, start-up sequence, closing and destruction on the offscreen platform.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "UiTestUtil.h"
#include "config/Config.h"
#include "platform/Platform.h"
#include "similar/SimilarDb.h"
#include "ui/Catalogue.h"
#include "ui/Strings.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;

namespace {

// The start-up steps in the order Steps records them: the five page builders, then the INI,
// configuration, database and UI steps. Tests compare Steps with this list or with a prefix of it.
const std::vector<std::string> AllSteps = {
    "BuildOverviewTab", "BuildRescanTab", "BuildSettingsTab", "BuildDupesTab", "BuildSimilarsTab",
    "FindIni",          "LoadConfig",     "CheckBackend",     "LoadSqlite3",   "DbInit",
    "SimDbPath",        "SimDbInit",      "LoadSettingsUI",   "LoadSimUI",     "TabVisible",
    "ListFolders",      "RefreshStats",   "SetStatus"};

// Returns AllSteps up to and including last. That is the prefix a start-up stopping at that step
// leaves in Steps; for example, "FindIni" gives the first six entries. A name that is not in
// AllSteps yields the whole list.
std::vector<std::string> StepsUpTo(const std::string& last) {
    std::vector<std::string> steps;
    for (const std::string& s : AllSteps) {
        steps.push_back(s);
        if (s == last) break;
    }
    return steps;
}

} // namespace

using MainWindow = TWindowTest;

// With an INI beside the executable the window comes up without any dialog. It pins the first
// size, the caption, the five pages' object names, fields and tab captions, and the INI path in
// the status text.
TEST_F(MainWindow, ComesUpWithCaptionAndFivePages) {
    WriteIni();
    TMainForm* form = Open();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
    EXPECT_EQ(form->windowTitle().toStdString(), "Quillfin — Settings & Maintenance");
    EXPECT_EQ(form->size(), QSize(775, 710));
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred up to the window frame, whose size is not known before the window is shown.
    EXPECT_LE((form->geometry().center() - area.center()).manhattanLength(), 8);
    EXPECT_EQ(form->findChild<QStatusBar*>("StatusBar"), form->StatusBar);

    auto* pages = form->findChild<QTabWidget*>("PageControl");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages, form->PageControl);
    struct TPage {
        const char* Name;
        const char* Caption;
        QWidget* Field;
    } expected[] = {
        {"TabOverview", "Overview", form->TabOverview}, {"TabRescan", "Rescan", form->TabRescan},
        {"TabSettings", "Settings", form->TabSettings}, {"TabDupes", "Duplicates", form->TabDupes},
        {"TabSimilars", "Similars", form->TabSimilars},
    };
    ASSERT_EQ(pages->count(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(pages->widget(i)->objectName().toStdString(), expected[i].Name);
        EXPECT_EQ(pages->widget(i), expected[i].Field);
        EXPECT_EQ(pages->tabText(i).toStdString(), expected[i].Caption);
    }
    // A complete start-up records all eighteen steps. The empty dialog log shows that the INI was
    // found without a question.
    EXPECT_EQ(Steps, AllSteps);
    EXPECT_TRUE(Dialogs->Calls.empty());
    EXPECT_EQ(form->StatusText().toStdString(), LocalIni());
}

// The first entry has msgid "x" and reaches the caption only through its reference to
// rsformcaption. The second has no reference and is matched by its English msgid "Duplicates".
TEST_F(MainWindow, TakesTheTranslatedTexts) {
    TCatalogue c;
    ASSERT_TRUE(
        c.ParsePo("#: ustrings.rsformcaption\nmsgid \"x\"\nmsgstr \"Quillfin — Einstellungen & Wartung\"\n\n"
                  "msgid \"Duplicates\"\nmsgstr \"Duplikate\"\n"));
    // The catalogue is applied before Construct, so the form is built with the translated texts.
    ApplyCatalogue(c);
    TMainForm* form = Construct();
    EXPECT_EQ(form->windowTitle().toStdString(), "Quillfin — Einstellungen & Wartung");
    EXPECT_EQ(form->PageControl->tabText(3).toStdString(), "Duplikate");
}

// ---- FindIni ----

TEST_F(MainWindow, NoIniAndTheAnswerNoEndsTheProgramBeforeLoadingTheConfiguration) {
    // A sentinel value, which shows that declining the offer leaves Config.IniPath untouched.
    Config.IniPath = "untouched";
    Dialogs->Answers = {false};
    TMainForm* form = Open();
    EXPECT_TRUE(ApplicationTerminated);
    // The start-up ends right after FindIni, so LoadConfig never runs and the declined file is
    // never created.
    EXPECT_EQ(Steps, StepsUpTo("FindIni"));
    EXPECT_EQ(Config.IniPath, "untouched");
    EXPECT_EQ(form->IniPath, "");
    ASSERT_EQ(Dialogs->Calls.size(), 1u);
    EXPECT_EQ(Dialogs->Calls[0].Kind, "ask");
    EXPECT_EQ(Dialogs->Calls[0].Type, mtConfirmation);
    // The question fills the rsdlgnoini placeholder with the path beside the executable.
    EXPECT_EQ(Dialogs->Calls[0].Text, "No Quillfin.ini found.\r\nCreate new INI at:\r\n" + LocalIni() + "?");
    EXPECT_EQ(Dialogs->Calls[0].Caption, QCoreApplication::applicationName().toStdString());
    EXPECT_FALSE(FileExists(LocalIni()));
}

// Accepting runs every step on the defaults. The INI path is chosen but not yet written, while the
// cache database is created under the appdata folder.
TEST_F(MainWindow, NoIniAndTheAnswerYesStartsWithEveryDefaultAndTheFileBesideTheExecutable) {
    Dialogs->Answers = {true};
    TMainForm* form = Open();
    EXPECT_FALSE(ApplicationTerminated);
    EXPECT_EQ(Steps, AllSteps);
    EXPECT_EQ(form->IniPath, LocalIni());
    EXPECT_EQ(Config.IniPath, LocalIni());
    // The first save writes it.
    EXPECT_FALSE(FileExists(LocalIni()));
    EXPECT_EQ(form->StatusText().toStdString(), LocalIni());
    EXPECT_EQ(Config.KeyStrategy, ksPath);
    EXPECT_EQ(Config.VideoExtensions, DefaultVideoExtensions);
    // The default DbPath lies under the fixture's appdata folder, and the start-up has created the
    // file there.
    EXPECT_EQ(Config.DbPath, Dir.Path() + "/appdata/TC_Quillfin/cache.db");
    EXPECT_TRUE(FileExists(Config.DbPath));
}

// When only the appdata INI exists, it is used silently and its KeyStrategy=hash is loaded.
TEST_F(MainWindow, AnIniFileOnlyInTheAppDataFolderIsUsedWithoutAQuestion) {
    WriteIni("KeyStrategy=hash\n", AppDataIni());
    TMainForm* form = Open();
    EXPECT_TRUE(Dialogs->Calls.empty());
    EXPECT_EQ(form->IniPath, AppDataIni());
    EXPECT_EQ(Config.KeyStrategy, ksHash);
    EXPECT_EQ(form->StatusText().toStdString(), AppDataIni());
}

// Both files exist with opposite strategies, and the loaded ksPath shows that the local file was
// the one read.
TEST_F(MainWindow, TheIniFileBesideTheExecutableWinsOverTheOneInAppData) {
    WriteIni("KeyStrategy=hash\n", AppDataIni());
    WriteIni("KeyStrategy=path\n");
    TMainForm* form = Open();
    EXPECT_TRUE(Dialogs->Calls.empty());
    EXPECT_EQ(form->IniPath, LocalIni());
    EXPECT_EQ(Config.KeyStrategy, ksPath);
}

TEST_F(MainWindow, AnExecutableFolderThatCannotBeWrittenGetsTheIniOfferedInAppData) {
    // A folder that does not exist cannot be written, also for root.
    Dir.Write("ro", "");
    TFormEnv env;
    env.Dialogs = Dialogs;
    env.ExeFolder = Dir.File("ro/sub/");
    env.Arguments = std::vector<std::string>();
    Dialogs->Answers = {true};
    // Built by hand from the custom environment. FormCreate then runs the start-up, which can only
    // offer the appdata path.
    Form = new TMainForm(env);
    Form->FormCreate();
    ASSERT_EQ(Dialogs->Calls.size(), 1u);
    EXPECT_EQ(Dialogs->Calls[0].Text,
              "No Quillfin.ini found.\r\nCreate new INI at:\r\n" + AppDataIni() + "?");
    EXPECT_EQ(Form->IniPath, AppDataIni());
    // Created at once, so that the first save can write the file.
    EXPECT_TRUE(StatFile(Dir.Path() + "/appdata/TC_Quillfin").IsDirectory);
    Config.KeyStrategy = ksHash;
    // The save succeeds because the folder already exists, and the written file carries the
    // changed strategy.
    SaveConfig(Form->IniPath);
    EXPECT_NE(ReadWholeFile(AppDataIni()).find("KeyStrategy=hash"), std::string::npos);
}

// ---- the start-up steps ----

TEST_F(MainWindow, AFailingStepShowsItsNameAndSkipsTheRest) {
    WriteIni("[RescanFolders]\n1=/media/a\n");
    // Steps taken from across the sequence, from the first after FindIni to the very last. Each
    // case runs in a fresh form.
    const char* failing[] = {"LoadConfig", "DbInit", "SimDbPath", "TabVisible", "ListFolders", "SetStatus"};
    for (const char* name : failing) {
        SCOPED_TRACE(name);
        // Deleting the previous form and clearing the terminate flag, the step log and the dialog
        // log isolates each case.
        delete Form.data();
        ApplicationTerminated = false;
        Steps.clear();
        Dialogs->Calls.clear();
        // FailStep receives each step's name, and throwing for one name makes that step fail.
        FailStep = [name](const std::string& step) {
            if (step == name) throw std::runtime_error("disk on fire");
        };
        TMainForm* form = Open();
        EXPECT_EQ(Steps, StepsUpTo(name));
        ASSERT_EQ(Dialogs->Calls.size(), 1u);
        EXPECT_EQ(Dialogs->Calls[0].Kind, "tell");
        EXPECT_EQ(Dialogs->Calls[0].Type, mtError);
        // The message joins the step name, the exception's type name and its what() text.
        EXPECT_EQ(Dialogs->Calls[0].Text,
                  std::string("Crash in ") + name + ":\nstd::runtime_error: disk on fire");
        // The window stays open with what was set up.
        EXPECT_FALSE(ApplicationTerminated);
        // The status text stays empty in every case, SetStatus included, and no command-line timer
        // is created.
        EXPECT_EQ(form->StatusText(), QString());
        EXPECT_EQ(form->CmdLineTimer, nullptr);
    }
}

TEST_F(MainWindow, AFailureThatIsNoStandardExceptionNamesItsType) {
    WriteIni();
    FailStep = [](const std::string& step) {
        // An int has no what(), so the message holds only the type name "int" followed by an empty
        // text after the colon.
        if (step == "RefreshStats") throw 42;
    };
    Open();
    ASSERT_EQ(Dialogs->Calls.size(), 1u);
    EXPECT_EQ(Dialogs->Calls[0].Text, "Crash in RefreshStats:\nint: ");
}

// A failing build step is reported as "Error in TMainForm.Create" with the plain caption. The
// overview page's MemoSummary exists, while the rescan page's FolderList stays null.
TEST_F(MainWindow, AFailureWhileBuildingIsShownAndTheWindowComesUpWithWhatWasBuilt) {
    WriteIni();
    FailStep = [](const std::string& step) {
        if (step == "BuildRescanTab") throw std::runtime_error("out of buttons");
    };
    TMainForm* form = Open();
    ASSERT_GE(Dialogs->Calls.size(), 1u);
    EXPECT_EQ(Dialogs->Calls[0].Type, mtError);
    EXPECT_EQ(Dialogs->Calls[0].Text, "Error in TMainForm.Create: out of buttons");
    EXPECT_EQ(Dialogs->Calls[0].Caption, "Quillfin");
    ASSERT_NE(form->MemoSummary, nullptr);
    EXPECT_EQ(form->FolderList, nullptr);
    // The start-up then stops at the first step that needs the missing page, without crashing.
    ASSERT_EQ(Dialogs->Calls.size(), 2u);
    EXPECT_EQ(Dialogs->Calls[1].Text, "Crash in ListFolders:\nstd::logic_error: control not built");
    // The tab control still holds all five pages, although one page's contents were not built.
    EXPECT_EQ(form->PageControl->count(), 5);
}

// A missing library file is reported in one custom dialog, and the remaining steps still run.
TEST_F(MainWindow, AMissingMediaInfoLibraryIsReportedOnceAndTheStartGoesOn) {
    const std::string missing = Dir.File("nowhere/libmediainfo.so.0");
    WriteIni("Backend=mediainfo\nBackendPath=" + missing + "\n");
    TMainForm* form = Open();
    ASSERT_EQ(Dialogs->Calls.size(), 1u);
    EXPECT_EQ(Dialogs->Calls[0].Kind, "tell");
    EXPECT_EQ(Dialogs->Calls[0].Type, mtCustom);
    EXPECT_EQ(Dialogs->Calls[0].Text, "Quillfin: Backend nicht gefunden:\n" + missing +
                                          "\n\nBitte BackendPath in den Einstellungen anpassen.");
    EXPECT_EQ(Steps, AllSteps);
    EXPECT_EQ(form->StatusText().toStdString(), LocalIni());
}

// Only a mediainfo backend with an explicit path to a missing file raises the message. An ffprobe
// path is not checked.
TEST_F(MainWindow, OnlyTheMediaInfoBackendIsChecked) {
    struct TCase {
        const char* Ini;
        bool Message;
    } cases[] = {
        {"Backend=ffprobe\nBackendPath=/nowhere/ffprobe\n", false},
        // The default bare name is found by the system's library search.
        {"Backend=mediainfo\n", false},
        {"Backend=mediainfo\nBackendPath=/nowhere/MediaInfo.dll\n", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ini);
        delete Form.data();
        Dialogs->Calls.clear();
        WriteIni(c.Ini);
        Open();
        EXPECT_EQ(Dialogs->Calls.size(), c.Message ? 1u : 0u);
    }
}

// SimilarDbPathFor puts similar.db in the cache database's folder unless a path is configured.
// FolderPart keeps everything up to the last separator.
TEST(StartupPaths, SimilarityDatabaseAndFfmpegBesideTheirSiblings) {
    EXPECT_EQ(SimilarDbPathFor("", "D:\\cache\\cache.db"), "D:\\cache\\similar.db");
    EXPECT_EQ(SimilarDbPathFor("", "/home/u/.config/TC_Quillfin/cache.db"),
              "/home/u/.config/TC_Quillfin/similar.db");
    // A drive-relative name keeps its "D:" prefix, and a name without a folder gives a bare
    // similar.db.
    EXPECT_EQ(SimilarDbPathFor("", "D:cache.db"), "D:similar.db");
    EXPECT_EQ(SimilarDbPathFor("", "cache.db"), "similar.db");
    EXPECT_EQ(SimilarDbPathFor("/elsewhere/sim.db", "/x/cache.db"), "/elsewhere/sim.db");
    EXPECT_EQ(FolderPart("C:\\Tools\\ffprobe.exe"), "C:\\Tools\\");
    // Slash and backslash both count, so the last of either ends the folder. A name with neither
    // gives an empty folder.
    EXPECT_EQ(FolderPart("/a/b\\c/d"), "/a/b\\c/");
    EXPECT_EQ(FolderPart("name"), "");
}

// FfmpegPathFor prefers an ffmpeg beside the backend, then one found on PATH, and otherwise
// returns the place beside the backend.
TEST(StartupPaths, FfmpegIsTakenBesideTheBackendElseFromPath) {
    TTempDir dir;
    const std::string tools = dir.Path() + "/tools/";
    const std::string bin = dir.Path() + "/bin/";
    dir.Write("tools/ffprobe", "");
    dir.Write("bin/ffmpeg", "");
    // PATH lists a folder without ffmpeg before bin, so the search has to continue past the first
    // entry.
    TEnvGuard path("PATH", (dir.Path() + "/empty:" + bin).c_str());
    // Nothing beside the backend: the one on PATH.
    EXPECT_EQ(FfmpegPathFor(tools + "ffprobe"), bin + "ffmpeg");
    // A bare backend name has no folder, so only PATH can supply ffmpeg.
    EXPECT_EQ(FfmpegPathFor("ffprobe"), bin + "ffmpeg");
    dir.Write("tools/ffmpeg", "");
    EXPECT_EQ(FfmpegPathFor(tools + "ffprobe"), tools + "ffmpeg");
    // Neither: the place beside the backend, where the similarity page will look for it.
    TEnvGuard noPath("PATH", (dir.Path() + "/empty").c_str());
    // The backend's folder is used whatever the file is, here a library rather than ffprobe.
    EXPECT_EQ(FfmpegPathFor(dir.Path() + "/lib/libmediainfo.so.0"), dir.Path() + "/lib/ffmpeg");
}

// When enabled without SimilarDbPath, the similarity database is created beside the cache and
// FfmpegPath is filled in. A configured path is taken as it is, and a disabled database is not
// opened.
TEST_F(MainWindow, TheSimilarityDatabaseLiesBesideTheCacheUnlessConfigured) {
    WriteIni("[Similar]\nEnabled=1\n");
    TMainForm* form = Open();
    EXPECT_EQ(form->SimDbPath, Dir.File("db/similar.db"));
    EXPECT_TRUE(FileExists(Dir.File("db/similar.db")));
    EXPECT_FALSE(Config.Similar.FfmpegPath.empty());
    delete Form.data();
    SimDbClose();

    WriteIni("[Similar]\nEnabled=0\nSimilarDbPath=" + Dir.File("sim/other.db") + "\n");
    form = Open();
    EXPECT_EQ(form->SimDbPath, Dir.File("sim/other.db"));
    // Off: the database is not opened.
    EXPECT_FALSE(FileExists(Dir.File("sim/other.db")));
}

// Tab 3 shows only with KeyStrategy=hash, and tab 4 only with [Similar] Enabled=1. The first three
// tabs show in all four combinations.
TEST_F(MainWindow, TheDuplicatesPageNeedsContentKeysAndTheSimilarsPageTheSwitch) {
    struct TCase {
        const char* Ini;
        bool Dupes;
        bool Similars;
    } cases[] = {
        {"KeyStrategy=path\n", false, false},
        {"KeyStrategy=hash\n", true, false},
        {"KeyStrategy=path\n[Similar]\nEnabled=1\n", false, true},
        {"KeyStrategy=hash\n[Similar]\nEnabled=1\n", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ini);
        delete Form.data();
        SimDbClose();
        WriteIni(c.Ini);
        TMainForm* form = Open();
        EXPECT_EQ(form->PageControl->isTabVisible(3), c.Dupes);
        EXPECT_EQ(form->PageControl->isTabVisible(4), c.Similars);
        EXPECT_TRUE(form->PageControl->isTabVisible(0));
        EXPECT_TRUE(form->PageControl->isTabVisible(1));
        EXPECT_TRUE(form->PageControl->isTabVisible(2));
    }
}

// The list keeps the numbered order of the [RescanFolders] keys, not alphabetical order, and keeps
// a non-ASCII name as written.
TEST_F(MainWindow, TheScanFoldersAreListedInTheirOrder) {
    WriteIni("[RescanFolders]\n1=/media/zeta\n2=/media/Ähre\n3=/media/alpha\n");
    TMainForm* form = Open();
    ASSERT_EQ(form->FolderList->count(), 3);
    EXPECT_EQ(form->FolderList->item(0)->text().toStdString(), "/media/zeta");
    EXPECT_EQ(form->FolderList->item(1)->text().toStdString(), "/media/Ähre");
    EXPECT_EQ(form->FolderList->item(2)->text().toStdString(), "/media/alpha");
}

// Without arguments no timer exists. With "/rescan" a 50 ms timer starts, and the scan that
// follows it ends the program.
TEST_F(MainWindow, ACommandLineIsHandledOnceShortlyAfterTheStart) {
    WriteIni();
    TMainForm* form = Open();
    EXPECT_EQ(form->CmdLineTimer, nullptr);
    delete Form.data();

    form = Open({"/rescan"});
    ASSERT_NE(form->CmdLineTimer, nullptr);
    EXPECT_EQ(form->CmdLineTimer->interval(), 50);
    EXPECT_TRUE(form->CmdLineTimer->isActive());
    form->show();
    // The scan of no folders ends at once, and the window closes itself after it.
    QTRY_VERIFY_WITH_TIMEOUT((ProcessDeferredDeletes(), Form.isNull()), 30000);
    EXPECT_TRUE(ApplicationTerminated);
}

// ---- closing and destruction ----

namespace {

// A worker standing in for a scan: runs until the window's abort flag is set, reports once into the UI
// thread and waits for that call, then ends; its completion is a queued call, as the scan's is.
class TFakeScan : public TToolThread {
public:
    // The worker spins until AbortRequested is set, then makes a blocking call into the UI thread
    // that records form->Closing, and only then sets Ended.
    TFakeScan(TMainForm* form, bool reportEnd) {
        Worker = std::thread([this, form, reportEnd] {
            while (!form->AbortRequested)
                std::this_thread::yield();
            // BlockingQueuedConnection returns only after the UI thread has run the lambda, so
            // SeenClosing is written before Ended becomes true.
            QMetaObject::invokeMethod(
                form, [this, form] { SeenClosing = form->Closing; }, Qt::BlockingQueuedConnection);
            Ended = true;
            // With reportEnd, the completion is posted like a scan's and reaches the UI thread
            // only when its events are processed.
            if (reportEnd)
                QMetaObject::invokeMethod(
                    form,
                    [form] {
                        // Resetting RescanThread destroys this object and joins the worker, so the
                        // handler does that only while the window is not closing.
                        if (form->Closing) return;
                        form->RescanThread.reset();
                    },
                    Qt::QueuedConnection);
        });
    }
    // Joins the worker before OnFree runs, so the callback sees the final Ended and SeenClosing
    // values.
    ~TFakeScan() override {
        Worker.join();
        if (OnFree) OnFree(*this);
    }
    // Polls Ended against a deadline of timeoutMs past the current tick count and returns whatever
    // Ended holds at the end. It yields but never processes the UI thread's events itself.
    bool WaitFor(uint32_t timeoutMs) override {
        const uint64_t deadline = GetTickCount64() + timeoutMs;
        while (!Ended && GetTickCount64() < deadline)
            std::this_thread::yield();
        return Ended;
    }

    // Atomic because the worker writes it while the UI thread polls it in WaitFor.
    std::atomic<bool> Ended{false};
    // Written by the lambda in the UI thread and read after the join.
    bool SeenClosing = false;
    // Called from the destructor, so a test can check the worker's state at the moment it is
    // freed.
    std::function<void(TFakeScan&)> OnFree;
    std::thread Worker;
};

} // namespace

// Without a worker, close succeeds at once, leaves the status text unchanged, deletes the form
// later and ends the program.
TEST_F(MainWindow, ClosingWithoutAThreadClosesAtOnce) {
    WriteIni();
    TMainForm* form = Open();
    form->show();
    ApplicationTerminated = false;
    EXPECT_TRUE(form->close());
    EXPECT_EQ(form->StatusText().toStdString(), LocalIni());
    ProcessDeferredDeletes();
    EXPECT_TRUE(Form.isNull());
    EXPECT_TRUE(ApplicationTerminated);
}

// close sets the abort flag and the abort status. The scan's completion handler runs while close
// waits, still sees Closing as false and frees the thread.
TEST_F(MainWindow, ClosingDuringAScanAsksItToStopAndWaitsForItsEnd) {
    WriteIni();
    TMainForm* form = Open();
    form->show();
    bool freed = false, sawClosing = true;
    std::string statusAtFree;
    // RescanThread takes ownership. OnFree captures locals by reference and runs before the test
    // returns, so they are still alive.
    auto* scan = new TFakeScan(form, true);
    scan->OnFree = [&](TFakeScan& s) {
        freed = true;
        sawClosing = s.SeenClosing;
        statusAtFree = form->StatusText().toStdString();
    };
    form->RescanThread.reset(scan);
    EXPECT_TRUE(form->close());
    // The completion handler ran while the close waited and freed the thread.
    EXPECT_TRUE(freed);
    EXPECT_FALSE(sawClosing);
    EXPECT_EQ(statusAtFree, "Abort requested…");
    EXPECT_TRUE(form->AbortRequested);
    EXPECT_EQ(form->RescanThread, nullptr);
    ProcessDeferredDeletes();
    EXPECT_TRUE(Form.isNull());
}

// Both worker fields hold fakes that never report their end, so only the form's destructor stops
// and frees them. Each saw Closing set during its blocking call.
TEST_F(MainWindow, DestructionWaitsForTheThreadsAndStillRunsTheirCallsIntoTheWindow) {
    WriteIni();
    TMainForm* form = Open();
    // Neither reports its end: the destruction alone has to stop them and wait.
    int freed = 0;
    // Loops over the two fields' addresses so that one piece of setup fills both.
    for (std::unique_ptr<TToolThread>* field : {&form->RescanThread, &form->FingerprintThread}) {
        auto* worker = new TFakeScan(form, false);
        worker->OnFree = [&freed](TFakeScan& s) {
            EXPECT_TRUE(s.Ended);
            // Its call into the window ran during the wait, after Closing was set.
            EXPECT_TRUE(s.SeenClosing);
            ++freed;
        };
        field->reset(worker);
    }
    // Deleting the form must set the abort flag, wait for both workers and free them, and the two
    // OnFree calls count that.
    delete Form.data();
    EXPECT_EQ(freed, 2);
    EXPECT_TRUE(ApplicationTerminated);
}
