// The Similars page's parameters and commands: building fingerprints, comparing them, compacting the
// similarity database, and the end of a fingerprint run.
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "config/Config.h"
#include "config/TextFormat.h"
#include "similar/SimilarDb.h"
#include "ui/DisplayFormat.h"
#include "ui/FingerprintThread.h"
#include "ui/PageWidgets.h"
#include "ui/Strings.h"
#include "ui/ToolMain.h"

namespace qf {

namespace {

constexpr int ThumbModeCount = 9;

// Runs an action whenever the watched widget loses the focus: leaving an edit applies it, also when nothing
// was changed and whichever way the focus went.
class TExitFilter : public QObject {
public:
    TExitFilter(QObject* parent, std::function<void()> onExit) : QObject(parent), OnExit(std::move(onExit)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) OnExit();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> OnExit;
};

// The status line runs from its left to the panel's right edge, where it wraps into a second line when one
// does not hold its text; it follows the panel's width.
class TStatusPlacer : public QObject {
public:
    TStatusPlacer(QLabel* label, int left) : QObject(label), Label(label), Left(left) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->parentWidget()->installEventFilter(this);
        Place();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) Place();
        return QObject::eventFilter(watched, event);
    }

private:
    // Two lines, centred on the button row (top 4, height 28).
    void Place() {
        const int width = std::max(0, Label->parentWidget()->width() - Left - 4);
        const int height = std::max(Label->heightForWidth(width), 2 * Label->fontMetrics().lineSpacing());
        Label->setGeometry(Left, std::max(0, 18 - height / 2), width, height);
    }

    QLabel* Label;
    const int Left;
};

QPushButton* PlaceButton(QWidget* parent, const char* name, const std::string& caption, int left, int width) {
    auto* button = new QPushButton(WideToStr(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 4, width, 28);
    return button;
}

QComboBox* PlaceCombo(QWidget* parent, const char* name, int left, int width) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(false);
    combo->setGeometry(left, 40, width, 24);
    return combo;
}

QLineEdit* PlaceEdit(QWidget* parent, const char* name, const char* text, int left, int width) {
    auto* edit = new QLineEdit(QString::fromLatin1(text), parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(left, 40, width, 24);
    return edit;
}

// The edit's text as a decimal integer, else the current value; then within lo..hi.
int32_t EditValue(const QLineEdit* edit, int32_t current, int32_t lo, int32_t hi) {
    int32_t value = current;
    TryStrToInt(StrToWide(edit->text()), value);
    return std::clamp(value, lo, hi);
}

// Rewrites the edit only when it shows something else, so an edit that needs no change keeps its cursor.
void ShowNumber(QLineEdit* edit, int32_t value) {
    const QString text = QString::number(value);
    if (edit->text() != text) edit->setText(text);
}

} // namespace

void TMainForm::BuildSimilarsTab() {
    auto* tab = new QVBoxLayout(TabSimilars);
    tab->setContentsMargins(0, 0, 0, 0);
    tab->setSpacing(0);
    BuildSimilarsTopPanel(tab);
    BuildSimilarsListArea(tab);
}

void TMainForm::BuildSimilarsTopPanel(QVBoxLayout* Tab) {
    auto* panel = new QWidget(TabSimilars);
    panel->setObjectName(QStringLiteral("SimTopPanel"));
    panel->setFixedHeight(76);
    Tab->addWidget(panel);

    BtnBuildFp = PlaceButton(panel, "BtnBuildFp", rsbtnbuildfingerprints, 8, 160);
    BtnFindSimilars = PlaceButton(panel, "BtnFindSimilars", rsbtnfindsimilars, 176, 140);
    BtnCompactSimDb = PlaceButton(panel, "BtnCompactSimDb", rsbtncompactsimdb, 324, 140);
    const int buttonsEnd = FlowRow({{BtnBuildFp, 0}, {BtnFindSimilars, 8}, {BtnCompactSimDb, 8}});
    LblSimStatus = new QLabel(WideToStr(rslblsimilarshint), panel);
    LblSimStatus->setObjectName(QStringLiteral("LblSimStatus"));
    new TStatusPlacer(LblSimStatus, std::max(474, buttonsEnd + 10));

    QLabel* modeLabel = AddLabel(panel, rslblssimmode, 8, 45, 46);
    SimModeCombo = PlaceCombo(panel, "SimModeCombo", 53, 90);
    for (const std::string* entry : {&rsssimmodephash, &rsssimmodessim, &rsssimmodeboth})
        SimModeCombo->addItem(WideToStr(*entry));
    SimModeCombo->setCurrentIndex(0);

    QLabel* grayLabel = AddLabel(panel, rslblgraysize, 151, 45, 58);
    GraySizeEdit = PlaceEdit(panel, "GraySizeEdit", "16", 241, 44);

    QLabel* thumbLabel = AddLabel(panel, rslblthumbmode, 291, 45, 72);
    ThumbModeCombo = PlaceCombo(panel, "ThumbModeCombo", 380, 83);
    for (int mode = 0; mode < ThumbModeCount; ++mode)
        ThumbModeCombo->addItem(QString::fromStdString(ThumbModeToStr(static_cast<TThumbMode>(mode))));
    ThumbModeCombo->setCurrentIndex(tm2x2);

    QLabel* thresholdLabel = AddLabel(panel, rslblthreshold, 474, 45, 110);
    ThresholdEdit = PlaceEdit(panel, "ThresholdEdit", "57", 576, 38);

    ForceRebuildCheck = new QCheckBox(WideToStr(rschkforcerebuild), panel);
    ForceRebuildCheck->setObjectName(QStringLiteral("ForceRebuildCheck"));
    ForceRebuildCheck->setGeometry(627, 43, 130, 22);
    for (QLabel* label : {modeLabel, grayLabel, thumbLabel, thresholdLabel})
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A caption that needs more room than its place gives (a larger font, a longer translation) pushes the
    // controls after it to the right.
    FlowRow({{modeLabel, 0},
             {SimModeCombo, 4},
             {grayLabel, 8},
             {GraySizeEdit, 4},
             {thumbLabel, 6},
             {ThumbModeCombo, 4},
             {thresholdLabel, 8},
             {ThresholdEdit, 4},
             {ForceRebuildCheck, 12}});

    connect(BtnBuildFp, &QPushButton::clicked, this, &TMainForm::BuildFpClick);
    connect(BtnFindSimilars, &QPushButton::clicked, this, &TMainForm::FindSimilarsClick);
    connect(BtnCompactSimDb, &QPushButton::clicked, this, &TMainForm::CompactSimDbClick);
    // Only the user's choices count as changes; LoadSimUI sets the boxes without saving.
    connect(SimModeCombo, &QComboBox::activated, this, &TMainForm::SimSettingChange);
    connect(ThumbModeCombo, &QComboBox::activated, this, &TMainForm::SimSettingChange);
    connect(ForceRebuildCheck, &QCheckBox::clicked, this, &TMainForm::SimSettingChange);
    for (QLineEdit* edit : {GraySizeEdit, ThresholdEdit})
        edit->installEventFilter(new TExitFilter(edit, [this] { SimSettingChange(); }));
}

void TMainForm::LoadSimUI() {
    // A window whose building failed before this page has nothing to fill.
    if (!ForceRebuildCheck) return;
    const TSimilarConfig& s = Config.Similar;
    // A mode the box cannot show leaves its entry; the next apply writes that entry's value.
    if (s.SSIMMode >= 0 && s.SSIMMode < SimModeCombo->count()) SimModeCombo->setCurrentIndex(s.SSIMMode);
    GraySizeEdit->setText(QString::number(s.GraySize));
    if (s.ThumbMode < ThumbModeCount) ThumbModeCombo->setCurrentIndex(s.ThumbMode);
    ThresholdEdit->setText(QString::number(s.ThresholdBits));
    ForceRebuildCheck->setChecked(s.ForceRebuild);
}

void TMainForm::ApplySimSettings() {
    TSimilarConfig& s = Config.Similar;
    const TSimilarConfig before = s;
    const int mode = SimModeCombo->currentIndex();
    if (mode >= 0 && mode <= 2) s.SSIMMode = mode;
    s.GraySize = EditValue(GraySizeEdit, s.GraySize, 8, 64);
    const int thumbMode = ThumbModeCombo->currentIndex();
    if (thumbMode >= 0 && thumbMode < ThumbModeCount) s.ThumbMode = static_cast<TThumbMode>(thumbMode);
    s.ThresholdBits = EditValue(ThresholdEdit, s.ThresholdBits, 0, 64);
    s.ForceRebuild = ForceRebuildCheck->isChecked();
    // While typing the edits show what is typed; once applied they show the values the runs will use, so a
    // limited or refused number is not mistaken for the one in effect.
    ShowNumber(GraySizeEdit, s.GraySize);
    ShowNumber(ThresholdEdit, s.ThresholdBits);
    // Leaving an edit or starting a run with nothing changed has nothing to save: with a file that cannot
    // be written, each such step would tell the failure again.
    if (s.SSIMMode != before.SSIMMode || s.GraySize != before.GraySize || s.ThumbMode != before.ThumbMode ||
        s.ThresholdBits != before.ThresholdBits || s.ForceRebuild != before.ForceRebuild)
        StoreConfig();
}

void TMainForm::SimSettingChange() {
    ApplySimSettings();
}

void TMainForm::StartFingerprintRun(int32_t Mode, const TDynStringW& Folders, bool BuildButtonCancels,
                                    const std::string& StatusText) {
    ApplySimSettings();
    AbortRequested = false;
    if (BuildButtonCancels)
        BtnBuildFp->setText(WideToStr(rsbtnabort));
    else
        BtnBuildFp->setEnabled(false);
    BtnFindSimilars->setEnabled(false);
    BtnAbort->setEnabled(true);
    LblSimStatus->setText(WideToStr(StatusText));
    TFpRunHooks hooks;
    hooks.BeforeItem = [before = FpBeforeItem](const TFpWorkItem& item) {
        if (before) before(item.Path);
    };
    hooks.AfterLoad = FpAfterLoad;
    FingerprintThread = std::make_unique<TFingerprintThread>(this, Mode, &AbortRequested, Folders,
                                                             TFpRunSettings::FromConfig(Config), hooks);
}

void TMainForm::BuildFpClick() {
    // While any run goes, the button is its Cancel.
    if (FingerprintThread) {
        AbortRequested = true;
        SetStatus(rsstatusabort);
        return;
    }
    StartFingerprintRun(FpModeBuild, {}, true, rslblstarting);
}

void TMainForm::FindSimilarsClick() {
    if (FingerprintThread) return;
    StartFingerprintRun(FpModeCompare, {}, false, rsstatussimsearching);
}

void TMainForm::CompactSimDbClick() {
    std::string err;
    if (CompactSimilarDb(err))
        SetStatus(rsstatussimdbcompacted);
    else
        Tell(mtError, err);
}

void TMainForm::FpThreadDone() {
    FingerprintThread.reset();
    BtnBuildFp->setText(WideToStr(rsbtnbuildfingerprints));
    BtnBuildFp->setEnabled(true);
    BtnFindSimilars->setEnabled(true);
    UpdateAbortButton();
}

} // namespace qf
