// The fingerprint thread: the fingerprint build or comparison on a thread of its own, with its progress shown
// on the Similars and Rescan pages and its end handed to the Similars page.
#include "ui/FingerprintThread.h"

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

TFingerprintThread::TFingerprintThread(TMainForm* form, int32_t mode, std::atomic<bool>* abort,
                                       TDynStringW folders, TFpRunSettings settings, TFpRunHooks hooks)
    : Form(form), Mode(mode), Abort(abort), Folders(std::move(folders)), Settings(std::move(settings)),
      Hooks(std::move(hooks)), Receiver(std::make_unique<QObject>()) {
    Thread = std::thread(&TFingerprintThread::Execute, this);
}

TFingerprintThread::~TFingerprintThread() {
    Freeing = true;
    // A plain join would hang while the run waits in a progress call that only this thread can deliver.
    const bool onReceiverThread = QThread::currentThread() == Receiver->thread();
    while (!WaitFor(10))
        if (onReceiverThread) QCoreApplication::sendPostedEvents(Receiver.get(), QEvent::MetaCall);
    Thread.join();
    // Deleting the receiver drops an end that has not been delivered yet.
}

bool TFingerprintThread::WaitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(EndLock);
    return EndSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return Ended; });
}

void TFingerprintThread::Execute() noexcept {
    const bool build = Mode != FpModeCompare;
    try {
        auto report = [this, build](int32_t done, int32_t total) {
            Done = done;
            Total = total;
            ProgressText = build ? Format(rsstatusfpprogress, done, total) : rsstatussimsearching;
            QMetaObject::invokeMethod(
                Receiver.get(), [this] { SyncProgress(); }, Qt::BlockingQueuedConnection);
        };
        if (build)
            Count = RunFingerprintBuild(Settings, Folders, *Abort, report, Hooks);
        else {
            Pairs = RunFingerprintCompare(Settings, *Abort, report, Hooks);
            Count = static_cast<int32_t>(Pairs.size());
        }
    } catch (...) {
        // The end is reported all the same, so the page leaves its running state.
    }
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

void TFingerprintThread::SyncProgress() {
    if (Form->Closing) return;
    if (Total > 0) Form->ProgressBar->setValue(static_cast<int>(int64_t(Done) * 100 / Total));
    const QString text = WideToStr(ProgressText);
    if (Form->LblSimStatus) Form->LblSimStatus->setText(text);
    Form->ProgressLabel->setText(text);
}

void TFingerprintThread::SyncDone() {
    if (Freeing || Form->Closing) return;
    if (Mode != FpModeCompare) {
        const QString text = WideToStr(Format(rsstatusfpdone, Count));
        if (Form->LblSimStatus) Form->LblSimStatus->setText(text);
        Form->ProgressLabel->setText(text);
    } else {
        Form->PopulateSimilars(Pairs);
    }
    // Frees this thread object: nothing of it may be used after the call.
    Form->FpThreadDone();
}

} // namespace qf
