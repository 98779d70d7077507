// The scan thread: the scan core on a thread of its own, with its progress and its end shown on the Rescan
// page.
#include "ui/RescanThread.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QThread>

#include <chrono>
#include <utility>

#include "config/TextFormat.h"
#include "ui/DisplayFormat.h"
#include "ui/Strings.h"

namespace qf {

TRescanThread::TRescanThread(TMainForm* form, int32_t mode, std::atomic<bool>* abort, TDynStringW folders,
                             TScanSettings settings, TScanExtractorFactory createExtractors)
    : Form(form), Mode(mode), Abort(abort), Folders(std::move(folders)), Settings(std::move(settings)),
      CreateExtractors(std::move(createExtractors)), Receiver(std::make_unique<QObject>()) {
    Thread = std::thread(&TRescanThread::Execute, this);
}

TRescanThread::~TRescanThread() {
    Freeing = true;
    // A plain join would hang while the scan waits in a progress call that only this thread can deliver.
    const bool onReceiverThread = QThread::currentThread() == Receiver->thread();
    while (!WaitFor(10))
        if (onReceiverThread) QCoreApplication::sendPostedEvents(Receiver.get(), QEvent::MetaCall);
    Thread.join();
    // Deleting the receiver drops a completion that has not been delivered yet.
}

bool TRescanThread::WaitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(EndLock);
    return EndSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return Ended; });
}

void TRescanThread::Execute() noexcept {
    TScanResult result;
    try {
        result = RunScan(
            Settings, Mode, Folders, *Abort,
            [this](int32_t current, int32_t total, const std::string& currentText) {
                Current = current;
                Total = total;
                CurrentText = currentText;
                QMetaObject::invokeMethod(
                    Receiver.get(), [this] { SyncProgress(); }, Qt::BlockingQueuedConnection);
            },
            CreateExtractors);
    } catch (...) {
        // The end is reported all the same, so the page leaves the scanning state.
    }
    Saved = result.Saved;
    Total = result.Total;
    try {
        QMetaObject::invokeMethod(
            Receiver.get(), [this] { SyncDone(); }, Qt::QueuedConnection);
    } catch (...) {
        // Out of memory: nothing can be reported; the window's wait still sees the end below.
    }
    {
        std::lock_guard<std::mutex> lock(EndLock);
        Ended = true;
    }
    EndSignal.notify_all();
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
    // Frees this thread object: nothing of it may be used after the call.
    Form->RescanDone(saved);
}

} // namespace qf
