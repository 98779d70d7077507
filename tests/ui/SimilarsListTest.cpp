// The Similars page's pair list through its real widgets: rows, thumbnails, header checks, "Select newer",
// deletions, the popup and both previews, on a real cache and similarity database.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include <unistd.h>

#include "UiTestUtil.h"
#include "config/TextFormat.h"
#include "config/Types.h"
#include "db/CacheDb.h"
#include "platform/Platform.h"
#include "similar/Fingerprint.h"
#include "similar/SimilarDb.h"
#include "support/PrivateMount.h"
#include "support/TempDir.h"
#include "support/TestHelpers.h"
#include "ui/DisplayFormat.h"
#include "ui/Strings.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;

namespace {

const std::string Dash = "—";

// A real 64 x 64 JPEG thumbnail of one flat gray level, made by ffmpeg as a build makes it; made once per
// level for the whole run.
const TBytes& GrayThumb(int level) {
    static std::map<int, TBytes> made;
    auto it = made.find(level);
    if (it != made.end()) return it->second;
    TGrayImage img;
    img.Width = 16;
    img.Height = 16;
    img.Pixels.assign(16 * 16, level);
    TBytes jpeg;
    EXPECT_TRUE(GrayToThumbJpeg(img, FindProgramOnPath("ffmpeg"), jpeg, nullptr));
    return made.emplace(level, std::move(jpeg)).first->second;
}

// The gray level of a picture's middle, or -1 where it is transparent (a blank image).
int MiddleGray(const QImage& image) {
    if (image.isNull()) return -2;
    const QRgb px = image.pixel(image.width() / 2, image.height() / 2);
    return qAlpha(px) == 0 ? -1 : qGray(px);
}

bool NearGray(int actual, int expected) {
    return actual >= 0 && std::abs(actual - expected) <= 6;
}

void SetMTime(const std::string& path, int64_t unixSeconds) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::from_sys(
                                               std::chrono::sys_seconds{std::chrono::seconds{unixSeconds}}));
}

} // namespace

class SimilarsList : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        WriteIni("[Similar]\nEnabled=1\nSimilarDbPath=" + Dir.File("sim.db") + "\n");
        Open();
        ASSERT_TRUE(Form);
        List = Form->SimListView;
        ASSERT_NE(List, nullptr);
    }

    struct TFileSpec {
        std::string Name;
        int Gray = -1;      // thumbnail level; -1: none stored
        bool Cached = true; // has a cache row
        bool OnDisk = true;
        int64_t MTimeUnix = 1600000000;
        int64_t DurationMs = 5000;
        int32_t Width = 640;
        int32_t Height = 360;
        int32_t Kbps = 800;
    };

    // A media file as a build leaves it: on disk, in the cache, with a fingerprint row and a thumbnail.
    std::string AddFile(const TFileSpec& spec) {
        const std::string path = Dir.File("media/" + spec.Name);
        ForceDirectories(Dir.File("media"));
        if (spec.OnDisk) {
            EXPECT_TRUE(ReplaceFileContents(path, std::string(1000, 'x')));
            SetMTime(path, spec.MTimeUnix);
        }
        if (spec.Cached) {
            TVideoMeta m;
            m.Path = path;
            m.Size = 1000;
            m.DurationMs = spec.DurationMs;
            m.Width = spec.Width;
            m.Height = spec.Height;
            m.VBitrateKbps = spec.Kbps;
            UpsertFile(m);
        }
        TSimFpRecord rec;
        rec.Path = path;
        rec.ThumbModeName = "2x2";
        rec.Count = 1;
        rec.PHash[0] = 0x1234;
        rec.Gray[0].Width = 2;
        rec.Gray[0].Height = 2;
        rec.Gray[0].Pixels = {1, 2, 3, 4};
        rec.GraySize = 2;
        EXPECT_TRUE(SaveFingerprint(rec));
        if (spec.Gray >= 0) SaveThumbnail(path, GrayThumb(spec.Gray));
        return path;
    }
    std::string AddFile(const std::string& name, int gray) {
        return AddFile(TFileSpec{.Name = name, .Gray = gray});
    }

    // The file on disk, its cache row, its fingerprint and its thumbnail: all there or all gone.
    static void ExpectStored(const std::string& path, bool stored) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FileExists(path), stored);
        int64_t dur;
        int32_t w, h, kbps;
        EXPECT_EQ(GetFileInfo(path, dur, w, h, kbps), stored);
        EXPECT_EQ(HasFingerprint(path, "2x2"), stored);
        TBytes jpeg;
        EXPECT_EQ(LoadThumbnail(path, jpeg), stored);
    }

    static TSimilarPair Pair(const std::string& a, const std::string& b, double score) {
        TSimilarPair p;
        p.PathA = a;
        p.PathB = b;
        p.Score = score;
        return p;
    }

    void ShowPage() {
        Form->PageControl->setCurrentWidget(Form->TabSimilars);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form, 30000));
    }

    QTreeWidgetItem* Row(int i) const { return List->topLevelItem(i); }
    int Tag(int i) const { return Row(i)->data(0, Qt::UserRole).toInt(); }
    bool Checked(int i) const { return Row(i)->checkState(0) == Qt::Checked; }
    std::vector<bool> Checks() const {
        std::vector<bool> v;
        for (int i = 0; i < List->topLevelItemCount(); ++i)
            v.push_back(Checked(i));
        return v;
    }
    std::vector<std::string> Texts(int i) const {
        std::vector<std::string> t;
        for (int c = 0; c < List->columnCount(); ++c)
            t.push_back(Row(i)->text(c).toStdString());
        return t;
    }
    // The gray level of the row's list image; -1 blank, -2 no image.
    int RowImageGray(int i) const {
        const QVariant v = Row(i)->data(0, Qt::DecorationRole);
        if (!v.isValid()) return -2;
        return MiddleGray(v.value<QPixmap>().toImage());
    }
    QPoint RowCenter(int i) const { return List->visualItemRect(Row(i)).center(); }
    void MoveOver(const QPoint& pos) const { MovePointer(List->viewport(), pos); }
    bool HoverShown() const { return Form->HoverForm && Form->HoverForm->isVisible(); }

    QTreeWidget* List = nullptr;
};

TEST_F(SimilarsList, AnEmptyPairListEmptiesTheListAndDisablesTheButtons) {
    EXPECT_FALSE(Form->BtnSimSelectNewer->isEnabled());
    const std::string a = AddFile("a.mp4", 60);
    const std::string b = AddFile("b.mp4", 200);
    Form->PopulateSimilars({Pair(a, b, 0.9)});
    EXPECT_EQ(List->topLevelItemCount(), 3);
    EXPECT_TRUE(Form->BtnSimDeleteSelected->isEnabled());

    Form->PopulateSimilars({});
    EXPECT_EQ(List->topLevelItemCount(), 0);
    EXPECT_EQ(Form->SimImageList.Count(), 0);
    EXPECT_TRUE(Form->SimRows.empty());
    EXPECT_EQ(Form->LblSimStatus->text().toStdString(), "No similar files found.");
    for (QPushButton* button : {Form->BtnSimSelectNewer, Form->BtnSimUnselectAll, Form->BtnSimDeleteSelected})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
}

TEST_F(SimilarsList, RowsShowEachFileWithItsCacheValuesScoreAndThumbnail) {
    const std::string a = AddFile({.Name = "a.mp4", .Gray = 60, .DurationMs = 5000, .Kbps = 800});
    const std::string b = AddFile({.Name = "b.mp4", .Gray = -1, .Cached = false});
    const std::string c =
        AddFile({.Name = "c.jpg", .Gray = 200, .DurationMs = 0, .Width = 800, .Height = 600, .Kbps = 0});
    const std::string gone = Dir.File("media/gone.mp4");
    const std::string bad = AddFile({.Name = "bad.mp4"});
    SaveThumbnail(bad, TBytes{0xFF, 0xD8, 0x00, 0x01});
    Form->PopulateSimilars({Pair(a, b, 0.9), Pair(c, gone, 0.875), Pair(bad, a, 1.0)});

    ASSERT_EQ(List->topLevelItemCount(), 9);
    EXPECT_EQ(Form->LblSimStatus->text().toStdString(), "3 similar pair(s) found.");
    EXPECT_EQ(Form->SimImageList.Count(), 6);
    const std::string date = FormatFileTime(StatFile(a).MTime);
    const std::string em = Dash;
    struct TCase {
        int Row;
        int Tag;
        std::vector<std::string> Texts;
        int Gray; // -2 no image, -1 blank
    } cases[] = {
        {0, -1, {"  Pair 1 — Score: 90.0%", "", "", "", "", "", "", ""}, -2},
        {1, 0, {a, date, "1000 B", "0:00:05", "640", "360", "800 kbps", "90.0%"}, 60},
        // No cache row: the dash as duration, empty dimensions and bit rate; no thumbnail: blank.
        {2, 1, {b, date, "1000 B", em, "", "", "", "90.0%"}, -1},
        {3, -1, {"  Pair 2 — Score: 87.5%", "", "", "", "", "", "", ""}, -2},
        // A later row keeps its own thumbnail after a row without one.
        {4, 2, {c, date, "1000 B", em, "800", "600", "", "87.5%"}, 200},
        // Not on disk and not cached.
        {5, 3, {gone, em, "0 B", em, "", "", "", "87.5%"}, -1},
        {6, -1, {"  Pair 3 — Score: 100.0%", "", "", "", "", "", "", ""}, -2},
        // A stored thumbnail that is no JPEG.
        {7, 4, {bad, date, "1000 B", "0:00:05", "640", "360", "800 kbps", "100.0%"}, -1},
        {8, 5, {a, date, "1000 B", "0:00:05", "640", "360", "800 kbps", "100.0%"}, 60},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Row);
        EXPECT_EQ(Tag(k.Row), k.Tag);
        EXPECT_EQ(Texts(k.Row), k.Texts);
        const int gray = RowImageGray(k.Row);
        if (k.Gray >= 0)
            EXPECT_TRUE(NearGray(gray, k.Gray)) << gray;
        else
            EXPECT_EQ(gray, k.Gray);
        EXPECT_EQ(Form->SimRows[k.Row].Kind, k.Tag >= 0 ? 1 : 0);
    }
    EXPECT_EQ(Form->SimRows[5].Size, 0);
    EXPECT_EQ(Form->SimRows[5].MTime, 0);
    EXPECT_EQ(Form->SimRows[4].Width, 800);
}

TEST_F(SimilarsList, TheScoreUsesTheLocaleDecimalSeparator) {
    SetDecimalSeparator(",");
    const std::string a = AddFile("a.mp4", 60);
    const std::string b = AddFile("b.mp4", 60);
    Form->PopulateSimilars({Pair(a, b, 0.9)});
    EXPECT_EQ(Row(0)->text(0).toStdString(), "  Pair 1 — Score: 90,0%");
    EXPECT_EQ(Row(1)->text(7).toStdString(), "90,0%");
}

TEST_F(SimilarsList, AHeaderCheckCopiesToItsFilesOnly) {
    const std::string a = AddFile("a.mp4", 60);
    const std::string b = AddFile("b.mp4", 60);
    const std::string c = AddFile("c.mp4", 60);
    Form->PopulateSimilars({Pair(a, b, 0.9), Pair(b, c, 0.9)});

    Row(0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(Checks(), (std::vector<bool>{true, true, true, false, false, false}));
    Row(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(Checks(), (std::vector<bool>(6, false)));
    Row(4)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(Checks(), (std::vector<bool>{false, false, false, false, true, false}));
    // A file unchecked by hand under a checked header stays so; the header is not updated from its files.
    Row(3)->setCheckState(0, Qt::Checked);
    Row(5)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(Checks(), (std::vector<bool>{false, false, false, true, true, false}));
    EXPECT_FALSE(Form->SimCheckGuard);

    QTest::mouseClick(Form->BtnSimUnselectAll, Qt::LeftButton);
    EXPECT_EQ(Checks(), (std::vector<bool>(6, false)));
}

TEST_F(SimilarsList, SelectNewerKeepsTheFileOldestOnDisk) {
    struct TCase {
        const char* What;
        int64_t TimeA; // 0: missing
        int64_t TimeB;
        bool CheckA;
        bool CheckB;
    } cases[] = {
        {"first newer", 1700000000, 1600000000, true, false},
        {"second newer", 1600000000, 1700000000, false, true},
        {"equal times", 1600000000, 1600000000, false, true},
        {"both missing", 0, 0, false, true},
        {"first missing", 0, 1600000000, true, false},
    };
    TSimilarPairArr pairs;
    int n = 0;
    for (const TCase& k : cases) {
        const auto file = [&](int64_t t) {
            return AddFile({.Name = Format("f%d.mp4", n++), .Gray = 60, .OnDisk = t != 0, .MTimeUnix = t});
        };
        pairs.push_back(Pair(file(k.TimeA), file(k.TimeB), 0.9));
    }
    // The list shows the times of the fill; the choice takes the times on disk when the button is pressed.
    Form->PopulateSimilars(pairs);
    SetMTime(pairs[1].PathB, 1500000000);
    cases[1].CheckA = true;
    cases[1].CheckB = false;
    Row(0)->setCheckState(0, Qt::Checked);

    QTest::mouseClick(Form->BtnSimSelectNewer, Qt::LeftButton);
    for (size_t p = 0; p < std::size(cases); ++p) {
        SCOPED_TRACE(cases[p].What);
        EXPECT_FALSE(Checked(3 * p));
        EXPECT_EQ(Checked(3 * p + 1), cases[p].CheckA);
        EXPECT_EQ(Checked(3 * p + 2), cases[p].CheckB);
    }
}

TEST_F(SimilarsList, DeleteSelectedWithOnlyHeadersCheckedDeletesNothing) {
    const std::string a = AddFile("a.mp4", 60);
    const std::string b = AddFile("b.mp4", 60);
    Form->PopulateSimilars({Pair(a, b, 0.9)});
    Row(0)->setCheckState(0, Qt::Checked);
    Row(1)->setCheckState(0, Qt::Unchecked);
    Row(2)->setCheckState(0, Qt::Unchecked);

    QTest::mouseClick(Form->BtnSimDeleteSelected, Qt::LeftButton);
    ASSERT_EQ(Dialogs->Calls.size(), 1u);
    EXPECT_EQ(Dialogs->Calls[0].Kind, "tell");
    EXPECT_EQ(Dialogs->Calls[0].Type, mtInformation);
    EXPECT_EQ(Dialogs->Calls[0].Text, "No files selected.");
    EXPECT_TRUE(FileExists(a));
    EXPECT_TRUE(FileExists(b));
}

TEST_F(SimilarsList, DeleteSelectedRemovesFilesAndTheirEntriesAndListsThePairsAgain) {
    const std::string a = AddFile("a.mp4", 60);
    const std::string b = AddFile("b.mp4", 120);
    const std::string c = AddFile("c.mp4", 200);
    const std::string d = AddFile("d.mp4", 90);
    Form->PopulateSimilars({Pair(a, b, 0.9), Pair(c, d, 0.95)});
    Row(2)->setCheckState(0, Qt::Checked);
    Row(4)->setCheckState(0, Qt::Checked);

    // No keeps everything.
    Dialogs->Answers = {false};
    QTest::mouseClick(Form->BtnSimDeleteSelected, Qt::LeftButton);
    EXPECT_TRUE(FileExists(b));
    EXPECT_TRUE(Checked(2));

    Dialogs->Answers = {true};
    QTest::mouseClick(Form->BtnSimDeleteSelected, Qt::LeftButton);
    const auto asks = Dialogs->Of("ask");
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[1].Type, mtWarning);
    EXPECT_EQ(asks[1].Text, "Permanently delete 2 file(s)?");
    EXPECT_EQ(Form->StatusText().toStdString(), "2 file(s) deleted.");

    for (const std::string& gone : {b, c})
        ExpectStored(gone, false);
    for (const std::string& kept : {a, d})
        ExpectStored(kept, true);

    // The same pairs again, nothing checked; a deleted file's row shows what is left of it.
    ASSERT_EQ(List->topLevelItemCount(), 6);
    EXPECT_EQ(Checks(), (std::vector<bool>(6, false)));
    EXPECT_EQ(Texts(2), (std::vector<std::string>{b, Dash, "0 B", Dash, "", "", "", "90.0%"}));
    EXPECT_EQ(RowImageGray(2), -1);
    EXPECT_EQ(RowImageGray(4), -1);
    EXPECT_TRUE(NearGray(RowImageGray(1), 60));
    EXPECT_TRUE(NearGray(RowImageGray(5), 90));
}

// A file may be in several pairs, and a pair is listed once per thumb mode and frame slot: the question
// counts files, each is deleted once, and it says how many pairs would keep neither file.
TEST_F(SimilarsList, DeleteSelectedCountsAndDeletesEachFileOnceAndNamesThePairsThatLoseBothFiles) {
    struct TCase {
        const char* What;
        std::vector<std::pair<int, int>> Pairs; // indexes into a, b, c
        std::vector<int> CheckedRows;           // empty: "Select newer"
        std::string Question;
        std::vector<int> Gone;
    } cases[] = {
        {"a file in two pairs", {{0, 1}, {0, 2}}, {1, 4}, "Permanently delete 1 file(s)?", {0}},
        {"a pair listed twice", {{0, 1}, {0, 1}}, {1, 4}, "Permanently delete 1 file(s)?", {0}},
        {"a pair listed twice, its files checked in different rows",
         {{0, 1}, {1, 0}},
         {1, 4},
         "Permanently delete 2 file(s)?\r\n1 pair(s) lose both files.",
         {0, 1}},
        // a < b < c: the newer file of each pair is b, then c, so (b, c) keeps neither.
        {"select newer over (a, b) and (b, c)",
         {{0, 1}, {1, 2}},
         {},
         "Permanently delete 2 file(s)?\r\n1 pair(s) lose both files.",
         {1, 2}},
        {"whole pairs checked",
         {{0, 1}, {1, 2}, {0, 2}},
         {0, 3, 6},
         "Permanently delete 3 file(s)?\r\n3 pair(s) lose both files.",
         {0, 1, 2}},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.What);
        Dialogs->Calls.clear();
        std::vector<std::string> files;
        for (int i = 0; i < 3; ++i)
            files.push_back(AddFile({.Name = Format("f%d.mp4", i), .Gray = 60, .MTimeUnix = 1600000000 + i}));
        TSimilarPairArr pairs;
        for (const auto& [x, y] : k.Pairs)
            pairs.push_back(Pair(files[x], files[y], 0.9));
        Form->PopulateSimilars(pairs);
        if (k.CheckedRows.empty()) QTest::mouseClick(Form->BtnSimSelectNewer, Qt::LeftButton);
        for (int row : k.CheckedRows)
            Row(row)->setCheckState(0, Qt::Checked);

        // No, the default, keeps everything.
        Dialogs->Answers = {false, true};
        QTest::mouseClick(Form->BtnSimDeleteSelected, Qt::LeftButton);
        for (const std::string& file : files)
            ExpectStored(file, true);
        QTest::mouseClick(Form->BtnSimDeleteSelected, Qt::LeftButton);
        const auto asks = Dialogs->Of("ask");
        ASSERT_EQ(asks.size(), 2u);
        EXPECT_EQ(asks[0].Text, k.Question);
        EXPECT_EQ(asks[1].Text, k.Question);
        EXPECT_EQ(Form->StatusText().toStdString(), Format("%d file(s) deleted.", k.Gone.size()));
        for (int i = 0; i < 3; ++i)
            ExpectStored(files[i], std::find(k.Gone.begin(), k.Gone.end(), i) == k.Gone.end());
        for (const std::string& file : files)
            DeleteFileNow(file);
    }
}

// A name that is not UTF-8 (Latin-1 from an old disk) shows as Latin-1, as on the other pages, in the list
// and in the pair preview; the row's text is not its bytes, so the choice and the deletion take the stored
// path.
TEST_F(SimilarsList, SelectNewerAndDeleteSelectedTakeTheStoredPathOfANameThatIsNotUtf8) {
    const std::string olderLatin1 = AddFile({.Name = "caf\xE9-old.mp4", .Gray = 60, .MTimeUnix = 1500000000});
    const std::string newer = AddFile({.Name = "newer.mp4", .Gray = 60, .MTimeUnix = 1700000000});
    const std::string older = AddFile({.Name = "older.mp4", .Gray = 60, .MTimeUnix = 1500000000});
    const std::string newerLatin1 = AddFile({.Name = "caf\xE9-new.mp4", .Gray = 60, .MTimeUnix = 1700000000});
    Form->PopulateSimilars({Pair(olderLatin1, newer, 0.9), Pair(older, newerLatin1, 0.9)});
    EXPECT_EQ(Row(1)->text(0), QString::fromLatin1(olderLatin1));
    EXPECT_TRUE(Row(1)->text(0).endsWith(QStringLiteral("caf\u00E9-old.mp4")));
    EXPECT_EQ(Row(5)->text(0), QString::fromLatin1(newerLatin1));
    List->setCurrentItem(Row(1));
    EXPECT_EQ(Form->LblPreviewA->text(), QString::fromLatin1(olderLatin1));
    EXPECT_EQ(Form->LblPreviewA->toolTip(), QString::fromLatin1(olderLatin1));
    EXPECT_EQ(Form->LblPreviewB->text().toStdString(), newer);
    List->setCurrentItem(nullptr);

    QTest::mouseClick(Form->BtnSimSelectNewer, Qt::LeftButton);
    EXPECT_EQ(Checks(), (std::vector<bool>{false, false, true, false, false, true}));

    Dialogs->Answers = {true};
    QTest::mouseClick(Form->BtnSimDeleteSelected, Qt::LeftButton);
    EXPECT_EQ(Dialogs->Of("ask").at(0).Text, "Permanently delete 2 file(s)?");
    EXPECT_EQ(Form->StatusText().toStdString(), "2 file(s) deleted.");
    ExpectStored(newer, false);
    ExpectStored(newerLatin1, false);
    ExpectStored(olderLatin1, true);
    ExpectStored(older, true);
}

// Keyboard only: Space toggles the check box of the row with the focus, whichever of its cells has it.
TEST_F(SimilarsList, SpaceTogglesTheCheckBoxOfTheFocusedRow) {
    const std::string a = AddFile("a.mp4", 60);
    const std::string b = AddFile("b.mp4", 60);
    Form->PopulateSimilars({Pair(a, b, 0.9)});
    ShowPage();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form, 30000));
    List->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return List->hasFocus(); }, 30000));
    struct TCase {
        int Row;
        int Column;
        std::vector<bool> Checks;
    } cases[] = {
        {2, 0, {false, false, true}},
        {2, 3, {false, false, false}},
        {1, 5, {false, true, false}},
        // A header's check box checks its files.
        {0, 2, {true, true, true}},
        {0, 0, {false, false, false}},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "row " << k.Row << ", column " << k.Column);
        List->setCurrentIndex(List->model()->index(k.Row, k.Column));
        QTest::keyClick(List, Qt::Key_Space);
        EXPECT_EQ(Checks(), k.Checks);
    }
}

TEST_F(SimilarsList, DeleteSelectedDeletesWhatWasAskedAboutEvenWhenTheListIsRefilledMeanwhile) {
    const std::string a = AddFile("a.mp4", 60);
    const std::string b = AddFile("b.mp4", 60);
    const std::string c = AddFile("c.mp4", 60);
    Form->PopulateSimilars({Pair(a, b, 0.9)});
    Row(2)->setCheckState(0, Qt::Checked);
    // A comparison ends while the question is open and lists other pairs.
    Dialogs->OnCall = [&](const TDialogCall& call) {
        if (call.Kind == "ask") Form->PopulateSimilars({Pair(c, a, 0.8)});
    };
    Dialogs->Answers = {true};
    QTest::mouseClick(Form->BtnSimDeleteSelected, Qt::LeftButton);
    EXPECT_FALSE(FileExists(b));
    EXPECT_TRUE(FileExists(a));
    EXPECT_TRUE(FileExists(c));
    EXPECT_EQ(Form->StatusText().toStdString(), "1 file(s) deleted.");
}

TEST_F(SimilarsList, ThePopupActsOnTheFileRowUnderThePointerOnly) {
    const std::string a = AddFile("a.mp4", 60);
    const std::string b = AddFile("b.mp4", 60);
    Form->PopulateSimilars({Pair(a, b, 0.9)});
    ShowPage();
    const QPoint below = RowCenter(2) + QPoint(0, 200);
    ASSERT_FALSE(List->indexAt(below).isValid());
    struct TCase {
        const char* What;
        QPoint Pos;
        std::string Path;
    } cases[] = {{"header", RowCenter(0), ""}, {"empty space", below, ""}, {"second file", RowCenter(2), b}};
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.What);
        Form->SimPopupPath = "stale";
        emit List->customContextMenuRequested(k.Pos);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->SimPopup, 30000));
        EXPECT_EQ(Form->SimPopupPath, k.Path);
        EXPECT_EQ(Form->MenuSimOpenFolder->isEnabled(), !k.Path.empty());
        EXPECT_EQ(Form->MenuSimDeleteFile->isEnabled(), !k.Path.empty());
        Form->SimPopup->hide();
    }
    Form->MenuSimOpenFolder->trigger();
    EXPECT_EQ(Desktop->ShownInFolder, std::vector<std::string>{b});
}

TEST_F(SimilarsList, DeleteFileFromThePopupRemovesTheFileAndItsEntries) {
    const std::string a = AddFile("a.mp4", 60);
    const std::string b = AddFile("b.mp4", 60);
    Form->PopulateSimilars({Pair(a, b, 0.9)});
    ShowPage();
    emit List->customContextMenuRequested(RowCenter(1));
    Form->SimPopup->hide();

    Dialogs->Answers = {false, true};
    Form->MenuSimDeleteFile->trigger();
    EXPECT_TRUE(FileExists(a));
    Form->MenuSimDeleteFile->trigger();
    const auto asks = Dialogs->Of("ask");
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[1].Type, mtConfirmation);
    EXPECT_EQ(asks[1].Text, "Permanently delete 1 file(s)?");
    ExpectStored(a, false);
    ExpectStored(b, true);

    // The file is gone now: a second attempt is an error, and nothing else is touched.
    Dialogs->Answers = {true};
    Form->MenuSimDeleteFile->trigger();
    EXPECT_EQ(Form->StatusText().toStdString(), "0 deleted, 1 errors (file in use?).");
    EXPECT_TRUE(FileExists(b));
}

// A file listed under two paths, as a list from before the second path was made shows it (copies replaced
// by links after the comparison): a link to it, a hard link, its folder linked, bind-mounted or overlaid.
// "Select newer" checks one of the two (equal times: the second, the real path), and neither "Delete
// selected" nor the popup's "Delete file…" deletes the only copy; a real pair beside it goes as usual.
TEST_F(SimilarsList, AFileListedUnderTwoPathsIsNeverDeletedAgainstItself) {
    ShowPage();
    const std::string same = "the other file of its pair is the same file.";
    struct TCase {
        const char* What;
        // The other path of the file, made now.
        std::function<std::string(const std::string& folder, std::unique_ptr<TPrivateMount>& mount)> Other;
        bool PopupOnOther = true; // "Delete file…" on the other path is tried too
    } cases[] = {
        {"a link to it",
         [](const std::string& folder, auto&) {
             EXPECT_EQ(::symlink("x.mp4", (folder + "/0link.mp4").c_str()), 0);
             return folder + "/0link.mp4";
         }},
        {"a hard link",
         [](const std::string& folder, auto&) {
             EXPECT_EQ(::link((folder + "/x.mp4").c_str(), (folder + "/0hard.mp4").c_str()), 0);
             return folder + "/0hard.mp4";
         }},
        {"its folder linked",
         [](const std::string& folder, auto&) {
             EXPECT_EQ(::symlink(folder.c_str(), (folder + "-0linked").c_str()), 0);
             return folder + "-0linked/x.mp4";
         }},
        {"its folder bind-mounted",
         [](const std::string& folder, std::unique_ptr<TPrivateMount>& mount) {
             mount = std::make_unique<TPrivateMount>(TPrivateMount::Bind, folder, folder + "-bound");
             return mount->Mounted() ? mount->Root() + "/x.mp4" : std::string();
         }},
        // Deleting through an overlay leaves the file below it alone anyway.
        {"an overlay over its folder",
         [](const std::string& folder, std::unique_ptr<TPrivateMount>& mount) {
             mount = std::make_unique<TPrivateMount>(TPrivateMount::Overlay, folder, folder + "-overlay");
             return mount->Mounted() ? mount->Root() + "/x.mp4" : std::string();
         },
         false},
    };
    int n = 0;
    std::string skipped;
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.What);
        Dialogs->Calls.clear();
        const std::string name = Format("case%d", n++);
        ForceDirectories(Dir.File("media/" + name));
        const std::string file = AddFile({.Name = name + "/x.mp4", .Gray = 60});
        std::unique_ptr<TPrivateMount> mount;
        const std::string other = k.Other(Dir.File("media/" + name), mount);
        if (other.empty()) {
            skipped += std::string(k.What) + ": " + mount->Why() + "; ";
            continue;
        }
        const std::string older = AddFile({.Name = name + "/c.mp4", .Gray = 60, .MTimeUnix = 1500000000});
        const std::string newer = AddFile({.Name = name + "/d.mp4", .Gray = 60, .MTimeUnix = 1700000000});
        Form->PopulateSimilars({Pair(other, file, 1.0), Pair(older, newer, 0.9)});
        QTest::mouseClick(Form->BtnSimSelectNewer, Qt::LeftButton);
        ASSERT_EQ(Checks(), (std::vector<bool>{false, false, true, false, false, true}));

        Dialogs->Answers = {true};
        QTest::mouseClick(Form->BtnSimDeleteSelected, Qt::LeftButton);
        EXPECT_EQ(Dialogs->Of("ask").at(0).Text, "Permanently delete 2 file(s)?");
        EXPECT_EQ(Form->StatusText().toStdString(), "1 deleted, 1 errors. 1 not deleted: " + same);
        ExpectStored(file, true);
        EXPECT_EQ(ReadWholeFile(file), std::string(1000, 'x'));
        ExpectStored(older, true);
        ExpectStored(newer, false);

        // From the popup, over either path, whatever the check marks.
        std::vector<int> rows = {2};
        if (k.PopupOnOther) rows.push_back(1);
        for (int row : rows) {
            SCOPED_TRACE(row);
            Form->SetStatus("");
            emit List->customContextMenuRequested(RowCenter(row));
            Form->SimPopup->hide();
            Dialogs->Answers = {true};
            Form->MenuSimDeleteFile->trigger();
            EXPECT_EQ(Form->StatusText().toStdString(), "0 deleted, 1 errors. 1 not deleted: " + same);
            EXPECT_TRUE(FileExists(other));
            ExpectStored(file, true);
        }
        for (const auto& entry : std::filesystem::directory_iterator(Dir.File("media/" + name)))
            EXPECT_NE(entry.path().filename().string().rfind(SetAsideNamePrefix, 0), 0u) << entry.path();
    }

    // Both paths checked: the question says that the pair loses both, and both go as the user agreed.
    Dialogs->Calls.clear();
    const std::string file = Dir.File("media/case0/x.mp4");
    const std::string link = Dir.File("media/case0/0link.mp4");
    Form->PopulateSimilars({Pair(link, file, 1.0)});
    Row(0)->setCheckState(0, Qt::Checked);
    Dialogs->Answers = {true};
    QTest::mouseClick(Form->BtnSimDeleteSelected, Qt::LeftButton);
    EXPECT_EQ(Dialogs->Of("ask").at(0).Text, "Permanently delete 2 file(s)?\r\n1 pair(s) lose both files.");
    EXPECT_EQ(Form->StatusText().toStdString(), "2 file(s) deleted.");
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    if (!skipped.empty()) GTEST_SKIP() << "no mount here for " << skipped;
}

TEST_F(SimilarsList, SelectingAFileRowPreviewsBothFilesOfItsPair) {
    const std::string a = AddFile("a.mp4", 40);
    const std::string b = AddFile("b.mp4", 80);
    const std::string c = AddFile("c.mp4", -1);
    const std::string d = AddFile("d.mp4", 160);
    const std::string e = AddFile("e.mp4", 200);
    const std::string f = AddFile("f.mp4", 240);
    Form->PopulateSimilars({Pair(a, b, 0.9), Pair(c, d, 0.9), Pair(e, f, 0.9)});
    EXPECT_TRUE(Form->LblPreviewA->text().isEmpty());
    EXPECT_TRUE(Form->ImgPreviewA->Picture().isNull());

    const auto preview = [&] {
        return std::tuple(Form->LblPreviewA->text().toStdString(), MiddleGray(Form->ImgPreviewA->Picture()),
                          Form->LblPreviewB->text().toStdString(), MiddleGray(Form->ImgPreviewB->Picture()));
    };
    List->setCurrentItem(Row(8));
    auto [pathA, grayA, pathB, grayB] = preview();
    EXPECT_EQ(pathA, e);
    EXPECT_EQ(pathB, f);
    EXPECT_TRUE(NearGray(grayA, 200)) << grayA;
    EXPECT_TRUE(NearGray(grayB, 240)) << grayB;
    EXPECT_EQ(Form->ImgPreviewA->Picture().size(), QSize(96, 96));
    ShowPage();
    SavePageShots(*Form, "similar-pairs");

    // A header row changes nothing.
    List->setCurrentItem(Row(3));
    EXPECT_EQ(std::get<0>(preview()), e);

    // A first file without a thumbnail: its path with an empty picture.
    List->setCurrentItem(Row(4));
    std::tie(pathA, grayA, pathB, grayB) = preview();
    EXPECT_EQ(pathA, c);
    EXPECT_EQ(grayA, -2);
    EXPECT_EQ(pathB, d);
    EXPECT_TRUE(NearGray(grayB, 160)) << grayB;

    // A refill keeps the preview until a file row is selected again.
    Form->PopulateSimilars({Pair(b, a, 0.8)});
    EXPECT_EQ(std::get<0>(preview()), c);
    List->setCurrentItem(Row(1));
    EXPECT_EQ(std::get<0>(preview()), b);
}

// A long path is shortened in the middle above its own picture and in the list, and shows whole as a tool
// tip; a path that fits has no tool tip in the list.
TEST_F(SimilarsList, LongPathsShowWholeAsToolTipsAndEachPreviewPathStandsAboveItsPicture) {
    const std::string deep = "media/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    ForceDirectories(Dir.File(deep));
    const std::string shortPath = AddFile("a.mp4", 60);
    const std::string longPath = AddFile(deep.substr(6) + "/long-name.mp4", 200);
    Form->PopulateSimilars({Pair(longPath, shortPath, 0.9)});
    ShowPage();
    List->setCurrentItem(Row(2));

    struct TPreview {
        QLabel* Label;
        TPictureBox* Image;
        std::string Path;
    } previews[] = {{Form->LblPreviewA, Form->ImgPreviewA, longPath},
                    {Form->LblPreviewB, Form->ImgPreviewB, shortPath}};
    for (const TPreview& p : previews) {
        SCOPED_TRACE(p.Path);
        EXPECT_EQ(p.Label->text().toStdString(), p.Path);
        EXPECT_EQ(p.Label->toolTip().toStdString(), p.Path);
        const QRect label = p.Label->geometry();
        const QRect image = p.Image->geometry();
        EXPECT_EQ(label.left(), image.left());
        EXPECT_LE(label.bottom(), image.top());
        EXPECT_EQ(image.size(), QSize(96, 90));
        EXPECT_GE(label.width(), 300);
    }
    // Side by side, without overlapping.
    EXPECT_LT(Form->LblPreviewA->geometry().right(), Form->LblPreviewB->geometry().left());
    EXPECT_LT(Form->ImgPreviewA->geometry().right(), Form->ImgPreviewB->geometry().left());
    EXPECT_GT(Form->LblPreviewA->fontMetrics().horizontalAdvance(Form->LblPreviewA->text()),
              Form->LblPreviewA->width());
    SavePageShots(*Form, "similar-long-paths");

    // The temporary folder's random name makes the short path's width vary by a few pixels: a wider window
    // gives it room to spare, while the long path still overflows.
    const int pathWidth = List->columnWidth(0);
    Form->resize(Form->width() + 300, Form->height());
    QTRY_VERIFY(List->columnWidth(0) >= pathWidth + 250);
    EXPECT_EQ(ToolTipOverRow(List, 1), longPath);
    EXPECT_EQ(ToolTipOverRow(List, 2), "");
    EXPECT_EQ(ToolTipOverRow(List, 0), "");
    QToolTip::hideText();
}

TEST_F(SimilarsList, TheHoverShowsTheThumbnailOfTheFileUnderThePointer) {
    const std::string a = AddFile("a.mp4", 40);
    const std::string b = AddFile("b.mp4", 200);
    const std::string c = AddFile("c.mp4", -1);
    // Enough pairs after the two looked at for the list to scroll.
    TSimilarPairArr pairs = {Pair(a, b, 0.9), Pair(c, a, 0.9)};
    for (int i = 0; i < 8; ++i)
        pairs.push_back(Pair(a, b, 0.8));
    Form->PopulateSimilars(pairs);
    ShowPage();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form, 30000));
    EXPECT_TRUE(Form->HoverForm.isNull());
    QScrollBar* scroll = List->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);

    const QPoint overA = RowCenter(1);
    MoveOver(overA);
    ASSERT_TRUE(HoverShown());
    EXPECT_EQ(Form->HoverForm->size(), QSize(200, 200));
    EXPECT_EQ(Form->HoverForm->pos(), List->viewport()->mapToGlobal(overA + QPoint(16, 8)));
    EXPECT_TRUE(NearGray(MiddleGray(Form->HoverImage->Picture()), 40));
    EXPECT_EQ(Form->HoverImage->Picture().size(), QSize(200, 200));
    // It never takes the activation, which would hide it again.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form->isActiveWindow());
    EXPECT_TRUE(HoverShown());

    MoveOver(RowCenter(2));
    EXPECT_TRUE(HoverShown());
    EXPECT_TRUE(NearGray(MiddleGray(Form->HoverImage->Picture()), 200));
    // The second pair's second file is a again.
    MoveOver(RowCenter(5));
    EXPECT_TRUE(NearGray(MiddleGray(Form->HoverImage->Picture()), 40));

    struct TCase {
        const char* What;
        std::function<void()> Act;
    } hides[] = {
        {"header row", [&] { MoveOver(RowCenter(3)); }},
        {"file without thumbnail", [&] { MoveOver(RowCenter(4)); }},
        {"empty space", [&] { MoveOver(RowCenter(5) + QPoint(0, 200)); }},
        {"leaving the list",
         [&] {
             QEvent leave(QEvent::Leave);
             QCoreApplication::sendEvent(List->viewport(), &leave);
         }},
        {"another page", [&] { Form->PageControl->setCurrentWidget(Form->TabRescan); }},
        // Under a pointer that rests, other rows come: after a refill or a scroll the picture would belong to
        // another row, or to a header.
        {"refilling", [&] { Form->PopulateSimilars(Form->SimPairs); }},
        {"scrolling", [&] { scroll->setValue(scroll->maximum()); }},
        {"a popup menu",
         [&] {
             emit List->customContextMenuRequested(RowCenter(2));
             ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->SimPopup, 30000));
             EXPECT_FALSE(HoverShown());
             // Nor does it come back over a file row while the menu is open.
             MoveOver(overA);
             EXPECT_FALSE(HoverShown());
             Form->SimPopup->hide();
         }},
        {"deactivation",
         [&] {
             QWidget other;
             other.show();
             other.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 30000));
         }},
    };
    for (const TCase& k : hides) {
        SCOPED_TRACE(k.What);
        scroll->setValue(0);
        Form->PageControl->setCurrentWidget(Form->TabSimilars);
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form, 30000));
        MoveOver(overA);
        ASSERT_TRUE(HoverShown());
        k.Act();
        EXPECT_FALSE(HoverShown());
    }
}
