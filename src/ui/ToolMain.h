// The tool's one window: its pages, the start-up sequence, shutdown, and the state that pages and worker
// threads share.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/Types.h"
#include "db/CacheDb.h"
#include "extract/FileCompare.h"
#include "scan/ScanCore.h"
#include "similar/SimilarMatch.h"
#include "ui/Desktop.h"
#include "ui/Dialogs.h"
#include "ui/SimilarsList.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPoint;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTabWidget;
class QTimer;
class QTreeView;
class QVBoxLayout;

namespace qf {

// A worker thread the window owns (the scan, the fingerprint run). Destroying it waits for its end; the
// window's AbortRequested is what asks it to stop.
class TToolThread {
public:
    virtual ~TToolThread() = default;
    // Waits at most TimeoutMs for the thread's work to end; true when it has ended. The window calls it in
    // a loop that runs the thread's pending calls into the UI thread in between, so a thread blocked in such
    // a call still gets to its end.
    virtual bool WaitFor(uint32_t TimeoutMs) = 0;
};

// What the window takes from its surroundings. The defaults are those of the running program; tests replace
// them.
struct TFormEnv {
    // Null: message boxes, or immediate answers on the offscreen platform.
    std::shared_ptr<IToolDialogs> Dialogs;
    // The folder, with a trailing "/", that FindIni looks in first. Unset: the executable's folder.
    std::optional<std::string> ExeFolder;
    // The command line without the program, each argument the bytes it came as (a folder name need not be
    // UTF-8). Unset: none.
    std::optional<std::vector<std::string>> Arguments;
    // Called with every text the status bar shows. A run without a screen writes them to standard error, so
    // an unattended scan tells what it did.
    std::function<void(const std::string& Text)> StatusEcho;
    // Runs before every page builder and every start-up step, with its name; an exception it throws acts as
    // a failure of that builder or step.
    std::function<void(const std::string& Step)> BeforeStep;
    // Makes the extractors of each running path of a scan. Unset: the configured backends.
    TScanExtractorFactory ScanExtractors;
    // Null: the desktop's file manager and default applications.
    std::shared_ptr<IDesktop> Desktop;
    // The tick count the Overview page measures scan ages against. Unset: the system's.
    std::function<uint64_t()> Now;
};

// Set once the application was told to end; a start-up that ends before the event loop runs is seen here.
extern bool ApplicationTerminated;
// The program's exit code when the event loop ends normally: 0, or 1 after an unattended scan whose rows
// could not be stored at all.
extern int ApplicationExitCode;
void TerminateApplication();

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(TFormEnv Env = {}, QWidget* Parent = nullptr);
    ~TMainForm() override;

    // ---- shared by the pages and the threads ----
    QStatusBar* StatusBar = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* TabOverview = nullptr;
    QWidget* TabRescan = nullptr;
    QWidget* TabSettings = nullptr;
    QWidget* TabDupes = nullptr;
    QWidget* TabSimilars = nullptr;
    QListWidget* FolderList = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* ProgressLabel = nullptr;
    QPushButton* BtnAbort = nullptr;
    // Cleared before each scan or fingerprint run; set by Cancel and by closing. Every worker polls it.
    std::atomic<bool> AbortRequested{false};
    std::unique_ptr<TToolThread> RescanThread;
    std::unique_ptr<TToolThread> FingerprintThread;
    std::string SimDbPath;
    std::string IniPath;
    bool AutoCloseAfterScan = false;
    QTimer* CmdLineTimer = nullptr;
    // Set first thing in the destruction: completion handlers that still arrive then leave the window alone.
    bool Closing = false;

    // ---- Overview page ----
    QPushButton* BtnRefresh = nullptr;
    QPushButton* BtnCleanup = nullptr;
    QPushButton* BtnCompact = nullptr;
    QPushButton* BtnClearDb = nullptr;
    QPlainTextEdit* MemoSummary = nullptr;
    QTabWidget* StatsPages = nullptr;
    QWidget* TabStatsVideo = nullptr;
    QWidget* TabStatsAudio = nullptr;
    QWidget* TabStatsImage = nullptr;
    QPlainTextEdit* MemoStatsVideo = nullptr;
    QPlainTextEdit* MemoStatsAudio = nullptr;
    QPlainTextEdit* MemoStatsImage = nullptr;

    // ---- Rescan page ----
    QPushButton* BtnAddFolder = nullptr;
    QPushButton* BtnRemoveFolder = nullptr;
    QPushButton* BtnRescan = nullptr;
    QPushButton* BtnScanDirs = nullptr;
    QPushButton* BtnFastScan = nullptr;
    QMenu* FolderPopup = nullptr;
    QAction* MenuRescanFolder = nullptr;
    QAction* MenuBuildFpFolder = nullptr;
    // The list item under the mouse when the popup was last asked for; -1 for none.
    int FolderPopupIndex = -1;

    // ---- start-up and the status bar ----
    // The start-up sequence; runs once, after construction, before the window is shown.
    void FormCreate();
    // The INI file to use; "" when the user declines to create one.
    std::string FindIni();
    void SetStatus(const std::string& Msg);
    QString StatusText() const;
    std::vector<std::string> CommandLineArguments() const;

    // ---- dialogs, all through the window's dialog interface, titled with the application name ----
    bool Ask(TMsgDlgType Type, const std::string& Text, bool UnattendedAnswer = false);
    void Tell(TMsgDlgType Type, const std::string& Text);
    // False when cancelled.
    bool ChooseFolder(const std::string& Title, std::string& Folder);
    IToolDialogs& Dialogs() const { return *DialogSeam; }

    // While a handler that processes pending events runs, closing the window waits for it: the close is
    // noted, the running cleanup is cancelled, and the window closes once the last such handler returns.
    class TBusyScope {
    public:
        explicit TBusyScope(TMainForm& Form);
        ~TBusyScope();
        TBusyScope(const TBusyScope&) = delete;
        TBusyScope& operator=(const TBusyScope&) = delete;

    private:
        TMainForm& Form;
    };
    // A close was asked for while a busy handler ran; the handler should finish without further messages.
    bool CloseRequested() const { return CloseWhenIdle; }

    // ---- Overview page and cache maintenance ----
    void RefreshStats();
    void RefreshClick();
    void CleanupClick();
    void CleanupProgress(int32_t Done, int32_t Total, const std::string& Path);
    void CompactClick();
    void ClearDbClick();

    // ---- Rescan page ----
    // A scan folder's list item shows the name and keeps its bytes: a folder name on Linux need not be UTF-8,
    // and it must reach the INI file and the scan unchanged.
    void AddFolderItem(const std::string& Folder);
    // The folder can be stored in the INI file as it is; else the user is told and false returned.
    bool FolderStorable(const std::string& Folder);
    std::string FolderItemPath(int Row) const;
    void SaveFolderList();
    TDynStringW GetSelectedFolders() const;
    void StartRescan(int32_t Mode, const TDynStringW& Folders);
    // Result tells what the scan could not read or store.
    void RescanDone(int32_t Count, const TScanResult& Result = {});
    void AddFolderClick();
    void RemoveFolderClick();
    void RescanClick();
    void ScanDirsClick();
    void FastScanClick();
    void AbortClick();
    void FolderListContextPopup(const QPoint& Pos);
    void FolderPopupPopup();
    void RescanFolderClick();
    void BuildFpFolderClick();

    // ---- Settings page ----
    QScrollArea* SettingsBox = nullptr;
    QComboBox* CmbLanguage = nullptr;
    QComboBox* CmbKeyStrategy = nullptr;
    QComboBox* CmbBackend = nullptr;
    QLineEdit* EdBackendPath = nullptr;
    QPushButton* BtnBrowseBackend = nullptr;
    QLineEdit* EdDbPath = nullptr;
    QPushButton* BtnBrowseDb = nullptr;
    QComboBox* CmbParseSpeed = nullptr;
    QLineEdit* EdVideoExt = nullptr;
    QLineEdit* EdAudioExt = nullptr;
    QLineEdit* EdImageExt = nullptr;
    QLineEdit* EdReadAhead = nullptr;
    QCheckBox* ChkDetectDeleted = nullptr;
    QCheckBox* ChkSimEnabled = nullptr;
    QLabel* LblSimMedia = nullptr;
    QComboBox* CmbSimMedia = nullptr;
    // Indexed by caption id (FieldBoxes in SettingsPage.h).
    QCheckBox* ChkFields[48] = {};
    QPushButton* BtnSaveSettings = nullptr;
    QPushButton* BtnOpenIni = nullptr;
    void LoadSettingsUI();
    void BrowseBackendClick();
    void BrowseDbClick();
    void SimEnabledClick();
    void SaveSettingsClick();
    void OpenIniClick();
    // The page's control builders; the Similars page uses AddLabel too.
    QLabel* AddLabel(QWidget* Parent, const std::string& Caption, int Left, int Top, int Width);
    QLineEdit* AddEdit(QWidget* Parent, int Left, int Top, int Width);
    QComboBox* AddCombo(QWidget* Parent, int Left, int Top, int Width);
    // ---- end of Settings page ----

    // ---- Duplicates page ----
    QPushButton* BtnFindDupes = nullptr;
    QLabel* LblDupesHint = nullptr;
    // Group header rows hold -1 in their data (Qt::UserRole of column 0), file rows their index in Dupes.
    QTreeView* LvDupes = nullptr;
    QMenu* PmDupes = nullptr;
    QAction* MiDupOpenFolder = nullptr;
    QAction* MiDupDeleteFile = nullptr;
    QPushButton* BtnDupSelectNewer = nullptr;
    QPushButton* BtnDupUnselectAll = nullptr;
    QPushButton* BtnDupDeleteSelected = nullptr;
    QLabel* LblDupesFilter = nullptr;
    QLineEdit* EdDupesFilter = nullptr;
    QTimer* TmrDupesFilter = nullptr;
    // The rows of the last query, by content key, then path.
    TDupArr Dupes;
    // The row under the mouse when the context menu was last asked for, -1 for none; cleared whenever the
    // rows are rebuilt, so a menu left open across a refilter never reaches a destroyed row.
    int DupesPopupItem = -1;
    // True while a header's check state is copied to its file rows.
    bool DupesChecking = false;
    void FindDupesClick();
    void PopulateDupes();
    void DupesFilterChange();
    void DupesFilterTimer();
    void DupesItemChecked(int Row);
    void DupSelectNewerClick();
    void DupUnselectAllClick();
    void DupDeleteSelectedClick();
    void DupesListContextPopup(const QPoint& Pos);
    void DupesPopupPopup();
    void DupOpenFolderClick();
    void DupDeleteFileClick();
    // ---- end of Duplicates page ----

    // ---- shared by the Duplicates and Similars pages ----
    // The desktop's file manager on the file's folder with the file selected; every failure is silent.
    void OpenContainingFolder(const std::string& Path);

    // ---- Similars page: parameters, commands, fingerprint runs ----
    QPushButton* BtnBuildFp = nullptr;
    QPushButton* BtnFindSimilars = nullptr;
    QPushButton* BtnCompactSimDb = nullptr;
    // The page's status line: the hint, then a run's progress and end, then the pair count of the list.
    QLabel* LblSimStatus = nullptr;
    QComboBox* SimModeCombo = nullptr;
    QLineEdit* GraySizeEdit = nullptr;
    QComboBox* ThumbModeCombo = nullptr;
    QLineEdit* ThresholdEdit = nullptr;
    QCheckBox* ForceRebuildCheck = nullptr;
    // Where tests stop or watch the next fingerprint runs: on a worker before each file it takes, and after a
    // comparison loaded its rows. Unset: nothing.
    std::function<void(const std::string& Path)> FpBeforeItem;
    std::function<void(size_t Rows)> FpAfterLoad;

    void LoadSimUI();
    // The parameter controls into Config.Similar, the numbers limited and shown as limited, then, when a
    // value changed, the INI file written (a failure is told).
    void ApplySimSettings();
    void SimSettingChange();
    // Starts a build, or cancels the run that goes.
    void BuildFpClick();
    // Also called with no sender after a single file of the list was deleted.
    void FindSimilarsClick();
    void CompactSimDbClick();
    // On the UI thread at the end of a fingerprint run, after its result was shown: frees the thread and
    // gives the buttons back.
    void FpThreadDone();
    // ---- end of Similars page: parameters, commands, fingerprint runs ----

    // ---- Similars page: pair list, selection, deletion, previews ----
    QTreeWidget* SimListView = nullptr;
    TSimImageList SimImageList{48, 48};
    QMenu* SimPopup = nullptr;
    QAction* MenuSimOpenFolder = nullptr;
    QAction* MenuSimDeleteFile = nullptr;
    QPushButton* BtnSimSelectNewer = nullptr;
    QPushButton* BtnSimUnselectAll = nullptr;
    QPushButton* BtnSimDeleteSelected = nullptr;
    QWidget* PreviewPanel = nullptr;
    QLabel* LblPreviewA = nullptr;
    QLabel* LblPreviewB = nullptr;
    TPictureBox* ImgPreviewA = nullptr;
    TPictureBox* ImgPreviewB = nullptr;
    // The hover preview; made at the first mouse move over the list. Watched, since HidePreview is also
    // reached from the page control and the window's activation while they are torn down.
    QPointer<QWidget> HoverForm;
    TPictureBox* HoverImage = nullptr;
    // Entry k describes row k of the list: pair p has its header at 3p and its files at 3p + 1 and 3p + 2.
    TSimRowArr SimRows;
    // The pairs last shown; pair p owns rows 3p..3p + 2.
    TSimilarPairArr SimPairs;
    // The file under the mouse when the popup was last asked for; empty for none.
    std::string SimPopupPath;
    // Set while a header's check state is copied to its files.
    bool SimCheckGuard = false;

    void PopulateSimilars(const TSimilarPairArr& Pairs);
    void SimItemChecked(QTreeWidgetItem* Item);
    void SimListContextPopup(const QPoint& Pos);
    void SimPopupPopup();
    void SimOpenFolderClick();
    void SimDeleteFileClick();
    void SimSelectNewerClick();
    void SimUnselectAllClick();
    void SimDeleteSelectedClick();
    void EnsureHoverForm();
    void ShowPairPreview(const std::string& PathA, const std::string& PathB);
    void SimListSelectItem(QTreeWidgetItem* Item, bool Selected);
    // X and Y in the list's viewport coordinates.
    void SimListMouseMove(int X, int Y);
    void SimListMouseLeave();
    void HidePreview();
    // ---- end of Similars page: pair list, selection, deletion, previews ----

    // ---- command line ----
    void CmdLineTimerTick();
    void HandleCommandLine();

protected:
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    // The first size: 775 x 710, larger for a larger font.
    QSize FontScaledSize() const;
    // Gives the window the size, or as much of it as the screen holds, centred on the screen.
    void PlaceFirstTime(QSize Size);
    void BuildUI();
    void BuildOverviewTab();
    QPlainTextEdit* AddStatsMemo(QWidget* Sheet);
    void BuildRescanTab();
    void BuildSettingsTab();
    void BuildDupesTab();
    // The tab from top to bottom: the parameter panel, then the list with its buttons and previews.
    void BuildSimilarsTab();
    void BuildSimilarsTopPanel(QVBoxLayout* Tab);
    void BuildSimilarsListArea(QVBoxLayout* Tab);

    // ---- private to the Settings page ----
    // The file chooser behind both Browse buttons: the edit's text is the preset and takes the choice.
    void BrowseInto(QLineEdit* Edit, TFileChooserKind Kind, const std::string& Title,
                    const std::string& Filter);
    // ---- end of private to the Settings page ----

    // ---- private to the Duplicates page ----
    // Deletes the file once a kept copy confirms its content (no kept file at all: at once) and drops its
    // cache entry. The window stays responsive while files are compared. A file that could not get its name
    // back after the check is told with the hidden name it stays under.
    TDuplicateDeletion DeleteDuplicateFile(const std::string& Path, const std::vector<std::string>& Kept);
    // The Dupes index of a file row; -1 for a header row or none.
    int DupIndexOf(int Row) const;
    // Set while a deletion runs; a second one waits for its end.
    bool DupesDeleting = false;
    // Declared after Dupes, so it goes first when the window is destroyed: it empties the list, which reads
    // Dupes until the window's widgets are gone.
    struct TDupesListGuard {
        QTreeView* const* List;
        ~TDupesListGuard();
    } DupesListGuard{&LvDupes};
    // ---- end of private to the Duplicates page ----

    // ---- private to the Similars page: parameters, commands, fingerprint runs ----
    // Applies the parameters, puts the Similars page into its running state (the build button turned into
    // Cancel, or disabled) and starts the fingerprint thread. The callers check first that none runs.
    void StartFingerprintRun(int32_t Mode, const TDynStringW& Folders, bool BuildButtonCancels,
                             const std::string& StatusText);
    // ---- end of private to the Similars page: parameters, commands, fingerprint runs ----

    // ---- private to the Similars page: pair list, selection, deletion, previews ----
    void AddSimFileRow(const std::string& Path, double Score, QList<QTreeWidgetItem*>& Items);
    // The pair index of a file row, or -1; the file of a file row within its pair.
    int SimPairOfRow(int Row) const;
    std::string SimFileOfRow(int Row) const;
    int SimRowTag(int Row) const;
    // The stored path of a file row (the bytes of the name, which the row's text may have lost); "" for a
    // header row or none.
    std::string SimRowPath(int Row) const;
    // Deletes the file unless one of its partners that stay is the file itself under another name, and drops
    // its cache and similarity entries. A file that could not get its name back after the check is told
    // with the hidden name it stays under.
    TDuplicateDeletion DeleteSimilarPath(const std::string& Path, const std::vector<std::string>& Partners);
    // The context of every connection and event filter of the list area: it goes first when the window is
    // destroyed, so no list handler runs on a half-destroyed window.
    std::unique_ptr<QObject> SimListLink;
    // ---- end of private to the Similars page: pair list, selection, deletion, previews ----

    // SaveConfig into IniPath. A failure is told with the INI file and the system's reason, and the status
    // bar says that nothing was saved; false then.
    bool StoreConfig();
    // Set while a failed save is being told: the message box takes the focus, and an edit that saves when it
    // loses the focus must not open a second one.
    bool TellingSaveFailure = false;
    // Cancel is enabled exactly while a scan or a fingerprint run goes; they may overlap and end in any
    // order.
    void UpdateAbortButton();

    void RunBuilder(const char* Name, void (TMainForm::*Builder)());
    void FormClose();
    void FormDestroy();
    void WaitForThread(std::unique_ptr<TToolThread>& Thread);

    TFormEnv Env;
    std::shared_ptr<IToolDialogs> DialogSeam;
    std::shared_ptr<IDesktop> DesktopSeam;
    QLabel* StatusPanel = nullptr;
    int BusyDepth = 0;
    bool CloseWhenIdle = false;
    bool InFormClose = false;
    // The first showing has set the window's first size.
    bool Placed = false;
    std::atomic<bool> CleanupCancel{false};
};

// ---- start-up paths ----

// Everything up to and including the last "\" or "/", or a drive colon; "" when there is none.
std::string FolderPart(const std::string& Path);
// The similarity database: the configured path, else "similar.db" beside the cache database.
std::string SimilarDbPathFor(const std::string& SimilarDbPath, const std::string& DbPath);
// ffmpeg beside the backend; when no such file exists, the ffmpeg found on PATH; when there is none either,
// the path beside the backend.
std::string FfmpegPathFor(const std::string& BackendPath);

// "Crash in " + step + ":" + line break + the exception's class name + ": " + its message, for the
// exception being handled.
std::string CrashText(const std::string& Step);

} // namespace qf
