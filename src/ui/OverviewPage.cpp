// The Overview page: the maintenance buttons, the summary block and the Video, Audio and Image statistics.
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "db/CacheDb.h"
#include "platform/Platform.h"
#include "ui/DisplayFormat.h"
#include "ui/OverviewText.h"
#include "ui/PageWidgets.h"
#include "ui/Strings.h"
#include "ui/ToolMain.h"

namespace qf {

namespace {

// One background for the memos' base and for the panel around the summary memo, so the panel's
// unused strip below the memo's text looks like part of the memo.
const QColor MemoBackground(0xF8, 0xF8, 0xF8);

// Every memo uses this font: the row formats pad names and counts to fixed character widths, and
// those columns line up only in a fixed-pitch font.
QFont MemoFont() {
    QFont font(QStringLiteral("Courier New"), 9);
    // Where Courier New is missing, another fixed-width font keeps the columns of the statistics.
    font.setStyleHint(QFont::TypeWriter);
    // Together with the style hint, this makes the font match pick a fixed-pitch face when Courier
    // New is not installed.
    font.setFixedPitch(true);
    return font;
}

// The summary has at most ten lines and no scroll bar: 150 pixels hold them in Courier New, but the
// fixed-pitch font that stands in for it where it is missing may have taller lines, and the last lines
// would be cut off.
int SummaryPanelHeight(const QPlainTextEdit& memo) {
    constexpr int SummaryLines = 10;
    const QMargins margins = memo.contentsMargins();
    // The document margin is a floating-point value; rounding it up keeps a fractional margin from
    // costing the last line a pixel.
    const int documentMargin = static_cast<int>(std::ceil(memo.document()->documentMargin()));
    // Ten line spacings plus the document margin above and below and the widget's own margins. For
    // example, a line spacing of 15 and a document margin of 4 with no widget margins need 10 × 15
    // + 8 = 158 pixels, more than 150; a spacing of 13 needs 138, and the 150 floor is used.
    const int needed = SummaryLines * QFontMetrics(memo.font()).lineSpacing() + 2 * documentMargin +
                       margins.top() + margins.bottom();
    return std::max(150, needed);
}

// A read-only, frameless memo in the shared fixed-pitch font and background, wrapping at its own
// width. The object name is set here, or afterwards by callers that pass an empty one.
QPlainTextEdit* NewMemo(QWidget* parent, const char* name) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setReadOnly(true);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setFont(MemoFont());
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QPalette pal = memo->palette();
    pal.setColor(QPalette::Base, MemoBackground);
    memo->setPalette(pal);
    return memo;
}

// Joins the lines with single line breaks and no trailing one; an empty list leaves the memo
// empty.
void SetMemoLines(QPlainTextEdit* memo, const TTextLines& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    memo->setPlainText(WideToStr(text));
}

} // namespace

// Stacks the page from top to bottom: the fixed-height summary, a two-pixel sunken rule, the
// statistics tabs that take the remaining height, and the fixed-height button strip. It creates
// the memos that RefreshStats fills and the BtnCleanup button that CleanupClick disables while it
// runs.
void TMainForm::BuildOverviewTab() {
    auto* page = new QVBoxLayout(TabOverview);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* summaryPanel = new QWidget(TabOverview);
    summaryPanel->setObjectName(QStringLiteral("SummaryPanel"));
    summaryPanel->setAutoFillBackground(true);
    QPalette pal = summaryPanel->palette();
    pal.setColor(QPalette::Window, MemoBackground);
    summaryPanel->setPalette(pal);
    auto* summaryLayout = new QVBoxLayout(summaryPanel);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    MemoSummary = NewMemo(summaryPanel, "MemoSummary");
    // Without scroll bars, only the panel's height decides what shows, which is why it is computed
    // from the font below.
    MemoSummary->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoSummary->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    summaryLayout->addWidget(MemoSummary);
    // Must come after NewMemo has set the font, because the height is measured from the memo's
    // font and margins.
    summaryPanel->setFixedHeight(SummaryPanelHeight(*MemoSummary));
    page->addWidget(summaryPanel);

    auto* bevel = new QFrame(TabOverview);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setFixedHeight(2);
    page->addWidget(bevel);

    StatsPages = new QTabWidget(TabOverview);
    StatsPages->setObjectName(QStringLiteral("StatsPages"));
    TabStatsVideo = new QWidget(StatsPages);
    TabStatsVideo->setObjectName(QStringLiteral("TabStatsVideo"));
    StatsPages->addTab(TabStatsVideo, WideToStr(rssecfieldsvideo));
    TabStatsAudio = new QWidget(StatsPages);
    TabStatsAudio->setObjectName(QStringLiteral("TabStatsAudio"));
    StatsPages->addTab(TabStatsAudio, WideToStr(rssecfieldsaudio));
    TabStatsImage = new QWidget(StatsPages);
    TabStatsImage->setObjectName(QStringLiteral("TabStatsImage"));
    StatsPages->addTab(TabStatsImage, WideToStr(rssecfieldsimage));
    MemoStatsVideo = AddStatsMemo(TabStatsVideo);
    MemoStatsVideo->setObjectName(QStringLiteral("MemoStatsVideo"));
    MemoStatsAudio = AddStatsMemo(TabStatsAudio);
    MemoStatsAudio->setObjectName(QStringLiteral("MemoStatsAudio"));
    MemoStatsImage = AddStatsMemo(TabStatsImage);
    MemoStatsImage->setObjectName(QStringLiteral("MemoStatsImage"));
    // Stretch factor 1: the tabs get all the height that the summary, the rule and the button
    // strip leave.
    page->addWidget(StatsPages, 1);

    auto* buttonPanel = new QWidget(TabOverview);
    buttonPanel->setObjectName(QStringLiteral("OverviewButtons"));
    // 44 pixels are the 28-pixel height that NewButton gives each button plus the 8-pixel top and
    // bottom margins.
    buttonPanel->setFixedHeight(44);
    auto* buttons = new QHBoxLayout(buttonPanel);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->setSpacing(8);
    // The widths are minimums: NewButton widens a button whose caption needs more.
    BtnRefresh = NewButton(buttonPanel, "BtnRefresh", rsbtnrefresh, 130);
    BtnCleanup = NewButton(buttonPanel, "BtnCleanup", rsbtncleanup, 200);
    BtnCompact = NewButton(buttonPanel, "BtnCompact", rsbtncompact, 120);
    BtnClearDb = NewButton(buttonPanel, "BtnClearDb", rsbtncleardb, 150);
    // Red: this one throws the whole cache away.
    QPalette red = BtnClearDb->palette();
    red.setColor(QPalette::ButtonText, QColor(0xFF, 0x00, 0x00));
    BtnClearDb->setPalette(red);
    for (QPushButton* b : {BtnRefresh, BtnCleanup, BtnCompact, BtnClearDb})
        buttons->addWidget(b);
    buttons->addStretch(1);
    page->addWidget(buttonPanel);

    connect(BtnRefresh, &QPushButton::clicked, this, &TMainForm::RefreshClick);
    connect(BtnCleanup, &QPushButton::clicked, this, &TMainForm::CleanupClick);
    connect(BtnCompact, &QPushButton::clicked, this, &TMainForm::CompactClick);
    connect(BtnClearDb, &QPushButton::clicked, this, &TMainForm::ClearDbClick);
}

// Gives a statistics tab a margin-free layout holding one memo. The vertical scroll bar is always
// shown because these lists can outgrow the tab, and a fixed scroll bar keeps the wrap width the
// same whether or not they do.
QPlainTextEdit* TMainForm::AddStatsMemo(QWidget* sheet) {
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // Left unnamed here; BuildOverviewTab names each statistics memo after this returns.
    QPlainTextEdit* memo = NewMemo(sheet, "");
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(memo);
    return memo;
}

void TMainForm::RefreshStats() {
    TDbStats stats;
    // When the statistics cannot be read, the statistics memos are emptied, so figures from an
    // earlier refresh do not stay beside the "not available" summary.
    if (!GetDbStats(stats)) {
        SetMemoLines(MemoSummary, {rsdbnotavailable});
        MemoStatsVideo->clear();
        MemoStatsAudio->clear();
        MemoStatsImage->clear();
        return;
    }
    // Env.Now, when set, replaces the system tick count as the clock the scan ages are measured
    // against.
    SetMemoLines(MemoSummary, StatsSummaryLines(stats, Env.Now ? Env.Now() : GetTickCount64()));
    SetMemoLines(MemoStatsVideo, StatsVideoLines(stats));
    SetMemoLines(MemoStatsAudio, StatsAudioLines(stats));
    SetMemoLines(MemoStatsImage, StatsImageLines(stats));
}

// Called by the Refresh button; the maintenance actions call RefreshStats directly with their own
// status texts.
void TMainForm::RefreshClick() {
    RefreshStats();
    SetStatus(rsstatusrefreshed);
}

} // namespace qf
