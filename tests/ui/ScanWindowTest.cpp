// Scans run from the Rescan page: the page during and after a scan, Cancel, and closing or destroying the
// window while a scan runs, alone and on a pool of workers.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>

#include "ScanProbe.h"
#include "UiTestUtil.h"
#include "config/Config.h"
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "platform/Platform.h"
#include "support/MediaFixtures.h"
#include "ui/RescanThread.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;
using namespace std::chrono_literals;

namespace {

using TStrings = std::vector<std::string>;

constexpr int Deadline = 30000;

class ScanWindow : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        ScanExtractors = Probe.Factory();
        Media = Dir.Path() + "/media";
    }

    // The window on its Rescan page, with these scan folders and workers.
    TMainForm* OpenScan(int threads, const TStrings& folders, const std::string& more = "") {
        std::string section = "[RescanFolders]\n";
        for (size_t i = 0; i < folders.size(); ++i)
            section += std::to_string(i + 1) + "=" + folders[i] + "\n";
        WriteIni(more + "ScanThreads=" + std::to_string(threads) + "\n" + section);
        TMainForm* form = Open();
        form->show();
        form->PageControl->setCurrentWidget(form->TabRescan);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
        Probe.WatchAbort(&form->AbortRequested);
        return form;
    }

    // A pool of this many workers needs a local disk and enough processors.
    bool PoolPossible(int threads) const {
        return threads < 2 ||
               (IsFixedLocalDrive(Dir.Path()) && ProcessorCount() >= static_cast<unsigned>(threads));
    }

    std::string Label() const { return Form->ProgressLabel->text().toStdString(); }
    std::string Status() const { return Form->StatusText().toStdString(); }
    bool Scanning() const { return Form->RescanThread != nullptr; }

    void ExpectPageState(bool scanning) const {
        EXPECT_EQ(Form->BtnRescan->isEnabled(), !scanning);
        EXPECT_EQ(Form->BtnScanDirs->isEnabled(), !scanning);
        EXPECT_EQ(Form->BtnFastScan->isEnabled(), !scanning);
        EXPECT_EQ(Form->BtnAbort->isEnabled(), scanning);
    }

    // The paths of the stored rows.
    std::set<std::string> StoredPaths() const {
        std::set<std::string> paths;
        for (const auto& [path, row] : ReadCacheRows(DbFile()))
            paths.insert(path);
        return paths;
    }
    std::set<std::string> Extracted() {
        const TStrings calls = Probe.Calls();
        return {calls.begin(), calls.end()};
    }

    TScanProbe Probe;
    std::string Media;
};

// Alone (1) and on a pool of three workers.
class ScanWindowWorkers : public ScanWindow, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ScanWindow::SetUp();
        if (!PoolPossible(GetParam())) GTEST_SKIP() << "no pool of " << GetParam() << " workers here";
    }
};

std::string WorkersName(const ::testing::TestParamInfo<int>& info) {
    return info.param == 1 ? "Alone" : "Pool" + std::to_string(info.param);
}

} // namespace

TEST_F(ScanWindow, AScanTurnsThePageToScanningShowsItsProgressAndEndsWithTheCount) {
    WriteDistinctPngs(Media, 45);
    TMainForm* form = OpenScan(1, {Media});
    Config.RescanFolders = {"/stale"};
    Probe.HoldFrom(20);
    QTest::mouseClick(form->BtnScanDirs, Qt::LeftButton);
    ASSERT_TRUE(Scanning());
    EXPECT_EQ(Label(), "Starting…");
    EXPECT_EQ(form->ProgressBar->value(), 0);
    ExpectPageState(true);
    EXPECT_EQ(Config.RescanFolders, TStrings{Media});

    // The twentieth file is in hand; its progress call came before it and waited for the window.
    QTRY_COMPARE_WITH_TIMEOUT(Probe.Held(), 1, Deadline);
    const TStrings calls = Probe.Calls();
    ASSERT_EQ(calls.size(), 20u);
    EXPECT_EQ(Label(), "20 / 45 — " + calls[19]);
    EXPECT_EQ(form->ProgressBar->value(), 44);

    // A second start while one runs is ignored, here from the popup.
    TToolThread* running = form->RescanThread.get();
    form->FolderList->item(0)->setSelected(true);
    form->MenuRescanFolder->trigger();
    EXPECT_EQ(form->RescanThread.get(), running);

    Probe.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!Scanning(), Deadline);
    ExpectPageState(false);
    EXPECT_EQ(form->ProgressBar->value(), 100);
    EXPECT_EQ(Label(), "45 / 45 processed");
    EXPECT_EQ(Status(), "Rescan complete: 45 files processed.");
    EXPECT_EQ(Probe.Calls().size(), 45u);
    EXPECT_EQ(StoredPaths(), Extracted());
    EXPECT_EQ(Probe.Live(), 0);
    // The statistics were read again.
    const TStrings summary = MemoLines(form->MemoSummary);
    EXPECT_NE(std::find(summary.begin(), summary.end(), "Total entries:      45"), summary.end());
}

TEST_F(ScanWindow, APoolShowsTheFilesTakenAndItsThreads) {
    if (!PoolPossible(3)) GTEST_SKIP() << "no pool of 3 workers here";
    WriteDistinctPngs(Media, 30);
    TMainForm* form = OpenScan(3, {Media});
    Probe.HoldFrom(1);
    QTest::mouseClick(form->BtnFastScan, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Probe.Held(), 3, Deadline);
    // Shown at the pool's next tick.
    QTRY_COMPARE_WITH_TIMEOUT(Label(), std::string("3 / 30 — (3 Threads)"), Deadline);
    EXPECT_EQ(form->ProgressBar->value(), 10);
    ExpectPageState(true);

    Probe.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!Scanning(), Deadline);
    ExpectPageState(false);
    EXPECT_EQ(Label(), "30 / 30 processed");
    EXPECT_EQ(Status(), "Rescan complete: 30 files processed.");
    EXPECT_EQ(StoredPaths().size(), 30u);
    EXPECT_EQ(Probe.Live(), 0);
}

TEST_P(ScanWindowWorkers, CancelLetsEveryFileInHandFinishAndKeepsWhatWasStored) {
    const int workers = GetParam();
    WriteDistinctPngs(Media, 60);
    TMainForm* form = OpenScan(workers, {Media});
    // Six files go through, then each worker holds the next one it takes.
    Probe.HoldFrom(7);
    QTest::mouseClick(form->BtnScanDirs, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Probe.Held(), workers, Deadline);

    QTest::mouseClick(form->BtnAbort, Qt::LeftButton);
    EXPECT_TRUE(form->AbortRequested);
    EXPECT_EQ(Status(), "Abort requested…");
    ExpectPageState(true);

    QTRY_VERIFY_WITH_TIMEOUT(!Scanning(), Deadline);
    const int stored = 6 + workers;
    EXPECT_EQ(Status(), "Rescan complete: " + std::to_string(stored) + " files processed.");
    EXPECT_EQ(Label(), std::to_string(stored) + " / 60 processed");
    EXPECT_EQ(form->ProgressBar->value(), 100);
    ExpectPageState(false);
    EXPECT_EQ(Probe.Calls().size(), static_cast<size_t>(stored));
    EXPECT_EQ(StoredPaths(), Extracted());
    EXPECT_EQ(Probe.Live(), 0);

    // The next start clears the flag and scans again.
    Probe.Release();
    QTest::mouseClick(form->BtnFastScan, Qt::LeftButton);
    EXPECT_FALSE(form->AbortRequested);
    QTRY_VERIFY_WITH_TIMEOUT(!Scanning(), Deadline);
    EXPECT_EQ(Label(), std::to_string(60 - stored) + " / 60 processed");
    EXPECT_EQ(StoredPaths().size(), 60u);
}

TEST_P(ScanWindowWorkers, ClosingTheWindowDuringAScanStopsItAndKeepsWhatWasStored) {
    const int workers = GetParam();
    WriteDistinctPngs(Media, 40);
    TMainForm* form = OpenScan(workers, {Media});
    const int threadsBefore = ThreadCount();
    Probe.HoldFrom(5);
    QTest::mouseClick(form->BtnScanDirs, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Probe.Held(), workers, Deadline);
    {
        TWatchdog watchdog(60s, "closing the window during a scan");
        EXPECT_TRUE(form->close());
    }
    // The scan reported its end while the close waited for it.
    EXPECT_FALSE(Form.isNull());
    EXPECT_EQ(Form->RescanThread, nullptr);
    const int stored = 4 + workers;
    EXPECT_EQ(Status(), "Rescan complete: " + std::to_string(stored) + " files processed.");
    ProcessDeferredDeletes();
    EXPECT_TRUE(Form.isNull());
    EXPECT_TRUE(ApplicationTerminated);

    EXPECT_EQ(Probe.Calls().size(), static_cast<size_t>(stored));
    EXPECT_EQ(StoredPaths(), Extracted());
    EXPECT_EQ(Probe.Live(), 0);
    EXPECT_LE(ThreadCount(), threadsBefore);
}

TEST_P(ScanWindowWorkers, DestroyingTheWindowDuringAScanWaitsForItAndKeepsWhatWasStored) {
    const int workers = GetParam();
    WriteDistinctPngs(Media, 40);
    TMainForm* form = OpenScan(workers, {Media});
    const int threadsBefore = ThreadCount();
    Probe.HoldFrom(5);
    QTest::mouseClick(form->BtnScanDirs, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Probe.Held(), workers, Deadline);
    {
        TWatchdog watchdog(60s, "destroying the window during a scan");
        delete form;
    }
    EXPECT_TRUE(Form.isNull());
    EXPECT_TRUE(ApplicationTerminated);
    // The end of the scan, queued before the window went, is not delivered to it.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Probe.Calls().size(), static_cast<size_t>(4 + workers));
    EXPECT_EQ(StoredPaths(), Extracted());
    EXPECT_EQ(Probe.Live(), 0);
    EXPECT_LE(ThreadCount(), threadsBefore);
}

TEST_P(ScanWindowWorkers, FreeingTheScanThreadWhileItWaitsForTheWindowDeliversTheWaitAndDropsTheEnd) {
    const int workers = GetParam();
    WriteDistinctPngs(Media, 45);
    TMainForm* form = OpenScan(workers, {Media});
    // Alone: the nineteenth file is held, and once let go the scan asks the window to show file 20. A pool
    // asks at every tick, and once more after its workers have ended.
    Probe.HoldFrom(workers == 1 ? 19 : 1);
    QTest::mouseClick(form->BtnScanDirs, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Probe.Held(), workers, Deadline);
    // From here on no event is processed before the thread is freed, so the scan's next progress call waits
    // for the UI thread while that thread waits for the scan.
    if (workers == 1)
        Probe.Release();
    else
        form->AbortRequested = true;
    {
        TWatchdog watchdog(60s, "freeing a scan thread that waits for the window");
        form->RescanThread.reset();
    }
    if (workers == 1) {
        const TStrings calls = Probe.Calls();
        ASSERT_EQ(calls.size(), 45u);
        EXPECT_EQ(Label(), "40 / 45 — " + calls[39]);
    } else {
        EXPECT_EQ(Label(), "3 / 45 — (3 Threads)");
    }
    EXPECT_EQ(StoredPaths(), Extracted());
    // Its end, queued before it was freed, no longer reaches the page.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Status(), LocalIni());
    ExpectPageState(true);
}

TEST_F(ScanWindow, ScansWithNothingToReadEndAtOnceWithTheirCount) {
    struct TCase {
        const char* Name;
        bool WithFolder;
        int Cached;     // of the three files, these are in the cache before the scan
        bool DeleteOne; // one cached file is gone from the disk
        QPushButton* TMainForm::*Button;
        const char* Label;
        int Saved;
        size_t Reads;
    } cases[] = {
        {"no folders", false, 0, false, &TMainForm::BtnScanDirs, "0 / 0 processed", 0, 0},
        {"an empty cache", true, 0, false, &TMainForm::BtnRescan, "0 / 0 processed", 0, 0},
        {"every file cached", true, 3, false, &TMainForm::BtnFastScan, "0 / 3 processed", 0, 0},
        {"a cached file gone", true, 3, true, &TMainForm::BtnRescan, "2 / 3 processed", 2, 2},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        delete Form.data();
        DbFinalize();
        Probe.Reset();
        const std::string folder = Media + std::to_string(++n);
        const TStrings files = WriteDistinctPngs(folder, 3);
        TMainForm* form = OpenScan(1, c.WithFolder ? TStrings{folder} : TStrings{},
                                   "DbPath=" + Dir.File("db/case" + std::to_string(n) + ".db") + "\n");
        for (int i = 0; i < c.Cached; ++i) {
            TVideoMeta meta;
            meta.Path = files[i];
            meta.ImgWidth = 1;
            UpsertFile(meta);
        }
        if (c.DeleteOne) DeleteFileNow(files[0]);

        QTest::mouseClick(form->*c.Button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!Scanning(), Deadline);
        EXPECT_EQ(Label(), c.Label);
        EXPECT_EQ(Status(), "Rescan complete: " + std::to_string(c.Saved) + " files processed.");
        EXPECT_EQ(form->ProgressBar->value(), 100);
        EXPECT_EQ(Probe.Calls().size(), c.Reads);
        ExpectPageState(false);
    }
}

TEST_F(ScanWindow, RescanThisFolderOnlyScansTheSelectedFolder) {
    const TStrings a = WriteDistinctPngs(Media + "/a", 3);
    const TStrings b = WriteDistinctPngs(Media + "/b", 2);
    TMainForm* form = OpenScan(1, {Media + "/a", Media + "/b"});
    form->FolderList->item(1)->setSelected(true);
    form->MenuRescanFolder->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!Scanning(), Deadline);
    EXPECT_EQ(Label(), "2 / 2 processed");
    EXPECT_EQ(Extracted(), std::set<std::string>(b.begin(), b.end()));
    // The whole list went into the configuration all the same.
    EXPECT_EQ(Config.RescanFolders, (TStrings{Media + "/a", Media + "/b"}));
}

TEST_P(ScanWindowWorkers, AScanThatFailsStillEndsAndGivesThePageBack) {
    WriteDistinctPngs(Media, 5);
    ScanExtractors = [](const TScanSettings&) -> TScanExtractors { throw std::runtime_error("no reader"); };
    TMainForm* form = OpenScan(GetParam(), {Media});
    QTest::mouseClick(form->BtnScanDirs, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!Scanning(), Deadline);
    ExpectPageState(false);
    EXPECT_EQ(Label(), "0 / 5 processed");
    EXPECT_EQ(Status(), "Rescan complete: 0 files processed.");
    EXPECT_TRUE(StoredPaths().empty());
}

// The window shows one status text at the end: what the unattended run writes in lines of their own must be
// in it, the program that could not be started included.
TEST_F(ScanWindow, AScanWithoutItsHelperNamesTheProgramInTheWindow) {
    WriteDistinctPngs(Media, 2);
    ASSERT_TRUE(WriteBytes(Media + "/a.jpg", MakeJpeg({})));
    const std::string missing = Dir.File("no-such-helper");
    ScanExtractors = [&](const TScanSettings& settings) {
        TScanSettings s = settings;
        s.HelperProgram = missing;
        return CreateScanExtractors(s);
    };
    TMainForm* form = OpenScan(1, {Media});
    QTest::mouseClick(form->BtnScanDirs, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!Scanning(), Deadline);
    EXPECT_EQ(Status(),
              "Rescan complete: 2 files processed. 1 files could not be read. The extraction helper " +
                  missing + " cannot be started.");
    EXPECT_EQ(StoredPaths().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Workers, ScanWindowWorkers, ::testing::Values(1, 3), WorkersName);
