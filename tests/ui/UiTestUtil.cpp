// Scripted dialogs, the window fixture and page pictures of the window tests.
#include "UiTestUtil.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QHelpEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>

#include <cerrno>
#include <filesystem>

#include "config/Config.h"
#include "config/TextFormat.h"
#include "db/CacheDbInternal.h"
#include "platform/Platform.h"
#include "similar/SimilarDb.h"
#include "ui/Strings.h"

namespace qf::test {

namespace {

// The next queued choice of a chooser; a chooser nobody expected fails the test and is cancelled.
bool TakeChoice(std::deque<std::optional<std::string>>& queue, const char* what, const QString& title,
                QString& chosen) {
    // An empty queue means nobody expected this chooser. The test fails, and returning false makes
    // the caller see a cancel, with `chosen` left as it was.
    if (queue.empty()) {
        ADD_FAILURE() << "unexpected " << what << " chooser: " << title.toStdString();
        return false;
    }
    std::optional<std::string> answer = queue.front();
    queue.pop_front();
    // A queued nullopt scripts a cancel. The entry is still used up, and `chosen` keeps its old
    // value.
    if (!answer) return false;
    chosen = QString::fromStdString(*answer);
    return true;
}

} // namespace

// The call is recorded and handed to OnCall before an answer is taken, so OnCall sees the question
// while it is still open. `unattendedAnswer` is ignored, and answers are used up strictly in
// order.
bool TScriptedDialogs::AskYesNo(QWidget*, TMsgDlgType type, const QString& text, const QString& caption,
                                bool) {
    Calls.push_back({"ask", type, text.toStdString(), caption.toStdString(), ""});
    if (OnCall) OnCall(Calls.back());
    // Running out of answers fails the test and answers No.
    if (Answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return false;
    }
    bool answer = Answers.front();
    Answers.pop_front();
    return answer;
}

void TScriptedDialogs::Tell(QWidget*, TMsgDlgType type, const QString& text, const QString& caption) {
    Calls.push_back({"tell", type, text.toStdString(), caption.toStdString(), ""});
    if (OnCall) OnCall(Calls.back());
}

// The start folder is not recorded. The title goes into Text, and the type is always mtCustom.
bool TScriptedDialogs::ChooseFolder(QWidget*, const QString& title, const QString&, QString& folder) {
    Calls.push_back({"folder", mtCustom, title.toStdString(), "", ""});
    if (OnCall) OnCall(Calls.back());
    return TakeChoice(Folders, "folder", title, folder);
}

bool TScriptedDialogs::ChooseFile(QWidget*, TFileChooserKind kind, const QString& title,
                                  const QString& filter, QString& file) {
    // The preset is copied from `file` before TakeChoice overwrites it, so Preset shows where the
    // chooser started, not what was chosen.
    Calls.push_back({kind == fcOpen ? "open" : "save", mtCustom, title.toStdString(), filter.toStdString(),
                     file.toStdString()});
    if (OnCall) OnCall(Calls.back());
    return TakeChoice(Files, "file", title, file);
}

// Returns copies of the matching calls, in the order they were made.
std::vector<TDialogCall> TScriptedDialogs::Of(const std::string& kind) const {
    std::vector<TDialogCall> result;
    for (const TDialogCall& c : Calls)
        if (c.Kind == kind) result.push_back(c);
    return result;
}

// Closes both databases and resets the config, the exit flags, the strings and the decimal
// separator, so nothing left by an earlier test leaks in. APPDATA then points into the temporary
// folder for the whole test.
void TWindowTest::SetUp() {
    DbFinalize();
    SimDbClose();
    Config = TPluginConfig();
    ApplicationTerminated = false;
    ApplicationExitCode = 0;
    ResetResourceStrings();
    SetDecimalSeparator(".");
    ForceDirectories(ExeDir());
    AppData = std::make_unique<TEnvGuard>("APPDATA", (Dir.Path() + "/appdata").c_str());
}

void TWindowTest::TearDown() {
    // QPointer is null once the window was already destroyed, for example by deferred deletes, and
    // delete of null does nothing. The window goes before the databases are closed.
    delete Form.data();
    DbFinalize();
    SimDbClose();
    Config = TPluginConfig();
    ApplicationTerminated = false;
    ApplicationExitCode = 0;
    SetDecimalSeparator(".");
}

std::string TWindowTest::WriteIni(const std::string& extraLines, const std::string& path) {
    const std::string file = path.empty() ? LocalIni() : path;
    ForceDirectories(ExtractFilePathW(file));
    // Only a DbPath= at the start of a line counts. For "A=1\nDbPath=x" no default is added, but
    // "XDbPath=x" still gets the temporary database.
    const bool ownDb =
        extraLines.rfind("DbPath=", 0) == 0 || extraLines.find("\nDbPath=") != std::string::npos;
    const std::string text = "[General]\n" + (ownDb ? "" : "DbPath=" + DbFile() + "\n") + extraLines;
    EXPECT_TRUE(ReplaceFileContents(file, text));
    return file;
}

std::string TWindowTest::BlockIniFolder() {
    // Removing the whole folder also removes any INI file already written there.
    std::filesystem::remove_all(ExeDir());
    Dir.Write("exe", "a file where the INI file's folder was");
    // The window's save error for LocalIni, with the system text for "not a directory".
    return Format(rsdlgsavefailed, LocalIni(), SystemErrorText(ENOTDIR));
}

TMainForm* TWindowTest::Construct(const QStringList& args) {
    TFormEnv env;
    // Precedence: OwnDialogs, then the scripted dialogs, and with neither the environment keeps
    // its own default.
    if (OwnDialogs)
        env.Dialogs = OwnDialogs;
    else if (UseScriptedDialogs)
        env.Dialogs = Dialogs;
    env.Desktop = Desktop;
    env.ExeFolder = ExeDir();
    // An empty list is emplaced so the window always gets an argument list, even with no args. A
    // set RawArguments replaces it entirely.
    env.Arguments.emplace();
    for (const QString& arg : args)
        env.Arguments->push_back(arg.toStdString());
    if (RawArguments) env.Arguments = RawArguments;
    env.ScanExtractors = ScanExtractors;
    env.Now = Now;
    // Each step is logged before it runs, then passed to FailStep when one is set.
    env.BeforeStep = [this](const std::string& step) {
        Steps.push_back(step);
        if (FailStep) FailStep(step);
    };
    Form = new TMainForm(env);
    return Form.data();
}

TMainForm* TWindowTest::Open(const QStringList& args) {
    // Open is Construct followed by the window's start-up.
    Construct(args)->FormCreate();
    return Form.data();
}

void ExpectButtons(const TMainForm& form, const QWidget* page, const std::vector<TButtonSpec>& buttons) {
    for (const TButtonSpec& b : buttons) {
        SCOPED_TRACE(b.Name);
        EXPECT_EQ(form.findChild<QPushButton*>(b.Name), b.Field);
        EXPECT_EQ(b.Field->text().toStdString(), b.Caption);
        // 28 is the height that every page's buttons share.
        EXPECT_EQ(b.Field->size(), QSize(b.Width, 28));
        EXPECT_EQ(b.Field->isEnabled(), b.Enabled);
        EXPECT_TRUE(page->isAncestorOf(b.Field));
    }
}

std::vector<std::string> MemoLines(const QPlainTextEdit* memo) {
    const QString text = memo->toPlainText();
    std::vector<std::string> lines;
    // Splitting an empty string would give one empty line, hence this early return. A trailing
    // newline still gives a final empty line: "a\nb\n" yields "a", "b", "".
    if (text.isEmpty()) return lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.push_back(line.toStdString());
    return lines;
}

std::string ToolTipOverRow(QAbstractItemView* view, int row) {
    // Any tool tip still showing is hidden first, with up to 30 s to vanish, so visibility
    // afterwards comes from this row's event only.
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 30000));
    // The centre of the row's first cell, in viewport coordinates. The help event also carries
    // that point in global coordinates.
    const QPoint pos = view->visualRect(view->model()->index(row, 0)).center();
    QHelpEvent help(QEvent::ToolTip, pos, view->viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(view->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
}

void MovePointer(QWidget* widget, const QPoint& pos) {
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
}

void ProcessDeferredDeletes() {
    // Deferred deletes normally wait for the event loop. This delivers those of every object right
    // away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void SavePageShots(TMainForm& form, const std::string& prefix) {
    const QString dir = QStringLiteral(QF_TEST_BUILD_DIR "/screens");
    QDir().mkpath(dir);
    // The shown page is remembered and restored after the pictures are taken.
    const int current = form.PageControl->currentIndex();
    for (int i = 0; i < form.PageControl->count(); ++i) {
        // Hidden tabs get no picture.
        if (!form.PageControl->isTabVisible(i)) continue;
        form.PageControl->setCurrentIndex(i);
        const QString name = form.PageControl->widget(i)->objectName();
        // Grabs the whole form, so each file shows the page just made current inside the window;
        // the file is named after the page's objectName.
        const QPixmap shot = form.grab();
        EXPECT_TRUE(shot.save(QStringLiteral("%1/%2-%3.png").arg(dir, QString::fromStdString(prefix), name)));
    }
    form.PageControl->setCurrentIndex(current);
}

std::vector<std::string> TWindowTest::Listed() const {
    std::vector<std::string> items;
    for (int i = 0; i < Form->FolderList->count(); ++i)
        items.push_back(Form->FolderList->item(i)->text().toStdString());
    return items;
}

std::vector<std::string> TWindowTest::Stored() const {
    std::vector<std::string> folders;
    // Reads keys 1, 2, 3 and so on of RescanFolders, and stops at the first missing or empty one.
    // With keys 1, 2 and 4 only the first two are returned.
    for (int i = 1;; ++i) {
        std::string f = ReadIniStr(LocalIni(), "RescanFolders", std::to_string(i), "");
        if (f.empty()) return folders;
        folders.push_back(f);
    }
}

} // namespace qf::test
