// The Similars page's pair list: rows with thumbnails, header checks, selection, deletion and the popup.
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "config/TextFormat.h"
#include "db/CacheDb.h"
#include "platform/Platform.h"
#include "similar/SimilarDb.h"
#include "ui/DeletionStatus.h"
#include "ui/DisplayFormat.h"
#include "ui/PageWidgets.h"
#include "ui/Strings.h"
#include "ui/ToolMain.h"

namespace qf {

namespace {

// A list row whose image is drawn from the image list only when the view asks for it.
class TSimListItem : public QTreeWidgetItem {
public:
    TSimListItem(const QStringList& Texts, int Tag, const TSimImageList& Images)
        : QTreeWidgetItem(Texts), Tag(Tag), Images(Images) {
        setData(0, Qt::UserRole, Tag);
        setCheckState(0, Qt::Unchecked);
    }

    QVariant data(int Column, int Role) const override {
        if (Column == 0 && Role == Qt::DecorationRole && Tag >= 0) return Images.Image(Tag);
        // Header rows are as high as file rows, so every row has room for an image and the view can take
        // the height of one row for all.
        if (Column == 0 && Role == Qt::SizeHintRole) return QSize(0, Images.Height() + 2);
        return QTreeWidgetItem::data(Column, Role);
    }

private:
    const int Tag;
    const TSimImageList& Images;
};

// Mouse moves and the pointer leaving the list's viewport go to the hover preview.
class THoverFilter : public QObject {
public:
    explicit THoverFilter(TMainForm& Form, QObject* Parent) : QObject(Parent), Form(Form) {}

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::MouseMove) {
            const QPoint pos = static_cast<QMouseEvent*>(Event)->position().toPoint();
            Form.SimListMouseMove(pos.x(), pos.y());
        } else if (Event->type() == QEvent::Leave) {
            Form.SimListMouseLeave();
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    TMainForm& Form;
};

QString PositiveText(int64_t Value, const char* Suffix = "") {
    return Value > 0 ? WideToStr(Format("%d", Value) + Suffix) : QString();
}

// Several rows' check states change at once: the list repaints once at the end.
class TListUpdate {
public:
    explicit TListUpdate(QTreeWidget* List) : List(List), WasEnabled(List->updatesEnabled()) {
        List->setUpdatesEnabled(false);
    }
    ~TListUpdate() { List->setUpdatesEnabled(WasEnabled); }
    TListUpdate(const TListUpdate&) = delete;
    TListUpdate& operator=(const TListUpdate&) = delete;

private:
    QTreeWidget* List;
    bool WasEnabled;
};

struct TClearOnExit {
    bool& Flag;
    ~TClearOnExit() { Flag = false; }
};

} // namespace

// ---- the image list and the thumbnails ----

TSimImageList::TSimImageList(int W, int H) : W(W), H(H), Drawn(1024) {}

void TSimImageList::Clear() {
    Drawn.clear();
    Jpegs.clear();
}

int TSimImageList::Add(TBytes Jpeg) {
    Jpegs.push_back(std::move(Jpeg));
    return Count() - 1;
}

QPixmap TSimImageList::Image(int Index) const {
    if (Index < 0 || Index >= Count()) return {};
    if (const QPixmap* drawn = Drawn.object(Index)) return *drawn;
    auto* drawn = new QPixmap(QPixmap::fromImage(MakeThumbBitmap(Jpegs[Index], W, H)));
    const QPixmap result = *drawn;
    Drawn.insert(Index, drawn);
    return result;
}

QImage MakeThumbBitmap(const TBytes& Bytes, int W, int H) {
    QImage bitmap(W, H, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    if (Bytes.empty()) return bitmap;
    QImage picture;
    if (!picture.loadFromData(Bytes.data(), static_cast<int>(Bytes.size()), "JPG")) return bitmap;
    return picture.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool GetFileSizeTime(const std::string& Path, int64_t& Size, int64_t& MTime) {
    const TFileStat st = StatFile(Path);
    Size = st.Exists ? st.Size : 0;
    MTime = st.Exists ? st.MTime : 0;
    return st.Exists;
}

// ---- the list area of the page ----

void TMainForm::BuildSimilarsListArea(QVBoxLayout* Tab) {
    SimImageList.Clear();
    SimListLink = std::make_unique<QObject>();
    QObject* link = SimListLink.get();

    SimListView = new QTreeWidget(TabSimilars);
    SimListView->setObjectName(QStringLiteral("SimListView"));
    SimListView->setRootIsDecorated(false);
    SimListView->setUniformRowHeights(true);
    SimListView->setAllColumnsShowFocus(true);
    SimListView->setSelectionMode(QAbstractItemView::SingleSelection);
    SimListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    SimListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SimListView->setIconSize(QSize(SimImageList.Width(), SimImageList.Height()));
    SimListView->setItemDelegate(new TPathListDelegate(SimListView));
    QStringList captions;
    for (const std::string* caption : {&rscolpath, &rscolfiledate, &rscolsize, &rscolduration, &rscolwidth,
                                       &rscolheight, &rscolbitrate, &rscolscore})
        captions << WideToStr(*caption);
    SimListView->setHeaderLabels(captions);
    // A path too long for its column keeps its beginning and its file name.
    SimListView->setTextElideMode(Qt::ElideMiddle);
    const TUsualFileTexts usual = UsualFileTexts();
    SizeListColumns(SimListView, {{365, {}},
                                  {75, usual.FileDate},
                                  {55, usual.Size},
                                  {55, usual.Duration},
                                  {42, usual.Width},
                                  {42, usual.Height},
                                  {63, usual.Bitrate},
                                  {47, {WideToStr(Format("%.1f%%", 100.0))}}});
    SimListView->viewport()->setMouseTracking(true);
    SimListView->viewport()->installEventFilter(new THoverFilter(*this, link));
    SimListView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Rows that move under a resting pointer send no mouse move: the picture would belong to another row.
    for (const QScrollBar* bar : {SimListView->verticalScrollBar(), SimListView->horizontalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, link, [this] { HidePreview(); });
    connect(SimListView, &QTreeWidget::itemChanged, link, [this](QTreeWidgetItem* item, int column) {
        if (column == 0) SimItemChecked(item);
    });
    connect(SimListView->selectionModel(), &QItemSelectionModel::selectionChanged, link,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                for (const QModelIndex& index : deselected.indexes())
                    if (index.column() == 0) SimListSelectItem(SimListView->topLevelItem(index.row()), false);
                for (const QModelIndex& index : selected.indexes())
                    if (index.column() == 0) SimListSelectItem(SimListView->topLevelItem(index.row()), true);
            });
    connect(SimListView, &QWidget::customContextMenuRequested, link, [this](const QPoint& pos) {
        SimListContextPopup(pos);
        HidePreview();
        SimPopup->popup(SimListView->viewport()->mapToGlobal(pos));
    });
    Tab->addWidget(SimListView, 1);

    SimPopup = new QMenu(this);
    SimPopup->setObjectName(QStringLiteral("SimPopup"));
    MenuSimOpenFolder = SimPopup->addAction(WideToStr(rsmenuopenfolder));
    MenuSimOpenFolder->setObjectName(QStringLiteral("MenuSimOpenFolder"));
    SimPopup->addSeparator();
    MenuSimDeleteFile = SimPopup->addAction(WideToStr(rsmenudeletefile));
    MenuSimDeleteFile->setObjectName(QStringLiteral("MenuSimDeleteFile"));
    connect(SimPopup, &QMenu::aboutToShow, link, [this] { SimPopupPopup(); });
    connect(MenuSimOpenFolder, &QAction::triggered, link, [this] { SimOpenFolderClick(); });
    connect(MenuSimDeleteFile, &QAction::triggered, link, [this] { SimDeleteFileClick(); });

    QHBoxLayout* buttonLayout = nullptr;
    QWidget* buttons = NewControlBar(TabSimilars, 40, 8, 6, 8, buttonLayout);
    buttons->setObjectName(QStringLiteral("SimButtonPanel"));
    BtnSimSelectNewer = NewButton(buttons, "BtnSimSelectNewer", rsbtnselectnewer, 150);
    BtnSimUnselectAll = NewButton(buttons, "BtnSimUnselectAll", rsbtnunselectall, 130);
    BtnSimDeleteSelected = NewButton(buttons, "BtnSimDeleteSelected", rsbtndeleteselected, 160);
    for (QPushButton* button : {BtnSimSelectNewer, BtnSimUnselectAll, BtnSimDeleteSelected}) {
        button->setEnabled(false);
        buttonLayout->addWidget(button);
    }
    buttonLayout->addStretch(1);
    connect(BtnSimSelectNewer, &QPushButton::clicked, link, [this] { SimSelectNewerClick(); });
    connect(BtnSimUnselectAll, &QPushButton::clicked, link, [this] { SimUnselectAllClick(); });
    connect(BtnSimDeleteSelected, &QPushButton::clicked, link, [this] { SimDeleteSelectedClick(); });
    Tab->addWidget(buttons);

    PreviewPanel = new QWidget(TabSimilars);
    PreviewPanel->setObjectName(QStringLiteral("PreviewPanel"));
    // A path's line is 16 pixels high, or as high as a larger font needs; the panel grows with it.
    QFont bold = PreviewPanel->font();
    bold.setBold(true);
    const int pathHeight = std::max(16, QFontMetrics(bold).height());
    PreviewPanel->setFixedHeight(120 + pathHeight - 16);
    auto* bevel = new QFrame(PreviewPanel);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(0, 0, 4000, 2);
    // Each file in a column of its own, its path above its picture: a long path is shortened in the middle,
    // so both its folder and its name stay readable, and shows whole as the label's tool tip.
    auto* previews = new QGridLayout(PreviewPanel);
    previews->setContentsMargins(8, 4, 8, 8);
    previews->setHorizontalSpacing(12);
    previews->setVerticalSpacing(2);
    const auto previewLabel = [this, &bold, pathHeight](const char* name) {
        auto* label = new TElidedLabel(PreviewPanel);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(bold);
        label->setFixedHeight(pathHeight);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        return label;
    };
    const auto previewImage = [this](const char* name) {
        auto* image = new TPictureBox(PreviewPanel);
        image->setObjectName(QString::fromLatin1(name));
        image->setFixedSize(96, 90);
        return image;
    };
    LblPreviewA = previewLabel("LblPreviewA");
    ImgPreviewA = previewImage("ImgPreviewA");
    LblPreviewB = previewLabel("LblPreviewB");
    ImgPreviewB = previewImage("ImgPreviewB");
    previews->addWidget(LblPreviewA, 0, 0);
    previews->addWidget(ImgPreviewA, 1, 0, Qt::AlignLeft | Qt::AlignTop);
    previews->addWidget(LblPreviewB, 0, 1);
    previews->addWidget(ImgPreviewB, 1, 1, Qt::AlignLeft | Qt::AlignTop);
    previews->setColumnStretch(0, 1);
    previews->setColumnStretch(1, 1);
    previews->setRowStretch(1, 1);
    Tab->addWidget(PreviewPanel);

    HoverForm = nullptr;
    HoverImage = nullptr;
}

// ---- filling ----

void TMainForm::PopulateSimilars(const TSimilarPairArr& Pairs) {
    // A copy first: the caller may hand in SimPairs itself.
    TSimilarPairArr pairs = Pairs;
    // The row under a resting pointer is another one now.
    HidePreview();
    TListUpdate update(SimListView);
    {
        const QSignalBlocker quiet(SimListView);
        SimListView->clear();
    }
    SimImageList.Clear();
    SimRows.clear();
    SimPairs = std::move(pairs);
    const auto enableButtons = [this](bool on) {
        for (QPushButton* button : {BtnSimSelectNewer, BtnSimUnselectAll, BtnSimDeleteSelected})
            button->setEnabled(on);
    };
    if (SimPairs.empty()) {
        LblSimStatus->setText(WideToStr(rsdlgnosimilars));
        enableButtons(false);
        return;
    }

    SimRows.reserve(SimPairs.size() * 3);
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(SimPairs.size() * 3));
    for (size_t p = 0; p < SimPairs.size(); ++p) {
        const TSimilarPair& pair = SimPairs[p];
        SimRows.push_back(TSimRowInfo{});
        items.push_back(new TSimListItem(
            {WideToStr(Format("  " + rssimilargroup, static_cast<int64_t>(p + 1), pair.Score * 100))},
            SimHeaderTag, SimImageList));
        AddSimFileRow(pair.PathA, pair.Score, items);
        AddSimFileRow(pair.PathB, pair.Score, items);
    }
    SimListView->addTopLevelItems(items);
    LblSimStatus->setText(WideToStr(Format(rsdlgsimilarsfound, SimPairs.size())));
    enableButtons(true);
}

void TMainForm::AddSimFileRow(const std::string& Path, double Score, QList<QTreeWidgetItem*>& Items) {
    TSimRowInfo row;
    row.Kind = 1;
    row.Path = Path;
    row.Score = Score;
    GetFileSizeTime(Path, row.Size, row.MTime);
    GetFileInfo(Path, row.DurationMs, row.Width, row.Height, row.VBitrateKbps);
    const QStringList texts = {FolderDisplayText(Path),
                               WideToStr(FormatFileTime(row.MTime)),
                               WideToStr(FormatSize(row.Size)),
                               WideToStr(FormatDuration(row.DurationMs)),
                               PositiveText(row.Width),
                               PositiveText(row.Height),
                               PositiveText(row.VBitrateKbps, " kbps"),
                               WideToStr(Format("%.1f%%", Score * 100))};
    SimRows.push_back(std::move(row));
    TBytes jpeg;
    LoadThumbnail(Path, jpeg);
    const int tag = SimImageList.Add(std::move(jpeg));
    Items.push_back(new TSimListItem(texts, tag, SimImageList));
}

// ---- checks and selection ----

int TMainForm::SimRowTag(int Row) const {
    const QTreeWidgetItem* item = SimListView->topLevelItem(Row);
    return item ? item->data(0, Qt::UserRole).toInt() : SimHeaderTag;
}

std::string TMainForm::SimRowPath(int Row) const {
    return Row >= 0 && Row < static_cast<int>(SimRows.size()) ? SimRows[Row].Path : std::string();
}

void TMainForm::SimItemChecked(QTreeWidgetItem* Item) {
    if (SimCheckGuard || !Item || Item->data(0, Qt::UserRole).toInt() != SimHeaderTag) return;
    SimCheckGuard = true;
    const TClearOnExit clear(SimCheckGuard);
    const Qt::CheckState state = Item->checkState(0);
    for (int row = SimListView->indexOfTopLevelItem(Item) + 1;
         row < SimListView->topLevelItemCount() && SimRowTag(row) >= 0; ++row)
        SimListView->topLevelItem(row)->setCheckState(0, state);
}

void TMainForm::SimSelectNewerClick() {
    const int count = SimListView->topLevelItemCount();
    if (count == 0) return;
    TListUpdate update(SimListView);
    for (int row = 0; row < count; ++row)
        SimListView->topLevelItem(row)->setCheckState(0, Qt::Unchecked);
    int row = 0;
    while (row < count) {
        if (SimRowTag(row) >= 0) {
            ++row;
            continue;
        }
        const int first = row + 1;
        int end = first;
        while (end < count && SimRowTag(end) >= 0)
            ++end;
        int64_t best = INT64_MAX;
        int keep = first;
        for (int k = first; k < end; ++k) {
            const TFileStat st = StatFile(SimRowPath(k));
            if (st.Exists && st.MTime < best) {
                best = st.MTime;
                keep = k;
            }
        }
        for (int k = first; k < end; ++k)
            if (k != keep) SimListView->topLevelItem(k)->setCheckState(0, Qt::Checked);
        row = end;
    }
}

void TMainForm::SimUnselectAllClick() {
    TListUpdate update(SimListView);
    for (int row = 0; row < SimListView->topLevelItemCount(); ++row)
        SimListView->topLevelItem(row)->setCheckState(0, Qt::Unchecked);
}

// ---- deletion ----

void TMainForm::SimDeleteSelectedClick() {
    // The paths are taken before the question: the list may be refilled while it is open, and what is
    // deleted must be what the user agreed to. A file checked in several rows (it is in several pairs, or
    // its pair is listed once per thumb mode and frame slot) is one file, asked about and deleted once.
    std::vector<std::string> paths;
    std::set<std::string> checked;
    for (int row = 0; row < SimListView->topLevelItemCount(); ++row) {
        if (SimRowTag(row) < 0 || SimListView->topLevelItem(row)->checkState(0) != Qt::Checked) continue;
        std::string path = SimRowPath(row);
        if (!path.empty() && checked.insert(path).second) paths.push_back(std::move(path));
    }
    if (paths.empty()) {
        Tell(mtInformation, rsdlgnofiles);
        return;
    }
    // "Select newer" checks one file of each pair, yet with pairs (a, b) and (b, c) it checks b and c: the
    // user is told which pairs would keep no file. The other file of a pair that stays is the partner a
    // checked file is held against: it must not be the file itself under another name.
    std::set<std::pair<std::string, std::string>> emptied;
    std::map<std::string, std::vector<std::string>> partners;
    for (const TSimilarPair& pair : SimPairs) {
        const bool checkedA = checked.count(pair.PathA) > 0;
        const bool checkedB = checked.count(pair.PathB) > 0;
        if (checkedA && checkedB) emptied.insert(std::minmax(pair.PathA, pair.PathB));
        if (checkedA && !checkedB) partners[pair.PathA].push_back(pair.PathB);
        if (checkedB && !checkedA) partners[pair.PathB].push_back(pair.PathA);
    }
    std::string question = Format(rsdlgdeleteconfirm, paths.size());
    if (!emptied.empty()) question += "\r\n" + Format(rsdlgpairslosebothfiles, emptied.size());
    if (!Ask(mtWarning, question)) return;
    TDeletionTally tally(rsstatusnotdeletedsamepair);
    for (const std::string& path : paths)
        tally.Count(DeleteSimilarPath(path, partners[path]));
    SetStatus(tally.Status());
    PopulateSimilars(SimPairs);
    RefreshStats();
}

TDuplicateDeletion TMainForm::DeleteSimilarPath(const std::string& Path,
                                                const std::vector<std::string>& Partners) {
    // A pair listed once per thumb mode and frame slot names its partner as often.
    std::vector<std::string> others = Partners;
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    std::string leftAt;
    const TDuplicateDeletion result = DeleteSimilarFile(Path, others, &leftAt);
    if (result == TDuplicateDeletion::Deleted) {
        DeleteCacheEntry(Path);
        DeleteSimilarEntries(Path);
    }
    // Nothing else would ever lead the user to the file.
    if (result == TDuplicateDeletion::LeftAside)
        Tell(mtWarning, Format(rsdlgfileleftaside, PathDisplayText(Path), PathDisplayText(leftAt)));
    return result;
}

// ---- the popup ----

void TMainForm::SimListContextPopup(const QPoint& Pos) {
    SimPopupPath.clear();
    const QModelIndex index = SimListView->indexAt(Pos);
    if (!index.isValid()) return;
    const int row = index.row();
    if (SimRowTag(row) >= 0) SimPopupPath = SimRowPath(row);
}

void TMainForm::SimPopupPopup() {
    MenuSimOpenFolder->setEnabled(!SimPopupPath.empty());
    MenuSimDeleteFile->setEnabled(!SimPopupPath.empty());
}

void TMainForm::SimOpenFolderClick() {
    if (!SimPopupPath.empty()) OpenContainingFolder(SimPopupPath);
}

void TMainForm::SimDeleteFileClick() {
    if (SimPopupPath.empty()) return;
    // The question may outlast a new popup or a new list; the file and its partners are those asked about.
    // Every other file of its pairs stays, whatever its check mark.
    const std::string path = SimPopupPath;
    std::vector<std::string> partners;
    for (const TSimilarPair& pair : SimPairs) {
        if (pair.PathA == path) partners.push_back(pair.PathB);
        if (pair.PathB == path) partners.push_back(pair.PathA);
    }
    if (!Ask(mtConfirmation, Format(rsdlgdeleteconfirm, 1))) return;
    const TDuplicateDeletion result = DeleteSimilarPath(path, partners);
    if (result != TDuplicateDeletion::Deleted) {
        TDeletionTally tally(rsstatusnotdeletedsamepair);
        tally.Count(result);
        SetStatus(tally.Status());
        return;
    }
    FindSimilarsClick();
    RefreshStats();
}

} // namespace qf
