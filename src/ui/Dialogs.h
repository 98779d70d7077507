// The window's questions, messages and folder choosers, behind one small interface: message boxes for a
// person, immediate safe answers where nobody can be asked, queued answers in tests.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QFileDialog;
class QWidget;

namespace qf {

// The dialog types of the tool's messages; a custom message is a plain box without an icon.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// A file chooser for a file to read or for a file to write (which may exist already).
enum TFileChooserKind { fcOpen, fcSave };

// "Warning", "Error", "Information", "Confirmation", "Message".
const char* MsgDlgTypeName(TMsgDlgType type);

class IToolDialogs {
public:
    virtual ~IToolDialogs() = default;

    // A question with the buttons Yes and No; true for Yes. UnattendedAnswer is the answer when nobody can
    // be asked: Yes only where it loses nothing, never for deleting or clearing.
    virtual bool AskYesNo(QWidget* parent, TMsgDlgType type, const QString& text, const QString& caption,
                          bool unattendedAnswer) = 0;
    // A message with the button OK.
    virtual void Tell(QWidget* parent, TMsgDlgType type, const QString& text, const QString& caption) = 0;
    // A folder chooser; false when it was cancelled.
    virtual bool ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder,
                              QString& folder) = 0;
    // A file chooser with a filter in Qt's syntax, starting at File; false when it was cancelled, and File
    // then stays as it was.
    virtual bool ChooseFile(QWidget* parent, TFileChooserKind kind, const QString& title,
                            const QString& filter, QString& file) = 0;
};

// Message boxes and Qt's own file and folder choosers.
class TQtDialogs : public IToolDialogs {
public:
    // Called with each chooser once it is built, before it shows and runs its loop: lets a test watch a real
    // chooser list a folder and close it.
    std::function<void(QFileDialog&)> OnChooserReady;

    bool AskYesNo(QWidget* parent, TMsgDlgType type, const QString& text, const QString& caption,
                  bool unattendedAnswer) override;
    void Tell(QWidget* parent, TMsgDlgType type, const QString& text, const QString& caption) override;
    bool ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder,
                      QString& folder) override;
    bool ChooseFile(QWidget* parent, TFileChooserKind kind, const QString& title, const QString& filter,
                    QString& file) override;

private:
    // Runs a built chooser; false when it was cancelled, else Chosen is its first selected path.
    bool RunChooser(QFileDialog& dialog, QString& chosen);
};

// For a run without a screen: shows nothing, answers at once (questions with their unattended answer,
// messages with OK, choosers with cancel) and writes every question and message with its answer to standard
// error, so nothing is lost and nothing waits for ever.
class TUnattendedDialogs : public IToolDialogs {
public:
    bool AskYesNo(QWidget* parent, TMsgDlgType type, const QString& text, const QString& caption,
                  bool unattendedAnswer) override;
    void Tell(QWidget* parent, TMsgDlgType type, const QString& text, const QString& caption) override;
    bool ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder,
                      QString& folder) override;
    bool ChooseFile(QWidget* parent, TFileChooserKind kind, const QString& title, const QString& filter,
                    QString& file) override;
};

// Unattended dialogs on the offscreen platform, message boxes everywhere else.
std::shared_ptr<IToolDialogs> MakeDefaultDialogs();

// A filter text of the catalogue ("Name|*.a;*.b|All files|*.*": names and pattern lists in turn) in Qt's
// syntax ("Name (*.a *.b);;All files (*)"). "*.*" becomes "*", so names without a dot (a program, a
// library's versioned name) are offered too; a name without patterns gets "*".
QString QtFileFilter(const QString& filter);

// The texts keep the resource strings' CR LF line breaks; a dialog shows plain line breaks.
QString DialogText(const QString& text);

} // namespace qf
