// The fingerprint thread: the fingerprint build or comparison on a thread of its own, with its progress shown
// on the Similars and Rescan pages and its end handed to the Similars page.
#include "ui/FingerprintThread.h"

#include <QLabel>
#include <QProgressBar>

#include <utility>

#include "config/TextFormat.h"
#include "ui/DisplayFormat.h"
#include "ui/Strings.h"

namespace qf {

TFingerprintThread::TFingerprintThread(TMainForm* form, int32_t mode, std::atomic<bool>* abort,
                                       TDynStringW folders, TFpRunSettings settings, TFpRunHooks hooks)
    : Form(form), Mode(mode), Abort(abort), Folders(std::move(folders)), Settings(std::move(settings)),
      Hooks(std::move(hooks)) {
    Start([this] { Execute(); }, [this] { SyncDone(); });
}

TFingerprintThread::~TFingerprintThread() {
    Stop();
}

void TFingerprintThread::Execute() {
    const bool build = Mode != FpModeCompare;
    auto report = [this, build](int32_t done, int32_t total) {
        Done = done;
        Total = total;
        ProgressText = build ? Format(rsstatusfpprogress, done, total) : rsstatussimsearching;
        CallBlocking([this] { SyncProgress(); });
    };
    if (build) {
        Count = RunFingerprintBuild(Settings, Folders, *Abort, report, Hooks, &Outcome);
    } else {
        Pairs = RunFingerprintCompare(Settings, *Abort, report, Hooks);
        Count = static_cast<int32_t>(Pairs.size());
    }
}

namespace {

// The message of a build stopped by a fault; empty when it ran to its end.
std::string FaultText(const TFpBuildOutcome& outcome) {
    switch (outcome.Fault) {
    case TFpFault::Ffmpeg:
        return Format(rsdlgfpffmpeg, PathDisplayText(outcome.FaultSubject));
    case TFpFault::TempFolder:
        return Format(rsdlgfptempfolder, PathDisplayText(outcome.FaultSubject));
    case TFpFault::SimilarDb:
        return Format(rsdlgfpsimdb, PathDisplayText(outcome.FaultSubject), outcome.FaultDetail);
    case TFpFault::None:
        break;
    }
    return {};
}

} // namespace

void TFingerprintThread::SyncProgress() {
    if (Form->Closing) return;
    if (Total > 0) Form->ProgressBar->setValue(static_cast<int>(int64_t(Done) * 100 / Total));
    const QString text = WideToStr(ProgressText);
    Form->LblSimStatus->setText(text);
    Form->ProgressLabel->setText(text);
}

void TFingerprintThread::SyncDone() {
    if (Freeing || Form->Closing) return;
    TMainForm* const form = Form;
    const std::string fault = Mode != FpModeCompare ? FaultText(Outcome) : std::string();
    if (Mode != FpModeCompare) {
        // A cancelled build says so: its count alone reads like a finished build.
        std::string done = Outcome.Cancelled ? Format(rsstatusfpcancelled, Count, Outcome.Total)
                                             : Format(rsstatusfpdone, Count);
        if (Outcome.Failed > 0) done += " " + Format(rsstatusfpfailed, Outcome.Failed);
        // A stopped build claims no count: the pages say why it stopped.
        QString text = WideToStr(fault.empty() ? done : fault);
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        Form->LblSimStatus->setText(text);
        Form->ProgressLabel->setText(text);
        // The run is over, however it ended: a cancel or a fault leaves the last report short of the end.
        Form->ProgressBar->setValue(100);
    } else {
        Form->PopulateSimilars(Pairs);
        // The Rescan page showed "Comparing fingerprints…" while the comparison ran: it tells the end too.
        Form->ProgressLabel->setText(Form->LblSimStatus->text());
    }
    // A cancel left "Abort requested…" in the status bar; the run has ended now.
    if (Abort->load()) Form->SetStatus(StrToWide(Form->LblSimStatus->text()));
    // Frees this thread object: nothing of it may be used after the call.
    form->FpThreadDone();
    // Told once, with the buttons already back for the next try.
    if (!fault.empty()) form->Tell(mtError, fault);
}

} // namespace qf
