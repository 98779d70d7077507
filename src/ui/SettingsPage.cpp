// The Settings page: the plugin's settings, its saved fields, Save and the INI file.
#include "ui/SettingsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include <cstring>

#include "config/Config.h"
#include "config/TextFormat.h"
#include "similar/SimilarDb.h"
#include "ui/DisplayFormat.h"
#include "ui/PageWidgets.h"
#include "ui/Strings.h"
#include "ui/ToolMain.h"

namespace qf {

static_assert(std::size(decltype(TMainForm::ChkFields){}) == FieldCount);

const std::array<const char*, 3> LanguageCodes{"", "en", "de"};

// clang-format off
const std::array<TFieldBox, 48> FieldBoxes{{
    {fcGeneral, 0, &rsfieldduration, "Duration"},
    {fcGeneral, 5, &rsfieldcontainer, "Container"},
    {fcGeneral, 9, &rsfieldoverallbitrate, "OverallBitrate"},
    {fcGeneral, 10, &rsfieldalbum, "Album"},
    {fcGeneral, 11, &rsfieldtitle, "Title"},
    {fcGeneral, 12, &rsfieldperformer, "Performer"},
    {fcGeneral, 13, &rsfieldartist, "Artist"},
    {fcGeneral, 14, &rsfieldtracknumber, "TrackNumber"},
    {fcGeneral, 26, &rsfieldrecordeddate, "RecordedDate"},
    {fcVideo, 1, &rsfieldvbitrate, "VideoBitrate"},
    {fcVideo, 3, &rsfieldwidth, "Width"},
    {fcVideo, 4, &rsfieldheight, "Height"},
    {fcVideo, 6, &rsfieldvideocodec, "VideoCodec"},
    {fcVideo, 8, &rsfielddar, "DisplayAspectRatio"},
    {fcVideo, 15, &rsfieldvideofps, "VideoFPS"},
    {fcVideo, 16, &rsfieldvideoframecount, "VideoFrameCount"},
    {fcVideo, 24, &rsfieldvideorotation, "VideoRotation"},
    {fcVideo, 27, &rsfieldallvideostr, "AllVideoAsString"},
    {fcAudio, 2, &rsfieldabitrate, "AudioBitrate"},
    {fcAudio, 7, &rsfieldaudiocodec, "AudioCodec"},
    {fcAudio, 17, &rsfieldaudiostreamcount, "AudioStreamCount"},
    {fcAudio, 18, &rsfieldaudioformat, "AudioFormat"},
    {fcAudio, 19, &rsfieldaudiobrmode, "AudioBrMode"},
    {fcAudio, 20, &rsfieldaudiosamplingrate, "AudioSamplingRate"},
    {fcAudio, 21, &rsfieldaudiochannels, "AudioChannels"},
    {fcAudio, 22, &rsfieldaudiofmtendianness, "AudioFmtEndianness"},
    {fcAudio, 23, &rsfieldaudiofmtsign, "AudioFmtSign"},
    {fcAudio, 25, &rsfieldaudiolangcode, "AudioLangCode"},
    {fcAudio, 28, &rsfieldallaudiostr, "AllAudioAsString"},
    {fcAudio, 36, &rsfieldaudioresolution, "AudioResolution"},
    {fcImage, 29, &rsfieldimgwidth, "ImgWidth"},
    {fcImage, 30, &rsfieldimgheight, "ImgHeight"},
    {fcImage, 31, &rsfieldimgpixels, "ImgPixels"},
    {fcImage, 32, &rsfieldimgorientation, "ImgOrientation"},
    {fcImage, 33, &rsfieldimgbpp, "ImgBitsPerPixel"},
    {fcImage, 34, &rsfieldimgratio, "ImgRatio"},
    {fcImage, 35, &rsfieldimgdpi, "ImgDPI"},
    {fcPhoto, 37, &rsfieldphotoshutterspeed, "PhotoShutterSpeed"},
    {fcPhoto, 38, &rsfieldphotofnumber, "PhotoFNumber"},
    {fcPhoto, 39, &rsfieldphotofocallength35mm, "PhotoFocalLength35mm"},
    {fcPhoto, 40, &rsfieldphotoiso, "PhotoISO"},
    {fcPhoto, 41, &rsfieldphotoflash, "PhotoFlash"},
    {fcPhoto, 42, &rsfieldphotodatetimeorig, "PhotoDateTimeOriginal"},
    {fcPhoto, 43, &rsfieldphotocamera, "PhotoCamera"},
    {fcPhoto, 44, &rsfieldphotogps, "PhotoGPS"},
    {fcPhoto, 45, &rsfieldphotohasthumbnail, "PhotoHasThumbnail"},
    {fcPhoto, 46, &rsfieldimgparameters, "ImgParameters"},
    {fcPhoto, 47, &rsfieldphotomanufacturer, "PhotoManufacturer"},
}};
// clang-format on

namespace {

struct TFieldColumnPlace {
    const std::string* Caption;
    int Left;
    int Width;
};
// The column headers; the boxes take their column's left and width.
const TFieldColumnPlace ColumnPlaces[] = {
    {&rssecfieldsgeneral, 8, 190}, {&rssecfieldsvideo, 145, 190}, {&rssecfieldsaudio, 275, 190},
    {&rssecfieldsimage, 410, 130}, {&rssecfieldsphoto, 550, 200},
};

constexpr int FieldsTop = 340;
constexpr int FieldRowHeight = 22;

template <typename T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QCheckBox* NewCheck(QWidget* parent, const char* name, const std::string& caption, int left, int top,
                    int width) {
    auto* box = Named(new QCheckBox(WideToStr(caption), parent), name);
    box->setGeometry(left, top, width, 22);
    return box;
}

QPushButton* NewPlacedButton(QWidget* parent, const char* name, const std::string& caption, int left, int top,
                             int width, int height) {
    auto* button = Named(new QPushButton(WideToStr(caption), parent), name);
    button->setGeometry(left, top, width, height);
    return button;
}

void SetFontStyle(QLabel* label, bool bold, bool italic) {
    QFont font = label->font();
    font.setBold(bold);
    font.setItalic(italic);
    label->setFont(font);
}

void AddItems(QComboBox* combo, std::initializer_list<std::string> items) {
    for (const std::string& item : items)
        combo->addItem(WideToStr(item));
}

// The selected index when it is one of the list's Count entries, else Fallback.
template <typename T> T SelectedOr(const QComboBox* combo, int count, T fallback) {
    const int index = combo->currentIndex();
    return index >= 0 && index < count ? static_cast<T>(index) : fallback;
}

} // namespace

int LangCodeToIndex(const std::string& Code) {
    for (size_t i = 0; i < LanguageCodes.size(); ++i)
        if (Code == LanguageCodes[i]) return static_cast<int>(i);
    return 0;
}

std::string FieldCaption(int Id) {
    for (const TFieldBox& box : FieldBoxes)
        if (box.CaptionId == Id) return *box.Caption;
    return {};
}

int FieldKeyIndex(const std::string& Key) {
    for (size_t i = 0; i < FieldKeys.size(); ++i)
        if (Key == FieldKeys[i].Key) return static_cast<int>(i);
    return -1;
}

QLabel* TMainForm::AddLabel(QWidget* Parent, const std::string& Caption, int Left, int Top, int Width) {
    auto* label = new QLabel(WideToStr(Caption), Parent);
    label->setGeometry(Left, Top, Width, 20);
    return label;
}

QLineEdit* TMainForm::AddEdit(QWidget* Parent, int Left, int Top, int Width) {
    auto* edit = new QLineEdit(Parent);
    edit->setGeometry(Left, Top - 2, Width, 24);
    return edit;
}

QComboBox* TMainForm::AddCombo(QWidget* Parent, int Left, int Top, int Width) {
    auto* combo = new QComboBox(Parent);
    combo->setEditable(false);
    combo->setGeometry(Left, Top - 2, Width, 24);
    return combo;
}

void TMainForm::BuildSettingsTab() {
    SettingsBox = Named(new QScrollArea(TabSettings), "SettingsBox");
    SettingsBox->setFrameShape(QFrame::NoFrame);
    auto* tabLayout = new QVBoxLayout(TabSettings);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->addWidget(SettingsBox);
    // The controls sit at fixed places on one canvas; the box scrolls it when the window is smaller.
    auto* box = new QWidget();
    box->setObjectName(QStringLiteral("SettingsCanvas"));
    std::vector<QLabel*> rowLabels;
    auto row = [&](const std::string& caption, int top) {
        rowLabels.push_back(AddLabel(box, caption, 8, top, 145));
    };

    SetFontStyle(AddLabel(box, rssecgeneral, 8, 8, 200), true, false);
    row(rslbllanguage, 30);
    CmbLanguage = Named(AddCombo(box, 158, 30, 180), "CmbLanguage");
    AddItems(CmbLanguage, {rslangauto, rslangenglish, rslanggerman});

    row(rslblkeystrategy, 56);
    CmbKeyStrategy = Named(AddCombo(box, 158, 56, 120), "CmbKeyStrategy");
    for (const char* name : KeyStrategyNames)
        CmbKeyStrategy->addItem(QString::fromLatin1(name));
    QLabel* backendLabel = AddLabel(box, rslblbackend, 300, 56, 145);
    CmbBackend = Named(AddCombo(box, 355, 56, 120), "CmbBackend");
    for (const char* name : BackendNames)
        CmbBackend->addItem(QString::fromLatin1(name));

    row(rslblbackendpath, 82);
    EdBackendPath = Named(AddEdit(box, 158, 82, 515), "EdBackendPath");
    BtnBrowseBackend = NewPlacedButton(box, "BtnBrowseBackend", "…", 681, 80, 28, 24);
    row(rslbldbpath, 108);
    EdDbPath = Named(AddEdit(box, 158, 108, 515), "EdDbPath");
    BtnBrowseDb = NewPlacedButton(box, "BtnBrowseDb", "…", 681, 106, 28, 24);

    row(rslblparsespeed, 134);
    CmbParseSpeed = Named(AddCombo(box, 158, 134, 120), "CmbParseSpeed");
    for (const char* name : ParseSpeedNames)
        CmbParseSpeed->addItem(QString::fromLatin1(name));

    row(rslblvideoext, 160);
    EdVideoExt = Named(AddEdit(box, 158, 160, 550), "EdVideoExt");
    row(rslblaudioext, 186);
    EdAudioExt = Named(AddEdit(box, 158, 186, 550), "EdAudioExt");
    row(rslblimageext, 212);
    EdImageExt = Named(AddEdit(box, 158, 212, 550), "EdImageExt");

    row(rslblreadahead, 238);
    EdReadAhead = Named(AddEdit(box, 158, 238, 60), "EdReadAhead");
    ChkDetectDeleted = NewCheck(box, "ChkDetectDeleted", rschkdetectdeleted, 230, 238, 260);

    ChkSimEnabled = NewCheck(box, "ChkSimEnabled", rschksimenabled, 8, 268, 400);
    LblSimMedia = Named(AddLabel(box, rslblsimmedia, 300, 271, 60), "LblSimMedia");
    CmbSimMedia = Named(AddCombo(box, 355, 270, 120), "CmbSimMedia");
    AddItems(CmbSimMedia, {rssimmediavideo, rssimmediaimage, rssimmediaboth});
    CmbSimMedia->setCurrentIndex(2);
    LblSimMedia->setEnabled(false);
    CmbSimMedia->setEnabled(false);

    // A caption that needs more room than its place gives (a larger font, a longer translation) moves the
    // controls after it to the right; everything else keeps its place. The row captions share one column:
    // when the longest needs more, the controls of every row move by the same amount, and the long edits
    // keep their right ends.
    int captionReach = 0;
    for (QLabel* label : rowLabels)
        captionReach = std::max(captionReach, FitToText(label));
    if (const int shift = std::max(0, 8 + captionReach + 5 - 158); shift > 0) {
        for (QWidget* control :
             std::initializer_list<QWidget*>{CmbLanguage, CmbKeyStrategy, backendLabel, CmbBackend,
                                             CmbParseSpeed, EdReadAhead, ChkDetectDeleted})
            control->move(control->x() + shift, control->y());
        for (QLineEdit* edit : {EdBackendPath, EdDbPath, EdVideoExt, EdAudioExt, EdImageExt})
            edit->setGeometry(edit->x() + shift, edit->y(), edit->width() - shift, edit->height());
    }
    for (QWidget* control : std::initializer_list<QWidget*>{CmbLanguage, CmbParseSpeed, ChkDetectDeleted})
        FitToText(control);
    // "Backend:" and "Media:" share a column after the key strategy list and the similarity check box, and
    // their lists share the next one.
    const int pairLabelsLeft =
        std::max({backendLabel->x(), LblSimMedia->x(), CmbKeyStrategy->x() + FitToText(CmbKeyStrategy) + 22,
                  ChkSimEnabled->x() + FitToText(ChkSimEnabled) + 12});
    const int pairListsLeft =
        std::max({CmbBackend->x(), CmbSimMedia->x(), pairLabelsLeft + FitToText(backendLabel) + 4,
                  pairLabelsLeft + FitToText(LblSimMedia) + 4});
    for (QWidget* label : {static_cast<QWidget*>(backendLabel), static_cast<QWidget*>(LblSimMedia)})
        label->move(pairLabelsLeft, label->y());
    for (QComboBox* list : {CmbBackend, CmbSimMedia}) {
        list->move(pairListsLeft, list->y());
        FitToText(list);
    }

    SetFontStyle(AddLabel(box, rssecsavedfields, 8, 298, 200), true, false);
    std::vector<QWidget*> columnControls[std::size(ColumnPlaces)];
    for (size_t c = 0; c < std::size(ColumnPlaces); ++c) {
        QLabel* header =
            AddLabel(box, *ColumnPlaces[c].Caption, ColumnPlaces[c].Left, 320, ColumnPlaces[c].Width);
        SetFontStyle(header, false, true);
        columnControls[c].push_back(header);
    }
    int columnEnd[std::size(ColumnPlaces)] = {};
    for (const TFieldBox& field : FieldBoxes) {
        const TFieldColumnPlace& place = ColumnPlaces[field.Column];
        int& next = columnEnd[field.Column];
        if (next == 0) next = FieldsTop;
        const std::string name = "ChkFields[" + std::to_string(field.CaptionId) + "]";
        QCheckBox* check =
            NewCheck(box, name.c_str(), FieldCaption(field.CaptionId), place.Left, next, place.Width);
        check->setFixedHeight(FieldRowHeight);
        ChkFields[field.CaptionId] = check;
        columnControls[field.Column].push_back(check);
        next += FieldRowHeight;
    }
    // Each column of saved fields begins after the widest caption of the column before it.
    int columnReach = 0;
    for (size_t c = 0; c < std::size(ColumnPlaces); ++c) {
        const int left = c == 0 ? ColumnPlaces[c].Left : std::max(ColumnPlaces[c].Left, columnReach + 4);
        int reach = 0;
        for (QWidget* control : columnControls[c]) {
            control->move(left, control->y());
            reach = std::max(reach, FitToText(control));
        }
        columnReach = left + reach;
    }
    const int buttonsTop = *std::max_element(std::begin(columnEnd), std::end(columnEnd)) + 10;
    BtnSaveSettings = NewPlacedButton(box, "BtnSaveSettings", rsbtnsavesettings, 8, buttonsTop, 210, 30);
    BtnOpenIni = NewPlacedButton(box, "BtnOpenIni", rsbtnopenini, 226, buttonsTop, 150, 30);
    FlowRow({{BtnSaveSettings, 0}, {BtnOpenIni, 8}});
    // Wider only when the captions need it.
    int canvasWidth = 750;
    for (const QWidget* control : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        canvasWidth = std::max(canvasWidth, control->x() + TextReach(control) + 8);
    box->setFixedSize(canvasWidth, buttonsTop + 30 + 10);
    SettingsBox->setWidget(box);

    connect(BtnBrowseBackend, &QPushButton::clicked, this, &TMainForm::BrowseBackendClick);
    connect(BtnBrowseDb, &QPushButton::clicked, this, &TMainForm::BrowseDbClick);
    connect(ChkSimEnabled, &QCheckBox::clicked, this, &TMainForm::SimEnabledClick);
    connect(BtnSaveSettings, &QPushButton::clicked, this, &TMainForm::SaveSettingsClick);
    connect(BtnOpenIni, &QPushButton::clicked, this, &TMainForm::OpenIniClick);
}

namespace {

// Paths are bytes on Linux, and an extension list may hold a name of an old disk: an edit shows a text that
// is not UTF-8 as Latin-1 and keeps the bytes beside it, so a save that leaves the text alone writes the
// value back unchanged.
const char* const BytesProperty = "qfValueBytes";

void ShowBytes(QLineEdit* edit, const std::string& value) {
    edit->setText(FolderDisplayText(value));
    edit->setProperty(BytesProperty, QByteArray::fromStdString(value));
    // Long paths and lists show their beginning.
    edit->setCursorPosition(0);
}

std::string BytesOf(const QLineEdit* edit) {
    const std::string shown = edit->property(BytesProperty).toByteArray().toStdString();
    return edit->text() == FolderDisplayText(shown) ? shown : StrToWide(edit->text());
}

// The edits show what Config holds: at start-up, and after Save, where the read-ahead value may have been
// mended and the lists upper-cased or filled with their defaults.
void ShowSettingsEdits(TMainForm& form) {
    ShowBytes(form.EdBackendPath, Config.BackendPath);
    ShowBytes(form.EdDbPath, Config.DbPath);
    ShowBytes(form.EdVideoExt, Config.VideoExtensions);
    ShowBytes(form.EdAudioExt, Config.AudioExtensions);
    ShowBytes(form.EdImageExt, Config.ImageExtensions);
    form.EdReadAhead->setText(QString::number(Config.ReadAheadMisses));
}

// A row's caption as a message names its field: without the colon.
std::string FieldName(const std::string& caption) {
    std::string name = caption;
    while (!name.empty() && (name.back() == ':' || name.back() == ' '))
        name.pop_back();
    return name;
}

} // namespace

void TMainForm::LoadSettingsUI() {
    // A window whose construction failed before this page has nothing to fill.
    if (!BtnOpenIni) return;
    CmbLanguage->setCurrentIndex(LangCodeToIndex(Config.Language));
    CmbKeyStrategy->setCurrentIndex(Config.KeyStrategy);
    CmbBackend->setCurrentIndex(Config.Backend);
    CmbParseSpeed->setCurrentIndex(Config.ParseSpeed);
    ShowSettingsEdits(*this);
    ChkDetectDeleted->setChecked(Config.DetectDeletedMoved);
    for (const TFieldBox& field : FieldBoxes)
        ChkFields[field.CaptionId]->setChecked(Config.Fields[FieldKeyIndex(field.Key)]);
    ChkSimEnabled->setChecked(Config.Similar.Enabled);
    CmbSimMedia->setCurrentIndex(Config.Similar.MediaFilter);
    SimEnabledClick();
}

void TMainForm::BrowseInto(QLineEdit* Edit, TFileChooserKind Kind, const std::string& Title,
                           const std::string& Filter) {
    // The chooser runs an event loop of its own: the window must outlive it.
    TBusyScope busy(*this);
    QString file = Edit->text();
    if (!Dialogs().ChooseFile(this, Kind, WideToStr(Title), QtFileFilter(WideToStr(Filter)), file)) return;
    if (!CloseRequested()) Edit->setText(file);
}

void TMainForm::BrowseBackendClick() {
    // MediaInfo is a shared library; the ffprobe backend is a program, which has no name pattern of its own
    // on Linux, so its chooser looks for the program's name.
    const bool ffprobe = CmbBackend->currentIndex() == beFfprobe;
    BrowseInto(EdBackendPath, fcOpen, rsdlgselectbackend, ffprobe ? rsdlgfilterffprobe : rsdlgfilterbackend);
}

void TMainForm::BrowseDbClick() {
    BrowseInto(EdDbPath, fcSave, rsdlgselectdb, rsdlgfilterdb);
}

void TMainForm::SimEnabledClick() {
    const bool enabled = ChkSimEnabled->isChecked();
    CmbSimMedia->setEnabled(enabled);
    LblSimMedia->setEnabled(enabled);
}

void TMainForm::SaveSettingsClick() {
    // The texts as they would be stored. A value the INI file cannot give back as it stands is refused before
    // anything changes, so the session and the file never hold different settings.
    struct TTextField {
        QLineEdit* Edit;
        const std::string& Caption;
        std::string Value;
    } texts[] = {
        {EdBackendPath, rslblbackendpath, BytesOf(EdBackendPath)},
        {EdDbPath, rslbldbpath, BytesOf(EdDbPath)},
        {EdVideoExt, rslblvideoext, ExtensionListAsRead(BytesOf(EdVideoExt), DefaultVideoExtensions)},
        {EdAudioExt, rslblaudioext, ExtensionListAsRead(BytesOf(EdAudioExt), DefaultAudioExtensions)},
        {EdImageExt, rslblimageext, ExtensionListAsRead(BytesOf(EdImageExt), DefaultImageExtensions)},
    };
    for (const TTextField& field : texts) {
        const TIniValueFault fault = IniValueFault(field.Value);
        if (fault == ivfNone) continue;
        const std::string name = FieldName(field.Caption);
        Tell(mtError, fault == ivfLineBreak ? Format(rsdlgvaluelinebreak, name)
                      : fault == ivfEnds    ? Format(rsdlgvalueends, name)
                                            : Format(rsdlgvaluetoolong, name, IniValueMaxChars));
        field.Edit->setFocus();
        return;
    }

    const int language = CmbLanguage->currentIndex();
    Config.Language = language >= 0 && language < static_cast<int>(LanguageCodes.size())
                          ? LanguageCodes[static_cast<size_t>(language)]
                          : "";
    // Without a selection (a start-up that stopped before the page was filled) the value stays as it is.
    Config.KeyStrategy =
        SelectedOr(CmbKeyStrategy, static_cast<int>(KeyStrategyNames.size()), Config.KeyStrategy);
    Config.Backend = SelectedOr(CmbBackend, static_cast<int>(BackendNames.size()), Config.Backend);
    Config.ParseSpeed =
        SelectedOr(CmbParseSpeed, static_cast<int>(ParseSpeedNames.size()), Config.ParseSpeed);
    Config.BackendPath = texts[0].Value;
    Config.DbPath = texts[1].Value;
    // An emptied list holds the default, as the next start would read it.
    Config.VideoExtensions = texts[2].Value;
    Config.AudioExtensions = texts[3].Value;
    Config.ImageExtensions = texts[4].Value;
    int32_t readAhead = 60;
    if (!TryStrToInt(TrimControl(StrToWide(EdReadAhead->text())), readAhead)) readAhead = 60;
    Config.ReadAheadMisses = readAhead < 0 ? 0 : readAhead;
    Config.DetectDeletedMoved = ChkDetectDeleted->isChecked();
    for (const TFieldBox& field : FieldBoxes)
        Config.Fields[FieldKeyIndex(field.Key)] = ChkFields[field.CaptionId]->isChecked();
    Config.Similar.Enabled = ChkSimEnabled->isChecked();
    Config.Similar.MediaFilter = SelectedOr(CmbSimMedia, 3, Config.Similar.MediaFilter);

    // The Duplicates page stays as start-up decided: the content keys it needs come from scans made with the
    // new strategy.
    PageControl->setTabVisible(PageControl->indexOf(TabSimilars), Config.Similar.Enabled);
    if (Config.Similar.Enabled && !SimDbPath.empty()) SimDbInit(SimDbPath);
    SaveFolderList();
    const bool saved = StoreConfig();
    ShowSettingsEdits(*this);
    if (!saved) return;
    SetStatus(rsstatussaved);
    Tell(mtInformation, rsdlgsavesuccess);
}

void TMainForm::OpenIniClick() {
    DesktopSeam->OpenDocument(IniPath);
}

} // namespace qf
