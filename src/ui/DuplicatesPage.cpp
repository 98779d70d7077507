// The Duplicates page: groups of cached files with one content key, their selection and deletion.
#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "config/TextFormat.h"
#include "db/CacheDb.h"
#include "extract/FileCompare.h"
#include "platform/Platform.h"
#include "ui/DeletionStatus.h"
#include "ui/DisplayFormat.h"
#include "ui/DupesModel.h"
#include "ui/PageWidgets.h"
#include "ui/Strings.h"
#include "ui/ToolMain.h"

namespace qf {

namespace {

constexpr int HeaderRow = TDupesModel::HeaderRow;

// The view's model is always the TDupesModel set in BuildDupesTab; the static_cast checks nothing.
TDupesModel& RowsOf(const QTreeView* list) {
    return *static_cast<TDupesModel*>(list->model());
}

// The rows from First up to the next header or the end.
int GroupEnd(const TDupesModel& rows, int first) {
    // File rows hold record indices of 0 or more, so the scan stops at the next HeaderRow. With
    // rows [H, 0, 1, H, 2], GroupEnd(rows, 1) is 3.
    int end = first;
    while (end < rows.Rows() && rows.DataOf(end) >= 0)
        ++end;
    return end;
}

} // namespace

void TMainForm::BuildDupesTab() {
    auto* page = new QVBoxLayout(TabDupes);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    QHBoxLayout* topLayout = nullptr;
    QWidget* top = NewControlBar(TabDupes, 36, 8, 4, 12, topLayout);
    BtnFindDupes = NewButton(top, "BtnFindDupes", rsbtnsearchdupes, 140);
    LblDupesHint = new QLabel(WideToStr(rslbldupeshint), top);
    LblDupesHint->setObjectName(QStringLiteral("LblDupesHint"));
    LblDupesHint->setMinimumWidth(500);
    topLayout->addWidget(BtnFindDupes);
    topLayout->addWidget(LblDupesHint, 1);
    page->addWidget(top);

    LvDupes = new QTreeView(TabDupes);
    LvDupes->setObjectName(QStringLiteral("LvDupes"));
    // The model is parented to the view and reads the form's Dupes array by reference, so the
    // indices in its rows are only valid for Dupes as it stood at the last Reset.
    LvDupes->setModel(new TDupesModel(Dupes, LvDupes));
    LvDupes->setItemDelegate(new TPathListDelegate(LvDupes));
    LvDupes->setRootIsDecorated(false);
    LvDupes->setItemsExpandable(false);
    // Every row has the same height: the view never measures 30,000 rows one by one.
    LvDupes->setUniformRowHeights(true);
    LvDupes->setSelectionMode(QAbstractItemView::SingleSelection);
    LvDupes->setSelectionBehavior(QAbstractItemView::SelectRows);
    LvDupes->setAllColumnsShowFocus(true);
    LvDupes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LvDupes->setContextMenuPolicy(Qt::CustomContextMenu);
    // A path too long for its column keeps its beginning and its file name.
    LvDupes->setTextElideMode(Qt::ElideMiddle);
    // The format column shows a container and a codec name.
    const TUsualFileTexts usual = UsualFileTexts();
    SizeListColumns(LvDupes, {{380, {}},
                              {110, usual.FileDate},
                              {52, usual.Size},
                              {55, usual.Duration},
                              {42, usual.Width},
                              {42, usual.Height},
                              {50, usual.Bitrate},
                              {110, {QStringLiteral("Matroska / HEVC"), QStringLiteral("MPEG-4 / AVC")}}});
    // A group's header row has no other cells: its caption (number, size, duration) runs across the whole row
    // instead of being cut at the path column.
    connect(&RowsOf(LvDupes), &QAbstractItemModel::modelReset, LvDupes, [list = LvDupes] {
        // Spans belong to row positions, and a reset moves every header, so all of them are set
        // again after each Reset.
        const TDupesModel& rows = RowsOf(list);
        for (int row = 0; row < rows.Rows(); ++row)
            if (rows.DataOf(row) == HeaderRow) list->setFirstColumnSpanned(row, QModelIndex(), true);
    });
    page->addWidget(LvDupes, 1);

    PmDupes = new QMenu(this);
    PmDupes->setObjectName(QStringLiteral("PmDupes"));
    MiDupOpenFolder = PmDupes->addAction(WideToStr(rsmenuopenfolder));
    MiDupOpenFolder->setObjectName(QStringLiteral("MiDupOpenFolder"));
    PmDupes->addSeparator();
    MiDupDeleteFile = PmDupes->addAction(WideToStr(rsmenudeletefile));
    MiDupDeleteFile->setObjectName(QStringLiteral("MiDupDeleteFile"));

    QHBoxLayout* bottomLayout = nullptr;
    QWidget* bottom = NewControlBar(TabDupes, 40, 8, 6, 8, bottomLayout);
    BtnDupSelectNewer = NewButton(bottom, "BtnDupSelectNewer", rsbtnselectnewer, 150);
    BtnDupUnselectAll = NewButton(bottom, "BtnDupUnselectAll", rsbtnunselectall, 130);
    BtnDupDeleteSelected = NewButton(bottom, "BtnDupDeleteSelected", rsbtndeleteselected, 160);
    for (QPushButton* b : {BtnDupSelectNewer, BtnDupUnselectAll, BtnDupDeleteSelected}) {
        b->setEnabled(false);
        bottomLayout->addWidget(b);
    }
    bottomLayout->addSpacing(12);
    LblDupesFilter = new QLabel(WideToStr(rslbldupesfilter), bottom);
    LblDupesFilter->setObjectName(QStringLiteral("LblDupesFilter"));
    LblDupesFilter->setMinimumWidth(40);
    EdDupesFilter = new QLineEdit(bottom);
    EdDupesFilter->setObjectName(QStringLiteral("EdDupesFilter"));
    EdDupesFilter->setFixedSize(220, 23);
    // 20 pixels after the buttons, 6 between the label and its edit.
    auto* filterBox = new QHBoxLayout();
    filterBox->setSpacing(6);
    filterBox->addWidget(LblDupesFilter);
    filterBox->addWidget(EdDupesFilter);
    bottomLayout->addLayout(filterBox);
    bottomLayout->addStretch(1);
    page->addWidget(bottom);

    TmrDupesFilter = new QTimer(this);
    TmrDupesFilter->setObjectName(QStringLiteral("TmrDupesFilter"));
    // The interval is the pause after the last keystroke before the list is rebuilt.
    TmrDupesFilter->setInterval(300);

    connect(BtnFindDupes, &QPushButton::clicked, this, &TMainForm::FindDupesClick);
    // Only single-row changes arrive here; SetAllChecked emits no RowChecked.
    connect(&RowsOf(LvDupes), &TDupesModel::RowChecked, this, &TMainForm::DupesItemChecked);
    connect(LvDupes, &QWidget::customContextMenuRequested, this, &TMainForm::DupesListContextPopup);
    connect(PmDupes, &QMenu::aboutToShow, this, &TMainForm::DupesPopupPopup);
    connect(MiDupOpenFolder, &QAction::triggered, this, &TMainForm::DupOpenFolderClick);
    connect(MiDupDeleteFile, &QAction::triggered, this, &TMainForm::DupDeleteFileClick);
    connect(BtnDupSelectNewer, &QPushButton::clicked, this, &TMainForm::DupSelectNewerClick);
    connect(BtnDupUnselectAll, &QPushButton::clicked, this, &TMainForm::DupUnselectAllClick);
    connect(BtnDupDeleteSelected, &QPushButton::clicked, this, &TMainForm::DupDeleteSelectedClick);
    connect(EdDupesFilter, &QLineEdit::textChanged, this, &TMainForm::DupesFilterChange);
    connect(TmrDupesFilter, &QTimer::timeout, this, &TMainForm::DupesFilterTimer);
}

void TMainForm::FindDupesClick() {
    TDupArr found;
    FindDuplicates(found);
    // The model still holds indices into the old contents, so PopulateDupes must run right away to
    // give it rows that fit the new array.
    Dupes = std::move(found);
    PopulateDupes();
}

void TMainForm::PopulateDupes() {
    // Uppercased ASCII on both sides, so matching ignores case for ASCII letters only. An empty
    // key shows every group.
    const std::string key = UpperAscii(TrimControl(StrToWide(EdDupesFilter->text())));
    // The rows go now; a menu still open must not reach them.
    DupesPopupItem = -1;
    MiDupOpenFolder->setEnabled(false);
    MiDupDeleteFile->setEnabled(false);

    int32_t groups = 0;
    int32_t files = 0;
    int64_t redundant = 0;
    std::vector<int32_t> rows;
    std::vector<int32_t> groupNo;
    // Room for every file plus one header for each two files.
    rows.reserve(Dupes.size() * 3 / 2);
    groupNo.reserve(rows.capacity());
    const size_t count = Dupes.size();
    for (size_t first = 0; first < count;) {
        size_t end = first + 1;
        // A group is a run of adjacent records with equal Hash. Equal hashes that are not next to
        // each other would form separate groups.
        while (end < count && Dupes[end].Hash == Dupes[first].Hash)
            ++end;
        // A whole group is shown as soon as any one of its paths contains the key.
        bool shown = key.empty();
        for (size_t i = first; i < end && !shown; ++i)
            shown = UpperAscii(Dupes[i].Path).find(key) != std::string::npos;
        if (shown) {
            rows.push_back(HeaderRow);
            // Numbers count shown groups only, so a filtered list is numbered 1..n again.
            groupNo.push_back(++groups);
            for (size_t i = first; i < end; ++i) {
                rows.push_back(static_cast<int32_t>(i));
                groupNo.push_back(groups);
                ++files;
                // Every file but the first counts as redundant: a group of three 100 MB files adds
                // 200 MB.
                if (i > first) redundant += Dupes[i].Size;
            }
        }
        first = end;
    }
    // Reset clears every check mark, so a change of filter loses the current selection.
    RowsOf(LvDupes).Reset(std::move(rows), std::move(groupNo));

    const bool any = groups > 0;
    LblDupesHint->setText(any ? WideToStr(Format(rsdlgdupesfound, groups, files, FormatSize(redundant)))
                              : WideToStr(rsdlgnodupes));
    // The three buttons work only when at least one group is shown.
    for (QPushButton* b : {BtnDupSelectNewer, BtnDupUnselectAll, BtnDupDeleteSelected})
        b->setEnabled(any);
}

void TMainForm::DupesFilterChange() {
    // Stopping and starting again restarts the interval, so each keystroke puts the rebuild off by
    // another 300 ms.
    TmrDupesFilter->stop();
    TmrDupesFilter->start();
}

void TMainForm::DupesFilterTimer() {
    // A QTimer repeats until stopped, so stopping it here makes one rebuild per pause.
    TmrDupesFilter->stop();
    PopulateDupes();
}

void TMainForm::DupesItemChecked(int Row) {
    TDupesModel& rows = RowsOf(LvDupes);
    // Only a header's mark spreads to its group. DupesChecking stays set while the loop below
    // emits RowChecked for file rows, so those nested calls return at once.
    if (DupesChecking || rows.DataOf(Row) != HeaderRow || Row >= rows.Rows()) return;
    DupesChecking = true;
    // Every file of the group takes the header's new mark, whatever its own mark was.
    const bool checked = rows.IsChecked(Row);
    const int end = GroupEnd(rows, Row + 1);
    for (int i = Row + 1; i < end; ++i)
        rows.SetChecked(i, checked);
    DupesChecking = false;
}

void TMainForm::DupSelectNewerClick() {
    TDupesModel& rows = RowsOf(LvDupes);
    const int count = rows.Rows();
    if (count == 0) return;
    // Every mark is set anew, headers unchecked, in one change of the list.
    std::vector<uint8_t> marks(static_cast<size_t>(count), 0);
    for (int header = 0; header < count;) {
        const int first = header + 1;
        const int end = GroupEnd(rows, first);
        if (end > first) {
            // The oldest stored time stays; among equal times the first row, so ties never move the choice.
            int kept = first;
            // end > first, so the row at first is a file row and DataOf gives a valid record
            // index.
            int64_t keptTime = Dupes[static_cast<size_t>(rows.DataOf(first))].MTime;
            for (int i = first + 1; i < end; ++i) {
                const int64_t t = Dupes[static_cast<size_t>(rows.DataOf(i))].MTime;
                if (t < keptTime) {
                    kept = i;
                    keptTime = t;
                }
            }
            for (int i = first; i < end; ++i)
                marks[static_cast<size_t>(i)] = i != kept;
        }
        // max moves the loop on by at least one row, even when a header is followed directly by
        // another header and end equals first.
        header = std::max(end, header + 1);
    }
    rows.SetAllChecked(std::move(marks));
}

void TMainForm::DupUnselectAllClick() {
    // The empty vector is padded with zeros: every row unchecked.
    RowsOf(LvDupes).SetAllChecked({});
}

int TMainForm::DupIndexOf(int Row) const {
    const int data = RowsOf(LvDupes).DataOf(Row);
    // Headers, rows that do not exist, and indices past the current Dupes all give -1.
    return data >= 0 && static_cast<size_t>(data) < Dupes.size() ? data : -1;
}

TDuplicateDeletion TMainForm::DeleteDuplicateFile(const std::string& Path,
                                                  const std::vector<std::string>& Kept) {
    // The byte count passed in is ignored; returning false stops the deletion.
    const auto keepGoing = [this](int64_t) {
        // Large files take a while: between chunks the window keeps drawing and can be asked to close.
        QCoreApplication::processEvents();
        return !CloseRequested();
    };
    std::string leftAt;
    const TDuplicateDeletion result = DeleteConfirmedDuplicate(Path, Kept, keepGoing, &leftAt);
    // The cache entry goes only when the file itself was deleted.
    if (result == TDuplicateDeletion::Deleted) DeleteCacheEntry(Path);
    // Told at once, even to a window that is closing: nothing else would ever lead the user to the file.
    if (result == TDuplicateDeletion::LeftAside)
        Tell(mtWarning, Format(rsdlgfileleftaside, PathDisplayText(Path), PathDisplayText(leftAt)));
    return result;
}

void TMainForm::DupDeleteSelectedClick() {
    // processEvents during a deletion can deliver another click, and this flag turns that click
    // away.
    if (DupesDeleting) return;
    TBusyScope busy(*this);
    // A checked file with the unchecked files of its group, which stay and confirm its content.
    struct TDeletion {
        std::string Path;
        std::vector<std::string> Kept;
    };
    std::vector<TDeletion> deletions;
    // Groups checked whole: nothing of them stays.
    int32_t lostGroups = 0;
    const TDupesModel& rows = RowsOf(LvDupes);
    const int count = rows.Rows();
    for (int header = 0; header < count;) {
        // The rows before the first header, if any, are taken as a group of their own.
        const int first = rows.DataOf(header) == HeaderRow ? header + 1 : header;
        const int end = GroupEnd(rows, first);
        std::vector<std::string> kept;
        const size_t groupStart = deletions.size();
        for (int i = first; i < end; ++i) {
            const int index = DupIndexOf(i);
            // The header row has no record and is skipped.
            if (index < 0) continue;
            const std::string& path = Dupes[static_cast<size_t>(index)].Path;
            if (rows.IsChecked(i))
                deletions.push_back({path, {}});
            else
                kept.push_back(path);
        }
        // Every file deleted from this group gets the same list: the group's unchecked files.
        for (size_t d = groupStart; d < deletions.size(); ++d)
            deletions[d].Kept = kept;
        // A group counts as lost when it has checked files and no unchecked one; a group of two
        // with both checked adds 1.
        if (kept.empty() && deletions.size() > groupStart) ++lostGroups;
        header = std::max(end, header + 1);
    }
    if (deletions.empty()) {
        Tell(mtInformation, rsdlgnofiles);
        return;
    }
    std::string question = Format(rsdlgdeleteconfirm, static_cast<int32_t>(deletions.size()));
    if (lostGroups > 0) question += " " + Format(rsdlgdeletelosecopies, lostGroups);
    // A close asked for while the question was open stops everything before any file is touched.
    if (!Ask(mtWarning, question) || CloseRequested()) return;

    DupesDeleting = true;
    TDeletionTally tally(rsstatusnotdeletedsamefile);
    for (const TDeletion& d : deletions) {
        // A close stops the loop between files; during a file, the keepGoing callback can stop it
        // too.
        if (CloseRequested()) break;
        tally.Count(DeleteDuplicateFile(d.Path, d.Kept));
    }
    DupesDeleting = false;
    // The window is about to close: what was deleted has left the cache; nobody is left to tell.
    if (CloseRequested()) return;
    SetStatus(tally.Status());
    // The search runs again, so every check mark is cleared. The statistics follow.
    FindDupesClick();
    RefreshStats();
}

void TMainForm::DupesListContextPopup(const QPoint& Pos) {
    const QModelIndex at = LvDupes->indexAt(Pos);
    // -1 when the click fell on empty space.
    DupesPopupItem = at.isValid() ? at.row() : -1;
    PmDupes->popup(LvDupes->viewport()->mapToGlobal(Pos));
}

void TMainForm::DupesPopupPopup() {
    // Both items need a file row; for a header, or after PopulateDupes set -1, they stay disabled.
    const bool file = DupIndexOf(DupesPopupItem) >= 0;
    MiDupOpenFolder->setEnabled(file);
    MiDupDeleteFile->setEnabled(file);
}

void TMainForm::DupOpenFolderClick() {
    const int index = DupIndexOf(DupesPopupItem);
    if (index >= 0) OpenContainingFolder(Dupes[static_cast<size_t>(index)].Path);
}

void TMainForm::DupDeleteFileClick() {
    if (DupesDeleting) return;
    const int index = DupIndexOf(DupesPopupItem);
    // The row may have become a header, or gone, since the menu opened.
    if (index < 0) return;
    TBusyScope busy(*this);
    // Taken now: the question lets the filter timer rebuild the rows.
    const std::string path = Dupes[static_cast<size_t>(index)].Path;
    // Every other file of the group stays on disk, whatever its check mark.
    std::vector<std::string> kept;
    for (const TDupRec& d : Dupes)
        if (d.Hash == Dupes[static_cast<size_t>(index)].Hash && d.Path != path) kept.push_back(d.Path);
    if (!Ask(mtConfirmation, Format(rsdlgdeleteconfirm, 1)) || CloseRequested()) return;
    DupesDeleting = true;
    const TDuplicateDeletion result = DeleteDuplicateFile(path, kept);
    DupesDeleting = false;
    if (CloseRequested()) return;
    // Only a deletion rebuilds the list; any other result leaves the rows as they are and reports
    // through the status bar.
    if (result == TDuplicateDeletion::Deleted) {
        FindDupesClick();
        RefreshStats();
    } else {
        TDeletionTally tally(rsstatusnotdeletedsamefile);
        tally.Count(result);
        SetStatus(tally.Status());
    }
}

TMainForm::TDupesListGuard::~TDupesListGuard() {
    // The rows are emptied only while the watched view pointer is still set.
    if (*List) RowsOf(*List).Reset({}, {});
}

void TMainForm::OpenContainingFolder(const std::string& Path) {
    DesktopSeam->ShowInFolder(Path);
}

} // namespace qf
