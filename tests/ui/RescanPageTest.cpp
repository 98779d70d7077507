// The Rescan page: its controls, the folder list with the INI file behind it, the popup menu and Cancel.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <cerrno>

#include "UiTestUtil.h"
#include "config/Config.h"
#include "platform/Platform.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;

namespace {

using TStrings = std::vector<std::string>;

// Each test opens the window through OpenWith; Select, CentreOf and RightClick then act on its
// FolderList, by row index in the order the folders were given.
class RescanPage : public TWindowTest {
protected:
    // The window with these scan folders in its INI file.
    TMainForm* OpenWith(const TStrings& folders, const std::string& more = "") {
        // Keys are numbered from 1, so {"/a", "/b"} becomes "1=/a" and "2=/b" under the section
        // header.
        std::string section = "[RescanFolders]\n";
        for (size_t i = 0; i < folders.size(); ++i)
            section += std::to_string(i + 1) + "=" + folders[i] + "\n";
        // The extra text goes first. Keys in it without a header sit ahead of every section, and a
        // section it opens, such as [Similar], is closed by the [RescanFolders] header that
        // follows.
        WriteIni(more + section);
        TMainForm* form = Open();
        form->show();
        form->PageControl->setCurrentWidget(form->TabRescan);
        // The clicks below use item rectangles and the viewport's height, which need the window
        // shown and laid out.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
        return form;
    }
    void Select(std::initializer_list<int> rows) {
        // The selection is cleared first so that it is exactly the given rows; an empty list
        // leaves nothing selected.
        Form->FolderList->clearSelection();
        for (int r : rows)
            Form->FolderList->item(r)->setSelected(true);
    }
    QPoint CentreOf(int row) const {
        // In viewport coordinates, the ones RightClick sends its events in.
        return Form->FolderList->visualItemRect(Form->FolderList->item(row)).center();
    }
    // A right-click as the user makes it: the press, the context-menu request the platform makes of it, the
    // release. The popup is closed again afterwards.
    void RightClick(const QPoint& pos) {
        QWidget* viewport = Form->FolderList->viewport();
        QTest::mousePress(viewport, Qt::RightButton, {}, pos);
        // The mouse-reason event carries the position both in the viewport and on the screen, as a
        // real request does.
        QContextMenuEvent request(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
        QCoreApplication::sendEvent(viewport, &request);
        QTest::mouseRelease(viewport, Qt::RightButton, {}, pos);
        // The popup must be open after the request; hiding it lets the next click or case start
        // without it.
        EXPECT_TRUE(Form->FolderPopup->isVisible());
        Form->FolderPopup->hide();
    }
};

} // namespace

TEST_F(RescanPage, HasItsControls) {
    TMainForm* form = OpenWith({});
    // Cancel is the only one of the six buttons that is disabled while no run is going.
    ExpectButtons(*form, form->TabRescan,
                  {
                      {form->BtnAddFolder, "BtnAddFolder", "Add folder…", 160, true},
                      {form->BtnRemoveFolder, "BtnRemoveFolder", "Remove folder", 140, true},
                      {form->BtnRescan, "BtnRescan", "Re-scan existing", 180, true},
                      {form->BtnScanDirs, "BtnScanDirs", "Scan directories", 170, true},
                      {form->BtnFastScan, "BtnFastScan", "Add new from directories", 200, true},
                      {form->BtnAbort, "BtnAbort", "Cancel", 112, false},
                  });
    EXPECT_EQ(form->findChild<QListWidget*>("FolderList"), form->FolderList);
    EXPECT_EQ(form->FolderList->selectionMode(), QAbstractItemView::ExtendedSelection);
    // -1 before any right-click; a right-click beside the items sets it back to this value.
    EXPECT_EQ(form->FolderPopupIndex, -1);
    EXPECT_EQ(form->findChild<QProgressBar*>("ProgressBar"), form->ProgressBar);
    EXPECT_EQ(form->ProgressBar->minimum(), 0);
    EXPECT_EQ(form->ProgressBar->maximum(), 100);
    EXPECT_EQ(form->findChild<QLabel*>("ProgressLabel"), form->ProgressLabel);
    EXPECT_EQ(form->ProgressLabel->text(), QString());
    // Exactly two items, in this order, each checked with its caption.
    ASSERT_EQ(form->FolderPopup->actions().size(), 2);
    EXPECT_EQ(form->FolderPopup->actions()[0], form->MenuRescanFolder);
    EXPECT_EQ(form->MenuRescanFolder->text().toStdString(), "Rescan this folder only");
    EXPECT_EQ(form->FolderPopup->actions()[1], form->MenuBuildFpFolder);
    EXPECT_EQ(form->MenuBuildFpFolder->text().toStdString(), "Build fingerprints for this folder only");
}

// Dialogs->Folders holds the folder dialog's answers, one per click. The same folder twice is not
// merged: the list, Config.RescanFolders and the INI file all hold it twice.
TEST_F(RescanPage, AFolderAddedTwiceIsListedAndStoredTwice) {
    TMainForm* form = OpenWith({"/media/old"});
    Dialogs->Folders = {"/media/Ärger", "/media/Ärger"};
    QTest::mouseClick(form->BtnAddFolder, Qt::LeftButton);
    // After an add, the status names the folder that was added.
    EXPECT_EQ(form->StatusText().toStdString(), "Directory added: /media/Ärger");
    QTest::mouseClick(form->BtnAddFolder, Qt::LeftButton);
    EXPECT_EQ(Listed(), (TStrings{"/media/old", "/media/Ärger", "/media/Ärger"}));
    EXPECT_EQ(Config.RescanFolders, Listed());
    EXPECT_EQ(Stored(), Listed());
    // Each click opens the folder dialog once, with this title.
    ASSERT_EQ(Dialogs->Calls.size(), 2u);
    EXPECT_EQ(Dialogs->Calls[0].Kind, "folder");
    EXPECT_EQ(Dialogs->Calls[0].Text, "Select video directory");
}

TEST_F(RescanPage, ACancelledOrEmptyFolderChoiceChangesNothing) {
    TMainForm* form = OpenWith({"/media/old"});
    const std::string ini = ReadWholeFile(LocalIni());
    // std::nullopt answers as a dismissed dialog and the empty string as an empty choice; neither
    // adds a folder or rewrites the INI file, which is checked byte for byte.
    Dialogs->Folders = {std::nullopt, std::string()};
    QTest::mouseClick(form->BtnAddFolder, Qt::LeftButton);
    QTest::mouseClick(form->BtnAddFolder, Qt::LeftButton);
    EXPECT_EQ(Listed(), TStrings{"/media/old"});
    EXPECT_EQ(ReadWholeFile(LocalIni()), ini);
    EXPECT_EQ(form->StatusText().toStdString(), LocalIni());
}

// Seen: the INI file could not be written and the page went on as if the folder list were stored.
TEST_F(RescanPage, AddingOrRemovingAFolderThatCannotBeSavedSaysSo) {
    TMainForm* form = OpenWith({"/media/old"});
    // BlockIniFolder keeps the INI file from being written and gives the message the error dialog
    // must show; the status line carries the ENOTDIR text.
    const std::string message = BlockIniFolder();
    const std::string status = "Settings not saved: " + SystemErrorText(ENOTDIR);
    Dialogs->Folders = {"/media/new"};
    QTest::mouseClick(form->BtnAddFolder, Qt::LeftButton);
    // The folder is still listed though it was not stored; the failure is told by the status and
    // by one error dialog.
    EXPECT_EQ(Listed(), (TStrings{"/media/old", "/media/new"}));
    EXPECT_EQ(form->StatusText().toStdString(), status);
    std::vector<TDialogCall> told = Dialogs->Of("tell");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Type, mtError);
    EXPECT_EQ(told[0].Text, message);

    // The recorded calls are cleared and the status is set to "before", so the checks after the
    // removal see only what the removal did.
    Dialogs->Calls.clear();
    form->SetStatus("before");
    Select({0});
    QTest::mouseClick(form->BtnRemoveFolder, Qt::LeftButton);
    EXPECT_EQ(Listed(), TStrings{"/media/new"});
    EXPECT_EQ(form->StatusText().toStdString(), status);
    told = Dialogs->Of("tell");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Text, message);
}

// A folder the INI file could not give back as it is (a line break in its name, a path longer than a read
// keeps, a blank at an end) is refused with a message instead of being listed and lost, or cut, at the next
// start.
TEST_F(RescanPage, AFolderTheIniFileCannotKeepIsNotAdded) {
    TMainForm* form = OpenWith({"/media/old"});
    const std::string ini = ReadWholeFile(LocalIni());
    // "/media/" plus 2100 x's makes 2107 characters, over the 2047 the message names; the other
    // two paths hold a line break and a trailing blank.
    const std::string broken = "/media/two\nlines", tooLong = "/media/" + std::string(2100, 'x'),
                      trailing = "/media/shows ";
    Dialogs->Folders = {broken, tooLong, trailing};
    form->SetStatus("before");
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(form->BtnAddFolder, Qt::LeftButton);
    EXPECT_EQ(Listed(), TStrings{"/media/old"});
    EXPECT_EQ(Config.RescanFolders, TStrings{"/media/old"});
    EXPECT_EQ(ReadWholeFile(LocalIni()), ini);
    // A refused folder leaves the status as it was, unlike a failed save, and is told by its own
    // error dialog, with the path after a CR LF.
    EXPECT_EQ(form->StatusText().toStdString(), "before");
    const std::vector<TDialogCall> told = Dialogs->Of("tell");
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].Type, mtError);
    EXPECT_EQ(told[0].Text,
              "The folder's name holds a line break, which the INI file cannot keep; it was not "
              "added:\r\n" +
                  broken);
    EXPECT_EQ(told[1].Text,
              "The folder's path is longer than 2047 characters, which the INI file cannot keep; "
              "it was not added:\r\n" +
                  tooLong);
    EXPECT_EQ(told[2].Text,
              "The folder's path begins or ends with a blank or stands in quotes, which the INI file "
              "cannot keep; it was not added:\r\n" +
                  trailing);
}

TEST_F(RescanPage, RemovingNonAdjacentFoldersKeepsTheOthersInOrder) {
    TMainForm* form = OpenWith({"/a", "/b", "/c", "/d", "/e", "/f"});
    // Rows 0, 2 and 5 go, so /a, /c and /f are removed. Had the rows shifted as each went,
    // removing row 0 first would have moved /c to row 1 and taken /d instead.
    Select({0, 2, 5});
    QTest::mouseClick(form->BtnRemoveFolder, Qt::LeftButton);
    EXPECT_EQ(Listed(), (TStrings{"/b", "/d", "/e"}));
    EXPECT_EQ(Stored(), (TStrings{"/b", "/d", "/e"}));
    // After a save, the status shows the INI file's path.
    EXPECT_EQ(form->StatusText().toStdString(), LocalIni());
}

TEST_F(RescanPage, RemovingWithoutASelectionDoesNothing) {
    TMainForm* form = OpenWith({"/a", "/b"});
    // Config is changed in memory only; that it keeps this value and the INI file stays the same
    // shows that nothing was saved.
    Config.RescanFolders = {"/changed/in/memory"};
    const std::string ini = ReadWholeFile(LocalIni());
    Select({});
    QTest::mouseClick(form->BtnRemoveFolder, Qt::LeftButton);
    EXPECT_EQ(Listed(), (TStrings{"/a", "/b"}));
    EXPECT_EQ(Config.RescanFolders, TStrings{"/changed/in/memory"});
    EXPECT_EQ(ReadWholeFile(LocalIni()), ini);
}

TEST_F(RescanPage, TheSelectedFoldersAreTakenInListOrder) {
    TMainForm* form = OpenWith({"/a", "/b", "/c", "/d"});
    // Selected as rows 3 and 1, returned in list order as /b and /d.
    Select({3, 1});
    EXPECT_EQ(form->GetSelectedFolders(), (TStrings{"/b", "/d"}));
    Select({});
    EXPECT_TRUE(form->GetSelectedFolders().empty());
}

TEST_F(RescanPage, ARightClickOnAnUnselectedFolderSelectsItAlone) {
    TMainForm* form = OpenWith({"/a", "/b", "/c", "/d"});
    // Rows 0 and 1 are selected and row 3 is clicked, so the click replaces the selection and the
    // popup records row 3.
    Select({0, 1});
    RightClick(CentreOf(3));
    EXPECT_EQ(form->FolderPopupIndex, 3);
    EXPECT_EQ(form->GetSelectedFolders(), TStrings{"/d"});
    EXPECT_TRUE(form->MenuRescanFolder->isEnabled());
}

TEST_F(RescanPage, ARightClickOnASelectedFolderOrBesideTheItemsKeepsTheSelection) {
    TMainForm* form = OpenWith({"/a", "/b", "/c", "/d"});
    Select({0, 2});
    RightClick(CentreOf(2));
    EXPECT_EQ(form->FolderPopupIndex, 2);
    EXPECT_EQ(form->GetSelectedFolders(), (TStrings{"/a", "/c"}));

    // A point three pixels above the viewport's bottom, below the four items, as the assertion
    // confirms.
    const QPoint below(CentreOf(3).x(), form->FolderList->viewport()->height() - 3);
    ASSERT_EQ(form->FolderList->itemAt(below), nullptr);
    RightClick(below);
    EXPECT_EQ(form->FolderPopupIndex, -1);
    EXPECT_EQ(form->GetSelectedFolders(), (TStrings{"/a", "/c"}));
}

TEST_F(RescanPage, ThePopupOffersFingerprintsOnlyWithTheSimilarityFeatures) {
    struct TCase {
        const char* Ini;
        std::vector<int> Selected;
        bool FpVisible;
        bool Enabled;
    } cases[] = {
        {"", {1}, false, true},
        {"", {}, false, false},
        {"[Similar]\nEnabled=1\n", {0}, true, true},
        {"[Similar]\nEnabled=1\n", {}, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Ini) + (c.Selected.empty() ? "nothing selected" : "a folder selected"));
        // Each case deletes the window of the case before it, so OpenWith builds a new one from
        // this case's INI text.
        delete Form.data();
        TMainForm* form = OpenWith({"/a", "/b"}, c.Ini);
        form->FolderList->clearSelection();
        for (int r : c.Selected)
            form->FolderList->item(r)->setSelected(true);
        // Beside the items, so the selection stays as it is.
        RightClick(QPoint(5, form->FolderList->viewport()->height() - 3));
        EXPECT_EQ(form->MenuRescanFolder->isVisible(), true);
        // Rescan is always visible; it is enabled only when a folder is selected.
        EXPECT_EQ(form->MenuRescanFolder->isEnabled(), c.Enabled);
        EXPECT_EQ(form->MenuBuildFpFolder->isVisible(), c.FpVisible);
        // A hidden item cannot be chosen at all.
        if (c.FpVisible) {
            EXPECT_EQ(form->MenuBuildFpFolder->isEnabled(), c.Enabled);
        }
    }
}

TEST_F(RescanPage, CancelSetsTheAbortFlagAndSaysSo) {
    TMainForm* form = OpenWith({"/a"});
    // As while a scan runs.
    form->BtnAbort->setEnabled(true);
    // The flag is cleared first, so only the click can have set it.
    form->AbortRequested = false;
    QTest::mouseClick(form->BtnAbort, Qt::LeftButton);
    EXPECT_TRUE(form->AbortRequested);
    EXPECT_EQ(form->StatusText().toStdString(), "Abort requested…");
    // The buttons are left to the end of the run.
    EXPECT_TRUE(form->BtnAbort->isEnabled());
    EXPECT_TRUE(form->BtnScanDirs->isEnabled());
}

// The path puts 1800 x's between folder and file name; the label must take it without the window
// growing past its width of 775 or its minimum size hint asking for more.
TEST_F(RescanPage, ALongProgressTextIsShortenedAndTheWindowKeepsItsSize) {
    TMainForm* form = OpenWith({"/media/Filme"});
    form->PageControl->setCurrentWidget(form->TabRescan);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
    const QSize before = form->size();
    ASSERT_EQ(before.width(), 775);
    const QString path =
        QStringLiteral("/media/") + QString(60, QLatin1Char('x')).repeated(30) + QStringLiteral("/clip.mkv");
    const QString text = QStringLiteral("7 / 30 — ") + path;
    form->ProgressLabel->setText(text);
    // Posted events, such as layout requests the new text may cause, are handled before the sizes
    // are checked.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->size(), before);
    EXPECT_LE(form->minimumSizeHint().width(), 775);
    EXPECT_LE(form->ProgressLabel->width(), form->width());
    // The label keeps the whole text; only what it shows is shortened.
    EXPECT_EQ(form->ProgressLabel->text(), text);
}

// Saves pictures of the page with the second folder selected and the progress at 40 of 100.
TEST_F(RescanPage, PicturesOfThePages) {
    TMainForm* form = OpenWith({"/media/Filme", "/media/Serien", "/home/user/Bilder"},
                               "KeyStrategy=hash\n[Similar]\nEnabled=1\n");
    Select({1});
    form->ProgressBar->setValue(40);
    form->ProgressLabel->setText(QStringLiteral("40 / 100 — /media/Serien/clip.mkv"));
    SavePageShots(*form, "folders");
}
