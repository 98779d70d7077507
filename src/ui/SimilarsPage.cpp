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
    LblSimStatus = new QLabel(WideToStr(rslblsimilarshint), panel);
    LblSimStatus->setObjectName(QStringLiteral("LblSimStatus"));
    LblSimStatus->setGeometry(474, 10, 300, 20);

    AddLabel(panel, rslblssimmode, 8, 45, 46)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SimModeCombo = PlaceCombo(panel, "SimModeCombo", 53, 90);
    for (const std::string* entry : {&rsssimmodephash, &rsssimmodessim, &rsssimmodeboth})
        SimModeCombo->addItem(WideToStr(*entry));
    SimModeCombo->setCurrentIndex(0);

    // These labels reach up to their controls: any narrower and their texts are cut off in the desktop's
    // usual fonts.
    AddLabel(panel, rslblgraysize, 151, 45, 88)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    GraySizeEdit = PlaceEdit(panel, "GraySizeEdit", "16", 241, 44);

    AddLabel(panel, rslblthumbmode, 291, 45, 86)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ThumbModeCombo = PlaceCombo(panel, "ThumbModeCombo", 380, 83);
    for (int mode = 0; mode < ThumbModeCount; ++mode)
        ThumbModeCombo->addItem(QString::fromStdString(ThumbModeToStr(static_cast<TThumbMode>(mode))));
    ThumbModeCombo->setCurrentIndex(tm2x2);

    AddLabel(panel, rslblthreshold, 474, 45, 110)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ThresholdEdit = PlaceEdit(panel, "ThresholdEdit", "57", 576, 38);

    ForceRebuildCheck = new QCheckBox(WideToStr(rschkforcerebuild), panel);
    ForceRebuildCheck->setObjectName(QStringLiteral("ForceRebuildCheck"));
    ForceRebuildCheck->setGeometry(627, 43, 130, 22);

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
    const int mode = SimModeCombo->currentIndex();
    if (mode >= 0 && mode <= 2) s.SSIMMode = mode;
    // The edits keep what was typed; only the configuration and the file hold the limited values.
    s.GraySize = EditValue(GraySizeEdit, s.GraySize, 8, 64);
    const int thumbMode = ThumbModeCombo->currentIndex();
    if (thumbMode >= 0 && thumbMode < ThumbModeCount) s.ThumbMode = static_cast<TThumbMode>(thumbMode);
    s.ThresholdBits = EditValue(ThresholdEdit, s.ThresholdBits, 0, 64);
    s.ForceRebuild = ForceRebuildCheck->isChecked();
    SaveConfig(IniPath);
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
