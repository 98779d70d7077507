// The Rescan page: the scan folders with their popup menu, the progress display, the scan buttons and
// Cancel.
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/Config.h"
#include "config/TextFormat.h"
#include "db/CacheDb.h"
#include "similar/FingerprintRun.h"
#include "ui/DisplayFormat.h"
#include "ui/PageWidgets.h"
#include "ui/RescanThread.h"
#include "ui/Strings.h"
#include "ui/ToolMain.h"

namespace qf {

namespace {

// The folder list's own handling of a right-click would select the clicked item and drop the rest before
// the popup is asked for; the popup handler decides about the selection instead.
class TRightPressFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Swallows right-button presses, releases and double-clicks on the list's viewport, so the
    // selection stays untouched; other buttons pass through. The context menu request arrives as
    // its own event and still reaches FolderListContextPopup.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) return true;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

bool AnySelected(const QListWidget* list) {
    return !list->selectedItems().isEmpty();
}

} // namespace

// Builds the folder panel, which takes the spare height, above the fixed progress panel.
// ProgressBar and ProgressLabel created here are also driven by the cleanup on the Overview page,
// so this must run before a cleanup can start.
void TMainForm::BuildRescanTab() {
    auto* page = new QVBoxLayout(TabRescan);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* upper = new QWidget(TabRescan);
    upper->setObjectName(QStringLiteral("FolderPanel"));
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(0);
    auto* buttonBar = new QWidget(upper);
    // 36 pixels are the 28-pixel button height plus the 4-pixel top and bottom margins.
    buttonBar->setFixedHeight(36);
    auto* barLayout = new QHBoxLayout(buttonBar);
    barLayout->setContentsMargins(0, 4, 0, 4);
    barLayout->setSpacing(8);
    BtnAddFolder = NewButton(buttonBar, "BtnAddFolder", rsbtnadddir, 160);
    BtnRemoveFolder = NewButton(buttonBar, "BtnRemoveFolder", rsbtnremovedir, 140);
    barLayout->addWidget(BtnAddFolder);
    barLayout->addWidget(BtnRemoveFolder);
    barLayout->addStretch(1);
    upperLayout->addWidget(buttonBar);

    FolderList = new QListWidget(upper);
    FolderList->setObjectName(QStringLiteral("FolderList"));
    FolderList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FolderList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Installed on the viewport, because the mouse events arrive there. The filter is parented to
    // the list and is deleted with it.
    FolderList->viewport()->installEventFilter(new TRightPressFilter(FolderList));
    upperLayout->addWidget(FolderList, 1);
    // -1: no folder was under the pointer at the last popup request.
    FolderPopupIndex = -1;

    FolderPopup = new QMenu(this);
    FolderPopup->setObjectName(QStringLiteral("FolderPopup"));
    MenuRescanFolder = FolderPopup->addAction(WideToStr(rsmenurescanfolder));
    MenuRescanFolder->setObjectName(QStringLiteral("MenuRescanFolder"));
    MenuBuildFpFolder = FolderPopup->addAction(WideToStr(rsmenubuildfpfolder));
    MenuBuildFpFolder->setObjectName(QStringLiteral("MenuBuildFpFolder"));
    page->addWidget(upper, 1);

    auto* lower = new QWidget(TabRescan);
    lower->setObjectName(QStringLiteral("ProgressPanel"));
    // 100 pixels hold the 20-pixel bar, the 20-pixel label and the 28-pixel buttons with two
    // 6-pixel spacings (80), plus the 8 and 12 pixels of top and bottom margin.
    lower->setFixedHeight(100);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(8, 8, 8, 12);
    lowerLayout->setSpacing(6);
    ProgressBar = new QProgressBar(lower);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setFixedHeight(20);
    ProgressBar->setTextVisible(false);
    lowerLayout->addWidget(ProgressBar);
    ProgressLabel = new TElidedLabel(lower);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    ProgressLabel->setFixedHeight(20);
    // With the Ignored horizontal policy and the label's zero width hints, a long progress path
    // never widens the window.
    ProgressLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lowerLayout->addWidget(ProgressLabel);
    auto* scanButtons = new QHBoxLayout();
    scanButtons->setSpacing(8);
    BtnRescan = NewButton(lower, "BtnRescan", rsbtnrescan, 180);
    BtnScanDirs = NewButton(lower, "BtnScanDirs", rsbtnscandirs, 170);
    BtnFastScan = NewButton(lower, "BtnFastScan", rsbtnfastscan, 200);
    BtnAbort = NewButton(lower, "BtnAbort", rsbtnabort, 112);
    // Enabled only while a scan or fingerprint run exists; see StartRescan and UpdateAbortButton.
    BtnAbort->setEnabled(false);
    for (QPushButton* b : {BtnRescan, BtnScanDirs, BtnFastScan, BtnAbort})
        scanButtons->addWidget(b);
    scanButtons->addStretch(1);
    lowerLayout->addLayout(scanButtons);
    page->addWidget(lower);

    connect(BtnAddFolder, &QPushButton::clicked, this, &TMainForm::AddFolderClick);
    connect(BtnRemoveFolder, &QPushButton::clicked, this, &TMainForm::RemoveFolderClick);
    connect(FolderList, &QWidget::customContextMenuRequested, this, &TMainForm::FolderListContextPopup);
    connect(FolderPopup, &QMenu::aboutToShow, this, &TMainForm::FolderPopupPopup);
    connect(MenuRescanFolder, &QAction::triggered, this, &TMainForm::RescanFolderClick);
    connect(MenuBuildFpFolder, &QAction::triggered, this, &TMainForm::BuildFpFolderClick);
    connect(BtnRescan, &QPushButton::clicked, this, &TMainForm::RescanClick);
    connect(BtnScanDirs, &QPushButton::clicked, this, &TMainForm::ScanDirsClick);
    connect(BtnFastScan, &QPushButton::clicked, this, &TMainForm::FastScanClick);
    connect(BtnAbort, &QPushButton::clicked, this, &TMainForm::AbortClick);
}

// The item shows the folder's display text but keeps the folder's exact bytes as UserRole data.
// FolderItemPath reads those bytes back, so the stored path does not depend on the display
// conversion.
void TMainForm::AddFolderItem(const std::string& Folder) {
    auto* item = new QListWidgetItem(FolderDisplayText(Folder));
    item->setData(Qt::UserRole, QByteArray::fromStdString(Folder));
    FolderList->addItem(item);
}

std::string TMainForm::FolderItemPath(int Row) const {
    const QListWidgetItem* item = FolderList->item(Row);
    const QVariant bytes = item->data(Qt::UserRole);
    // An item without UserRole data falls back to converting its shown text.
    return bytes.isValid() ? bytes.toByteArray().toStdString() : StrToWide(item->text());
}

// Rebuilds Config.RescanFolders from the list in row order. This does not write the configuration;
// callers that want it kept call StoreConfig.
void TMainForm::SaveFolderList() {
    Config.RescanFolders.clear();
    for (int i = 0; i < FolderList->count(); ++i)
        Config.RescanFolders.push_back(FolderItemPath(i));
}

// Returns the selected folders in list order, not in the order they were selected.
TDynStringW TMainForm::GetSelectedFolders() const {
    TDynStringW folders;
    for (int i = 0; i < FolderList->count(); ++i)
        if (FolderList->item(i)->isSelected()) folders.push_back(FolderItemPath(i));
    return folders;
}

// Each fault is reported to the user with the folder's display text, and the folder is refused. A
// value the switch does not handle is refused without a message.
bool TMainForm::FolderStorable(const std::string& Folder) {
    // Listed but left out of the INI file (or cut there), the folder would be gone, or another one, at the
    // next start.
    switch (IniValueFault(Folder)) {
    case ivfNone:
        return true;
    case ivfLineBreak:
        Tell(mtError, Format(rsdlgfolderlinebreak, PathDisplayText(Folder)));
        return false;
    case ivfEnds:
        Tell(mtError, Format(rsdlgfolderends, PathDisplayText(Folder)));
        return false;
    case ivfTooLong:
        Tell(mtError, Format(rsdlgfoldertoolong, IniValueMaxChars, PathDisplayText(Folder)));
        return false;
    }
    return false;
}

void TMainForm::AddFolderClick() {
    std::string folder;
    // A cancelled dialog, an empty choice or a folder that cannot be stored leaves the list
    // unchanged.
    if (!ChooseFolder(rsdlgselectdir, folder) || folder.empty() || !FolderStorable(folder)) return;
    AddFolderItem(folder);
    SaveFolderList();
    // The status line reports the added folder only when the configuration was stored.
    if (StoreConfig()) SetStatus(rsstatusdiradded + PathDisplayText(folder));
}

void TMainForm::RemoveFolderClick() {
    if (!AnySelected(FolderList)) return;
    // Rows are visited from the end, so removing one does not shift the rows still to be checked.
    // takeItem hands the item over, and it is deleted here.
    for (int i = FolderList->count() - 1; i >= 0; --i)
        if (FolderList->item(i)->isSelected()) delete FolderList->takeItem(i);
    SaveFolderList();
    StoreConfig();
}

// Right-clicking an unselected item makes it the only selection. Right-clicking a selected item
// keeps a multiple selection. Right-clicking empty space keeps whatever was selected.
void TMainForm::FolderListContextPopup(const QPoint& Pos) {
    QListWidgetItem* item = FolderList->itemAt(Pos);
    FolderPopupIndex = item ? FolderList->row(item) : -1;
    if (item && !item->isSelected()) {
        FolderList->clearSelection();
        item->setSelected(true);
        // Moves the current item to the clicked one without touching the selection just set.
        FolderList->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    }
    // popup returns at once. The menu's aboutToShow signal runs FolderPopupPopup, which enables
    // the entries for the selection made above.
    FolderPopup->popup(FolderList->viewport()->mapToGlobal(Pos));
}

void TMainForm::FolderPopupPopup() {
    const bool selected = AnySelected(FolderList);
    MenuRescanFolder->setEnabled(selected);
    // The fingerprint entry is shown only when the similarity feature is enabled in the
    // configuration.
    MenuBuildFpFolder->setVisible(Config.Similar.Enabled);
    MenuBuildFpFolder->setEnabled(selected);
}

void TMainForm::RescanFolderClick() {
    // Mode 1, the mode of the Scan folders button, limited to the selected folders.
    if (AnySelected(FolderList)) StartRescan(1, GetSelectedFolders());
}

void TMainForm::RescanClick() {
    // The mode numbers are handed to TRescanThread unchanged: 0 for Rescan, 1 for Scan folders, 2
    // for Fast scan. An empty folder list means no folder restriction is passed.
    StartRescan(0, {});
}

void TMainForm::ScanDirsClick() {
    StartRescan(1, {});
}

void TMainForm::FastScanClick() {
    StartRescan(2, {});
}

void TMainForm::AbortClick() {
    // The scan thread holds a pointer to this flag, set in StartRescan, and the abort takes effect
    // when it next reads it.
    AbortRequested = true;
    SetStatus(rsstatusabort);
}

void TMainForm::UpdateAbortButton() {
    // Enabled while either a scan or a fingerprint run is alive, since Abort serves both.
    BtnAbort->setEnabled(RescanThread != nullptr || FingerprintThread != nullptr);
}

void TMainForm::StartRescan(int32_t Mode, const TDynStringW& Folders) {
    // The popup and the command line can still ask while the buttons are disabled.
    if (RescanThread) return;
    // Cleared before the thread starts; otherwise an abort left over from the previous run would
    // stop the new one at once.
    AbortRequested = false;
    ProgressBar->setValue(0);
    ProgressLabel->setText(WideToStr(rslblstarting));
    BtnRescan->setEnabled(false);
    BtnScanDirs->setEnabled(false);
    BtnFastScan->setEnabled(false);
    BtnAbort->setEnabled(true);
    // A scan of all folders walks exactly the folders the list shows.
    SaveFolderList();
    // The thread gets the abort flag, the folder restriction, settings taken from the
    // configuration, and a factory for the extractors. Env.ScanExtractors replaces the default
    // factory when set. RescanDone releases the thread when it finishes.
    RescanThread = std::make_unique<TRescanThread>(
        this, Mode, &AbortRequested, Folders, TScanSettings::FromConfig(Config),
        Env.ScanExtractors ? Env.ScanExtractors : TScanExtractorFactory(CreateScanExtractors));
}

namespace {

// Maps a file's fault to the text naming why it was not read; Crashed, None and any unhandled
// value all give the crash text.
std::string ReasonText(const TGivenUpFile& file) {
    switch (file.Reason) {
    case THelperFault::TimeLimit:
        return rsreasontimelimit;
    case THelperFault::MemoryBound:
        return rsreasonmemory;
    case THelperFault::NoHelper:
        return rsreasonnohelper;
    case THelperFault::NoBackend:
        return rsreasonnobackend;
    case THelperFault::CannotOpen: {
        // The system's text in the reasons' lower case: "permission denied", "file name too long".
        std::string text = SystemErrorText(file.Error);
        // Only an ASCII capital first letter is lowered: "Permission denied" becomes "permission
        // denied". An empty system text stays empty.
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
    }
    case THelperFault::Crashed:
    case THelperFault::None:
        break;
    }
    return rsreasoncrashed;
}

// One left-aside file as a line: its path and its name, both in display form.
std::string LeftAsideText(const TLeftAsideFile& file) {
    return Format(rsleftasidefile, PathDisplayText(file.Path), PathDisplayText(file.Name));
}

} // namespace

void TMainForm::RescanDone(int32_t Count, const TScanResult& Result) {
    // Released first, so UpdateAbortButton below sees the scan gone and StartRescan accepts a new
    // run.
    RescanThread.reset();
    BtnRescan->setEnabled(true);
    BtnScanDirs->setEnabled(true);
    BtnFastScan->setEnabled(true);
    UpdateAbortButton();
    ProgressBar->setValue(100);
    // The Overview statistics are refreshed to include what the scan stored.
    RefreshStats();
    // A run without a screen names every file it gave up or met left aside, so an unattended scan can be
    // followed up.
    if (Env.StatusEcho) {
        for (const TLeftAsideFile& file : Result.LeftAside)
            Env.StatusEcho(Format(rsstatusleftaside, LeftAsideText(file)));
        for (const TGivenUpFile& file : Result.GivenUp)
            Env.StatusEcho(Format(rsstatusfilenotread, ReasonText(file), PathDisplayText(file.Path)));
    }
    // One text, as the window shows only the last one.
    std::string done = Format(rsstatusrescandone, Count);
    // Notes are appended in a fixed order: files not read, missing helper, missing backend,
    // left-aside files, then the cache's state.
    if (!Result.GivenUp.empty())
        done += " " + Format(rsstatusnotread, static_cast<int32_t>(Result.GivenUp.size()));
    if (!Result.HelperNotStarted.empty())
        done += " " + Format(rsstatushelpermissing, PathDisplayText(Result.HelperNotStarted));
    if (!Result.NoBackend.empty()) done += " " + Format(rsstatusnobackend, PathDisplayText(Result.NoBackend));
    // The first one in the window's status bar, so it can be put back from there too.
    if (!Result.LeftAside.empty())
        done += " " +
                Format(rsstatusleftasidecount, static_cast<int32_t>(Result.LeftAside.size()),
                       LeftAsideText(Result.LeftAside.front())) +
                (Result.LeftAside.size() > 1 ? " …" : ".");
    // A replaced cache is reported instead of any count of refused stores.
    if (Result.CacheReplaced)
        done += " " + rsstatuscachereplaced;
    else if (Result.Refused > 0)
        done += " " + Format(rsstatusnotstored, Result.Refused, Result.RefusedError);
    SetStatus(done);
    if (AutoCloseAfterScan) {
        // An unattended run is judged by its exit code: a scan that could not read or store some of its
        // files, met files left aside that wait to be put back, or stored nothing because the cache cannot
        // be opened or written, must not end as a success.
        if (Result.Incomplete() || (Count == 0 && !CacheDbWritable())) ApplicationExitCode = 1;
        close();
    }
}

void TMainForm::BuildFpFolderClick() {
    // Refused without a selection, when the similarity feature is off, or while a fingerprint run
    // is already going.
    if (!AnySelected(FolderList) || !Config.Similar.Enabled || FingerprintThread) return;
    StartFingerprintRun(FpModeBuild, GetSelectedFolders(), false, rslblstarting);
}

} // namespace qf
