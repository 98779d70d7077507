// What the window tests share: dialogs answered from a script, a window on a fresh INI file and cache
// database in a temporary folder, memo lines, pictures of the pages, and Qt Test's checks failing the test.
#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QtTestChecks.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"
#include "ui/Desktop.h"
#include "ui/Dialogs.h"
#include "ui/ToolMain.h"

class QAbstractItemView;
class QPlainTextEdit;
class QPoint;
class QPushButton;

namespace qf::test {

struct TDialogCall {
    std::string Kind; // "ask", "tell", "folder", "open" or "save"
    TMsgDlgType Type = mtCustom;
    std::string Text;
    std::string Caption; // for a file chooser: its filter
    std::string Preset;  // for a file chooser: the file it started at
};

// Answers from queues; a question without a queued answer fails the test and gets No (or a cancel).
class TScriptedDialogs : public IToolDialogs {
public:
    std::deque<bool> Answers;
    std::deque<std::optional<std::string>> Folders; // nullopt: the chooser is cancelled
    std::deque<std::optional<std::string>> Files;   // the same for file choosers
    std::vector<TDialogCall> Calls;
    // Runs inside each call, after it was recorded (e.g. to look at the window while a question is open).
    std::function<void(const TDialogCall&)> OnCall;

    bool AskYesNo(QWidget* parent, TMsgDlgType type, const QString& text, const QString& caption,
                  bool unattendedAnswer) override;
    void Tell(QWidget* parent, TMsgDlgType type, const QString& text, const QString& caption) override;
    bool ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder,
                      QString& folder) override;
    bool ChooseFile(QWidget* parent, TFileChooserKind kind, const QString& title, const QString& filter,
                    QString& file) override;

    // The calls of one kind.
    std::vector<TDialogCall> Of(const std::string& kind) const;
};

// Records what the window asked of the desktop instead of starting a file manager or an application.
class TRecordingDesktop : public IDesktop {
public:
    std::vector<std::string> ShownInFolder;
    std::vector<std::string> OpenedDocuments;
    void ShowInFolder(const std::string& path) override { ShownInFolder.push_back(path); }
    void OpenDocument(const std::string& path) override { OpenedDocuments.push_back(path); }
};

class TWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The folder that stands for the executable's, with a trailing "/".
    std::string ExeDir() const { return Dir.Path() + "/exe/"; }
    std::string LocalIni() const { return ExeDir() + "Quillfin.ini"; }
    std::string AppDataIni() const { return Dir.Path() + "/appdata/TC_Quillfin/Quillfin.ini"; }
    std::string DbFile() const { return Dir.File("db/cache.db"); }
    // "[General]" with the cache database in the temporary folder (unless the lines name another), then the
    // given lines.
    std::string WriteIni(const std::string& extraLines = "", const std::string& path = "");

    // Puts a file where the folder of the INI file beside the executable was, so that every later save of the
    // window fails, for root too, whom a read-only folder does not stop. The message the window then shows.
    std::string BlockIniFolder();

    // Builds the window with the scripted dialogs and runs its start-up.
    TMainForm* Open(const QStringList& args = {});
    // Without running the start-up.
    TMainForm* Construct(const QStringList& args = {});

    // The folder list's items, in order.
    std::vector<std::string> Listed() const;
    // The folders the INI file beside the executable holds, read back as the plugin would.
    std::vector<std::string> Stored() const;

    TTempDir Dir;
    std::unique_ptr<TEnvGuard> AppData;
    std::shared_ptr<TScriptedDialogs> Dialogs = std::make_shared<TScriptedDialogs>();
    std::shared_ptr<TRecordingDesktop> Desktop = std::make_shared<TRecordingDesktop>();
    QPointer<TMainForm> Form;
    std::vector<std::string> Steps; // every builder and start-up step, in the order they began
    std::function<void(const std::string&)> FailStep;
    bool UseScriptedDialogs = true;
    // Handed to the window instead of the scripted dialogs when set.
    std::shared_ptr<IToolDialogs> OwnDialogs;
    // Handed to the window when set.
    TScanExtractorFactory ScanExtractors;
    // Handed to the window: the tick count the scan ages are measured against.
    std::function<uint64_t()> Now;
    // When set, the window's command line instead of the arguments of Open: bytes that need not be UTF-8.
    std::optional<std::vector<std::string>> RawArguments;
};

// A page's button as it should be: found by its name, with its caption, width, the pages' button height and
// its enabled state.
struct TButtonSpec {
    QPushButton* Field;
    const char* Name;
    const char* Caption;
    int Width;
    bool Enabled = true;
};
void ExpectButtons(const TMainForm& form, const QWidget* page, const std::vector<TButtonSpec>& buttons);

// The memo's lines; none for an empty memo.
std::vector<std::string> MemoLines(const QPlainTextEdit* memo);

// A mouse move with no button to the point of the widget, as the pointer moving over it sends one.
void MovePointer(QWidget* widget, const QPoint& pos);

// The tool tip the view shows for the row's first cell when the pointer rests on it; empty for none.
std::string ToolTipOverRow(QAbstractItemView* view, int row);

// Runs posted deletions, so a window closed with deleteLater is gone afterwards.
void ProcessDeferredDeletes();

// Saves a picture of every page of the window as <build>/screens/<prefix>-<page>.png.
void SavePageShots(TMainForm& form, const std::string& prefix);

} // namespace qf::test
