// The main window: construction, the start-up sequence, the status bar, dialogs, closing and destruction.
#include "ui/ToolMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <typeinfo>

#include "config/Config.h"
#include "config/TextFormat.h"
#include "db/CacheDb.h"
#include "db/Sqlite3.h"
#include "extract/ExtractMediaInfo.h"
#include "platform/Platform.h"
#include "similar/SimilarDb.h"
#include "ui/DisplayFormat.h"
#include "ui/PageWidgets.h"
#include "ui/Strings.h"

namespace qf {

bool ApplicationTerminated = false;
int ApplicationExitCode = 0;

void TerminateApplication() {
    ApplicationTerminated = true;
    // Does nothing before the event loop runs; the program's entry looks at the flag then.
    QCoreApplication::quit();
}

namespace {

QWidget* AddPage(QTabWidget* pages, const char* name, const std::string& caption) {
    auto* page = new QWidget(pages);
    page->setObjectName(QString::fromLatin1(name));
    pages->addTab(page, WideToStr(caption));
    return page;
}

std::string Demangled(const char* name) {
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && plain ? plain : name;
    std::free(plain);
    return result;
}

// The message of the exception being handled; "" for one that carries none.
std::string CurrentExceptionMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

} // namespace

std::string FolderPart(const std::string& Path) {
    size_t p = Path.find_last_of("\\/");
    // A drive colon counts only where a drive letter stands: "D:name".
    if (p == std::string::npos && Path.size() >= 2 && Path[1] == ':') p = 1;
    return p == std::string::npos ? std::string() : Path.substr(0, p + 1);
}

std::string SimilarDbPathFor(const std::string& SimilarDbPath, const std::string& DbPath) {
    if (!SimilarDbPath.empty()) return SimilarDbPath;
    return FolderPart(DbPath) + "similar.db";
}

std::string FfmpegPathFor(const std::string& BackendPath) {
    const std::string beside = FolderPart(BackendPath) + "ffmpeg";
    if (beside.find('/') != std::string::npos && StatFile(beside).IsRegular) return beside;
    const std::string onPath = FindProgramOnPath("ffmpeg");
    return onPath.empty() ? beside : onPath;
}

std::string CrashText(const std::string& Step) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    const std::string className = type ? Demangled(type->name()) : std::string("unknown");
    return "Crash in " + Step + ":\n" + className + ": " + CurrentExceptionMessage();
}

// ---- construction ----

TMainForm::TMainForm(TFormEnv env, QWidget* parent) : QMainWindow(parent), Env(std::move(env)) {
    DialogSeam = Env.Dialogs ? Env.Dialogs : MakeDefaultDialogs();
    DesktopSeam = Env.Desktop ? Env.Desktop : MakeDefaultDesktop();
    try {
        setWindowTitle(WideToStr(rsformcaption));
        PlaceFirstTime(FontScaledSize());
        // Closing frees the window, and the last window closed ends the program.
        setAttribute(Qt::WA_DeleteOnClose);
        BuildUI();
    } catch (const std::exception& e) {
        DialogSeam->Tell(this, mtError, WideToStr(std::string("Error in TMainForm.Create: ") + e.what()),
                         QStringLiteral("Quillfin"));
    } catch (...) {
        DialogSeam->Tell(this, mtError, QStringLiteral("Error in TMainForm.Create: "),
                         QStringLiteral("Quillfin"));
    }
}

QSize TMainForm::FontScaledSize() const {
    // 775 x 710 holds the pages in the 9 pt font of 96 dpi, 12 pixels high. A larger font, which is how a
    // Linux desktop sets its text size, makes the window as much larger, as a higher DPI does already.
    constexpr double DesignFontPixels = 12;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96;
    const double pixels = font().pixelSize() > 0 ? font().pixelSize() : font().pointSizeF() * dpi / 72;
    const double growth = std::max(1.0, pixels / DesignFontPixels);
    return {static_cast<int>(std::lround(775 * growth)), static_cast<int>(std::lround(710 * growth))};
}

void TMainForm::PlaceFirstTime(QSize Size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        resize(Size);
        return;
    }
    // The frame is not known before the window manager shows the window: room is left for a usual title bar
    // and borders, so that neither the title bar nor the status bar lies off the screen.
    const QMargins frame(8, 40, 8, 8);
    const QRect area = screen->availableGeometry();
    resize(Size.boundedTo(area.marginsRemoved(frame).size()));
    const int left = area.x() + (area.width() - width()) / 2;
    const int top = area.y() + (area.height() - height()) / 2;
    move(std::max(area.x(), std::min(left, area.right() + 1 - frame.left() - frame.right() - width())),
         std::max(area.y(), std::min(top, area.bottom() + 1 - frame.top() - frame.bottom() - height())));
}

void TMainForm::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (Event->spontaneous() || Placed) return;
    Placed = true;
    // The pages are laid out now, the window not yet on the screen: a font whose texts make the lists'
    // other columns wide widens the window until the paths have their room.
    const QWidget* page = PageControl ? PageControl->currentWidget() : nullptr;
    if (!page) return;
    int needed = 0;
    for (const QTreeView* list : std::initializer_list<const QTreeView*>{LvDupes, SimListView})
        if (list) needed = std::max(needed, ListWidthForPaths(list));
    if (needed > page->width()) PlaceFirstTime(QSize(width() + needed - page->width(), height()));
}

void TMainForm::RunBuilder(const char* name, void (TMainForm::*builder)()) {
    if (Env.BeforeStep) Env.BeforeStep(name);
    (this->*builder)();
}

void TMainForm::BuildUI() {
    StatusBar = statusBar();
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    // The one text of the bar lives in a label: a temporary message would be wiped by any status tip.
    StatusPanel = new QLabel(StatusBar);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusBar->addWidget(StatusPanel, 1);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    setCentralWidget(PageControl);
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { HidePreview(); });
    TabOverview = AddPage(PageControl, "TabOverview", rstaboverview);
    TabRescan = AddPage(PageControl, "TabRescan", rstabrescan);
    TabSettings = AddPage(PageControl, "TabSettings", rstabsettings);
    TabDupes = AddPage(PageControl, "TabDupes", rstabdupes);
    TabSimilars = AddPage(PageControl, "TabSimilars", rstabsimilars);

    RunBuilder("BuildOverviewTab", &TMainForm::BuildOverviewTab);
    RunBuilder("BuildRescanTab", &TMainForm::BuildRescanTab);
    RunBuilder("BuildSettingsTab", &TMainForm::BuildSettingsTab);
    RunBuilder("BuildDupesTab", &TMainForm::BuildDupesTab);
    RunBuilder("BuildSimilarsTab", &TMainForm::BuildSimilarsTab);
}

// ---- status bar and dialogs ----

void TMainForm::SetStatus(const std::string& Msg) {
    if (StatusPanel) StatusPanel->setText(WideToStr(Msg));
    if (Env.StatusEcho) Env.StatusEcho(Msg);
}

QString TMainForm::StatusText() const {
    return StatusPanel ? StatusPanel->text() : QString();
}

// A dialog runs an event loop of its own: the window must outlive it.
bool TMainForm::Ask(TMsgDlgType type, const std::string& text, bool unattendedAnswer) {
    TBusyScope busy(*this);
    return DialogSeam->AskYesNo(this, type, WideToStr(text), QCoreApplication::applicationName(),
                                unattendedAnswer);
}

void TMainForm::Tell(TMsgDlgType type, const std::string& text) {
    TBusyScope busy(*this);
    DialogSeam->Tell(this, type, WideToStr(text), QCoreApplication::applicationName());
}

bool TMainForm::StoreConfig() {
    std::string reason;
    if (SaveConfig(IniPath, &reason)) return true;
    SetStatus(Format(rsstatussavefailed, reason));
    if (!TellingSaveFailure) {
        TellingSaveFailure = true;
        Tell(mtError, Format(rsdlgsavefailed, PathDisplayText(IniPath), reason));
        TellingSaveFailure = false;
    }
    return false;
}

bool TMainForm::ChooseFolder(const std::string& title, std::string& folder) {
    TBusyScope busy(*this);
    QString chosen;
    if (!DialogSeam->ChooseFolder(this, WideToStr(title), QString(), chosen)) return false;
    folder = StrToWide(chosen);
    return true;
}

// ---- start-up ----

std::string TMainForm::FindIni() {
    const std::string exeFolder = Env.ExeFolder ? *Env.ExeFolder : ExeFolder();
    const std::string local = exeFolder + IniFileName;
    const std::string appFolder = PluginAppDataFolder();
    const std::string alternative = appFolder.empty() ? local : appFolder + IniFileName;
    if (FileExists(local)) return local;
    if (FileExists(alternative)) return alternative;

    // A file beside an installed program could never be written, and every setting would be lost.
    const bool offerAppData = alternative != local && !IsFolderWritable(exeFolder);
    const std::string offered = offerAppData ? alternative : local;
    if (!Ask(mtConfirmation, Format(rsdlgnoini, offered), true)) return {};
    if (offerAppData) ForceDirectories(appFolder);
    return offered;
}

std::vector<std::string> TMainForm::CommandLineArguments() const {
    return Env.Arguments ? *Env.Arguments : std::vector<std::string>();
}

void TMainForm::FormCreate() {
    // Every step below may find the window only partly built, when its construction failed.
    auto built = [](auto* control) {
        if (!control) throw std::logic_error("control not built");
        return control;
    };
    struct TStep {
        const char* Name;
        std::function<bool()> Run; // false: the sequence ends here
    };
    const TStep steps[] = {
        {"FindIni",
         [&] {
             IniPath = FindIni();
             if (!IniPath.empty()) return true;
             TerminateApplication();
             return false;
         }},
        {"LoadConfig",
         [&] {
             LoadConfig(IniPath);
             return true;
         }},
        {"CheckBackend",
         [&] {
             if (Config.Backend != beMediaInfo) return true;
             bool available = false;
             {
                 TMediaInfoExtractor extractor(Config.BackendPath);
                 available = extractor.IsAvailable();
             }
             if (!available)
                 Tell(mtCustom, "Quillfin: Backend nicht gefunden:\n" + Config.BackendPath +
                                    "\n\nBitte BackendPath in den Einstellungen anpassen.");
             return true;
         }},
        {"LoadSqlite3",
         [&] {
             LoadSqlite3();
             return true;
         }},
        {"DbInit",
         [&] {
             DbInit(Config.DbPath);
             return true;
         }},
        {"SimDbPath",
         [&] {
             SimDbPath = SimilarDbPathFor(Config.Similar.SimilarDbPath, Config.DbPath);
             Config.Similar.FfmpegPath = FfmpegPathFor(Config.BackendPath);
             return true;
         }},
        {"SimDbInit",
         [&] {
             if (Config.Similar.Enabled) SimDbInit(SimDbPath);
             return true;
         }},
        {"LoadSettingsUI",
         [&] {
             LoadSettingsUI();
             return true;
         }},
        {"LoadSimUI",
         [&] {
             LoadSimUI();
             return true;
         }},
        {"TabVisible",
         [&] {
             // The Duplicates page needs content keys; a strategy changed later applies from the next start.
             QTabWidget* pages = built(PageControl);
             pages->setTabVisible(pages->indexOf(built(TabDupes)), Config.KeyStrategy == ksHash);
             pages->setTabVisible(pages->indexOf(built(TabSimilars)), Config.Similar.Enabled);
             return true;
         }},
        {"ListFolders",
         [&] {
             QListWidget* list = built(FolderList);
             list->clear();
             for (const std::string& folder : Config.RescanFolders)
                 AddFolderItem(folder);
             return true;
         }},
        {"RefreshStats",
         [&] {
             built(MemoSummary);
             RefreshStats();
             return true;
         }},
        {"SetStatus",
         [&] {
             SetStatus(PathDisplayText(IniPath));
             if (!CommandLineArguments().empty()) {
                 CmdLineTimer = new QTimer(this);
                 CmdLineTimer->setObjectName(QStringLiteral("CmdLineTimer"));
                 CmdLineTimer->setInterval(50);
                 connect(CmdLineTimer, &QTimer::timeout, this, &TMainForm::CmdLineTimerTick);
                 CmdLineTimer->start();
             }
             return true;
         }},
    };

    std::string step;
    try {
        for (const TStep& s : steps) {
            step = s.Name;
            if (Env.BeforeStep) Env.BeforeStep(step);
            if (!s.Run()) return;
        }
    } catch (...) {
        Tell(mtError, CrashText(step));
    }
}

// ---- closing and destruction ----

TMainForm::TBusyScope::TBusyScope(TMainForm& form) : Form(form) {
    ++Form.BusyDepth;
}

TMainForm::TBusyScope::~TBusyScope() {
    if (--Form.BusyDepth == 0 && Form.CloseWhenIdle)
        QMetaObject::invokeMethod(&Form, &QWidget::close, Qt::QueuedConnection);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A second close while the first waits for the threads changes nothing.
    if (InFormClose) {
        event->ignore();
        return;
    }
    // A handler deeper on the stack still uses the window; it must return before the window may go.
    if (BusyDepth > 0) {
        CloseWhenIdle = true;
        CleanupCancel = true;
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TMainForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) HidePreview();
    QMainWindow::changeEvent(event);
}

void TMainForm::FormClose() {
    if (!RescanThread && !FingerprintThread) return;
    InFormClose = true;
    AbortRequested = true;
    SetStatus(rsstatusabort);
    // The threads' progress calls and their completion handlers run here; the handlers clear the fields.
    const uint64_t deadline = GetTickCount64() + 10000;
    // Wakes the wait now and then, so the deadline is seen even when nothing else happens.
    QTimer wake;
    wake.start(100);
    while ((RescanThread || FingerprintThread) && GetTickCount64() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    InFormClose = false;
}

void TMainForm::WaitForThread(std::unique_ptr<TToolThread>& thread) {
    if (!thread) return;
    while (!thread->WaitFor(10))
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    thread.reset();
}

void TMainForm::FormDestroy() {
    Closing = true;
    AbortRequested = true;
    WaitForThread(RescanThread);
    WaitForThread(FingerprintThread);
    // Also when the search was switched off meanwhile: the Settings page may have opened the database.
    SimDbClose();
    CloseThreadDb();
    TerminateApplication();
}

TMainForm::~TMainForm() {
    FormDestroy();
}

} // namespace qf
