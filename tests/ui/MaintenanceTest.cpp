// Cleanup, compacting and clearing of the cache from the Overview page, on a real cache database.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "UiTestUtil.h"
#include "db/CacheDb.h"
#include "db/Sqlite3.h"
#include "platform/Platform.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;

namespace {

// The exact error text the Clear button is expected to show when another connection holds the
// write lock; the last test compares it character for character.
const std::string ErrLocked = "DB gesperrt (anderer Prozess aktiv). Bitte alle TC-Instanzen schließen.";

// What the window showed whenever it handled its events.
struct TSample {
    // Progress bar value at the moment of the sample.
    int Bar;
    std::string Label;
    // Whether the Cleanup button was enabled; Sampled only accepts samples taken while it was
    // disabled, so a match proves the value was shown during a running cleanup.
    bool CleanupEnabled;
};

class Maintenance : public TWindowTest {
protected:
    // The base setup runs first, then the ini is written and the SQLite library is loaded before
    // DbInit creates the cache at DbFile(); an ASSERT failure here ends the test before its body
    // runs.
    void SetUp() override {
        TWindowTest::SetUp();
        WriteIni();
        ASSERT_TRUE(LoadSqlite3());
        ASSERT_TRUE(DbInit(DbFile()));
    }
    // Count cached files media/f000...; those from index Missing on do not exist on disk.
    std::vector<std::string> AddFiles(int count, int missingFrom) {
        // For example, AddFiles(120, 90) writes f000 to f089 to disk and upserts all 120 paths, so
        // f090 to f119 are 30 cache entries without a file.
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            char name[32];
            // Three-digit zero padding gives names f000, f001, and so on; the 32-byte buffer is
            // ample for these indexes.
            std::snprintf(name, sizeof name, "media/f%03d.mkv", i);
            const std::string path = Dir.File(name);
            // Only indexes below missingFrom get a one-byte file, so missingFrom 0 leaves every
            // entry orphaned and missingFrom equal to count leaves none.
            if (i < missingFrom) Dir.Write(name, "x");
            TVideoMeta m;
            m.Path = path;
            m.Width = 320;
            m.Size = 1;
            UpsertFile(m);
            paths.push_back(path);
        }
        return paths;
    }
    // Opens its own read-only connection on each call, so the count reflects what is in the
    // database file rather than the form's view; EXPECT is used instead of ASSERT because gtest's
    // ASSERT macros only work in functions returning void.
    int64_t Rows() const {
        TSqliteDb db;
        EXPECT_EQ(db.Open(DbFile(), SQLITE_OPEN_READONLY), SQLITE_OK);
        TSqliteStmt s;
        EXPECT_EQ(s.Prepare(db, "SELECT COUNT(*) FROM files;"), SQLITE_OK);
        EXPECT_EQ(s.Step(), SQLITE_ROW);
        return s.ColumnInt64(0);
    }
    // Samples the progress display at every round of event handling until stopped.
    void StartSampling(TMainForm* form) {
        // The slot appends one sample per timeout, reading the bar, the label and the button state
        // of the form passed in.
        QObject::connect(&Sampler, &QTimer::timeout, [this, form] {
            Samples.push_back({form->ProgressBar->value(), form->ProgressLabel->text().toStdString(),
                               form->BtnCleanup->isEnabled()});
        });
        // With interval 0, the timer fires on each pass of the event loop, so samples appear only
        // while the click handler lets events run, such as during dialogs or progress updates.
        Sampler.start(0);
    }
    // True if any sample showed exactly this bar value and label while the Cleanup button was
    // disabled.
    bool Sampled(int bar, const std::string& label) const {
        for (const TSample& s : Samples)
            if (s.Bar == bar && s.Label == label && !s.CleanupEnabled) return true;
        return false;
    }

    QTimer Sampler;
    std::vector<TSample> Samples;
};

} // namespace

TEST_F(Maintenance, CleanupRemovesTheEntriesOfMissingFilesAndReportsTheCount) {
    // 120 entries, of which 90 have files, so 30 are orphans.
    const std::vector<std::string> paths = AddFiles(120, 90);
    TMainForm* form = Open();
    StartSampling(form);
    // The single queued answer confirms the "ask" dialog.
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnCleanup, Qt::LeftButton);
    // mouseClick returns only after the click handler has finished, so stopping here ends sampling
    // once the cleanup is over.
    Sampler.stop();

    // 120 entries minus 30 orphans leaves 90.
    EXPECT_EQ(Rows(), 90);
    ASSERT_EQ(Dialogs->Calls.size(), 2u);
    EXPECT_EQ(Dialogs->Calls[0].Kind, "ask");
    EXPECT_EQ(Dialogs->Calls[0].Type, mtConfirmation);
    EXPECT_EQ(Dialogs->Calls[0].Text, "All entries whose file no longer exists will be deleted.\r\n"
                                      "This may take a while for large databases. Continue?");
    EXPECT_EQ(Dialogs->Calls[1].Kind, "tell");
    EXPECT_EQ(Dialogs->Calls[1].Type, mtInformation);
    EXPECT_EQ(Dialogs->Calls[1].Text, "30 orphaned entries deleted.");
    EXPECT_EQ(form->StatusText().toStdString(), "Cleanup: 30 orphaned entries deleted.");
    // Line index 2 of the summary memo is the total, refreshed after the cleanup.
    EXPECT_EQ(MemoLines(form->MemoSummary)[2], "Total entries:      90");
    // Progress every 50 paths while the window handled its events, with the button disabled.
    EXPECT_TRUE(Sampled(41, "50 / 120 — " + paths[49]));
    EXPECT_TRUE(Sampled(83, "100 / 120 — " + paths[99]));
    // After the run, the bar is back at 0, the label is empty, and the button is enabled again.
    EXPECT_EQ(form->ProgressBar->value(), 0);
    EXPECT_EQ(form->ProgressLabel->text(), QString());
    EXPECT_TRUE(form->BtnCleanup->isEnabled());
}

TEST_F(Maintenance, CleanupOfASmallCacheWhoseFilesAllExist) {
    // Ten entries, all with files, so nothing is orphaned.
    AddFiles(10, 10);
    TMainForm* form = Open();
    // A preset label makes any progress call visible, because it would replace this text.
    form->ProgressLabel->setText(QStringLiteral("left over"));
    StartSampling(form);
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnCleanup, Qt::LeftButton);
    Sampler.stop();
    EXPECT_EQ(Rows(), 10);
    EXPECT_EQ(form->StatusText().toStdString(), "Cleanup: 0 orphaned entries deleted.");
    ASSERT_EQ(Dialogs->Calls.size(), 2u);
    EXPECT_EQ(Dialogs->Calls[1].Text, "0 orphaned entries deleted.");
    // No progress call below 50 paths; the label is emptied at the end.
    ASSERT_FALSE(Samples.empty());
    for (const TSample& s : Samples)
        EXPECT_EQ(s.Label, "left over");
    EXPECT_EQ(form->ProgressLabel->text(), QString());
}

TEST_F(Maintenance, CleanupThatCouldNotRemoveEveryOrphanSaysSo) {
    // f000 and f001 exist; f002, f003 and f004 are orphans, and paths[3] is the entry the trigger
    // protects.
    const std::vector<std::string> paths = AddFiles(5, 2);
    // Another program's trigger refuses the delete of one entry, as a write-protected cache refuses all.
    TSqliteDb plugin;
    ASSERT_EQ(plugin.Open(DbFile(), SQLITE_OPEN_READWRITE), SQLITE_OK);
    // RAISE(ABORT) makes any DELETE of that one row fail, while other deletes still succeed.
    ASSERT_EQ(plugin.Exec("CREATE TRIGGER keep BEFORE DELETE ON files WHEN old.path='" + paths[3] +
                          "' BEGIN SELECT RAISE(ABORT,'kept'); END;"),
              SQLITE_OK);
    TMainForm* form = Open();
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnCleanup, Qt::LeftButton);

    // Two of the three orphans are gone; the two existing entries plus the protected one leave 3
    // rows.
    EXPECT_EQ(Rows(), 3);
    ASSERT_EQ(Dialogs->Calls.size(), 2u);
    EXPECT_EQ(Dialogs->Calls[1].Kind, "tell");
    EXPECT_EQ(Dialogs->Calls[1].Type, mtError);
    // The error dialog still reports how many orphans were deleted, here 2.
    EXPECT_EQ(Dialogs->Calls[1].Text,
              "The cleanup could not finish: the cache could not be read or changed\r\n"
              "(in use by another program, or write-protected?).\r\n"
              "2 orphaned entries deleted.");
    EXPECT_EQ(form->StatusText().toStdString(), "Cleanup failed: 2 orphaned entries deleted.");
    EXPECT_EQ(MemoLines(form->MemoSummary)[2], "Total entries:      3");
    // The button is re-enabled even after the run failed.
    EXPECT_TRUE(form->BtnCleanup->isEnabled());
}

TEST_F(Maintenance, CleanupDeclinedChangesNothing) {
    // No file is written, so all five entries are orphans that a confirmed cleanup would remove.
    AddFiles(5, 0);
    TMainForm* form = Open();
    // Declining the confirmation leaves all rows, produces no second dialog, and leaves the status
    // as Open() set it.
    Dialogs->Answers = {false};
    QTest::mouseClick(form->BtnCleanup, Qt::LeftButton);
    EXPECT_EQ(Rows(), 5);
    EXPECT_EQ(Dialogs->Calls.size(), 1u);
    EXPECT_EQ(form->StatusText().toStdString(), LocalIni());
}

TEST_F(Maintenance, CleanupProgressBarNeedsATotalAndTheLabelShowsThePathAsTheListsDo) {
    TMainForm* form = Open();
    form->ProgressBar->setValue(37);
    // With a total of 0 there is no percentage to compute, so the bar keeps its 37, while the
    // label is still updated.
    form->CleanupProgress(0, 0, "/m/x.mkv");
    EXPECT_EQ(form->ProgressBar->value(), 37);
    EXPECT_EQ(form->ProgressLabel->text().toStdString(), "0 / 0 — /m/x.mkv");
    // A name that is not UTF-8 shows as the lists show it, not with replacement marks.
    form->CleanupProgress(50, 100, "/m/caf\xE9.mkv");
    EXPECT_EQ(form->ProgressBar->value(), 50);
    EXPECT_EQ(form->ProgressLabel->text(), QStringLiteral("50 / 100 — /m/caf\u00E9.mkv"));
}

TEST_F(Maintenance, ClosingDuringACleanupCancelsItAndClosesOnceItHasReturned) {
    // Every file is missing; the close comes at the first progress call, after 50 paths.
    AddFiles(200, 0);
    TMainForm* form = Open();
    form->show();
    Dialogs->Answers = {true};
    // Starts as true so the test can only pass if close() really returned false.
    bool closeAccepted = true;
    bool aliveAfterClose = false;
    QTimer closer;
    // Form is the fixture's guarded pointer, so isNull() tells whether the window was deleted; the
    // timer waits for the first non-empty progress label.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!Form || Form->ProgressLabel->text().isEmpty()) return;
        // Stopping first ensures the close is attempted only once.
        closer.stop();
        // Called from inside the cleanup's event processing; the window refuses while the cleanup
        // is running and puts the close off.
        closeAccepted = Form->close();
        aliveAfterClose = !Form.isNull();
    });
    closer.start(0);
    QTest::mouseClick(form->BtnCleanup, Qt::LeftButton);
    // The handler came back to a window that still exists, and nothing more was asked or told.
    EXPECT_FALSE(closeAccepted);
    EXPECT_TRUE(aliveAfterClose);
    ASSERT_FALSE(Form.isNull());
    // Only the confirmation was shown, with no result dialog after the cancel.
    EXPECT_EQ(Dialogs->Calls.size(), 1u);
    // The orphans tested before the cancel are gone, the rest stays.
    EXPECT_EQ(Rows(), 150);
    // The close that was put off now happens.
    QTRY_VERIFY_WITH_TIMEOUT((ProcessDeferredDeletes(), Form.isNull()), 30000);
}

TEST_F(Maintenance, ClosingWhileTheCleanupIsStillAskedForStartsNoCleanup) {
    AddFiles(60, 0);
    TMainForm* form = Open();
    form->show();
    bool closeAccepted = true;
    // OnCall runs while the confirmation is being shown, before its answer is returned, so the
    // close comes before any cleanup starts.
    Dialogs->OnCall = [&](const TDialogCall&) { closeAccepted = Form->close(); };
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnCleanup, Qt::LeftButton);
    EXPECT_FALSE(closeAccepted);
    // The close was refused, and the confirmed cleanup still deleted nothing: all 60 orphans
    // remain.
    EXPECT_EQ(Rows(), 60);
    EXPECT_EQ(Dialogs->Calls.size(), 1u);
    QTRY_VERIFY_WITH_TIMEOUT((ProcessDeferredDeletes(), Form.isNull()), 30000);
}

TEST_F(Maintenance, CompactRefreshesAndReports) {
    // Three entries exist when the window opens; AddFiles(4, 4) then upserts the same three paths
    // plus f003, so the total becomes 4, not 7.
    AddFiles(3, 3);
    TMainForm* form = Open();
    AddFiles(4, 4);
    QTest::mouseClick(form->BtnCompact, Qt::LeftButton);
    // A successful compaction shows no dialog at all, only the status text, and refreshes the
    // summary.
    EXPECT_TRUE(Dialogs->Calls.empty());
    EXPECT_EQ(form->StatusText().toStdString(), "Database compacted.");
    EXPECT_EQ(MemoLines(form->MemoSummary)[2], "Total entries:      4");
}

TEST_F(Maintenance, ClearAnsweredNoKeepsEverything) {
    AddFiles(3, 3);
    TMainForm* form = Open();
    // A snapshot of the summary, to show that a declined clear leaves it unchanged.
    const std::vector<std::string> summary = MemoLines(form->MemoSummary);
    Dialogs->Answers = {false};
    QTest::mouseClick(form->BtnClearDb, Qt::LeftButton);
    ASSERT_EQ(Dialogs->Calls.size(), 1u);
    EXPECT_EQ(Dialogs->Calls[0].Type, mtWarning);
    EXPECT_EQ(Dialogs->Calls[0].Text, "WARNING: All cache entries will be deleted!\r\nTotal Commander should "
                                      "be closed.\r\nReally continue?");
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(MemoLines(form->MemoSummary), summary);
    EXPECT_EQ(form->StatusText().toStdString(), LocalIni());
}

TEST_F(Maintenance, ClearAnsweredYesEmptiesTheCache) {
    AddFiles(3, 3);
    TMainForm* form = Open();
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnClearDb, Qt::LeftButton);
    // Confirming removes every row and refreshes the summary to a total of 0.
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(form->StatusText().toStdString(), "Database cleared.");
    ASSERT_EQ(Dialogs->Calls.size(), 2u);
    EXPECT_EQ(Dialogs->Calls[1].Type, mtInformation);
    EXPECT_EQ(Dialogs->Calls[1].Text, "Database successfully cleared.");
    EXPECT_EQ(MemoLines(form->MemoSummary)[2], "Total entries:      0");
}

TEST_F(Maintenance, CompactAndClearUnderAnotherWritersLockShowTheDatabasesText) {
    AddFiles(3, 3);
    TMainForm* form = Open();
    // A snapshot to prove that the failed clear changes neither the summary nor the status.
    const std::vector<std::string> summary = MemoLines(form->MemoSummary);
    // The plugin in the middle of a write.
    TSqliteDb plugin;
    ASSERT_EQ(plugin.Open(DbFile(), SQLITE_OPEN_READWRITE), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock and keeps it, together with the uncommitted insert,
    // until the COMMIT below.
    ASSERT_EQ(plugin.Exec("BEGIN IMMEDIATE; INSERT INTO files(path) VALUES('/plugin/new.mkv');"), SQLITE_OK);

    QTest::mouseClick(form->BtnCompact, Qt::LeftButton);
    ASSERT_EQ(Dialogs->Calls.size(), 1u);
    EXPECT_EQ(Dialogs->Calls[0].Type, mtError);
    // The checkpoint gives way to the writer; the compaction then cannot get the lock.
    EXPECT_EQ(Dialogs->Calls[0].Text, "VACUUM fehlgeschlagen (DB gesperrt?).");
    // After a failure, the status keeps the text set when compaction started.
    EXPECT_EQ(form->StatusText().toStdString(), "Compacting database…");

    // A marker status, so that any status change made by the failed clear would show.
    form->SetStatus("before");
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnClearDb, Qt::LeftButton);
    // Three calls: the compaction error, the clear's warning, and the clear's error.
    ASSERT_EQ(Dialogs->Calls.size(), 3u);
    EXPECT_EQ(Dialogs->Calls[2].Type, mtError);
    EXPECT_EQ(Dialogs->Calls[2].Text, ErrLocked);
    EXPECT_EQ(form->StatusText().toStdString(), "before");
    EXPECT_EQ(MemoLines(form->MemoSummary), summary);

    ASSERT_EQ(plugin.Exec("COMMIT;"), SQLITE_OK);
    // After the commit, the plugin's row is added to the untouched 3, giving 4, so the clear
    // deleted nothing.
    EXPECT_EQ(Rows(), 4);
}
