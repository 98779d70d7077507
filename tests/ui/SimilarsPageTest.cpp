// The Similars page's parameter row and commands through the real widgets: the parameters and the INI file,
// fingerprint builds with the real ffmpeg, the comparison, cancelling, compacting, the Rescan page's build of
// the selected folders, and closing or destroying the window while a run goes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

#include "ScanProbe.h"
#include "UiTestUtil.h"
#include "config/Config.h"
#include "config/Ini.h"
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "platform/Platform.h"
#include "similar/FingerprintRun.h"
#include "similar/SimilarDb.h"
#include "support/FingerprintFixtures.h"
#include "support/TempDir.h"
#include "support/TestHelpers.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;
using namespace std::chrono_literals;

namespace {

constexpr int Deadline = 60000;

class SimilarsPage : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        Tmp = std::make_unique<TEnvGuard>("TMPDIR", TmpDir.Path().c_str());
        ForceDirectories(Dir.File("bin"));
        UseFfmpeg(RealFfmpegBody());
    }
    void TearDown() override {
        TWindowTest::TearDown();
        EXPECT_EQ(FingerprintTempFiles(TmpDir.Path()), std::vector<std::string>{}) << "temporary files left";
        EXPECT_EQ(ChildProcessCount(), 0);
    }

    // The ffmpeg the window finds beside its backend: a stand-in that counts its runs.
    void UseFfmpeg(const std::string& body) { WriteFfmpegStandIn(Dir.File("bin/ffmpeg"), Counter(), body); }
    std::string Counter() const { return Dir.File("runs"); }
    int Runs() const { return RunCount(Counter()); }

    // The window with the similarity search on, on its Similars page.
    // The edit's text replaced by what is typed, then the edit left, as the user does.
    static void Retype(TMainForm* form, QLineEdit* edit, const char* typed) {
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        form->BtnCompactSimDb->setFocus();
        QTRY_VERIFY(!edit->hasFocus());
    }

    TMainForm* OpenSimilars(const std::string& similarLines = "", const std::string& generalLines = "") {
        WriteIni("Backend=ffprobe\nBackendPath=" + Dir.File("bin/ffprobe") + "\n" + generalLines +
                 "[Similar]\nEnabled=1\n" + similarLines);
        TMainForm* form = Open();
        form->show();
        form->PageControl->setCurrentWidget(form->TabSimilars);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
        return form;
    }

    // A short clip and a picture made by ffmpeg, cached.
    void CacheRealMedia() {
        const std::string clip = Dir.File("media/clip.mp4");
        ForceDirectories(Dir.File("media"));
        ASSERT_TRUE(MakeLavfiMedia("testsrc2=size=160x90:rate=10:duration=2", "-c:v mpeg4", clip));
        CacheMediaFile(clip, 2000, 160, 90);
        const std::string picture = Dir.File("media/picture.png");
        ASSERT_TRUE(MakeLavfiMedia("mandelbrot=size=160x120", "-frames:v 1", picture));
        CacheMediaFile(picture, 0, 160, 120, true);
    }
    // A clip made by ffmpeg with copies re-encoded at other sizes, and a clip of other content, all cached;
    // the clip and its copies.
    std::vector<std::string> CacheClipCopies(int copies) {
        ForceDirectories(Dir.File("media"));
        const std::string clip = Dir.File("media/clip.mp4");
        EXPECT_TRUE(MakeLavfiMedia("testsrc2=size=160x90:rate=10:duration=2", "-c:v mpeg4 -q:v 4", clip));
        CacheMediaFile(clip, 2000, 160, 90);
        std::vector<std::string> paths = {clip};
        for (int i = 0; i < copies; ++i) {
            const int width = 240 + 80 * i, height = 136 + 44 * i;
            const std::string copy = Dir.File("media/copy" + std::to_string(i) + ".mkv");
            EXPECT_TRUE(ConvertMedia(clip,
                                     "-c:v libx264 -crf 30 -vf scale=" + std::to_string(width) + ":" +
                                         std::to_string(height),
                                     copy));
            CacheMediaFile(copy, 2000, width, height);
            paths.push_back(copy);
        }
        const std::string other = Dir.File("media/other.mp4");
        EXPECT_TRUE(
            MakeLavfiMedia("mandelbrot=size=160x90:rate=10,trim=duration=2", "-c:v mpeg4 -q:v 4", other));
        CacheMediaFile(other, 2000, 160, 90);
        return paths;
    }
    // A picture with a scaled JPEG copy, and a picture of other content, all cached; the picture and its
    // copy.
    std::pair<std::string, std::string> CachePictureCopy() {
        ForceDirectories(Dir.File("media"));
        const std::string picture = Dir.File("media/picture.png");
        EXPECT_TRUE(MakeLavfiMedia("mandelbrot=size=320x240", "-frames:v 1", picture));
        CacheMediaFile(picture, 0, 320, 240, true);
        const std::string scaled = Dir.File("media/scaled.jpg");
        EXPECT_TRUE(ConvertMedia(picture, "-vf scale=200:150 -q:v 4", scaled));
        CacheMediaFile(scaled, 0, 200, 150, true);
        const std::string other = Dir.File("media/bars.png");
        EXPECT_TRUE(MakeLavfiMedia("smptehdbars=size=320x240", "-frames:v 1", other));
        CacheMediaFile(other, 0, 320, 240, true);
        return {picture, scaled};
    }
    // Clicks the button and waits for the run it starts to end.
    void RunToEnd(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(Running());
        QTRY_VERIFY_WITH_TIMEOUT(!Running(), Deadline);
    }

    using TPathPair = std::pair<std::string, std::string>;
    static TPathPair Unordered(const std::string& a, const std::string& b) {
        return a < b ? TPathPair(a, b) : TPathPair(b, a);
    }
    // The pairs the list shows, read from its rows: a header followed by two file rows each.
    std::set<TPathPair> ListedPairs() const {
        std::set<TPathPair> pairs;
        QTreeWidget* list = Form->SimListView;
        for (int row = 0; row + 2 < list->topLevelItemCount(); row += 3)
            pairs.insert(Unordered(list->topLevelItem(row + 1)->text(0).toStdString(),
                                   list->topLevelItem(row + 2)->text(0).toStdString()));
        return pairs;
    }
    std::vector<std::string> RowTexts() const {
        std::vector<std::string> texts;
        QTreeWidget* list = Form->SimListView;
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            for (int column = 0; column < list->columnCount(); ++column)
                texts.push_back(list->topLevelItem(row)->text(column).toStdString());
        return texts;
    }
    int RowOf(const std::string& path) const {
        QTreeWidget* list = Form->SimListView;
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            if (list->topLevelItem(row)->text(0).toStdString() == path) return row;
        return -1;
    }
    QPoint RowCenter(int row) const {
        return Form->SimListView->visualItemRect(Form->SimListView->topLevelItem(row)).center();
    }
    // "Delete file…" from the popup opened over the row, answered with Yes.
    void DeleteFromPopup(int row) {
        ASSERT_GE(row, 0);
        emit Form->SimListView->customContextMenuRequested(RowCenter(row));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->SimPopup, 30000));
        EXPECT_TRUE(Form->MenuSimOpenFolder->isEnabled());
        ASSERT_TRUE(Form->MenuSimDeleteFile->isEnabled());
        Form->SimPopup->hide();
        Dialogs->Answers = {true};
        Form->MenuSimDeleteFile->trigger();
    }
    // The file and every entry of it: gone from the disk, the cache and the similarity database.
    static void ExpectGone(const std::string& path) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(FileExists(path));
        int64_t duration;
        int32_t width, height, kbps;
        EXPECT_FALSE(GetFileInfo(path, duration, width, height, kbps));
        EXPECT_FALSE(HasFingerprint(path, "2x2"));
        TBytes jpeg;
        EXPECT_FALSE(LoadThumbnail(path, jpeg));
    }
    static QImage StoredThumb(const std::string& path, int size) {
        TBytes jpeg;
        EXPECT_TRUE(LoadThumbnail(path, jpeg)) << path;
        return MakeThumbBitmap(jpeg, size, size);
    }

    // Workers hold each file they take until Release is set or the run is cancelled.
    void HoldWorkers() {
        TMainForm* form = Form.data();
        Form->FpBeforeItem = [this, form](const std::string&) {
            ++Held;
            WaitUntil([this, form] { return Release.load() || form->AbortRequested.load(); }, 60s);
        };
    }
    bool Running() const { return Form->FingerprintThread != nullptr; }
    std::string SimStatus() const { return Form->LblSimStatus->text().toStdString(); }
    std::string Label() const { return Form->ProgressLabel->text().toStdString(); }
    std::string Status() const { return Form->StatusText().toStdString(); }
    std::string Stored(const std::string& key) const {
        return ReadIniStr(LocalIni(), "Similar", key, "<none>");
    }

    // Build caption and enabled state, Find similars enabled, the Rescan page's Cancel enabled.
    void ExpectButtons(const std::string& buildCaption, bool buildEnabled, bool findEnabled,
                       bool abortEnabled) const {
        EXPECT_EQ(Form->BtnBuildFp->text().toStdString(), buildCaption);
        EXPECT_EQ(Form->BtnBuildFp->isEnabled(), buildEnabled);
        EXPECT_EQ(Form->BtnFindSimilars->isEnabled(), findEnabled);
        EXPECT_EQ(Form->BtnAbort->isEnabled(), abortEnabled);
        EXPECT_TRUE(Form->BtnCompactSimDb->isEnabled());
    }
    void ExpectIdle() const { ExpectButtons("Build fingerprints", true, true, false); }

    TTempDir TmpDir;
    std::unique_ptr<TEnvGuard> Tmp;
    // Scans of the window read through it when a test hands it to the window (ScanExtractors).
    TScanProbe Probe;
    std::atomic<int> Held{0};
    std::atomic<bool> Release{false};
};

} // namespace

TEST_F(SimilarsPage, StartUpShowsTheStoredParametersAndTheHint) {
    TMainForm* form =
        OpenSimilars("SSIMMode=2\nGraySize=24\nThumbMode=cut-ends\nThresholdBits=50\nForceRebuild=1\n");
    EXPECT_EQ(SimStatus(), "Finds visually similar files using perceptual hash + SSIM.");
    ExpectIdle();
    EXPECT_EQ(form->SimModeCombo->currentText().toStdString(), "both");
    EXPECT_EQ(form->GraySizeEdit->text().toStdString(), "24");
    EXPECT_EQ(form->ThumbModeCombo->currentText().toStdString(), "cutends");
    EXPECT_EQ(form->ThresholdEdit->text().toStdString(), "50");
    EXPECT_TRUE(form->ForceRebuildCheck->isChecked());
    QStringList modes;
    for (int i = 0; i < form->ThumbModeCombo->count(); ++i)
        modes << form->ThumbModeCombo->itemText(i);
    EXPECT_EQ(modes.join(','), "1x1,2x1,3x1,2x2,3x2,3x3,4x3,cutends,startend2");
    // Nothing was written by loading.
    EXPECT_EQ(Stored("SSIMMode"), "2");
    EXPECT_EQ(Stored("CellSize"), "<none>");

    // A mode the box cannot show keeps its entry; the next apply writes that entry.
    delete Form.data();
    form = OpenSimilars("SSIMMode=7\n");
    EXPECT_EQ(form->SimModeCombo->currentIndex(), 0);
    EXPECT_EQ(Config.Similar.SSIMMode, 7);
    QTest::mouseClick(form->ForceRebuildCheck, Qt::LeftButton);
    EXPECT_EQ(Stored("SSIMMode"), "0");
    EXPECT_EQ(Stored("ForceRebuild"), "1");
}

TEST_F(SimilarsPage, TheParameterLabelsShowTheirWholeTextBesideTheirControls) {
    TMainForm* form = OpenSimilars();
    const QWidget* panel = form->findChild<QWidget*>(QStringLiteral("SimTopPanel"));
    ASSERT_NE(panel, nullptr);
    int labels = 0;
    for (const QLabel* label : panel->findChildren<QLabel*>()) {
        if (label == form->LblSimStatus) continue;
        SCOPED_TRACE(label->text().toStdString());
        ++labels;
        const int text = label->fontMetrics().horizontalAdvance(label->text());
        EXPECT_LE(text, label->width());
        // The text ends before the next control of its row begins.
        int next = panel->width();
        for (const QWidget* control : panel->findChildren<QWidget*>())
            if (control != label && control->x() > label->x() &&
                control->geometry().top() < label->geometry().bottom() &&
                control->geometry().bottom() > label->geometry().top())
                next = std::min(next, control->x());
        EXPECT_LE(label->x() + text, next);
    }
    EXPECT_EQ(labels, 4);
}

// Each change of the row saves the file; when that fails, the user is told once, with the file and the
// reason, and the edits show the values the runs use.
TEST_F(SimilarsPage, AParameterThatCannotBeSavedSaysSo) {
    TMainForm* form = OpenSimilars("GraySize=20\n");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form, 30000));
    const std::string message = BlockIniFolder();
    // A message box takes the focus, so the edit that was left for it applies once more: that failure must
    // not open a second box.
    int tells = 0;
    Dialogs->OnCall = [&](const TDialogCall& call) {
        if (call.Kind != "tell" || ++tells > 1) return;
        form->ThresholdEdit->setFocus();
        form->BtnCompactSimDb->setFocus();
    };
    Retype(form, form->GraySizeEdit, "4");
    std::vector<TDialogCall> told = Dialogs->Of("tell");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Type, mtError);
    EXPECT_EQ(told[0].Text, message);
    EXPECT_EQ(Status(), "Settings not saved: " + SystemErrorText(ENOTDIR));
    EXPECT_EQ(form->GraySizeEdit->text().toStdString(), "8");
    EXPECT_EQ(Config.Similar.GraySize, 8);

    // The next change fails again and says so again.
    Dialogs->OnCall = nullptr;
    Dialogs->Calls.clear();
    QTest::mouseClick(form->ForceRebuildCheck, Qt::LeftButton);
    told = Dialogs->Of("tell");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Text, message);
}

// While typing the edit shows what is typed; once left, the value that was stored.
TEST_F(SimilarsPage, LeavingAnEditStoresItsValueWithinLimitsAndShowsIt) {
    TMainForm* form = OpenSimilars("GraySize=20\nThresholdBits=40\n");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form, 30000));
    struct TCase {
        const char* Name;
        QLineEdit* TMainForm::*Edit;
        const char* Typed;
        const char* Key;
        const char* StoredValue;
    } cases[] = {
        {"gray size below 8", &TMainForm::GraySizeEdit, "4", "GraySize", "8"},
        {"gray size above 64", &TMainForm::GraySizeEdit, "100", "GraySize", "64"},
        {"gray size in range", &TMainForm::GraySizeEdit, "32", "GraySize", "32"},
        {"gray size no number", &TMainForm::GraySizeEdit, "abc", "GraySize", "32"},
        {"threshold below 0", &TMainForm::ThresholdEdit, "-3", "ThresholdBits", "0"},
        {"threshold above 64", &TMainForm::ThresholdEdit, "99", "ThresholdBits", "64"},
        {"threshold empty", &TMainForm::ThresholdEdit, "", "ThresholdBits", "64"},
        {"threshold in range", &TMainForm::ThresholdEdit, "57", "ThresholdBits", "57"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QLineEdit* edit = form->*c.Edit;
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, c.Typed);
        EXPECT_EQ(edit->text().toStdString(), c.Typed);
        form->BtnCompactSimDb->setFocus();
        QTRY_VERIFY(!edit->hasFocus());
        EXPECT_EQ(Stored(c.Key), c.StoredValue);
        EXPECT_EQ(edit->text().toStdString(), c.StoredValue);
    }
    EXPECT_EQ(Config.Similar.GraySize, 32);
    EXPECT_EQ(Config.Similar.ThresholdBits, 57);

    // The boxes and the check box save on each choice the user makes.
    QTest::keyClick(form->ThumbModeCombo, Qt::Key_Down);
    EXPECT_EQ(Stored("ThumbMode"), "3x2");
    QTest::keyClick(form->SimModeCombo, Qt::Key_Down);
    EXPECT_EQ(Stored("SSIMMode"), "1");
    QTest::mouseClick(form->ForceRebuildCheck, Qt::LeftButton);
    EXPECT_EQ(Stored("ForceRebuild"), "1");
    EXPECT_TRUE(Config.Similar.ForceRebuild);
}

// Tabbing through the row, or starting a run, with every value as it was has nothing to save: with an INI
// file that cannot be written it must not tell the failure again and again.
TEST_F(SimilarsPage, LeavingTheParametersUnchangedWritesNothingAndTellsNothing) {
    TMainForm* form = OpenSimilars("GraySize=20\nThresholdBits=40\n");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form, 30000));
    // Into each edit and out of it; typed, when given, replaces the edit's text on the way.
    const auto tabThrough = [form](const char* typed = nullptr) {
        for (QLineEdit* edit : {form->GraySizeEdit, form->ThresholdEdit}) {
            edit->setFocus();
            QTRY_VERIFY(edit->hasFocus());
            if (typed) {
                edit->selectAll();
                QTest::keyClicks(edit, typed);
            }
        }
        form->BtnCompactSimDb->setFocus();
        QTRY_VERIFY(!form->ThresholdEdit->hasFocus());
    };

    ASSERT_TRUE(DeleteFileNow(LocalIni()));
    for (int round = 0; round < 3; ++round)
        tabThrough();
    EXPECT_FALSE(FileExists(LocalIni()));

    const std::string message = BlockIniFolder();
    for (int round = 0; round < 3; ++round)
        tabThrough();
    // A text that reads as the value it had is no change either.
    Retype(form, form->ThresholdEdit, "040");
    EXPECT_EQ(form->ThresholdEdit->text().toStdString(), "40");
    // A run applies the row first.
    RunToEnd(form->BtnFindSimilars);
    EXPECT_TRUE(Dialogs->Of("tell").empty());
    EXPECT_EQ(Status().find("Settings not saved"), std::string::npos) << Status();
    EXPECT_EQ(Config.Similar.GraySize, 20);
    EXPECT_EQ(Config.Similar.ThresholdBits, 40);

    // Each value that changes is saved, and each failure told.
    tabThrough("24");
    const std::vector<TDialogCall> told = Dialogs->Of("tell");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].Text, message);
    EXPECT_EQ(Config.Similar.GraySize, 24);
    EXPECT_EQ(Config.Similar.ThresholdBits, 24);
}

TEST_F(SimilarsPage, ABuildShowsItsProgressEndsWithTheCountAndASecondOneRunsNoFfmpeg) {
    TMainForm* form = OpenSimilars();
    CacheRealMedia();
    HoldWorkers();
    QTest::mouseClick(form->BtnBuildFp, Qt::LeftButton);
    ASSERT_TRUE(Running());
    ExpectButtons("Cancel", true, false, true);
    QTRY_VERIFY_WITH_TIMEOUT(Held >= 1, Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(), std::string("Fingerprints: 0 / 2"), Deadline);
    EXPECT_EQ(Label(), "Fingerprints: 0 / 2");
    // A comparison cannot start meanwhile.
    form->FindSimilarsClick();
    EXPECT_EQ(SimStatus(), "Fingerprints: 0 / 2");

    Release = true;
    QTRY_VERIFY_WITH_TIMEOUT(!Running(), Deadline);
    EXPECT_EQ(SimStatus(), "Fingerprints built: 2 files processed.");
    EXPECT_EQ(Label(), "Fingerprints built: 2 files processed.");
    EXPECT_EQ(form->ProgressBar->value(), 100);
    ExpectIdle();
    // Four frames and a thumbnail of the clip, one frame and a thumbnail of the picture.
    EXPECT_EQ(Runs(), 7);
    EXPECT_TRUE(HasFingerprint(Dir.File("media/clip.mp4"), "2x2"));

    QTest::mouseClick(form->BtnBuildFp, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!Running(), Deadline);
    EXPECT_EQ(SimStatus(), "Fingerprints built: 2 files processed.");
    EXPECT_EQ(Runs(), 7);
    ExpectIdle();
}

TEST_F(SimilarsPage, TheBuildButtonCancelsTheRunningBuild) {
    // The one-byte files fail in ffmpeg.
    TMainForm* form = OpenSimilars();
    for (int i = 0; i < 8; ++i)
        CacheMediaFile(Dir.File("media/v" + std::to_string(i) + ".mp4"), 2000, 64, 36);
    HoldWorkers();
    QTest::mouseClick(form->BtnBuildFp, Qt::LeftButton);
    const int workers = FpWorkerCount(ProcessorCount());
    QTRY_COMPARE_WITH_TIMEOUT(Held.load(), workers, Deadline);

    QTest::mouseClick(form->BtnBuildFp, Qt::LeftButton);
    EXPECT_TRUE(form->AbortRequested);
    EXPECT_EQ(Status(), "Abort requested…");
    QTRY_VERIFY_WITH_TIMEOUT(!Running(), Deadline);
    // Each worker finished the file in hand and took no other; files cut short by the cancel did not fail.
    const std::string done =
        "Fingerprint build cancelled: " + std::to_string(workers) + " of 8 files processed.";
    EXPECT_EQ(SimStatus(), done);
    EXPECT_EQ(Label(), done);
    // The abort notice is over: the status bar tells how the run ended.
    EXPECT_EQ(Status(), done);
    EXPECT_EQ(Held.load(), workers);
    // The run is over: the bar says so, although its last report was short of the end.
    EXPECT_EQ(form->ProgressBar->value(), 100);
    ExpectIdle();

    // The next build clears the flag and does the rest.
    Release = true;
    QTest::mouseClick(form->BtnBuildFp, Qt::LeftButton);
    EXPECT_FALSE(form->AbortRequested);
    QTRY_VERIFY_WITH_TIMEOUT(!Running(), Deadline);
    EXPECT_EQ(SimStatus(), "Fingerprints built: 8 files processed. 8 failed.");
    EXPECT_TRUE(Dialogs->Of("tell").empty());
}

// A cancel while the last file is in hand (a damaged file that takes long) ends a build that did every file:
// it says so, and its bar, whose last report came before that file, stands full.
TEST_F(SimilarsPage, ACancelDuringTheLastFileEndsAsAFinishedBuildWithAFullBar) {
    TMainForm* form = OpenSimilars();
    CacheMediaFile(Dir.File("media/v.mp4"), 2000, 64, 36);
    HoldWorkers();
    QTest::mouseClick(form->BtnBuildFp, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Label(), std::string("Fingerprints: 0 / 1"), Deadline);
    QTest::mouseClick(form->BtnBuildFp, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!Running(), Deadline);
    EXPECT_EQ(SimStatus(), "Fingerprints built: 1 files processed.");
    EXPECT_EQ(Label(), "Fingerprints built: 1 files processed.");
    EXPECT_EQ(form->ProgressBar->value(), 100);
}

TEST_F(SimilarsPage, BuildFingerprintsForTheSelectedFolderOnly) {
    const std::string a = Dir.File("media/a"), b = Dir.File("media/b");
    TMainForm* form = OpenSimilars("", "");
    for (int i = 0; i < 3; ++i)
        CacheMediaFile(a + "/v" + std::to_string(i) + ".mp4", 2000, 64, 36);
    for (int i = 0; i < 2; ++i)
        CacheMediaFile(b + "/v" + std::to_string(i) + ".mp4", 2000, 64, 36);
    form->FolderList->addItem(QString::fromStdString(a));
    form->FolderList->addItem(QString::fromStdString(b));

    // Nothing without a selection.
    form->MenuBuildFpFolder->trigger();
    EXPECT_FALSE(Running());

    form->FolderList->item(1)->setSelected(true);
    HoldWorkers();
    form->MenuBuildFpFolder->trigger();
    ASSERT_TRUE(Running());
    EXPECT_EQ(SimStatus(), "Starting…");
    ExpectButtons("Build fingerprints", false, false, true);
    QTRY_VERIFY_WITH_TIMEOUT(Held >= 1, Deadline);
    // A second start while one runs is ignored.
    TToolThread* running = form->FingerprintThread.get();
    form->MenuBuildFpFolder->trigger();
    EXPECT_EQ(form->FingerprintThread.get(), running);

    Release = true;
    QTRY_VERIFY_WITH_TIMEOUT(!Running(), Deadline);
    EXPECT_EQ(SimStatus(), "Fingerprints built: 2 files processed. 2 failed.");
    ExpectIdle();

    // With the search switched off the item does nothing.
    Config.Similar.Enabled = false;
    form->MenuBuildFpFolder->trigger();
    EXPECT_FALSE(Running());
}

// The window was busy while the build began, and its workers did everything before the first progress report
// was shown: the reports end with the final count all the same.
TEST_F(SimilarsPage, TheLastProgressReportShowsTheFinalCountAlsoAfterABusyWindow) {
    // The one-byte files fail in ffmpeg.
    TMainForm* form = OpenSimilars();
    constexpr int Files = 12;
    for (int i = 0; i < Files; ++i)
        CacheMediaFile(Dir.File("media/v" + std::to_string(i) + ".mp4"), 2000, 64, 36);
    std::mutex lock;
    std::set<pid_t> workers;
    std::atomic<int> taken{0};
    form->FpBeforeItem = [&](const std::string&) {
        {
            std::lock_guard<std::mutex> l(lock);
            workers.insert(gettid());
        }
        ++taken;
    };
    const auto workersEnded = [&] {
        std::lock_guard<std::mutex> l(lock);
        for (pid_t tid : workers)
            if (std::filesystem::exists("/proc/self/task/" + std::to_string(tid))) return false;
        return true;
    };
    QTest::mouseClick(form->BtnBuildFp, Qt::LeftButton);
    // Busy: no event is processed until every worker has ended.
    ASSERT_TRUE(WaitUntil([&] { return taken == Files && workersEnded(); }, 60s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Running(); }, Deadline));
    EXPECT_EQ(form->ProgressBar->value(), 100);
    EXPECT_EQ(SimStatus(), "Fingerprints built: 12 files processed. 12 failed.");
}

// A scan and a fingerprint run may overlap; whichever ends first, Cancel stays on for the other.
TEST_F(SimilarsPage, CancelStaysEnabledWhileAnyRunGoes) {
    ScanExtractors = Probe.Factory();
    TMainForm* form = OpenSimilars();
    Probe.WatchAbort(&form->AbortRequested);
    const std::string scanned = Dir.File("scanned");
    WriteDistinctPngs(scanned, 3);
    form->AddFolderItem(scanned);
    CacheMediaFile(Dir.File("media/v.mp4"), 2000, 64, 36);
    const auto scanning = [form] { return form->RescanThread != nullptr; };
    const auto waitFor = [](const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, Deadline);
    };

    // The build goes on after the scan ended.
    HoldWorkers();
    QTest::mouseClick(form->BtnBuildFp, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return Held >= 1; }));
    QTest::mouseClick(form->BtnScanDirs, Qt::LeftButton);
    ASSERT_TRUE(scanning());
    ASSERT_TRUE(waitFor([&] { return !scanning(); }));
    EXPECT_EQ(Status(), "Rescan complete: 3 files processed.");
    ASSERT_TRUE(Running());
    EXPECT_TRUE(form->BtnAbort->isEnabled());
    Release = true;
    ASSERT_TRUE(waitFor([&] { return !Running(); }));
    EXPECT_FALSE(form->BtnAbort->isEnabled());

    // The scan goes on after a comparison ended; its Cancel stops it.
    WriteDistinctPngs(Dir.File("scanned/more"), 3);
    Probe.HoldFrom(1);
    QTest::mouseClick(form->BtnScanDirs, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return Probe.Held() >= 1; }));
    QTest::mouseClick(form->BtnFindSimilars, Qt::LeftButton);
    ASSERT_TRUE(Running());
    ASSERT_TRUE(waitFor([&] { return !Running(); }));
    ASSERT_TRUE(scanning());
    EXPECT_TRUE(form->BtnAbort->isEnabled());
    QTest::mouseClick(form->BtnAbort, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !scanning(); }));
    EXPECT_FALSE(form->BtnAbort->isEnabled());
    ExpectIdle();
}

// A build that cannot work says so once, naming what is wrong, and claims no count.
TEST_F(SimilarsPage, ABuildWithoutFfmpegOrWithAnUnwritableDatabaseSaysSoOnce) {
    // A Latin-1 name is told as the lists show it.
    const std::string folderDb = Dir.File("f\xE9lder.db");
    ForceDirectories(folderDb);
    ForceDirectories(Dir.File("empty"));
    struct TCase {
        const char* Name;
        bool WithoutFfmpeg;
        std::string SimilarLines;
        std::string Text;
    } cases[] = {
        {"no ffmpeg beside the backend nor on PATH", true, "",
         "Fingerprints cannot be built: ffmpeg cannot be run.\r\n" + Dir.File("bin/ffmpeg")},
        {"a folder where similar.db should be", false, "SimilarDbPath=" + folderDb + "\n",
         "Fingerprints cannot be stored: the similarity database cannot be written.\r\n" +
             Dir.File("f\xC3\xA9lder.db") + "\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Dialogs->Calls.clear();
        if (c.WithoutFfmpeg) std::filesystem::remove(Dir.File("bin/ffmpeg"));
        TEnvGuard path("PATH", c.WithoutFfmpeg ? Dir.File("empty").c_str() : std::getenv("PATH"));
        TMainForm* form = OpenSimilars(c.SimilarLines);
        CacheRealMedia();
        RunToEnd(form->BtnBuildFp);
        const auto told = Dialogs->Of("tell");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].Type, mtError);
        EXPECT_EQ(told[0].Text.rfind(c.Text, 0), 0u) << told[0].Text;
        // The pages show why, not a count of files processed.
        QString shown = QString::fromStdString(told[0].Text);
        shown.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        EXPECT_EQ(SimStatus(), shown.toStdString());
        EXPECT_EQ(Label(), shown.toStdString());
        ExpectIdle();
        EXPECT_FALSE(HasFingerprint(Dir.File("media/picture.png"), "2x2"));
        delete Form.data();
        DbFinalize();
        UseFfmpeg(RealFfmpegBody());
    }
}

TEST_F(SimilarsPage, AComparisonDisablesBothButtonsAndOnlyTheRescanCancelStopsIt) {
    TMainForm* form = OpenSimilars();
    std::atomic<bool> loaded{false};
    form->FpAfterLoad = [&, form](size_t) {
        loaded = true;
        WaitUntil([&] { return Release.load() || form->AbortRequested.load(); }, 60s);
    };
    form->ProgressBar->setValue(37);
    QTest::mouseClick(form->BtnFindSimilars, Qt::LeftButton);
    ASSERT_TRUE(Running());
    EXPECT_EQ(SimStatus(), "Comparing fingerprints…");
    ExpectButtons("Build fingerprints", false, false, true);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.load(), Deadline);
    EXPECT_EQ(Label(), "Comparing fingerprints…");

    QTest::mouseClick(form->BtnAbort, Qt::LeftButton);
    EXPECT_EQ(Status(), "Abort requested…");
    QTRY_VERIFY_WITH_TIMEOUT(!Running(), Deadline);
    ExpectIdle();
    EXPECT_EQ(Status(), "No similar files found.");
    EXPECT_EQ(Runs(), 0);
    // No stored fingerprints: the bar shows 0 of 1, then stays; the Rescan page's label tells the end too, as
    // after a build, instead of going on to read "Comparing fingerprints…".
    EXPECT_EQ(form->ProgressBar->value(), 0);
    EXPECT_EQ(Label(), "No similar files found.");

    // Without a hold it runs through; with rows the bar ends full.
    TSimFpRecord rec;
    rec.Path = "/v.mp4";
    rec.ThumbModeName = "2x2";
    rec.Count = 1;
    rec.PHash[0] = 0x0F0F;
    rec.Gray[0].Width = rec.Gray[0].Height = 1;
    rec.Gray[0].Pixels = {9};
    ASSERT_TRUE(SaveFingerprint(rec));
    form->FpAfterLoad = nullptr;
    form->FindSimilarsClick();
    QTRY_VERIFY_WITH_TIMEOUT(!Running(), Deadline);
    ExpectIdle();
    EXPECT_EQ(form->ProgressBar->value(), 100);
    EXPECT_EQ(Label(), SimStatus());
}

TEST_F(SimilarsPage, CompactingTellsWhetherItWorked) {
    TMainForm* form = OpenSimilars();
    QTest::mouseClick(form->BtnCompactSimDb, Qt::LeftButton);
    EXPECT_EQ(Status(), "similar.db compacted.");
    EXPECT_TRUE(Dialogs->Of("tell").empty());

    SimDbClose();
    QTest::mouseClick(form->BtnCompactSimDb, Qt::LeftButton);
    const auto told = Dialogs->Of("tell");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Type, mtError);
    EXPECT_EQ(told[0].Text, "similar.db not open");
}

TEST_F(SimilarsPage, TheWindowClosesTheSimilarityDatabaseWhenItGoes) {
    for (bool switchedOff : {false, true}) {
        SCOPED_TRACE(switchedOff ? "search switched off meanwhile" : "search on");
        OpenSimilars();
        std::string err;
        ASSERT_TRUE(CompactSimilarDb(err));
        if (switchedOff) Config.Similar.Enabled = false;
        delete Form.data();
        EXPECT_FALSE(CompactSimilarDb(err));
        EXPECT_EQ(err, "similar.db not open");
        DbFinalize();
    }
}

TEST_F(SimilarsPage, OnceClosingTheRunsHandlersLeaveThePagesAlone) {
    UseFfmpeg("exit 1");
    TMainForm* form = OpenSimilars();
    CacheMediaFile(Dir.File("media/v.mp4"), 2000, 64, 36);
    HoldWorkers();
    QTest::mouseClick(form->BtnBuildFp, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Held >= 1, Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(), std::string("Fingerprints: 0 / 1"), Deadline);
    form->Closing = true;
    Release = true;
    // The run's last progress call waits for the UI thread.
    ASSERT_TRUE(WaitUntil(
        [form] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            return form->FingerprintThread->WaitFor(0);
        },
        60s));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(SimStatus(), "Fingerprints: 0 / 1");
    EXPECT_EQ(Label(), "Fingerprints: 0 / 1");
    EXPECT_TRUE(Running());
    EXPECT_EQ(form->BtnBuildFp->text().toStdString(), "Cancel");
    form->FingerprintThread.reset();
    form->Closing = false;
}

// Closing or destroying the window during a build whose ffmpeg hangs, and during a comparison.
TEST_F(SimilarsPage, EndingTheWindowDuringARunStopsEveryWorkerAndChild) {
    struct TCase {
        const char* Name;
        bool Compare;
        bool Destroy;
    } cases[] = {
        {"closing during a build", false, false},
        {"destroying during a build", false, true},
        {"closing during a comparison", true, false},
        {"destroying during a comparison", true, true},
    };
    const std::string marker = Dir.File("started");
    UseFfmpeg(HangingFfmpegBody(marker));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        DeleteFileNow(marker);
        ApplicationTerminated = false;
        TMainForm* form = OpenSimilars();
        for (int i = 0; i < 6; ++i)
            CacheMediaFile(Dir.File("media/v" + std::to_string(i) + ".mp4"), 2000, 64, 36);
        const int threadsBefore = ThreadCount();
        std::atomic<bool> loaded{false};
        if (c.Compare) {
            form->FpAfterLoad = [&, form](size_t) {
                loaded = true;
                WaitUntil([form] { return form->AbortRequested.load(); }, 60s);
            };
            QTest::mouseClick(form->BtnFindSimilars, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(loaded.load(), Deadline);
        } else {
            QTest::mouseClick(form->BtnBuildFp, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(FileExists(marker), Deadline);
            EXPECT_GT(ChildProcessCount(), 0);
            EXPECT_FALSE(FingerprintTempFiles(TmpDir.Path()).empty());
        }
        {
            TWatchdog watchdog(60s, c.Name);
            if (c.Destroy) {
                delete form;
            } else {
                EXPECT_TRUE(form->close());
                // The run reported its end while the close waited for it.
                EXPECT_FALSE(Form.isNull());
                EXPECT_EQ(Form->FingerprintThread, nullptr);
                ExpectIdle();
                ProcessDeferredDeletes();
            }
        }
        EXPECT_TRUE(Form.isNull());
        EXPECT_TRUE(ApplicationTerminated);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(ChildProcessCount(), 0);
        EXPECT_EQ(FingerprintTempFiles(TmpDir.Path()), std::vector<std::string>{});
        EXPECT_LE(ThreadCount(), threadsBefore);
        DbFinalize();
        SimDbClose();
    }
}

TEST_F(SimilarsPage, FindSimilarsAfterABuildListsTheNearDuplicatesWithTheirThumbnails) {
    TMainForm* form = OpenSimilars();
    const std::vector<std::string> clips = CacheClipCopies(1);
    const auto [picture, scaled] = CachePictureCopy();
    RunToEnd(form->BtnBuildFp);
    EXPECT_EQ(SimStatus(), "Fingerprints built: 6 files processed.");

    RunToEnd(form->BtnFindSimilars);
    EXPECT_EQ(SimStatus(), "2 similar pair(s) found.");
    EXPECT_EQ(ListedPairs(),
              (std::set<TPathPair>{Unordered(clips[0], clips[1]), Unordered(picture, scaled)}));
    QTreeWidget* list = form->SimListView;
    ASSERT_EQ(list->topLevelItemCount(), 6);
    for (int pair = 0; pair < 2; ++pair) {
        SCOPED_TRACE(pair);
        const QString score = list->topLevelItem(3 * pair + 1)->text(7);
        EXPECT_FALSE(score.startsWith(QStringLiteral("0")));
        EXPECT_EQ(list->topLevelItem(3 * pair + 2)->text(7), score);
        EXPECT_EQ(list->topLevelItem(3 * pair)->text(0),
                  QStringLiteral("  Pair %1 — Score: %2").arg(pair + 1).arg(score));
        for (int row : {3 * pair + 1, 3 * pair + 2}) {
            const QImage shown =
                list->topLevelItem(row)->data(0, Qt::DecorationRole).value<QPixmap>().toImage();
            EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      StoredThumb(list->topLevelItem(row)->text(0).toStdString(), 48));
        }
    }
    EXPECT_TRUE(form->BtnSimSelectNewer->isEnabled());
    EXPECT_TRUE(form->BtnSimDeleteSelected->isEnabled());
    SavePageShots(*form, "similar-found");

    // The hover shows the thumbnail of the file under the pointer, and nothing over a header.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form, 30000));
    for (int row : {1, 2, 4, 5}) {
        SCOPED_TRACE(row);
        MovePointer(list->viewport(), RowCenter(row));
        ASSERT_TRUE(form->HoverForm && form->HoverForm->isVisible());
        EXPECT_EQ(form->HoverImage->Picture(),
                  StoredThumb(list->topLevelItem(row)->text(0).toStdString(), 200));
    }
    MovePointer(list->viewport(), RowCenter(3));
    EXPECT_FALSE(form->HoverForm->isVisible());
}

// A picture reached under three paths: its own, a link to it in a media folder (media/0links/picture0.png,
// "../picture.png") and the media folder again as a second scan folder through a link. Each path has its
// fingerprint, and each pairs with the picture's scaled copy, but no two of them pair: "Select newer" then
// checks the copy in every pair, and "Delete selected" leaves the picture and every path to it.
TEST_F(SimilarsPage, APictureUnderSeveralPathsIsNoPairWithItselfAndSurvivesDeleteSelected) {
    TMainForm* form = OpenSimilars();
    const auto [picture, scaled] = CachePictureCopy();
    const std::string link = Dir.File("media/0links/picture0.png");
    ASSERT_TRUE(ForceDirectories(Dir.File("media/0links")));
    ASSERT_EQ(::symlink("../picture.png", link.c_str()), 0);
    CacheMediaFile(link, 0, 320, 240, true);
    ASSERT_EQ(::symlink(Dir.File("media").c_str(), Dir.File("linked").c_str()), 0);
    const std::string linked = CacheMediaFile(Dir.File("linked/picture.png"), 0, 320, 240, true);
    const std::string bytes = ReadWholeFile(picture);
    RunToEnd(form->BtnBuildFp);
    EXPECT_EQ(SimStatus(), "Fingerprints built: 5 files processed.");

    RunToEnd(form->BtnFindSimilars);
    EXPECT_EQ(ListedPairs(), (std::set<TPathPair>{Unordered(picture, scaled), Unordered(link, scaled),
                                                  Unordered(linked, scaled)}));
    QTest::mouseClick(form->BtnSimSelectNewer, Qt::LeftButton);
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnSimDeleteSelected, Qt::LeftButton);
    EXPECT_EQ(Dialogs->Of("ask").at(0).Text, "Permanently delete 1 file(s)?");
    EXPECT_EQ(Status(), "1 file(s) deleted.");
    ExpectGone(scaled);
    for (const std::string& path : {picture, link, linked})
        EXPECT_TRUE(ReadWholeFile(path) == bytes) << path;
}

// A list from before copies were replaced by links (a file by a link to the picture, a second scan folder by
// a link to the first): both rows of each pair name one picture now. "Select newer" checks the real path of
// each on their equal times, yet neither "Delete selected" nor "Delete file…" deletes it, and the next
// comparison lists no such pair.
TEST_F(SimilarsPage, CopiesReplacedByLinksAfterTheComparisonAreNeverDeletedAgainstThemselves) {
    TMainForm* form = OpenSimilars();
    ForceDirectories(Dir.File("media/a"));
    ForceDirectories(Dir.File("media/b"));
    const std::string a = Dir.File("media/a/picture.png");
    ASSERT_TRUE(MakeLavfiMedia("mandelbrot=size=320x240", "-frames:v 1", a));
    const std::string b = Dir.File("media/b/picture.png");
    ASSERT_TRUE(MakeLavfiMedia("smptehdbars=size=320x240", "-frames:v 1", b));
    const std::string aCopy = Dir.File("media/a-copy/picture.png");
    const std::string bCopy = Dir.File("media2/b/picture.png");
    for (const auto& [from, to] : {std::pair(a, aCopy), std::pair(b, bCopy)}) {
        ForceDirectories(std::filesystem::path(to).parent_path().string());
        std::filesystem::copy_file(from, to);
    }
    for (const std::string& path : {a, b, aCopy, bCopy})
        CacheMediaFile(path, 0, 320, 240, true);
    RunToEnd(form->BtnBuildFp);
    RunToEnd(form->BtnFindSimilars);
    ASSERT_EQ(ListedPairs(), (std::set<TPathPair>{Unordered(a, aCopy), Unordered(b, bCopy)}));
    const std::string aBytes = ReadWholeFile(a);
    const std::string bBytes = ReadWholeFile(b);

    ASSERT_TRUE(DeleteFileNow(aCopy));
    ASSERT_EQ(::symlink("../a/picture.png", aCopy.c_str()), 0);
    std::filesystem::remove_all(Dir.File("media2"));
    ASSERT_EQ(::symlink(Dir.File("media").c_str(), Dir.File("media2").c_str()), 0);
    QTest::mouseClick(form->BtnSimSelectNewer, Qt::LeftButton);
    ASSERT_TRUE(form->SimListView->topLevelItem(RowOf(a))->checkState(0) == Qt::Checked);
    ASSERT_TRUE(form->SimListView->topLevelItem(RowOf(bCopy))->checkState(0) == Qt::Checked);
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnSimDeleteSelected, Qt::LeftButton);
    EXPECT_EQ(Dialogs->Of("ask").at(0).Text, "Permanently delete 2 file(s)?");
    EXPECT_EQ(Status(), "0 deleted, 2 errors. 2 not deleted: the other file of its pair is the same file.");
    EXPECT_TRUE(ReadWholeFile(a) == aBytes);
    EXPECT_TRUE(ReadWholeFile(b) == bBytes);
    for (const std::string& path : {a, b}) {
        EXPECT_TRUE(HasFingerprint(path, "2x2")) << path;
        int64_t duration;
        int32_t width, height, kbps;
        EXPECT_TRUE(GetFileInfo(path, duration, width, height, kbps)) << path;
    }

    // The link from the popup: its target is the other file of its pair.
    form->SetStatus("");
    DeleteFromPopup(RowOf(aCopy));
    EXPECT_EQ(Status(), "0 deleted, 1 errors. 1 not deleted: the other file of its pair is the same file.");
    EXPECT_TRUE(ReadWholeFile(aCopy) == aBytes);
    EXPECT_FALSE(Running());

    RunToEnd(form->BtnFindSimilars);
    EXPECT_EQ(SimStatus(), "No similar files found.");
}

TEST_F(SimilarsPage, DeleteFileFromThePopupRerunsTheComparisonWithoutTheFile) {
    TMainForm* form = OpenSimilars();
    const std::vector<std::string> clips = CacheClipCopies(2);
    RunToEnd(form->BtnBuildFp);
    RunToEnd(form->BtnFindSimilars);
    ASSERT_EQ(ListedPairs(),
              (std::set<TPathPair>{Unordered(clips[0], clips[1]), Unordered(clips[0], clips[2]),
                                   Unordered(clips[1], clips[2])}));

    DeleteFromPopup(RowOf(clips[1]));
    ExpectGone(clips[1]);
    // The comparison runs again by itself.
    ASSERT_TRUE(Running());
    EXPECT_EQ(SimStatus(), "Comparing fingerprints…");
    QTRY_VERIFY_WITH_TIMEOUT(!Running(), Deadline);
    EXPECT_EQ(ListedPairs(), (std::set<TPathPair>{Unordered(clips[0], clips[2])}));
    ASSERT_EQ(form->SimPairs.size(), 1u);
    EXPECT_EQ(Unordered(form->SimPairs[0].PathA, form->SimPairs[0].PathB), Unordered(clips[0], clips[2]));
    EXPECT_EQ(SimStatus(), "1 similar pair(s) found.");
    ExpectIdle();
}

TEST_F(SimilarsPage, WhileABuildRunsTheListStaysUsableAndADeletionLeavesItAsItIs) {
    TMainForm* form = OpenSimilars();
    const std::vector<std::string> clips = CacheClipCopies(1);
    RunToEnd(form->BtnBuildFp);
    RunToEnd(form->BtnFindSimilars);
    ASSERT_EQ(ListedPairs(), (std::set<TPathPair>{Unordered(clips[0], clips[1])}));
    const std::vector<std::string> shown = RowTexts();

    HoldWorkers();
    QTest::mouseClick(form->BtnBuildFp, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Held >= 1, Deadline);
    const TToolThread* build = form->FingerprintThread.get();
    for (QPushButton* button : {form->BtnSimSelectNewer, form->BtnSimUnselectAll, form->BtnSimDeleteSelected})
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();

    DeleteFromPopup(RowOf(clips[1]));
    ExpectGone(clips[1]);
    // No comparison could start: the build goes on and the list is as it was.
    EXPECT_EQ(form->FingerprintThread.get(), build);
    EXPECT_EQ(RowTexts(), shown);
    EXPECT_EQ(form->SimPairs.size(), 1u);

    Release = true;
    QTRY_VERIFY_WITH_TIMEOUT(!Running(), Deadline);
    ExpectIdle();
    EXPECT_EQ(RowTexts(), shown);
    // The build did not bring the deleted file back; the next comparison leaves it out.
    ExpectGone(clips[1]);
    RunToEnd(form->BtnFindSimilars);
    EXPECT_EQ(form->SimListView->topLevelItemCount(), 0);
    EXPECT_EQ(SimStatus(), "No similar files found.");
}
