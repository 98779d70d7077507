// The scan thread: the scan core on a thread of its own, with its progress and its end shown on the Rescan
// page.
#include "ui/RescanThread.h"

#include <QLabel>
#include <QProgressBar>

#include <utility>

#include "config/TextFormat.h"
#include "ui/DisplayFormat.h"
#include "ui/Strings.h"

namespace qf {

TRescanThread::TRescanThread(TMainForm* form, int32_t mode, std::atomic<bool>* abort, TDynStringW folders,
                             TScanSettings settings, TScanExtractorFactory createExtractors)
    : Form(form), Mode(mode), Abort(abort), Folders(std::move(folders)), Settings(std::move(settings)),
      CreateExtractors(std::move(createExtractors)) {
    Start([this] { Execute(); }, [this] { SyncDone(); });
}

TRescanThread::~TRescanThread() {
    Stop();
}

void TRescanThread::Execute() {
    try {
        Result = RunScan(
            Settings, Mode, Folders, *Abort,
            [this](int32_t current, int32_t total, const std::string& currentText) {
                Current = current;
                Total = total;
                CurrentText = currentText;
                CallBlocking([this] { SyncProgress(); });
            },
            CreateExtractors);
    } catch (...) {
        // The end is reported all the same, so the page leaves the scanning state.
    }
    Saved = Result.Saved;
    Total = Result.Total;
}

void TRescanThread::SyncProgress() {
    const int32_t percent = ScanProgressPercent(Current, Total);
    if (percent >= 0) Form->ProgressBar->setValue(percent);
    Form->ProgressLabel->setText(WideToStr(ScanProgressText(Current, Total, CurrentText)));
}

void TRescanThread::SyncDone() {
    if (Freeing || Form->Closing) return;
    Form->ProgressLabel->setText(WideToStr(Format(rsstatusprogress, Saved, Total)));
    const int32_t saved = Saved;
    const TScanResult result = std::move(Result);
    // Frees this thread object: nothing of it may be used after the call.
    Form->RescanDone(saved, result);
}

} // namespace qf
