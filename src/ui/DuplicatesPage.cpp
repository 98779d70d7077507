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
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "config/TextFormat.h"
#include "db/CacheDb.h"
#include "extract/FileCompare.h"
#include "platform/Platform.h"
#include "ui/DisplayFormat.h"
#include "ui/PageWidgets.h"
#include "ui/Strings.h"
#include "ui/ToolMain.h"

namespace qf {

namespace {

constexpr int HeaderRow = -1;

struct TDupesColumn {
    const std::string* Caption;
    int Width;
};
const TDupesColumn DupesColumns[] = {
    {&rscolpath, 380}, {&rscolfiledate, 110}, {&rscolsize, 52},    {&rscolduration, 55},
    {&rscolwidth, 42}, {&rscolheight, 42},    {&rscolbitrate, 50}, {&rscolformat, 110},
};

int RowData(const QTreeWidgetItem* item) {
    return item ? item->data(0, Qt::UserRole).toInt() : HeaderRow;
}

QTreeWidgetItem* NewRow(QStringList texts, int data) {
    auto* item = new QTreeWidgetItem(std::move(texts));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setData(0, Qt::UserRole, data);
    item->setCheckState(0, Qt::Unchecked);
    return item;
}

QString CountText(int32_t value) {
    return value >= 1 ? QString::number(value) : QString();
}

QStringList FileRowTexts(const TDupRec& d) {
    std::string format = d.Container;
    if (!d.VCodec.empty()) format += " / " + d.VCodec;
    return {WideToStr(d.Path),
            WideToStr(FormatFileTime(d.MTime)),
            WideToStr(FormatSize(d.Size)),
            WideToStr(FormatDuration(d.DurationMs)),
            CountText(d.Width),
            CountText(d.Height),
            d.VBitrateKbps >= 1 ? QString::number(d.VBitrateKbps) + QStringLiteral(" kbps") : QString(),
            WideToStr(format)};
}

// The rows of the list from First up to the next header or the end.
int GroupEnd(const QTreeWidget* list, int first) {
    int end = first;
    while (end < list->topLevelItemCount() && RowData(list->topLevelItem(end)) >= 0)
        ++end;
    return end;
}

// The kept copy that confirms the file: Equal when one of them holds the same bytes in another file (a path
// that reaches the file itself through a link is no copy), or when there is none to confirm against.
TCompareResult ConfirmCopy(const std::string& path, const std::vector<std::string>& kept,
                           const TCompareProgress& keepGoing) {
    const TFileStat self = StatFile(path);
    bool anyKept = false;
    for (const std::string& other : kept) {
        const TFileStat o = StatFile(other);
        if (!o.Exists) continue;
        anyKept = true;
        if (self.Exists && o.Device == self.Device && o.Inode == self.Inode) continue;
        const TCompareResult r = CompareFileContents(path, other, keepGoing);
        if (r == TCompareResult::Equal || r == TCompareResult::Cancelled) return r;
    }
    return anyKept ? TCompareResult::Different : TCompareResult::Equal;
}

} // namespace

void TMainForm::BuildDupesTab() {
    auto* page = new QVBoxLayout(TabDupes);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* top = new QWidget(TabDupes);
    top->setFixedHeight(36);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(8, 4, 8, 4);
    topLayout->setSpacing(12);
    BtnFindDupes = NewButton(top, "BtnFindDupes", rsbtnsearchdupes, 140);
    LblDupesHint = new QLabel(WideToStr(rslbldupeshint), top);
    LblDupesHint->setObjectName(QStringLiteral("LblDupesHint"));
    LblDupesHint->setMinimumWidth(500);
    topLayout->addWidget(BtnFindDupes);
    topLayout->addWidget(LblDupesHint, 1);
    page->addWidget(top);

    LvDupes = new QTreeWidget(TabDupes);
    LvDupes->setObjectName(QStringLiteral("LvDupes"));
    LvDupes->setRootIsDecorated(false);
    LvDupes->setItemsExpandable(false);
    LvDupes->setUniformRowHeights(true);
    LvDupes->setSelectionMode(QAbstractItemView::SingleSelection);
    LvDupes->setSelectionBehavior(QAbstractItemView::SelectRows);
    LvDupes->setAllColumnsShowFocus(true);
    LvDupes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LvDupes->setContextMenuPolicy(Qt::CustomContextMenu);
    QStringList captions;
    for (const TDupesColumn& c : DupesColumns)
        captions << WideToStr(*c.Caption);
    LvDupes->setHeaderLabels(captions);
    LvDupes->header()->setStretchLastSection(false);
    for (int i = 0; i < static_cast<int>(std::size(DupesColumns)); ++i)
        LvDupes->setColumnWidth(i, DupesColumns[i].Width);
    page->addWidget(LvDupes, 1);

    PmDupes = new QMenu(this);
    PmDupes->setObjectName(QStringLiteral("PmDupes"));
    MiDupOpenFolder = PmDupes->addAction(WideToStr(rsmenuopenfolder));
    MiDupOpenFolder->setObjectName(QStringLiteral("MiDupOpenFolder"));
    PmDupes->addSeparator();
    MiDupDeleteFile = PmDupes->addAction(WideToStr(rsmenudeletefile));
    MiDupDeleteFile->setObjectName(QStringLiteral("MiDupDeleteFile"));

    auto* bottom = new QWidget(TabDupes);
    bottom->setFixedHeight(40);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(8, 6, 8, 6);
    bottomLayout->setSpacing(8);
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
    LblDupesFilter->setFixedWidth(40);
    EdDupesFilter = new QLineEdit(bottom);
    EdDupesFilter->setObjectName(QStringLiteral("EdDupesFilter"));
    EdDupesFilter->setFixedSize(220, 23);
    bottomLayout->addWidget(LblDupesFilter);
    bottomLayout->addSpacing(6 - bottomLayout->spacing());
    bottomLayout->addWidget(EdDupesFilter);
    bottomLayout->addStretch(1);
    page->addWidget(bottom);

    TmrDupesFilter = new QTimer(this);
    TmrDupesFilter->setObjectName(QStringLiteral("TmrDupesFilter"));
    TmrDupesFilter->setInterval(300);

    connect(BtnFindDupes, &QPushButton::clicked, this, &TMainForm::FindDupesClick);
    connect(LvDupes, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column == 0) DupesItemChecked(item);
    });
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
    Dupes = std::move(found);
    PopulateDupes();
}

void TMainForm::PopulateDupes() {
    const std::string key = UpperAscii(TrimControl(StrToWide(EdDupesFilter->text())));
    // The rows go now; a menu still open must not reach them.
    DupesPopupItem = nullptr;
    MiDupOpenFolder->setEnabled(false);
    MiDupDeleteFile->setEnabled(false);

    LvDupes->setUpdatesEnabled(false);
    LvDupes->clear();
    int32_t groups = 0;
    int32_t files = 0;
    int64_t redundant = 0;
    QList<QTreeWidgetItem*> rows;
    std::vector<int> headers;
    const size_t count = Dupes.size();
    for (size_t first = 0; first < count;) {
        size_t end = first + 1;
        while (end < count && Dupes[end].Hash == Dupes[first].Hash)
            ++end;
        bool shown = key.empty();
        for (size_t i = first; i < end && !shown; ++i)
            shown = UpperAscii(Dupes[i].Path).find(key) != std::string::npos;
        if (shown) {
            ++groups;
            const TDupRec& lead = Dupes[first];
            headers.push_back(static_cast<int>(rows.size()));
            rows.append(NewRow({WideToStr(Format("  " + rsdupegroup + "   %s   %s", groups,
                                                 FormatSize(lead.Size), FormatDuration(lead.DurationMs)))},
                               HeaderRow));
            for (size_t i = first; i < end; ++i) {
                rows.append(NewRow(FileRowTexts(Dupes[i]), static_cast<int>(i)));
                ++files;
                if (i > first) redundant += Dupes[i].Size;
            }
        }
        first = end;
    }
    LvDupes->addTopLevelItems(rows);
    // A header's caption runs across the columns, which it has no texts for.
    for (int row : headers)
        LvDupes->topLevelItem(row)->setFirstColumnSpanned(true);
    LvDupes->setUpdatesEnabled(true);

    const bool any = groups > 0;
    LblDupesHint->setText(any ? WideToStr(Format(rsdlgdupesfound, groups, files, FormatSize(redundant)))
                              : WideToStr(rsdlgnodupes));
    for (QPushButton* b : {BtnDupSelectNewer, BtnDupUnselectAll, BtnDupDeleteSelected})
        b->setEnabled(any);
}

void TMainForm::DupesFilterChange() {
    TmrDupesFilter->stop();
    TmrDupesFilter->start();
}

void TMainForm::DupesFilterTimer() {
    TmrDupesFilter->stop();
    PopulateDupes();
}

void TMainForm::DupesItemChecked(QTreeWidgetItem* Item) {
    if (DupesChecking || RowData(Item) != HeaderRow) return;
    DupesChecking = true;
    const Qt::CheckState state = Item->checkState(0);
    const int first = LvDupes->indexOfTopLevelItem(Item) + 1;
    const int end = GroupEnd(LvDupes, first);
    for (int i = first; i < end; ++i)
        LvDupes->topLevelItem(i)->setCheckState(0, state);
    DupesChecking = false;
}

void TMainForm::DupSelectNewerClick() {
    const int count = LvDupes->topLevelItemCount();
    if (count == 0) return;
    // The check changes below are no header clicks to copy.
    DupesChecking = true;
    LvDupes->setUpdatesEnabled(false);
    for (int i = 0; i < count; ++i)
        LvDupes->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    for (int header = 0; header < count;) {
        const int first = header + 1;
        const int end = GroupEnd(LvDupes, first);
        if (end > first) {
            // The oldest stored time stays; among equal times the first row, so ties never move the choice.
            int kept = first;
            int64_t keptTime = Dupes[static_cast<size_t>(RowData(LvDupes->topLevelItem(first)))].MTime;
            for (int i = first + 1; i < end; ++i) {
                const int64_t t = Dupes[static_cast<size_t>(RowData(LvDupes->topLevelItem(i)))].MTime;
                if (t < keptTime) {
                    kept = i;
                    keptTime = t;
                }
            }
            for (int i = first; i < end; ++i)
                if (i != kept) LvDupes->topLevelItem(i)->setCheckState(0, Qt::Checked);
        }
        header = end;
    }
    LvDupes->setUpdatesEnabled(true);
    DupesChecking = false;
}

void TMainForm::DupUnselectAllClick() {
    DupesChecking = true;
    LvDupes->setUpdatesEnabled(false);
    for (int i = 0; i < LvDupes->topLevelItemCount(); ++i)
        LvDupes->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    LvDupes->setUpdatesEnabled(true);
    DupesChecking = false;
}

int TMainForm::DupIndexOf(const QTreeWidgetItem* Item) const {
    const int data = RowData(Item);
    return data >= 0 && static_cast<size_t>(data) < Dupes.size() ? data : -1;
}

bool TMainForm::DeleteDuplicateFile(const std::string& Path, const std::vector<std::string>& Kept) {
    uint64_t lastEvents = GetTickCount64();
    const auto keepGoing = [&](int64_t) {
        // Large files take a while: the window keeps drawing and can be asked to close meanwhile.
        if (GetTickCount64() - lastEvents >= 50) {
            QCoreApplication::processEvents();
            lastEvents = GetTickCount64();
        }
        return !CloseRequested();
    };
    if (ConfirmCopy(Path, Kept, keepGoing) != TCompareResult::Equal) return false;
    if (!DeleteFileNow(Path)) return false;
    DeleteCacheEntry(Path);
    return true;
}

void TMainForm::DupDeleteSelectedClick() {
    if (DupesDeleting) return;
    TBusyScope busy(*this);
    // A checked file with the unchecked files of its group, which stay and confirm its content.
    struct TDeletion {
        std::string Path;
        std::vector<std::string> Kept;
    };
    std::vector<TDeletion> deletions;
    const int count = LvDupes->topLevelItemCount();
    for (int header = 0; header < count;) {
        const int first = RowData(LvDupes->topLevelItem(header)) == HeaderRow ? header + 1 : header;
        const int end = GroupEnd(LvDupes, first);
        std::vector<std::string> kept;
        const size_t groupStart = deletions.size();
        for (int i = first; i < end; ++i) {
            const QTreeWidgetItem* item = LvDupes->topLevelItem(i);
            const int index = DupIndexOf(item);
            if (index < 0) continue;
            const std::string& path = Dupes[static_cast<size_t>(index)].Path;
            if (item->checkState(0) == Qt::Checked)
                deletions.push_back({path, {}});
            else
                kept.push_back(path);
        }
        for (size_t d = groupStart; d < deletions.size(); ++d)
            deletions[d].Kept = kept;
        header = std::max(end, header + 1);
    }
    if (deletions.empty()) {
        Tell(mtInformation, rsdlgnofiles);
        return;
    }
    if (!Ask(mtWarning, Format(rsdlgdeleteconfirm, static_cast<int32_t>(deletions.size()))) ||
        CloseRequested())
        return;

    DupesDeleting = true;
    int32_t deleted = 0;
    int32_t errors = 0;
    for (const TDeletion& d : deletions) {
        if (CloseRequested()) break;
        if (DeleteDuplicateFile(d.Path, d.Kept))
            ++deleted;
        else
            ++errors;
    }
    DupesDeleting = false;
    // The window is about to close: what was deleted has left the cache; nobody is left to tell.
    if (CloseRequested()) return;
    SetStatus(errors == 0 ? Format(rsstatusdeleted, deleted) : Format(rsstatusdeletederr, deleted, errors));
    FindDupesClick();
    RefreshStats();
}

void TMainForm::DupesListContextPopup(const QPoint& Pos) {
    DupesPopupItem = LvDupes->itemAt(Pos);
    PmDupes->popup(LvDupes->viewport()->mapToGlobal(Pos));
}

void TMainForm::DupesPopupPopup() {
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
    const bool deleted = DeleteDuplicateFile(path, kept);
    DupesDeleting = false;
    if (CloseRequested()) return;
    if (deleted) {
        FindDupesClick();
        RefreshStats();
    } else {
        SetStatus(Format(rsstatusdeletederr, 0, 1));
    }
}

void TMainForm::OpenContainingFolder(const std::string& Path) {
    DesktopSeam->ShowInFolder(Path);
}

} // namespace qf
