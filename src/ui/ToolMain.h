// The tool's one window: its pages, the start-up sequence, shutdown, and the state that pages and worker
// threads share.
#pragma once

#include <QMainWindow>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/Types.h"
#include "scan/ScanCore.h"
#include "similar/SimilarMatch.h"
#include "ui/Desktop.h"
#include "ui/Dialogs.h"

class QAction;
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
class QStatusBar;
class QTabWidget;
class QTimer;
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
    // The command line without the program and without Qt's own options. Unset: the application's.
    std::optional<QStringList> Arguments;
    // Runs before every page builder and every start-up step, with its name; an exception it throws acts as
    // a failure of that builder or step.
    std::function<void(const std::string& Step)> BeforeStep;
    // Makes the extractors of each running path of a scan. Unset: the configured backends.
    TScanExtractorFactory ScanExtractors;
    // Null: the desktop's file manager and default applications.
    std::shared_ptr<IDesktop> Desktop;
};

// Set once the application was told to end; a start-up that ends before the event loop runs is seen here.
extern bool ApplicationTerminated;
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
    QStringList CommandLineArguments() const;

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
    void SaveFolderList();
    TDynStringW GetSelectedFolders() const;
    void StartRescan(int32_t Mode, const TDynStringW& Folders);
    void RescanDone(int32_t Count);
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
    void LoadSettingsUI();
    // The page's control builders; the Similars page uses AddLabel too.
    QLabel* AddLabel(QWidget* Parent, const std::string& Caption, int Left, int Top, int Width);
    QLineEdit* AddEdit(QWidget* Parent, int Left, int Top, int Width);
    QComboBox* AddCombo(QWidget* Parent, int Left, int Top, int Width);
    // ---- end of Settings page ----

    // ---- Duplicates page ----
    // ---- end of Duplicates page ----

    // ---- shared by the Duplicates and Similars pages ----
    // The desktop's file manager on the file's folder with the file selected; every failure is silent.
    void OpenContainingFolder(const std::string& Path);
    // The Similars page's status line, made by its parameter panel; the pair list writes it too.
    QLabel* LblSimStatus = nullptr;

    // ---- Similars page: parameters, commands, fingerprint runs ----
    void LoadSimUI();
    // Also called with no sender after a single file of the list was deleted.
    void FindSimilarsClick();
    // ---- end of Similars page: parameters, commands, fingerprint runs ----

    // ---- Similars page: pair list, selection, deletion, previews ----
    void PopulateSimilars(const TSimilarPairArr& Pairs);
    void HidePreview();
    // ---- end of Similars page: pair list, selection, deletion, previews ----

    // ---- command line ----
    void CmdLineTimerTick();
    void HandleCommandLine();

protected:
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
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
    // ---- end of private to the Settings page ----

    // ---- private to the Duplicates page ----
    // ---- end of private to the Duplicates page ----

    // ---- private to the Similars page: parameters, commands, fingerprint runs ----
    // ---- end of private to the Similars page: parameters, commands, fingerprint runs ----

    // ---- private to the Similars page: pair list, selection, deletion, previews ----
    // ---- end of private to the Similars page: pair list, selection, deletion, previews ----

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
