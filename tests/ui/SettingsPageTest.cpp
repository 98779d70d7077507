// The Settings page: its rows and saved-field boxes, what it shows of the configuration, Save with the INI
// file behind it, the file choosers and the INI file opened on the desktop.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <set>

#include "UiTestUtil.h"
#include "config/Config.h"
#include "platform/Platform.h"
#include "similar/SimilarDb.h"
#include "ui/SettingsPage.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;

namespace {

// Opens the window on the Settings page from given INI lines. Save clicks the button as a user
// would and requires a message, so a Save that tells nothing fails.
class SettingsPage : public TWindowTest {
protected:
    // The INI text is written before Open, so the window shows that configuration. The test then
    // waits up to 30 seconds for the window to be exposed before reading any geometry.
    TMainForm* OpenWith(const std::string& lines = "") {
        WriteIni(lines);
        TMainForm* form = Open();
        form->show();
        form->PageControl->setCurrentWidget(form->TabSettings);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
        return form;
    }
    // Save as the user does, answering its message.
    void Save() {
        QTest::mouseClick(Form->BtnSaveSettings, Qt::LeftButton);
        // ASSERT in a void helper only leaves Save; the failure still marks the calling test.
        ASSERT_FALSE(Dialogs->Of("tell").empty());
    }
    std::string Ini(const std::string& section, const std::string& key) const {
        // The "<missing>" default tells an absent key apart from one saved empty, as the language
        // test needs.
        return ReadIniStr(LocalIni(), section, key, "<missing>");
    }
    // The control's place inside the settings box's canvas.
    static QRect Place(const QWidget* w) { return w->geometry(); }
};

} // namespace

TEST_F(SettingsPage, HasItsRowsInOrderAndPlace) {
    TMainForm* form = OpenWith();
    EXPECT_EQ(form->findChild<QScrollArea*>("SettingsBox"), form->SettingsBox);
    EXPECT_TRUE(form->TabSettings->isAncestorOf(form->SettingsBox));
    // The row captions share a column: the controls beside them start at 158, or further right when a caption
    // needs more room (in the usual fonts "Read-ahead laziness (0=off):" does), all rows by the same amount;
    // the long edits keep their right ends.
    int captionsEnd = 0;
    // Only labels at x 8 with tops from 30 to 238 count, the captions of the rows from Language to
    // Read-ahead. captionsEnd is the largest of 8 plus a caption's pixel width.
    for (const QLabel* label : form->SettingsBox->widget()->findChildren<QLabel*>())
        if (label->x() == 8 && label->y() >= 30 && label->y() <= 238)
            captionsEnd = std::max(captionsEnd, 8 + label->fontMetrics().horizontalAdvance(label->text()));
    const int left = form->CmbLanguage->x();
    EXPECT_GT(left, captionsEnd);
    // Either the controls keep their column at 158, or they stand at most 8 pixels past the
    // longest caption. Long edits shrink by the shift: left 170 gives shift 12 and EdBackendPath
    // width 503, so its right end stays at 158 + 515.
    EXPECT_TRUE(left == 158 || left <= captionsEnd + 8) << left;
    const int shift = left - 158;
    // "Backend:" and "Media:" share a column, and so do their lists: at 300 and 355, or further right when
    // the controls before them need the room.
    const QLabel* backendLabel = nullptr;
    for (const QLabel* label : form->SettingsBox->widget()->findChildren<QLabel*>())
        if (label->text() == "Backend:") backendLabel = label;
    ASSERT_NE(backendLabel, nullptr);
    EXPECT_EQ(backendLabel->x(), form->LblSimMedia->x());
    // right() is the last pixel inside CmbKeyStrategy, so right() + 1 + 22 leaves a 22-pixel gap
    // after it. 300 is the floor when there is room.
    EXPECT_GE(backendLabel->x(), std::max(300, form->CmbKeyStrategy->geometry().right() + 1 + 22));
    const int lists = form->CmbBackend->x();
    EXPECT_GE(lists, 355);
    struct TControl {
        QWidget* Field;
        const char* Name;
        QRect Bounds;
    } controls[] = {
        {form->CmbLanguage, "CmbLanguage", {left, 28, 180, 24}},
        {form->CmbKeyStrategy, "CmbKeyStrategy", {left, 54, 120, 24}},
        {form->CmbBackend, "CmbBackend", {lists, 54, 120, 24}},
        {form->EdBackendPath, "EdBackendPath", {left, 80, 515 - shift, 24}},
        {form->BtnBrowseBackend, "BtnBrowseBackend", {681, 80, 28, 24}},
        {form->EdDbPath, "EdDbPath", {left, 106, 515 - shift, 24}},
        {form->BtnBrowseDb, "BtnBrowseDb", {681, 106, 28, 24}},
        {form->CmbParseSpeed, "CmbParseSpeed", {left, 132, 120, 24}},
        {form->EdVideoExt, "EdVideoExt", {left, 158, 550 - shift, 24}},
        {form->EdAudioExt, "EdAudioExt", {left, 184, 550 - shift, 24}},
        {form->EdImageExt, "EdImageExt", {left, 210, 550 - shift, 24}},
        {form->EdReadAhead, "EdReadAhead", {left, 236, 60, 24}},
        {form->ChkDetectDeleted, "ChkDetectDeleted", {230 + shift, 238, 260, 22}},
        {form->ChkSimEnabled, "ChkSimEnabled", {8, 268, 400, 22}},
        {form->LblSimMedia, "LblSimMedia", {backendLabel->x(), 271, 60, 20}},
        {form->CmbSimMedia, "CmbSimMedia", {lists, 268, 120, 24}},
        {form->BtnSaveSettings, "BtnSaveSettings", {8, 614, 210, 30}},
        {form->BtnOpenIni, "BtnOpenIni", {226, 614, 150, 30}},
    };
    // Checks each control's object name through findChild, that it lies in the scroll area's
    // canvas, and its exact geometry.
    for (const TControl& c : controls) {
        SCOPED_TRACE(c.Name);
        ASSERT_NE(c.Field, nullptr);
        EXPECT_EQ(form->findChild<QWidget*>(c.Name), c.Field);
        EXPECT_TRUE(form->SettingsBox->widget()->isAncestorOf(c.Field));
        EXPECT_EQ(Place(c.Field), c.Bounds);
    }
    auto entries = [](const QComboBox* combo) {
        std::vector<std::string> items;
        for (int i = 0; i < combo->count(); ++i)
            items.push_back(combo->itemText(i).toStdString());
        return items;
    };
    using TItems = std::vector<std::string>;
    EXPECT_EQ(entries(form->CmbLanguage), (TItems{"Auto (system language)", "English", "German"}));
    EXPECT_EQ(entries(form->CmbKeyStrategy), (TItems{"path", "hash"}));
    EXPECT_EQ(entries(form->CmbBackend), (TItems{"mediainfo", "ffprobe"}));
    EXPECT_EQ(entries(form->CmbParseSpeed), (TItems{"fast", "accurate", "smart"}));
    EXPECT_EQ(entries(form->CmbSimMedia), (TItems{"video only", "image only", "video + image"}));
    // Only these three lists are required to refuse typed text; Backend and ParseSpeed are not
    // checked here.
    for (const QComboBox* combo : {form->CmbLanguage, form->CmbKeyStrategy, form->CmbSimMedia})
        EXPECT_FALSE(combo->isEditable());
    EXPECT_EQ(form->BtnBrowseBackend->text().toStdString(), "…");
    EXPECT_EQ(form->ChkSimEnabled->text().toStdString(), "Enable similarity search (Similars tab)");
    EXPECT_EQ(form->BtnSaveSettings->text().toStdString(), "Save settings");
    EXPECT_EQ(form->BtnOpenIni->text().toStdString(), "Open INI file");

    // The labels of the rows, top to bottom.
    std::map<int, std::vector<std::string>> labelsByTop;
    // Groups the canvas labels by their top edge. Each row's labels appear in the order
    // findChildren returns them, and the row at 320 holds the five column headings of the
    // saved-field boxes.
    for (const QLabel* label : form->SettingsBox->widget()->findChildren<QLabel*>())
        labelsByTop[label->geometry().top()].push_back(label->text().toStdString());
    EXPECT_EQ(labelsByTop[30], (TItems{"Language:"}));
    EXPECT_EQ(labelsByTop[56], (TItems{"Key strategy:", "Backend:"}));
    EXPECT_EQ(labelsByTop[238], (TItems{"Read-ahead laziness (0=off):"}));
    EXPECT_EQ(labelsByTop[320], (TItems{"General", "Video", "Audio", "Image", "Photo"}));
}

// Column by column, top to bottom, with the captions and the keys of the page's table.
TEST_F(SettingsPage, TheSavedFieldBoxesStandInTheirColumnsInTableOrder) {
    TMainForm* form = OpenWith();
    // Left edges and widths of the five columns. Each column starts at 340 and grows by 22 per
    // box, so FieldBoxes must list each column's boxes top to bottom.
    const int lefts[] = {8, 145, 275, 410, 550};
    const int widths[] = {190, 190, 190, 130, 200};
    int next[5] = {340, 340, 340, 340, 340};
    std::set<int> ids;
    for (const TFieldBox& f : FieldBoxes) {
        SCOPED_TRACE(f.Key);
        QCheckBox* box = form->ChkFields[f.CaptionId];
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(form->findChild<QCheckBox*>(QStringLiteral("ChkFields[%1]").arg(f.CaptionId)), box);
        EXPECT_EQ(box->geometry(), QRect(lefts[f.Column], next[f.Column], widths[f.Column], 22));
        next[f.Column] += 22;
        EXPECT_EQ(box->text().toStdString(), FieldCaption(f.CaptionId));
        EXPECT_GE(FieldKeyIndex(f.Key), 0);
        ids.insert(f.CaptionId);
    }
    // 48 distinct ids whose smallest is 0 and largest 47 cover 0 to 47 with no gap and no
    // duplicate.
    EXPECT_EQ(ids.size(), 48u);
    EXPECT_EQ(*ids.begin(), 0);
    EXPECT_EQ(*ids.rbegin(), 47);
    // The Audio column is the longest: twelve boxes down to 604.
    EXPECT_EQ(next[2], 604);
    // FieldCaption goes by caption id, not table position: id 1 is "Video bitrate" though it is
    // listed after id 5. Ids 48 and -1, past either end, give an empty caption.
    const std::pair<int, const char*> captions[] = {
        {0, "Duration"},
        {5, "Container"},
        {1, "Video bitrate"},
        {24, "Rotation (°)"},
        {36, "Bits per sample"},
        {39, "Focal length (35mm equiv.)"},
        {47, "Writing hardware"},
        {48, ""},
        {-1, ""},
    };
    for (const auto& [id, caption] : captions)
        EXPECT_EQ(FieldCaption(id), caption) << id;
}

// Each box shows its own key and, unchecked alone, switches off exactly that key in the file.
TEST_F(SettingsPage, EveryFieldBoxEditsItsOwnKeyAndNoOther) {
    // Every key starts switched on in the file.
    std::string all = "[Fields]\n";
    for (const TFieldKey& k : FieldKeys)
        all += std::string(k.Key) + "=1\n";
    TMainForm* form = OpenWith(all);
    // In each round all boxes are checked, one is unchecked, and the page is saved. Each key is
    // then read with the opposite of its expected value as default, so a key missing from the file
    // fails as well.
    for (const TFieldBox& f : FieldBoxes) {
        SCOPED_TRACE(f.Key);
        Dialogs->Calls.clear();
        for (QCheckBox* box : form->ChkFields)
            box->setChecked(true);
        form->ChkFields[f.CaptionId]->setChecked(false);
        Save();
        for (const TFieldKey& k : FieldKeys) {
            const bool expected = std::string(k.Key) != f.Key;
            EXPECT_EQ(ReadIniBool(LocalIni(), "Fields", k.Key, !expected), expected) << k.Key;
        }
    }
    // And each box shows what the file holds for its key.
    std::string one = "[Fields]\n";
    // Only AudioFmtSign is on. A fresh window must take each box's state from the file, not from
    // the previous session.
    for (const TFieldKey& k : FieldKeys)
        one += std::string(k.Key) + (std::string(k.Key) == "AudioFmtSign" ? "=1\n" : "=0\n");
    WriteIni(one);
    // Form is a guarded pointer that becomes null when the window goes; deleting the window lets
    // Open build a new one from the rewritten INI.
    delete Form.data();
    TMainForm* again = Open();
    for (const TFieldBox& f : FieldBoxes)
        EXPECT_EQ(again->ChkFields[f.CaptionId]->isChecked(), std::string(f.Key) == "AudioFmtSign") << f.Key;
}

TEST_F(SettingsPage, ShowsTheConfiguration) {
    // Keys before the first section header are General keys. "de" selects index 2, and
    // MediaFilter=1 selects index 1, "image only".
    TMainForm* form = OpenWith("Language=de\nKeyStrategy=hash\nBackend=ffprobe\nBackendPath=/opt/ffprobe\n"
                               "ParseSpeed=smart\nVideoExtensions=MKV\nAudioExtensions=FLAC,MP3\n"
                               "ImageExtensions=PNG\nDetectDeletedMoved=1\n[ReadAhead]\nMisses=17\n"
                               "[Similar]\nEnabled=1\nMediaFilter=1\n");
    EXPECT_EQ(form->CmbLanguage->currentIndex(), 2);
    EXPECT_EQ(form->CmbKeyStrategy->currentText().toStdString(), "hash");
    EXPECT_EQ(form->CmbBackend->currentText().toStdString(), "ffprobe");
    EXPECT_EQ(form->CmbParseSpeed->currentText().toStdString(), "smart");
    EXPECT_EQ(form->EdBackendPath->text().toStdString(), "/opt/ffprobe");
    EXPECT_EQ(form->EdDbPath->text().toStdString(), DbFile());
    EXPECT_EQ(form->EdVideoExt->text().toStdString(), "MKV");
    EXPECT_EQ(form->EdAudioExt->text().toStdString(), "FLAC,MP3");
    EXPECT_EQ(form->EdImageExt->text().toStdString(), "PNG");
    EXPECT_EQ(form->EdReadAhead->text().toStdString(), "17");
    EXPECT_TRUE(form->ChkDetectDeleted->isChecked());
    EXPECT_TRUE(form->ChkSimEnabled->isChecked());
    EXPECT_EQ(form->CmbSimMedia->currentIndex(), 1);
    EXPECT_TRUE(form->CmbSimMedia->isEnabled());
    EXPECT_TRUE(form->LblSimMedia->isEnabled());

    // The media list follows the switch at once.
    QTest::mouseClick(form->ChkSimEnabled, Qt::LeftButton);
    // The click alone changes the media list's state, with no Save in between.
    EXPECT_FALSE(form->CmbSimMedia->isEnabled());
    EXPECT_FALSE(form->LblSimMedia->isEnabled());
}

// A path from an old disk is bytes that are not UTF-8: shown as Latin-1, saved back unchanged, and replaced
// only when the user types another path.
TEST_F(SettingsPage, PathsAndListsThatAreNotUtf8SurviveASave) {
    // A lone \xe9 byte is é in Latin-1 but not valid UTF-8. The edit shows it as Latin-1 and a
    // Save writes the bytes back unchanged.
    const std::string latin1 = "/m/caf\xe9/MediaInfo.so";
    const std::string list = "MKV,CAF\xe9,AVI";
    TMainForm* form = OpenWith("BackendPath=" + latin1 + "\nAudioExtensions=" + list + "\n");
    EXPECT_EQ(form->EdBackendPath->text(), QString::fromLatin1(latin1));
    EXPECT_EQ(form->EdAudioExt->text(), QString::fromLatin1(list));
    Save();
    EXPECT_EQ(Ini("General", "BackendPath"), latin1);
    EXPECT_EQ(Config.BackendPath, latin1);
    EXPECT_EQ(Ini("General", "AudioExtensions"), list);
    EXPECT_EQ(Config.AudioExtensions, list);
    form->EdBackendPath->setText(QStringLiteral("/m/caf\u00e9/other.so"));
    form->EdAudioExt->setText(QStringLiteral("mka,caf\u00e9"));
    Save();
    // A path typed in the window is written as UTF-8, so é becomes the two bytes C3 A9. Extension
    // lists are upper-cased as well.
    EXPECT_EQ(Ini("General", "BackendPath"), "/m/caf\xc3\xa9/other.so");
    EXPECT_EQ(Ini("General", "AudioExtensions"), "MKA,CAF\xc3\xa9");
}

// After Save the edits show what the file holds and what the next start would read, not what was typed.
TEST_F(SettingsPage, AfterSaveTheEditsShowWhatWasStored) {
    TMainForm* form = OpenWith();
    struct TCase {
        const char* Name;
        QLineEdit* TMainForm::*Edit;
        QString Typed;
        std::string Shown;
    } cases[] = {
        {"read-ahead no number", &TMainForm::EdReadAhead, QStringLiteral("abc"), "60"},
        {"read-ahead negative", &TMainForm::EdReadAhead, QStringLiteral("-5"), "0"},
        {"read-ahead with blanks", &TMainForm::EdReadAhead, QStringLiteral(" 7 "), "7"},
        {"list in lower case", &TMainForm::EdAudioExt, QStringLiteral("flac,mp3"), "FLAC,MP3"},
        {"list with blanks", &TMainForm::EdVideoExt, QStringLiteral(" mkv,mp4 "), "MKV,MP4"},
        {"video list emptied", &TMainForm::EdVideoExt, QString(), DefaultVideoExtensions},
        {"image list emptied", &TMainForm::EdImageExt, QString(), DefaultImageExtensions},
    };
    // Each case types, saves and checks the mended text in the edit. It then reloads the file into
    // Config and compares it with the session, so both agree on what the next start reads. The
    // session is restored before the next case.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        (form->*c.Edit)->setText(c.Typed);
        Save();
        EXPECT_EQ((form->*c.Edit)->text().toStdString(), c.Shown);
        // The session holds what the next start reads from the file.
        const TPluginConfig session = Config;
        LoadConfig(LocalIni());
        EXPECT_EQ(Config.ReadAheadMisses, session.ReadAheadMisses);
        EXPECT_EQ(Config.VideoExtensions, session.VideoExtensions);
        EXPECT_EQ(Config.AudioExtensions, session.AudioExtensions);
        EXPECT_EQ(Config.ImageExtensions, session.ImageExtensions);
        Config = session;
    }
    // The emptied video list was saved as the default, and that value stays after the image case.
    EXPECT_EQ(Config.VideoExtensions, DefaultVideoExtensions);
}

// A value the file could not give back as it stands is refused with the field's name, and nothing changes:
// neither the session's settings nor the file.
TEST_F(SettingsPage, AValueTheIniFileCannotKeepIsRefused) {
    TMainForm* form =
        OpenWith("BackendPath=/opt/libmediainfo.so.0\nVideoExtensions=MKV\n[ReadAhead]\nMisses=9\n");
    const std::string before = ReadWholeFile(LocalIni());
    // The list is 3 + IniValueMaxChars characters long. The path case uses 1 + IniValueMaxChars é
    // characters, so the limit is counted in characters whatever their UTF-8 size.
    const std::string longList = "MKV" + std::string(IniValueMaxChars, ',');
    struct TCase {
        const char* Name;
        QLineEdit* TMainForm::*Edit;
        QString Typed;
        std::string Message;
    } cases[] = {
        {"path pasted with a line break", &TMainForm::EdBackendPath,
         QStringLiteral("/opt/libmediainfo.so.0\n"),
         "Backend path: the text holds a line break, which the INI file cannot keep.\r\nNothing was saved."},
        {"path pasted with blanks", &TMainForm::EdDbPath, QStringLiteral(" /data/cache.db\t"),
         "Database path: the text begins or ends with a blank or stands in quotes, which the INI file cannot "
         "keep.\r\nNothing was saved."},
        {"path in quotes", &TMainForm::EdBackendPath, QStringLiteral("\"/opt/mi.so\""),
         "Backend path: the text begins or ends with a blank or stands in quotes, which the INI file cannot "
         "keep.\r\nNothing was saved."},
        {"path with CR LF", &TMainForm::EdDbPath, QStringLiteral("/data/cache.db\r\n[General]"),
         "Database path: the text holds a line break, which the INI file cannot keep.\r\nNothing was saved."},
        {"list longer than a read keeps", &TMainForm::EdVideoExt, QString::fromStdString(longList),
         "Video extensions: the text is longer than 2047 characters, which the INI file cannot keep.\r\n"
         "Nothing was saved."},
        {"path longer than a read keeps", &TMainForm::EdDbPath,
         QStringLiteral("/") + QString(int(IniValueMaxChars), QChar(0xe9)),
         "Database path: the text is longer than 2047 characters, which the INI file cannot keep.\r\n"
         "Nothing was saved."},
    };
    // Each round resets the edits from Config, leaves a valid read-ahead change pending and sets
    // the status to "before". After a refusal the status, the file and Config (Misses still 9)
    // must be unchanged, and the edit keeps what was typed.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        form->LoadSettingsUI();
        form->EdReadAhead->setText(QStringLiteral("12"));
        (form->*c.Edit)->setText(c.Typed);
        Dialogs->Calls.clear();
        form->SetStatus("before");
        QTest::mouseClick(form->BtnSaveSettings, Qt::LeftButton);
        const std::vector<TDialogCall> told = Dialogs->Of("tell");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].Type, mtError);
        EXPECT_EQ(told[0].Text, c.Message);
        EXPECT_EQ(form->StatusText().toStdString(), "before");
        EXPECT_EQ(ReadWholeFile(LocalIni()), before);
        EXPECT_EQ(Config.BackendPath, "/opt/libmediainfo.so.0");
        EXPECT_EQ(Config.VideoExtensions, "MKV");
        EXPECT_EQ(Config.ReadAheadMisses, 9);
        EXPECT_EQ((form->*c.Edit)->text(), c.Typed);
    }
}

// Seen: the INI file could not be written, and Save said "Settings saved.".
TEST_F(SettingsPage, ASaveThatFailsSaysSoWithTheFileAndTheReason) {
    TMainForm* form = OpenWith();
    // BlockIniFolder returns the message the failed save is expected to show; the write fails with
    // ENOTDIR.
    const std::string message = BlockIniFolder();
    form->EdReadAhead->setText(QStringLiteral("abc"));
    Dialogs->Calls.clear();
    QTest::mouseClick(form->BtnSaveSettings, Qt::LeftButton);
    const std::vector<TDialogCall> told = Dialogs->Of("tell");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Type, mtError);
    EXPECT_EQ(told[0].Text, message);
    EXPECT_EQ(told[0].Text,
              "The settings could not be saved to " + LocalIni() + ":\r\n" + SystemErrorText(ENOTDIR));
    EXPECT_EQ(form->StatusText().toStdString(), "Settings not saved: " + SystemErrorText(ENOTDIR));
    EXPECT_FALSE(FileExists(LocalIni()));
    // The session goes on with the values the edits show.
    EXPECT_EQ(form->EdReadAhead->text().toStdString(), "60");
    EXPECT_EQ(Config.ReadAheadMisses, 60);
}

TEST_F(SettingsPage, ALanguageNotOfferedShowsAsAutomaticAndIsSavedEmpty) {
    // Only exactly "en" and "de" match an entry. Empty, unknown "fr" and upper-case "DE" all give
    // 0, the automatic entry.
    const std::pair<const char*, int> codes[] = {{"", 0}, {"en", 1}, {"de", 2}, {"fr", 0}, {"DE", 0}};
    for (const auto& [code, index] : codes)
        EXPECT_EQ(LangCodeToIndex(code), index) << code;
    TMainForm* form = OpenWith("Language=fr\n");
    EXPECT_EQ(form->CmbLanguage->currentIndex(), 0);
    Save();
    // Saving index 0 writes an empty code, so the unknown "fr" is not kept.
    EXPECT_EQ(Ini("General", "Language"), "");
    EXPECT_EQ(Config.Language, "");
    form->CmbLanguage->setCurrentIndex(2);
    Save();
    EXPECT_EQ(Ini("General", "Language"), "de");
}

TEST_F(SettingsPage, SaveTakesTheEditsUpperCasesExtensionsAndMendsTheReadAhead) {
    TMainForm* form = OpenWith();
    struct TCase {
        const char* ReadAhead;
        int32_t Saved;
    } cases[] = {{"25", 25}, {"abc", 60}, {"-5", 0}, {"", 60}, {" 7 ", 7}, {"99999999999", 60}, {"0", 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ReadAhead);
        form->EdReadAhead->setText(QString::fromLatin1(c.ReadAhead));
        Save();
        EXPECT_EQ(Config.ReadAheadMisses, c.Saved);
        EXPECT_EQ(ReadIniInt(LocalIni(), "ReadAhead", "Misses", -1), c.Saved);
    }
    // Upper-casing leaves "ä" as it is ("äbc" becomes "äBC") and keeps the blank inside "png,
    // jpg".
    form->EdVideoExt->setText(QStringLiteral("mkv,Mp4,äbc"));
    form->EdAudioExt->setText(QStringLiteral("flac"));
    form->EdImageExt->setText(QStringLiteral("png, jpg"));
    form->EdBackendPath->setText(QStringLiteral("/opt/media info.so"));
    // Index 1 of each list is hash, ffprobe and accurate, as the file checks below show.
    form->CmbKeyStrategy->setCurrentIndex(1);
    form->CmbBackend->setCurrentIndex(1);
    form->CmbParseSpeed->setCurrentIndex(1);
    form->ChkDetectDeleted->setChecked(true);
    Dialogs->Calls.clear();
    Save();
    EXPECT_EQ(Config.VideoExtensions, "MKV,MP4,äBC");
    EXPECT_EQ(Config.AudioExtensions, "FLAC");
    EXPECT_EQ(Config.ImageExtensions, "PNG, JPG");
    EXPECT_EQ(Config.BackendPath, "/opt/media info.so");
    EXPECT_EQ(Ini("General", "VideoExtensions"), "MKV,MP4,äBC");
    EXPECT_EQ(Ini("General", "KeyStrategy"), "hash");
    EXPECT_EQ(Ini("General", "Backend"), "ffprobe");
    EXPECT_EQ(Ini("General", "ParseSpeed"), "accurate");
    EXPECT_TRUE(Config.DetectDeletedMoved);
    EXPECT_EQ(Form->StatusText().toStdString(), "Saved — changes take effect after TC restart.");
    const std::vector<TDialogCall> told = Dialogs->Of("tell");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Type, mtInformation);
    EXPECT_EQ(told[0].Text,
              "Settings saved.\r\nPlugin changes (fields, backend, strategy) take effect\r\n"
              "after restarting Total Commander.\r\nLanguage changes take effect after restarting "
              "this tool.");
}

TEST_F(SettingsPage, SaveKeepsForeignSectionsCommentsAndTheFolderList) {
    // WriteIni returns the INI path. The note and unknown key come before any section, and the
    // foreign section has its own comment and spaced key.
    const std::string ini = WriteIni("; our own note\nUnknownKey=stays\n[RescanFolders]\n1=/media/a\n"
                                     "[Other Program]\n; theirs\nSetting = 42\n");
    TMainForm* form = Open();
    form->FolderList->addItem(QStringLiteral("/media/b"));
    Save();
    const std::string text = ReadWholeFile(ini);
    for (const char* line :
         {"; our own note", "UnknownKey=stays", "[Other Program]", "; theirs", "Setting = 42"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The folder added only in the window's list is stored after the one from the file.
    EXPECT_EQ(Stored(), (std::vector<std::string>{"/media/a", "/media/b"}));
}

TEST_F(SettingsPage, EnablingSimilarityShowsItsTabAtOnceAndOpensItsDatabase) {
    TMainForm* form = OpenWith();
    const int similars = form->PageControl->indexOf(form->TabSimilars);
    ASSERT_FALSE(form->PageControl->isTabVisible(similars));
    std::string err;
    // Compacting fails before the switch, showing the similarity database is not open yet; after
    // Save it succeeds.
    ASSERT_FALSE(CompactSimilarDb(err));
    form->ChkSimEnabled->setChecked(true);
    // setChecked does not emit clicked, so the click handler is called by hand.
    form->SimEnabledClick();
    form->CmbSimMedia->setCurrentIndex(0);
    Save();
    EXPECT_TRUE(form->PageControl->isTabVisible(similars));
    EXPECT_TRUE(Config.Similar.Enabled);
    EXPECT_EQ(Config.Similar.MediaFilter, 0);
    EXPECT_TRUE(FileExists(form->SimDbPath));
    EXPECT_TRUE(CompactSimilarDb(err)) << err;
    EXPECT_TRUE(ReadIniBool(LocalIni(), "Similar", "Enabled", false));

    // Switched off: the tab goes, the database stays open.
    form->ChkSimEnabled->setChecked(false);
    Save();
    EXPECT_FALSE(form->PageControl->isTabVisible(similars));
    // Switching off only hides the tab; compaction still succeeds. SimDbClose closes the database
    // so it does not stay open past this test.
    EXPECT_TRUE(CompactSimilarDb(err)) << err;
    SimDbClose();
}

TEST_F(SettingsPage, TheKeyStrategyShowsTheDuplicatesTabOnlyFromTheNextStart) {
    TMainForm* form = OpenWith("KeyStrategy=path\n");
    const int dupes = form->PageControl->indexOf(form->TabDupes);
    ASSERT_FALSE(form->PageControl->isTabVisible(dupes));
    form->CmbKeyStrategy->setCurrentIndex(1);
    Save();
    EXPECT_EQ(Config.KeyStrategy, ksHash);
    // The strategy is stored at once, but the Duplicates tab changes only in a window built
    // afterwards.
    EXPECT_FALSE(form->PageControl->isTabVisible(dupes));
    delete Form.data();
    TMainForm* next = Open();
    EXPECT_TRUE(next->PageControl->isTabVisible(next->PageControl->indexOf(next->TabDupes)));
}

TEST_F(SettingsPage, BrowseOffersTheFileChoosersAndKeepsTheEditWhenCancelled) {
    TMainForm* form = OpenWith("BackendPath=/usr/lib/libmediainfo.so.0\n");
    Dialogs->Calls.clear();
    // The choosers' queued answers: the backend chooser returns a path, the first database chooser
    // is cancelled, and the second returns new.db. Choosing a database path must not create the
    // file.
    Dialogs->Files = {"/opt/ffprobe", std::nullopt, "/data/new.db"};
    QTest::mouseClick(form->BtnBrowseBackend, Qt::LeftButton);
    EXPECT_EQ(form->EdBackendPath->text().toStdString(), "/opt/ffprobe");
    QTest::mouseClick(form->BtnBrowseDb, Qt::LeftButton);
    EXPECT_EQ(form->EdDbPath->text().toStdString(), DbFile());
    QTest::mouseClick(form->BtnBrowseDb, Qt::LeftButton);
    EXPECT_EQ(form->EdDbPath->text().toStdString(), "/data/new.db");
    EXPECT_FALSE(FileExists("/data/new.db"));
    ASSERT_EQ(Dialogs->Calls.size(), 3u);
    EXPECT_EQ(Dialogs->Calls[0].Kind, "open");
    EXPECT_EQ(Dialogs->Calls[0].Text, "Select MediaInfo.dll / ffprobe.exe");
    EXPECT_EQ(Dialogs->Calls[0].Caption, "Shared libraries (*.so *.so.*);;All files (*)");
    // Each chooser starts from the current text of its edit.
    EXPECT_EQ(Dialogs->Calls[0].Preset, "/usr/lib/libmediainfo.so.0");
    EXPECT_EQ(Dialogs->Calls[1].Kind, "save");
    EXPECT_EQ(Dialogs->Calls[1].Text, "Select database path");
    EXPECT_EQ(Dialogs->Calls[1].Caption, "SQLite Database (*.db *.sqlite);;All files (*)");
    EXPECT_EQ(Dialogs->Calls[1].Preset, DbFile());
    // Nothing is saved until Save.
    EXPECT_EQ(Config.BackendPath, "/usr/lib/libmediainfo.so.0");
}

// The first filter of each chooser offers the files this system names so, whatever "All files" adds.
TEST_F(SettingsPage, TheChoosersOfferTheFilesOfThisSystemFirst) {
    TMainForm* form = OpenWith();
    struct TCase {
        const char* Name;
        int Backend; // -1: the database chooser
        std::vector<const char*> Offered;
        std::vector<const char*> NotOffered;
    } cases[] = {
        {"MediaInfo library",
         beMediaInfo,
         {"libmediainfo.so.0", "libmediainfo.so.0.0.0", "libmediainfo.so"},
         {"ffprobe", "MediaInfo.dll", "notes.txt"}},
        {"ffprobe program",
         beFfprobe,
         {"ffprobe", "ffprobe-6.1"},
         {"libmediainfo.so.0", "ffmpeg", "notes.txt"}},
        {"database", -1, {"cache.db", "similar.db", "media.sqlite"}, {"cache.db-wal", "Quillfin.ini"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Dialogs->Calls.clear();
        // The chooser is cancelled, so only the filter string it was given matters.
        Dialogs->Files = {std::nullopt};
        if (c.Backend >= 0) {
            form->CmbBackend->setCurrentIndex(c.Backend);
            QTest::mouseClick(form->BtnBrowseBackend, Qt::LeftButton);
        } else {
            QTest::mouseClick(form->BtnBrowseDb, Qt::LeftButton);
        }
        ASSERT_EQ(Dialogs->Calls.size(), 1u);
        const QStringList filters =
            QString::fromStdString(Dialogs->Calls[0].Caption).split(QStringLiteral(";;"));
        ASSERT_EQ(filters.size(), 2);
        EXPECT_EQ(filters[1], QStringLiteral("All files (*)"));
        const QString first = filters[0];
        // Takes the patterns between the first filter's parentheses, so "Shared libraries (*.so
        // *.so.*)" gives "*.so *.so.*". QDir::match accepts a space-separated list of wildcards.
        const QString patterns = first.mid(first.indexOf('(') + 1).chopped(1);
        for (const char* name : c.Offered)
            EXPECT_TRUE(QDir::match(patterns, QString::fromLatin1(name)))
                << name << " with " << first.toStdString();
        for (const char* name : c.NotOffered)
            EXPECT_FALSE(QDir::match(patterns, QString::fromLatin1(name)))
                << name << " with " << first.toStdString();
    }
}

TEST_F(SettingsPage, OpenIniHandsTheFileToTheDesktop) {
    TMainForm* form = OpenWith();
    QTest::mouseClick(form->BtnOpenIni, Qt::LeftButton);
    // The desktop stub records the documents it was asked to open; the only one must be the INI
    // file.
    EXPECT_EQ(Desktop->OpenedDocuments, std::vector<std::string>{LocalIni()});
}
