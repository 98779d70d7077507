// The Duplicates page on a cache filled by a real scan with content keys: the groups, the filter, the check
// boxes, Select newer, deleting with a confirmed copy, and the context menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "UiTestUtil.h"
#include "config/Config.h"
#include "db/CacheDb.h"
#include "extract/FileCompare.h"
#include "extract/FileHash.h"
#include "platform/Platform.h"
#include "support/MediaFixtures.h"
#include "support/PrivateMount.h"
#include "support/TempDir.h"
#include "support/TestHelpers.h"
#include "ui/Desktop.h"
#include "ui/DisplayFormat.h"
#include "ui/PageWidgets.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;

namespace {

using TStrings = std::vector<std::string>;

constexpr int Deadline = 30000;
constexpr int64_t BaseTime = 1600000000;

// The names in a folder, sorted.
TStrings Names(const std::string& folder) {
    TStrings names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One row of the list as the user sees it.
struct TShown {
    std::string Text;
    bool Header;
    bool Checked;
};

class DuplicatesPage : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        Media = Dir.Path() + "/media";
    }

    // A small PNG of its own content (Seed), written at Media/Name with the last-write time BaseTime + Time.
    std::string Png(const std::string& name, uint32_t seed, int64_t time = 0) {
        return Put(name, MakePng({.Width = 9, .Height = 7, .Seed = seed}), time);
    }
    std::string Put(const std::string& name, const std::string& bytes, int64_t time = 0) {
        const std::string path = Dir.Write("media/" + name, bytes);
        const timespec times[2] = {{BaseTime + time, 0}, {BaseTime + time, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }

    // Scans Media (and the other folders) into the cache with content keys, then shows the page and finds the
    // duplicates.
    TMainForm* ScanAndFind(const TStrings& moreFolders = {}) {
        std::string folders = "1=" + Media + "\n";
        for (size_t i = 0; i < moreFolders.size(); ++i)
            folders += std::to_string(i + 2) + "=" + moreFolders[i] + "\n";
        WriteIni("KeyStrategy=hash\n[RescanFolders]\n" + folders);
        TMainForm* form = Open();
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
        QTest::mouseClick(form->BtnScanDirs, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->RescanThread; }, Deadline));
        form->PageControl->setCurrentWidget(form->TabDupes);
        QTest::mouseClick(form->BtnFindDupes, Qt::LeftButton);
        return form;
    }

    std::vector<TShown> Shown() const {
        std::vector<TShown> rows;
        for (int i = 0; i < RowCount(); ++i)
            rows.push_back({Cell(i, 0), Row(i).data(Qt::UserRole).toInt() < 0,
                            Row(i).data(Qt::CheckStateRole).toInt() == Qt::Checked});
        return rows;
    }
    int RowCount() const { return Form->LvDupes->model()->rowCount(); }
    QModelIndex Row(int i, int column = 0) const { return Form->LvDupes->model()->index(i, column); }
    std::string Cell(int i, int column) const { return Row(i, column).data().toString().toStdString(); }
    // The file rows' paths below Media, with "#" before each group.
    TStrings Layout() const {
        TStrings out;
        for (const TShown& r : Shown())
            out.push_back(r.Header ? "#" : r.Text.substr(Media.size() + 1));
        return out;
    }
    // The paths of the checked file rows below Media.
    TStrings Checked() const {
        TStrings out;
        for (const TShown& r : Shown())
            if (!r.Header && r.Checked) out.push_back(r.Text.substr(Media.size() + 1));
        return out;
    }
    // Row i of the list, whose path ends with the name.
    int RowOf(const std::string& name) const {
        for (int i = 0; i < RowCount(); ++i)
            if (Row(i).data().toString().endsWith(QString::fromStdString("/" + name))) return i;
        ADD_FAILURE() << name << " not listed";
        return -1;
    }
    // A click into the check box of the row, as the user makes it.
    void ClickCheck(int row) {
        QTreeView* list = Form->LvDupes;
        list->scrollTo(Row(row));
        const QRect rect = list->visualRect(Row(row));
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.rect = rect;
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    }
    // Right-click on a row (or below the rows for -1); the menu is left open.
    void RightClick(int row) {
        QWidget* viewport = Form->LvDupes->viewport();
        const QPoint pos =
            row >= 0 ? Form->LvDupes->visualRect(Row(row)).center() : QPoint(10, viewport->height() - 3);
        QContextMenuEvent request(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
        QCoreApplication::sendEvent(viewport, &request);
    }
    // Runs the deleting command twice: No keeps the file and the list as it was, Yes goes on. The second
    // question is checked.
    void DeclineThenConfirm(const std::function<void()>& command, const std::string& file, TMsgDlgType type) {
        const TStrings checked = Checked();
        Dialogs->Answers = {false, true};
        command();
        EXPECT_TRUE(FileExists(file));
        EXPECT_EQ(Checked(), checked);
        command();
        const std::vector<TDialogCall> asked = Dialogs->Of("ask");
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[1].Type, type);
        EXPECT_EQ(asked[1].Text, "Permanently delete 1 file(s)?");
    }
    std::string Hint() const { return Form->LblDupesHint->text().toStdString(); }
    std::string Status() const { return Form->StatusText().toStdString(); }
    bool Cached(const std::string& path) const { return ReadCacheRows(DbFile()).count(path) > 0; }
    // A new filter text and the timer's refilter at once; the typing test waits for the timer itself.
    void Filter(const QString& text) {
        Form->EdDupesFilter->setText(text);
        EXPECT_TRUE(Form->TmrDupesFilter->isActive());
        Form->DupesFilterTimer();
        EXPECT_FALSE(Form->TmrDupesFilter->isActive());
    }
    bool ButtonsEnabled() const {
        return Form->BtnDupSelectNewer->isEnabled() && Form->BtnDupUnselectAll->isEnabled() &&
               Form->BtnDupDeleteSelected->isEnabled();
    }
    bool ButtonsDisabled() const {
        return !Form->BtnDupSelectNewer->isEnabled() && !Form->BtnDupUnselectAll->isEnabled() &&
               !Form->BtnDupDeleteSelected->isEnabled();
    }
    std::string SummaryLine(const std::string& start) const {
        for (const std::string& line : MemoLines(Form->MemoSummary))
            if (line.rfind(start, 0) == 0) return line;
        return {};
    }

    std::string Media;
};

// Three groups (one of three files) and a file of its own, with names in mixed case and a non-ASCII letter.
class DuplicatesFiltered : public DuplicatesPage {
protected:
    void SetUp() override {
        DuplicatesPage::SetUp();
        Png("beach/Sommer.png", 1);
        Png("beach/sommer-copy.png", 1);
        Png("docs/Ärger.png", 2);
        Png("docs/Ärger-2.png", 2);
        Png("misc/one.png", 3);
        Png("misc/three.png", 3);
        Png("misc/two.png", 3);
        Png("single/unique.png", 4);
    }
};

} // namespace

TEST_F(DuplicatesPage, HasItsControlsAndReadsNothingBeforeItIsAsked) {
    Png("a.png", 1);
    Png("b.png", 1);
    WriteIni("KeyStrategy=hash\n");
    TMainForm* form = Open();
    EXPECT_TRUE(form->PageControl->isTabVisible(form->PageControl->indexOf(form->TabDupes)));
    ExpectButtons(*form, form->TabDupes,
                  {
                      {form->BtnFindDupes, "BtnFindDupes", "Find duplicates", 140, true},
                      {form->BtnDupSelectNewer, "BtnDupSelectNewer", "Select newer", 150, false},
                      {form->BtnDupUnselectAll, "BtnDupUnselectAll", "Unselect all", 130, false},
                      {form->BtnDupDeleteSelected, "BtnDupDeleteSelected", "Delete selected", 160, false},
                  });
    EXPECT_EQ(form->findChild<QLabel*>("LblDupesHint"), form->LblDupesHint);
    EXPECT_EQ(form->LblDupesHint->text().toStdString(),
              "Finds files with identical hash (requires hash key strategy).");
    EXPECT_EQ(form->findChild<QLabel*>("LblDupesFilter")->text().toStdString(), "Filter:");
    EXPECT_EQ(form->findChild<QLineEdit*>("EdDupesFilter"), form->EdDupesFilter);
    EXPECT_EQ(form->findChild<QTimer*>("TmrDupesFilter"), form->TmrDupesFilter);
    EXPECT_EQ(form->TmrDupesFilter->interval(), 300);
    // The filter stands 20 pixels after the last button, its edit 6 after its label.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
    form->PageControl->setCurrentWidget(form->TabDupes);
    const auto leftOf = [form](const QWidget* w) { return w->mapTo(form, QPoint(0, 0)).x(); };
    EXPECT_EQ(leftOf(form->LblDupesFilter), leftOf(form->BtnDupDeleteSelected) + 160 + 20);
    EXPECT_EQ(leftOf(form->EdDupesFilter), leftOf(form->LblDupesFilter) + 40 + 6);
    EXPECT_EQ(form->EdDupesFilter->size(), QSize(220, 23));
    SavePageShots(*form, "duplicates");
    EXPECT_FALSE(form->TmrDupesFilter->isActive());

    ASSERT_EQ(form->findChild<QTreeView*>("LvDupes"), form->LvDupes);
    const std::pair<const char*, int> columns[] = {{"Path", 380},    {"File date", 110}, {"Size", 52},
                                                   {"Duration", 55}, {"Width", 42},      {"Height", 42},
                                                   {"Bitrate", 50},  {"Format", 110}};
    ASSERT_EQ(form->LvDupes->model()->columnCount(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(form->LvDupes->model()->headerData(i, Qt::Horizontal).toString().toStdString(),
                  columns[i].first);
        // The path takes what the others leave; they are wider where their texts need it (TextFit).
        if (i > 0) {
            EXPECT_GE(form->LvDupes->columnWidth(i), columns[i].second);
        }
    }
    EXPECT_EQ(form->LvDupes->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_NE(dynamic_cast<TGridLinesDelegate*>(form->LvDupes->itemDelegate()), nullptr);
    EXPECT_EQ(RowCount(), 0);
    EXPECT_TRUE(form->Dupes.empty());

    ASSERT_EQ(form->PmDupes->actions().size(), 3);
    EXPECT_EQ(form->PmDupes->actions()[0], form->MiDupOpenFolder);
    EXPECT_EQ(form->MiDupOpenFolder->text().toStdString(), "Open containing folder");
    EXPECT_TRUE(form->PmDupes->actions()[1]->isSeparator());
    EXPECT_EQ(form->PmDupes->actions()[2], form->MiDupDeleteFile);
    EXPECT_EQ(form->MiDupDeleteFile->text().toStdString(), "Delete file…");
}

TEST_F(DuplicatesPage, ListsEachGroupUnderItsHeaderWithTheStoredValues) {
    const std::string a = Png("x/a.png", 1, 30);
    const std::string b = Png("x/b.png", 1, 20);
    Png("y/c.png", 2);
    Png("y/d.png", 2);
    Png("y/e.png", 3);
    TMainForm* form = ScanAndFind();
    ASSERT_EQ(form->Dupes.size(), 4u);
    EXPECT_EQ(Layout().size(), 6u);
    const int64_t size = StatFile(a).Size;
    const int64_t size2 = StatFile(Media + "/y/c.png").Size;
    EXPECT_EQ(Hint(), "2 duplicate group(s), 4 files — redundant: " + FormatSize(size + size2));
    SavePageShots(*form, "duplicate-groups");
    EXPECT_TRUE(ButtonsEnabled());

    // Headers are numbered in list order; the first group is either of the two.
    const std::vector<TShown> rows = Shown();
    EXPECT_EQ(rows[0].Text, "  Group 1   " + FormatSize(form->Dupes[0].Size) + "   —");
    EXPECT_EQ(rows[3].Text, "  Group 2   " + FormatSize(form->Dupes[2].Size) + "   —");
    for (int i : {0, 3}) {
        EXPECT_EQ(Row(i).data(Qt::UserRole).toInt(), -1);
        EXPECT_EQ(Row(i).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
        for (int c = 1; c < 8; ++c)
            EXPECT_EQ(Cell(i, c), "") << c;
    }
    const int ia = RowOf("x/a.png");
    const TDupRec& d = form->Dupes[static_cast<size_t>(Row(ia).data(Qt::UserRole).toInt())];
    EXPECT_EQ(d.Path, a);
    EXPECT_EQ(Cell(ia, 0), a);
    EXPECT_EQ(Cell(ia, 1), FormatFileTime(UnixTimeToFileTime(BaseTime + 30, 0)));
    EXPECT_EQ(Cell(ia, 2), FormatSize(size));
    EXPECT_EQ(Cell(ia, 3), "—");
    EXPECT_EQ(Cell(ia, 4), "9");
    EXPECT_EQ(Cell(ia, 5), "7");
    EXPECT_EQ(Cell(ia, 6), "");
    EXPECT_EQ(Cell(ia, 7), d.VCodec.empty() ? d.Container : d.Container + " / " + d.VCodec);
    EXPECT_EQ(Cell(ia + 1, 0), b);
    EXPECT_EQ(Row(ia + 1).data(Qt::UserRole).toInt(), Row(ia).data(Qt::UserRole).toInt() + 1);
    const Qt::ItemFlags flags = Form->LvDupes->model()->flags(Row(ia));
    EXPECT_TRUE(flags & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(flags & Qt::ItemIsEditable);
}

// Cells the scan of images never fills: a row without dimensions or bit rate, a codec without container.
TEST_F(DuplicatesPage, EmptyCellsAndTheFormatColumn) {
    WriteIni("KeyStrategy=hash\n");
    TMainForm* form = Open();
    TVideoMeta m;
    m.Hash = 77;
    m.Size = 1000;
    m.MTime = UnixTimeToFileTime(BaseTime, 0);
    m.DurationMs = 61000;
    m.Path = "/v/one.mkv";
    m.VCodec = "AVC";
    UpsertFile(m);
    m.Path = "/v/two.mkv";
    m.Container = "Matroska";
    m.Width = 1920;
    m.Height = 1080;
    m.VBitrateKbps = 4500;
    UpsertFile(m);
    form->FindDupesClick();
    const std::vector<TShown> rows = Shown();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Text, "  Group 1   1000 B   0:01:01");
    const TStrings first = {"/v/one.mkv", "", "", "", "", "", "", " / AVC"};
    const TStrings second = {"/v/two.mkv", "", "", "", "1920", "1080", "4500 kbps", "Matroska / AVC"};
    for (int c : {0, 4, 5, 6, 7}) {
        EXPECT_EQ(Cell(1, c), first[static_cast<size_t>(c)]) << c;
        EXPECT_EQ(Cell(2, c), second[static_cast<size_t>(c)]) << c;
    }
    EXPECT_EQ(Cell(1, 3), "0:01:01");
    EXPECT_EQ(Hint(), "1 duplicate group(s), 2 files — redundant: 1000 B");
}

// A path too long for its column shows whole as the row's tool tip, so the user can tell which file a row
// stands for; a path that fits and a group's header show none.
TEST_F(DuplicatesPage, ACutPathShowsWholeAsAToolTip) {
    WriteIni("KeyStrategy=hash\n");
    TMainForm* form = Open();
    const std::string longPath = "/media/" + std::string(80, 'd') + "/" + std::string(80, 'e') + "/clip.mkv";
    TVideoMeta m;
    m.Hash = 77;
    m.Size = 1000;
    for (const std::string& path : {std::string("/media/a.mkv"), longPath}) {
        m.Path = path;
        UpsertFile(m);
    }
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
    form->PageControl->setCurrentWidget(form->TabDupes);
    form->FindDupesClick();
    ASSERT_EQ(RowCount(), 3);
    ASSERT_EQ(Cell(2, 0), longPath);
    QTreeView* list = form->LvDupes;
    EXPECT_EQ(ToolTipOverRow(list, 2), longPath);
    EXPECT_EQ(ToolTipOverRow(list, 1), "");
    EXPECT_EQ(ToolTipOverRow(list, 0), "");
    QToolTip::hideText();
}

TEST_F(DuplicatesFiltered, TheFilterShowsWholeMatchingGroupsNumberedAmongThemselves) {
    TMainForm* form = ScanAndFind();
    ASSERT_EQ(Layout().size(), 10u);
    const QString long10k(10000, QLatin1Char('x'));
    struct TCase {
        const char* Name;
        QString Filter;
        TStrings Shown; // sorted file rows
        int Groups;
    } cases[] = {
        {"lower-case ASCII finds any case",
         QStringLiteral("sommer"),
         {"beach/Sommer.png", "beach/sommer-copy.png"},
         1},
        {"blanks and tabs around are trimmed",
         QStringLiteral(" \tSoMmEr "),
         {"beach/Sommer.png", "beach/sommer-copy.png"},
         1},
        {"one file of three shows its whole group",
         QStringLiteral("TWO"),
         {"misc/one.png", "misc/three.png", "misc/two.png"},
         1},
        {"non-ASCII letters in the same case",
         QStringLiteral("Ärger"),
         {"docs/Ärger-2.png", "docs/Ärger.png"},
         1},
        {"the ASCII letters of it in any case",
         QStringLiteral("ÄRGER-2"),
         {"docs/Ärger-2.png", "docs/Ärger.png"},
         1},
        {"non-ASCII letters in another case", QStringLiteral("ärger"), {}, 0},
        {"a file without a copy", QStringLiteral("unique"), {}, 0},
        {"nothing matches", QStringLiteral("nowhere"), {}, 0},
        {"ten thousand characters", long10k, {}, 0},
        {"control characters inside", QStringLiteral("so\x01mmer\x7f"), {}, 0},
        {"a replaced invalid byte", QString::fromUtf8("misc\xff"), {}, 0},
        {"the separator matches every group", QStringLiteral("/"), {}, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Filter(c.Filter);
        TStrings files;
        int groups = 0;
        for (const std::string& row : Layout())
            row == "#" ? void(++groups) : files.push_back(row);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(groups, c.Groups);
        if (c.Groups < 3) {
            EXPECT_EQ(files, c.Shown);
        }
        if (c.Groups == 0) {
            EXPECT_EQ(Hint(), "No duplicates found.");
            EXPECT_TRUE(ButtonsDisabled());
        } else {
            EXPECT_EQ(Shown()[0].Text.rfind("  Group 1   ", 0), 0u);
            EXPECT_TRUE(ButtonsEnabled());
        }
    }
    // Filtering never read the cache again.
    EXPECT_EQ(form->Dupes.size(), 7u);
}

TEST_F(DuplicatesFiltered, TypingRefiltersOnceAfterTheLastKeystroke) {
    TMainForm* form = ScanAndFind();
    QSignalSpy rebuilt(form->LvDupes->model(), &QAbstractItemModel::modelReset);
    ClickCheck(RowOf("misc/one.png"));
    QTest::keyClicks(form->EdDupesFilter, QStringLiteral("two"));
    // Nothing changed yet: the timer waits for the typing to pause.
    EXPECT_TRUE(form->TmrDupesFilter->isActive());
    EXPECT_EQ(rebuilt.count(), 0);
    EXPECT_EQ(Layout().size(), 10u);
    QTRY_COMPARE_WITH_TIMEOUT(Layout().size(), size_t(4), Deadline);
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_FALSE(form->TmrDupesFilter->isActive());
    // Rebuilt rows forget their check marks.
    EXPECT_TRUE(Checked().empty());
}

TEST_F(DuplicatesFiltered, AHeaderChecksAndUnchecksItsFilesOnly) {
    ScanAndFind();
    const int header = RowOf("misc/one.png") - 1;
    ClickCheck(header);
    EXPECT_EQ(Checked(), (TStrings{"misc/one.png", "misc/three.png", "misc/two.png"}));
    ClickCheck(RowOf("misc/two.png"));
    EXPECT_EQ(Checked(), (TStrings{"misc/one.png", "misc/three.png"}));
    EXPECT_EQ(Row(header).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    ClickCheck(header);
    EXPECT_TRUE(Checked().empty());
    // A file row alone changes nothing else.
    ClickCheck(RowOf("beach/Sommer.png"));
    EXPECT_EQ(Checked(), TStrings{"beach/Sommer.png"});
    EXPECT_EQ(Row(RowOf("beach/Sommer.png") - 1).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_FALSE(Form->DupesChecking);

    QTest::mouseClick(Form->BtnDupUnselectAll, Qt::LeftButton);
    for (const TShown& r : Shown())
        EXPECT_FALSE(r.Checked) << r.Text;
}

// Keyboard only: Space toggles the check box of the row with the focus, whichever of its cells has it.
TEST_F(DuplicatesFiltered, SpaceTogglesTheCheckBoxOfTheFocusedRow) {
    TMainForm* form = ScanAndFind();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form, 30000));
    form->LvDupes->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([form] { return form->LvDupes->hasFocus(); }, Deadline));
    form->LvDupes->setCurrentIndex(Row(RowOf("beach/Sommer.png"), 3));
    QTest::keyClick(form->LvDupes, Qt::Key_Space);
    EXPECT_EQ(Checked(), TStrings{"beach/Sommer.png"});
    form->LvDupes->setCurrentIndex(Row(RowOf("misc/one.png") - 1, 2));
    QTest::keyClick(form->LvDupes, Qt::Key_Space);
    EXPECT_EQ(Checked(), (TStrings{"misc/one.png", "misc/three.png", "misc/two.png", "beach/Sommer.png"}));
}

// Stored times in list order 5, 3, 3: the first 3 stays. All equal: the first row stays.
TEST_F(DuplicatesPage, SelectNewerKeepsTheOldestStoredTimeAndTheFirstOfEqualTimes) {
    Png("t/a.png", 1, 5);
    Png("t/b.png", 1, 3);
    Png("t/c.png", 1, 3);
    Png("u/a.png", 2, 7);
    Png("u/b.png", 2, 7);
    Png("u/c.png", 2, 7);
    Png("v/a.png", 3, 9);
    Png("v/b.png", 3, 1);
    TMainForm* form = ScanAndFind();
    ClickCheck(0);
    // A file's time now is not what counts; the time stored at the scan is.
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ::utimensat(AT_FDCWD, (Media + "/v/b.png").c_str(), now, 0);
    QTest::mouseClick(form->BtnDupSelectNewer, Qt::LeftButton);
    TStrings checked = Checked();
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(checked, (TStrings{"t/a.png", "t/c.png", "u/b.png", "u/c.png", "v/a.png"}));
    for (const TShown& r : Shown())
        if (r.Header) {
            EXPECT_FALSE(r.Checked) << r.Text;
        }
}

TEST_F(DuplicatesPage, DeleteSelectedWithOnlyHeadersCheckedDeletesNothing) {
    Png("a.png", 1);
    Png("b.png", 1);
    ScanAndFind();
    ClickCheck(0);
    ClickCheck(1);
    ClickCheck(2);
    ASSERT_EQ(Row(0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    ASSERT_TRUE(Checked().empty());
    QTest::mouseClick(Form->BtnDupDeleteSelected, Qt::LeftButton);
    ASSERT_EQ(Dialogs->Calls.size(), 1u);
    EXPECT_EQ(Dialogs->Calls[0].Kind, "tell");
    EXPECT_EQ(Dialogs->Calls[0].Type, mtInformation);
    EXPECT_EQ(Dialogs->Calls[0].Text, "No files selected.");
    EXPECT_EQ(Layout().size(), 3u);
}

TEST_F(DuplicatesPage, DeletingOneOfTwoEndsTheGroupAndRefreshesTheStatistics) {
    const std::string a = Png("g/a.png", 1);
    const std::string b = Png("g/b.png", 1);
    Png("h/a.png", 2);
    Png("h/b.png", 2);
    TMainForm* form = ScanAndFind();
    EXPECT_EQ(SummaryLine("Hash duplicates:"), "Hash duplicates:    2");
    ClickCheck(RowOf("g/b.png"));

    DeclineThenConfirm([&] { QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton); }, b, mtWarning);

    EXPECT_FALSE(FileExists(b));
    EXPECT_TRUE(FileExists(a));
    EXPECT_FALSE(Cached(b));
    EXPECT_TRUE(Cached(a));
    EXPECT_EQ(Status(), "1 file(s) deleted.");
    EXPECT_EQ(Layout(), (TStrings{"#", "h/a.png", "h/b.png"}));
    EXPECT_EQ(SummaryLine("Hash duplicates:"), "Hash duplicates:    1");
}

// The content key reads the size and both ends only: files that differ in between share it, and neither is
// ever deleted against the other. Checked together they go, as the user asked.
TEST_F(DuplicatesPage, FilesThatOnlyShareTheContentKeyAreNeverDeletedAgainstEachOther) {
    std::string bytes = MakePng({.Width = 9, .Height = 7, .Seed = 5});
    bytes += std::string(4 * ContentKeyBlock, '\x11');
    const std::string a = Put("k/a.png", bytes);
    bytes[bytes.size() - 2 * ContentKeyBlock] = '\x22';
    const std::string b = Put("k/b.png", bytes);
    ASSERT_EQ(FileContentKey(a, StatFile(a).Size), FileContentKey(b, StatFile(b).Size));
    TMainForm* form = ScanAndFind();
    ASSERT_EQ(Layout(), (TStrings{"#", "k/a.png", "k/b.png"}));

    ClickCheck(RowOf("k/b.png"));
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton);
    EXPECT_TRUE(FileExists(b));
    EXPECT_TRUE(Cached(b));
    EXPECT_EQ(Status(), "0 deleted, 1 errors. 1 not deleted: content differs from the kept copies.");
    EXPECT_EQ(Layout(), (TStrings{"#", "k/a.png", "k/b.png"}));

    // The same from the context menu, whatever the other file's check mark.
    ClickCheck(RowOf("k/a.png"));
    RightClick(RowOf("k/b.png"));
    form->PmDupes->hide();
    Dialogs->Answers = {true};
    form->MiDupDeleteFile->trigger();
    EXPECT_TRUE(FileExists(b));
    EXPECT_EQ(Status(), "0 deleted, 1 errors. 1 not deleted: content differs from the kept copies.");

    // Both checked: both go.
    form->SetStatus("");
    ClickCheck(0);
    ASSERT_EQ(Checked(), (TStrings{"k/a.png", "k/b.png"}));
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton);
    EXPECT_FALSE(FileExists(a));
    EXPECT_FALSE(FileExists(b));
    EXPECT_EQ(Status(), "2 file(s) deleted.");
    EXPECT_EQ(Hint(), "No duplicates found.");
}

// A vanished file, a folder now standing at the path, a file the system refuses to delete: an error each,
// with the row and the cache entry kept.
TEST_F(DuplicatesPage, AFileThatCannotBeDeletedIsAnErrorAndStaysListedAndCached) {
    const std::string gone = Png("p/gone.png", 1);
    Png("p/gone2.png", 1);
    const std::string folder = Png("q/folder.png", 2);
    Png("q/folder2.png", 2);
    const std::string locked = Png("r/locked.png", 3);
    const std::string locked2 = Png("r/locked2.png", 3);
    TMainForm* form = ScanAndFind();
    ASSERT_EQ(Layout().size(), 9u);

    ASSERT_TRUE(DeleteFileNow(gone));
    ASSERT_TRUE(DeleteFileNow(folder));
    ASSERT_TRUE(ForceDirectories(folder + "/inside"));
    // Root deletes in a read-only folder; an immutable file stops even root, where the file system has it.
    bool lockedUp = false;
    int fd = -1;
    if (::geteuid() != 0) {
        lockedUp = ::chmod((Media + "/r").c_str(), 0555) == 0;
    } else if ((fd = ::open(locked.c_str(), O_RDONLY)) >= 0) {
        int flags = 0;
        lockedUp = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    }
    ClickCheck(RowOf("p/gone.png"));
    ClickCheck(RowOf("q/folder.png"));
    if (lockedUp) ClickCheck(RowOf("r/locked.png"));
    const int tried = lockedUp ? 3 : 2;
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton);

    if (fd >= 0) {
        int flags = 0;
        ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
    }
    ::chmod((Media + "/r").c_str(), 0755);
    EXPECT_EQ(Status(), "0 deleted, " + std::to_string(tried) + " errors (file in use?).");
    EXPECT_EQ(Layout().size(), 9u);
    for (const std::string& p : {gone, folder, locked})
        EXPECT_TRUE(Cached(p)) << p;
    EXPECT_TRUE(FileExists(locked));
    EXPECT_TRUE(FileExists(locked2));

    // All of a group checked, one of them vanished: the other still goes.
    std::filesystem::remove_all(folder);
    ClickCheck(RowOf("q/folder.png") - 1);
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton);
    EXPECT_EQ(Status(), "1 deleted, 1 errors (file in use?).");
    EXPECT_TRUE(Cached(folder));
    EXPECT_FALSE(Cached(Media + "/q/folder2.png"));
}

TEST_F(DuplicatesPage, TheContextMenuWorksOnFileRowsOnly) {
    const std::string a = Png("m/a.png", 1);
    const std::string b = Png("m/b.png", 1);
    TMainForm* form = ScanAndFind();
    struct TCase {
        const char* Name;
        int Row;
        bool Enabled;
    } cases[] = {{"file row", 2, true}, {"header row", 0, false}, {"no row", -1, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RightClick(c.Row);
        EXPECT_TRUE(form->PmDupes->isVisible());
        EXPECT_EQ(form->DupesPopupItem, c.Row);
        EXPECT_EQ(form->MiDupOpenFolder->isEnabled(), c.Enabled);
        EXPECT_EQ(form->MiDupDeleteFile->isEnabled(), c.Enabled);
        form->PmDupes->hide();
    }
    RightClick(2);
    form->PmDupes->hide();
    form->MiDupOpenFolder->trigger();
    EXPECT_EQ(Desktop->ShownInFolder, TStrings{b});

    // Delete file… asks a confirmation with No as the safe answer, deletes a confirmed copy, reloads.
    DeclineThenConfirm([&] { form->MiDupDeleteFile->trigger(); }, b, mtConfirmation);
    EXPECT_FALSE(FileExists(b));
    EXPECT_FALSE(Cached(b));
    EXPECT_TRUE(FileExists(a));
    EXPECT_EQ(Hint(), "No duplicates found.");
}

// The filter timer can fire while the menu is open: the rows it remembered are gone, and its commands then
// do nothing.
TEST_F(DuplicatesPage, ARefilterWhileTheMenuIsOpenLeavesItsCommandsWithoutARow) {
    const std::string a = Png("m/a.png", 1);
    const std::string b = Png("m/b.png", 1);
    TMainForm* form = ScanAndFind();
    RightClick(1);
    ASSERT_TRUE(form->MiDupDeleteFile->isEnabled());
    form->EdDupesFilter->setText(QStringLiteral("m/"));
    QTRY_VERIFY_WITH_TIMEOUT(!form->TmrDupesFilter->isActive(), Deadline);
    EXPECT_EQ(form->DupesPopupItem, -1);
    EXPECT_FALSE(form->MiDupDeleteFile->isEnabled());
    form->PmDupes->hide();
    form->MiDupDeleteFile->trigger();
    form->MiDupOpenFolder->trigger();
    EXPECT_TRUE(Dialogs->Calls.empty());
    EXPECT_TRUE(Desktop->ShownInFolder.empty());
    EXPECT_TRUE(FileExists(a));
    EXPECT_TRUE(FileExists(b));

    // A reload too.
    RightClick(1);
    form->PmDupes->hide();
    form->FindDupesClick();
    form->MiDupDeleteFile->trigger();
    EXPECT_TRUE(Dialogs->Calls.empty());
}

TEST_F(DuplicatesPage, ACacheThatCannotBeReadShowsNoDuplicates) {
    WriteIni("KeyStrategy=hash\nDbPath=/proc/no/such/folder/cache.db\n");
    TMainForm* form = Open();
    QTest::mouseClick(form->BtnFindDupes, Qt::LeftButton);
    EXPECT_EQ(Hint(), "No duplicates found.");
    EXPECT_EQ(RowCount(), 0);
    EXPECT_TRUE(ButtonsDisabled());
}

// Comparing large files keeps the window alive: a second Delete waits for the first, and a close asked for
// meanwhile stops the deletion before the file goes and closes the window once it has returned.
TEST_F(DuplicatesPage, ACloseDuringTheComparisonStopsTheDeletionAndClosesTheWindow) {
    std::string bytes = MakePng({.Width = 9, .Height = 7, .Seed = 8});
    bytes += std::string(6 * CompareChunkSize, '\x33');
    const std::string a = Put("big/a.png", bytes);
    const std::string b = Put("big/b.png", bytes);
    TMainForm* form = ScanAndFind();
    ClickCheck(RowOf("big/b.png"));
    form->SetStatus("");
    Dialogs->Answers = {true};
    Dialogs->OnCall = [&](const TDialogCall&) {
        QTimer::singleShot(0, form->BtnDupDeleteSelected, [form] { form->BtnDupDeleteSelected->click(); });
        QTimer::singleShot(0, form, [form] { form->close(); });
    };
    QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton);
    EXPECT_EQ(Dialogs->Of("ask").size(), 1u);
    EXPECT_TRUE(FileExists(a));
    EXPECT_TRUE(FileExists(b));
    EXPECT_TRUE(Cached(b));
    EXPECT_EQ(Status(), "");
    QTRY_VERIFY_WITH_TIMEOUT((ProcessDeferredDeletes(), Form.isNull()), Deadline);
}

// A checked file goes only while a file of its group that the user keeps is there: gone before the question,
// gone while the question is open, or reached only through a folder link of the checked file's own folder,
// the kept file confirms nothing, and the checked file stays listed with the reason.
TEST_F(DuplicatesPage, AFileGoesOnlyWhileAKeptFileOfItsGroupIsThere) {
    const std::string a = Png("real/a.png", 1);
    const std::string before = Png("before/kept.png", 2);
    const std::string c = Png("before/checked.png", 2);
    const std::string during = Png("during/kept.png", 3);
    const std::string d = Png("during/checked.png", 3);
    const std::string link = Dir.Path() + "/linked";
    ASSERT_EQ(::symlink((Media + "/real").c_str(), link.c_str()), 0);
    TMainForm* form = ScanAndFind({link});
    ASSERT_EQ(Layout().size(), 9u);

    ClickCheck(RowOf("real/a.png"));
    ClickCheck(RowOf("before/checked.png"));
    ClickCheck(RowOf("during/checked.png"));
    ASSERT_TRUE(DeleteFileNow(before));
    Dialogs->Answers = {true};
    Dialogs->OnCall = [&](const TDialogCall&) { EXPECT_TRUE(DeleteFileNow(during)); };
    QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton);
    Dialogs->OnCall = {};
    EXPECT_EQ(Dialogs->Of("ask").back().Text, "Permanently delete 3 file(s)?");
    for (const std::string& p : {a, c, d}) {
        EXPECT_TRUE(FileExists(p)) << p;
        EXPECT_TRUE(Cached(p)) << p;
    }
    EXPECT_EQ(Status(),
              "0 deleted, 3 errors. 2 not deleted: no kept copy present. 1 not deleted: the kept copy "
              "is the same file.");
    EXPECT_EQ(Layout().size(), 9u);
    EXPECT_EQ(Names(Media + "/real"), TStrings{"a.png"});

    // The same from the context menu, where every other file of the group is kept.
    const std::pair<const char*, const char*> popups[] = {{"linked/a.png", "the kept copy is the same file."},
                                                          {"before/checked.png", "no kept copy present."}};
    for (const auto& [name, why] : popups) {
        SCOPED_TRACE(name);
        form->SetStatus("");
        RightClick(RowOf(name));
        form->PmDupes->hide();
        Dialogs->Answers = {true};
        form->MiDupDeleteFile->trigger();
        EXPECT_TRUE(FileExists(a));
        EXPECT_TRUE(FileExists(c));
        EXPECT_EQ(Status(), std::string("0 deleted, 1 errors. 1 not deleted: ") + why);
    }
}

// A hard link of the checked file is listed as a copy of it, but it is the file itself: the status says so.
// "(file in use?)" is said only of the errors that have no reason of their own, here a file that vanished
// before the deletion.
TEST_F(DuplicatesPage, AHardLinkIsTheSameFileAndOnlyErrorsWithoutAReasonGuessFileInUse) {
    const std::string a = Png("hard/a.png", 1);
    ASSERT_EQ(::link(a.c_str(), (Media + "/hard/b.png").c_str()), 0);
    Png("gone/a.png", 2);
    const std::string gone = Png("gone/b.png", 2);
    TMainForm* form = ScanAndFind();
    ASSERT_EQ(Layout(), (TStrings{"#", "gone/a.png", "gone/b.png", "#", "hard/a.png", "hard/b.png"}));
    QTest::mouseClick(form->BtnDupSelectNewer, Qt::LeftButton);
    ASSERT_EQ(Checked(), (TStrings{"gone/b.png", "hard/b.png"}));
    ASSERT_TRUE(DeleteFileNow(gone));
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton);
    EXPECT_EQ(Status(), "0 deleted, 2 errors. 1 not deleted: the kept copy is the same file. 1 other errors "
                        "(file in use?).");
    EXPECT_EQ(ReadWholeFile(a), ReadWholeFile(Media + "/hard/b.png"));
    EXPECT_EQ(StatFile(a).Inode, StatFile(Media + "/hard/b.png").Inode);
    EXPECT_EQ(Names(Media + "/hard"), (TStrings{"a.png", "b.png"}));
}

// An overlay mount of the checked file's folder shows the same file under another device number, and even
// after the file has been moved aside, a name the overlay had looked up before still opens it. Such a view
// never confirms the file it shows.
TEST_F(DuplicatesPage, AnOverlayViewOfTheCheckedFileConfirmsNothing) {
    const std::string a = Png("lower/a.png", 1);
    TPrivateMount overlay(TPrivateMount::Overlay, Media + "/lower", Dir.Path() + "/overlay");
    if (!overlay.Mounted()) GTEST_SKIP() << "no overlay mount in a mount namespace here: " << overlay.Why();
    const std::string view = overlay.Root() + "/a.png";
    ASSERT_TRUE(FileExists(view));
    ASSERT_NE(StatFile(view).Device, StatFile(a).Device);
    TMainForm* form = ScanAndFind({overlay.Root()});
    ASSERT_EQ(Shown().size(), 3u);
    ASSERT_TRUE(Cached(view));

    ClickCheck(RowOf("lower/a.png"));
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton);
    EXPECT_TRUE(FileExists(a));
    EXPECT_TRUE(Cached(a));
    EXPECT_EQ(Status(), "0 deleted, 1 errors. 1 not deleted: the kept copy is the same file.");

    form->SetStatus("");
    RightClick(RowOf("lower/a.png"));
    form->PmDupes->hide();
    Dialogs->Answers = {true};
    form->MiDupDeleteFile->trigger();
    EXPECT_TRUE(FileExists(a));
    EXPECT_EQ(Status(), "0 deleted, 1 errors. 1 not deleted: the kept copy is the same file.");
    EXPECT_EQ(Names(Media + "/lower"), TStrings{"a.png"});
}

// The kept copy replaced by other bytes (a rename over its name), or moved away, while the comparison runs:
// what was compared is no longer what stays, so the checked file stays.
TEST_F(DuplicatesPage, AKeptCopyReplacedOrGoneDuringTheComparisonConfirmsNothing) {
    // Two groups of their own content.
    const auto content = [](uint32_t seed) {
        return MakePng({.Width = 9, .Height = 7, .Seed = seed}) + std::string(12 * CompareChunkSize, '\x44');
    };
    std::string other = content(9);
    other[other.size() / 2] = '\x55';
    struct TCase {
        std::string Folder;
        std::string Bytes;
        std::string Kept;
        std::string Checked;
        std::function<bool(const std::string& kept)> Change;
        bool Done = false;
    } cases[] = {
        {"replaced", content(9), "", "",
         [&](const std::string& kept) {
             const std::string replacement = Dir.Write("replacement.png", other);
             return ::rename(replacement.c_str(), kept.c_str()) == 0;
         }},
        {"gone", content(10), "", "",
         [&](const std::string& kept) {
             return ::rename(kept.c_str(), (Dir.Path() + "/moved.png").c_str()) == 0;
         }},
    };
    for (TCase& c : cases) {
        c.Kept = Put(c.Folder + "/a.png", c.Bytes);
        c.Checked = Put(c.Folder + "/b.png", c.Bytes);
    }
    TMainForm* form = ScanAndFind();
    for (const TCase& c : cases)
        ClickCheck(RowOf(c.Folder + "/b.png"));
    // Runs between two chunks of each comparison, while the checked file is set aside.
    QTimer changer;
    changer.setInterval(0);
    QObject::connect(&changer, &QTimer::timeout, [&] {
        for (TCase& c : cases)
            if (!c.Done && Names(Media + "/" + c.Folder).front().rfind(SetAsideNamePrefix, 0) == 0)
                c.Done = c.Change(c.Kept);
    });
    Dialogs->Answers = {true};
    Dialogs->OnCall = [&](const TDialogCall&) { changer.start(); };
    QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton);
    changer.stop();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Folder);
        ASSERT_TRUE(c.Done);
        EXPECT_TRUE(FileExists(c.Checked));
        EXPECT_TRUE(Cached(c.Checked));
        EXPECT_TRUE(ReadWholeFile(c.Checked) == c.Bytes);
    }
    // The bytes were the same: the user is told that the kept copy went, not that the content differs.
    EXPECT_EQ(Status(), "0 deleted, 2 errors. 2 not deleted: the kept copy is gone or in use.");
    EXPECT_EQ(Names(Media + "/replaced"), (TStrings{"a.png", "b.png"}));
    EXPECT_EQ(Names(Media + "/gone"), TStrings{"b.png"});
}

// The checked file's name taken by a new file while the comparison runs: the checked file cannot get its name
// back and stays under its hidden name, which the user is told along with the name it had.
TEST_F(DuplicatesPage, AFileThatCannotGetItsNameBackIsToldWhereItIs) {
    std::string bytes =
        MakePng({.Width = 9, .Height = 7, .Seed = 11}) + std::string(12 * CompareChunkSize, '\x44');
    const std::string kept = Put("taken/a.png", bytes);
    bytes[bytes.size() / 2] = '\x55';
    const std::string checked = Put("taken/b.png", bytes);
    TMainForm* form = ScanAndFind();
    ASSERT_EQ(Layout(), (TStrings{"#", "taken/a.png", "taken/b.png"}));
    ClickCheck(RowOf("taken/b.png"));
    std::string hidden;
    QTimer taker;
    taker.setInterval(0);
    QObject::connect(&taker, &QTimer::timeout, [&] {
        for (const std::string& name : Names(Media + "/taken"))
            if (hidden.empty() && name.rfind(SetAsideNamePrefix, 0) == 0) {
                hidden = Media + "/taken/" + name;
                Put("taken/b.png", "newcomer");
            }
    });
    Dialogs->Answers = {true};
    Dialogs->OnCall = [&](const TDialogCall&) { taker.start(); };
    QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton);
    taker.stop();
    Dialogs->OnCall = {};
    ASSERT_FALSE(hidden.empty());
    EXPECT_TRUE(ReadWholeFile(hidden) == bytes);
    EXPECT_EQ(ReadWholeFile(checked), "newcomer");
    EXPECT_TRUE(ReadWholeFile(kept) != bytes);
    ASSERT_EQ(Dialogs->Of("tell").size(), 1u);
    EXPECT_EQ(Dialogs->Of("tell")[0].Type, mtWarning);
    EXPECT_NE(Dialogs->Of("tell")[0].Text.find(hidden), std::string::npos) << Dialogs->Of("tell")[0].Text;
    EXPECT_NE(Dialogs->Of("tell")[0].Text.find(checked + "\r\n"), std::string::npos)
        << Dialogs->Of("tell")[0].Text;
    EXPECT_EQ(Status(), "0 deleted, 1 errors (file in use?).");
}

// Whole groups may be checked; the question then says how many groups lose every copy, with No as the
// answer that keeps them.
TEST_F(DuplicatesPage, TheQuestionSaysHowManyGroupsLoseEveryCopy) {
    const TStrings files = {Png("w/a.png", 1), Png("w/b.png", 1), Png("x/a.png", 2),
                            Png("x/b.png", 2), Png("y/a.png", 3), Png("y/b.png", 3)};
    TMainForm* form = ScanAndFind();
    ClickCheck(RowOf("w/a.png") - 1);
    ClickCheck(RowOf("x/b.png"));
    ClickCheck(RowOf("y/a.png") - 1);
    Dialogs->Answers = {false};
    QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton);
    ASSERT_EQ(Dialogs->Of("ask").size(), 1u);
    EXPECT_EQ(Dialogs->Of("ask")[0].Type, mtWarning);
    EXPECT_EQ(Dialogs->Of("ask")[0].Text, "Permanently delete 5 file(s)? 2 group(s) lose every copy.");
    for (const std::string& f : files)
        EXPECT_TRUE(FileExists(f)) << f;

    ClickCheck(RowOf("y/a.png") - 1);
    Dialogs->Answers = {true};
    QTest::mouseClick(form->BtnDupDeleteSelected, Qt::LeftButton);
    EXPECT_EQ(Dialogs->Of("ask")[1].Text, "Permanently delete 3 file(s)? 1 group(s) lose every copy.");
    EXPECT_EQ(Status(), "3 file(s) deleted.");
    EXPECT_EQ(Layout(), (TStrings{"#", "y/a.png", "y/b.png"}));
    EXPECT_TRUE(FileExists(Media + "/x/a.png"));
}

// A name that is not UTF-8 shows as Latin-1, as on the Rescan page, and reaches the desktop with its bytes.
TEST_F(DuplicatesPage, ANameThatIsNotUtf8ShowsAsLatin1AndOpensWithItsBytes) {
    WriteIni("KeyStrategy=hash\n");
    TMainForm* form = Open();
    const std::string latin1 = Media + "/caf\xe9-2.png";
    for (const std::string& path : {Media + "/caf\xc3\xa9-1.png", latin1}) {
        TVideoMeta m;
        m.Path = path;
        m.Hash = 42;
        m.Size = 10;
        UpsertFile(m);
    }
    form->FindDupesClick();
    ASSERT_EQ(RowCount(), 3);
    EXPECT_EQ(Row(1).data().toString(), QString::fromUtf8(Media + "/caf\xc3\xa9-1.png"));
    EXPECT_EQ(Row(2).data().toString(), QString::fromUtf8(Media + "/caf\xc3\xa9-2.png"));
    RightClick(2);
    form->PmDupes->hide();
    form->MiDupOpenFolder->trigger();
    EXPECT_EQ(Desktop->ShownInFolder, TStrings{latin1});
    EXPECT_EQ(FileUrlOf(latin1).toString(QUrl::FullyEncoded).toStdString(),
              "file://" + Media + "/caf%E9-2.png");
}

// Stored times 7, 0, 3: a time of 0 is the oldest and stays.
TEST_F(DuplicatesPage, SelectNewerTakesAStoredTimeOfZeroForTheOldest) {
    WriteIni("KeyStrategy=hash\n");
    TMainForm* form = Open();
    const std::pair<const char*, int64_t> rows[] = {{"/z/a", 7}, {"/z/b", 0}, {"/z/c", 3}};
    for (const auto& [path, time] : rows) {
        TVideoMeta m;
        m.Path = path;
        m.Hash = 5;
        m.Size = 10;
        m.MTime = time;
        UpsertFile(m);
    }
    form->FindDupesClick();
    form->DupSelectNewerClick();
    const std::vector<TShown> shown = Shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_TRUE(shown[1].Checked);
    EXPECT_FALSE(shown[2].Checked);
    EXPECT_TRUE(shown[3].Checked);
}
