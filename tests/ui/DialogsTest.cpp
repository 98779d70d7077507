// The dialogs of a run without a screen: immediate answers, every question written to standard error.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <optional>

#include "UiTestUtil.h"
#include "config/Config.h"
#include "db/CacheDb.h"
#include "platform/Platform.h"
#include "ui/Dialogs.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;

// Each call answers at once with the default the caller passes and writes one line per question to
// standard error, as "Title [Type]: text -> answer". A CRLF inside the text comes out as a plain
// newline. The folder chooser has no caption argument, so its line starts with the application
// name.
TEST(UnattendedDialogs, AnswerAtOnceAndWriteEveryQuestionDown) {
    TUnattendedDialogs d;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(
        d.AskYesNo(nullptr, mtConfirmation, QStringLiteral("Create it?"), QStringLiteral("Tool"), true));
    EXPECT_FALSE(d.AskYesNo(nullptr, mtWarning, QStringLiteral("Delete all?\r\nReally?"),
                            QStringLiteral("Tool"), false));
    d.Tell(nullptr, mtError, QStringLiteral("Übel"), QStringLiteral("Tool"));
    QString folder = QStringLiteral("unchanged");
    // A cancelled chooser returns false and leaves the caller's folder string as it was.
    EXPECT_FALSE(d.ChooseFolder(nullptr, QStringLiteral("Select video directory"), QString(), folder));
    EXPECT_EQ(folder, QStringLiteral("unchanged"));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string app = QCoreApplication::applicationName().toStdString();
    EXPECT_EQ(err, "Tool [Confirmation]: Create it? -> Yes\n"
                   "Tool [Warning]: Delete all?\nReally? -> No\n"
                   "Tool [Error]: Übel -> OK\n" +
                       app + " [Folder]: Select video directory -> Cancel\n");
}

TEST(UnattendedDialogs, AreTheDefaultOnTheOffscreenPlatform) {
    // MakeDefaultDialogs picks the unattended dialogs only where this holds, so a run on another
    // platform stops here rather than failing below.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    EXPECT_NE(dynamic_cast<TUnattendedDialogs*>(MakeDefaultDialogs().get()), nullptr);
}

// Enter presses a box's default button: a question that deletes or clears (one whose unattended answer is
// No) must default to No, a harmless one to Yes.
TEST(MessageBoxDialogs, DefaultToNoWhereYesWouldLoseData) {
    // Runs once per unattended answer. The zero-delay timer fires inside the modal box's own event
    // loop, reads which button Enter would press, and closes the box with No, so AskYesNo returns
    // false both times.
    for (const bool unattendedAnswer : {false, true}) {
        SCOPED_TRACE(unattendedAnswer);
        std::optional<QMessageBox::StandardButton> defaultButton;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // With no modal message box active, defaultButton stays empty and the ASSERT below
            // fails.
            if (!box) return;
            defaultButton = box->standardButton(box->defaultButton());
            box->done(QMessageBox::No);
        });
        TQtDialogs d;
        EXPECT_FALSE(d.AskYesNo(nullptr, mtWarning, QStringLiteral("Delete?"), QStringLiteral("Tool"),
                                unattendedAnswer));
        ASSERT_TRUE(defaultButton.has_value());
        // For example, an unattended answer of false, as for a deleting question, must give No as
        // the default.
        EXPECT_EQ(*defaultButton, unattendedAnswer ? QMessageBox::Yes : QMessageBox::No);
    }
}

using UnattendedWindow = TWindowTest;

TEST_F(UnattendedWindow, AFirstRunWithoutAScreenCreatesItsIniAndNeverClearsTheCache) {
    // With scripted dialogs off, Open uses the platform's default dialogs, the unattended ones on
    // offscreen. Their first-run question defaults to Yes, so the INI is created at LocalIni and
    // the status bar shows it.
    UseScriptedDialogs = false;
    testing::internal::CaptureStderr();
    TMainForm* form = Open();
    EXPECT_FALSE(ApplicationTerminated);
    EXPECT_EQ(form->IniPath, LocalIni());
    EXPECT_EQ(form->StatusText().toStdString(), LocalIni());
    TVideoMeta m;
    m.Path = "/m/kept.mkv";
    m.Width = 1;
    // The row is written before both cache commands, so that CacheHasPath at the end shows that
    // their No answers cleared nothing.
    UpsertFile(m);
    form->ClearDbClick();
    form->CleanupClick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No Quillfin.ini found.\nCreate new INI at:\n" + LocalIni() + "? -> Yes\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("WARNING: All cache entries will be deleted!\nTotal Commander should be closed.\n"
                       "Really continue? -> No\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("This may take a while for large databases. Continue? -> No\n"), std::string::npos)
        << err;
    EXPECT_TRUE(CacheHasPath("/m/kept.mkv"));
}

TEST(UnattendedDialogs, CancelFileChoosersAndWriteThemDown) {
    TUnattendedDialogs d;
    testing::internal::CaptureStderr();
    // Open and save choosers write the same "[File]" line, and each leaves the file string
    // unchanged.
    for (const TFileChooserKind kind : {fcOpen, fcSave}) {
        QString file = QStringLiteral("/keep/this.db");
        EXPECT_FALSE(d.ChooseFile(nullptr, kind, QStringLiteral("Select database path"),
                                  QStringLiteral("All files (*)"), file));
        EXPECT_EQ(file, QStringLiteral("/keep/this.db"));
    }
    const std::string app = QCoreApplication::applicationName().toStdString();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), app + " [File]: Select database path -> Cancel\n" +
                                                          app + " [File]: Select database path -> Cancel\n");
}

// Each case is a catalogue "Name|patterns|…" list. Semicolons become spaces, *.* becomes *, a name
// without patterns gets (*), blanks are trimmed, and empty pieces and a trailing empty name are
// dropped. For example, " Lib | *.so ; ;*.so.* |" keeps "Lib" and the two non-empty patterns,
// giving "Lib (*.so *.so.*)".
TEST(FileChooserFilter, CatalogueFiltersBecomeQtFilters) {
    struct TCase {
        const char* Catalogue;
        const char* Qt;
    } cases[] = {
        {"DLL/EXE|*.dll;*.exe|All files|*.*", "DLL/EXE (*.dll *.exe);;All files (*)"},
        {"SQLite Database|*.db|All files|*.*", "SQLite Database (*.db);;All files (*)"},
        // A translation that lost its last pattern list, or added blanks and empty pieces.
        {"Datenbank|*.db|Alle Dateien", "Datenbank (*.db);;Alle Dateien (*)"},
        {" Lib | *.so ; ;*.so.* |", "Lib (*.so *.so.*)"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Catalogue);
        EXPECT_EQ(QtFileFilter(QString::fromUtf8(c.Catalogue)).toStdString(), c.Qt);
    }
}
