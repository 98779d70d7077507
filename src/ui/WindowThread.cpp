// Worker threads of the window: blocking progress calls, a queued end, and freeing without a dead-lock.
#include "ui/WindowThread.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <utility>

namespace qf {

TWindowThread::TWindowThread() : Receiver(std::make_unique<QObject>()) {}

TWindowThread::~TWindowThread() {
    Stop();
}

void TWindowThread::Start(std::function<void()> work, std::function<void()> done) {
    Thread = std::thread([this, work = std::move(work), done = std::move(done)] { Run(work, done); });
}

void TWindowThread::Stop() {
    if (!Thread.joinable()) return;
    Freeing = true;
    // A plain join would hang while the thread waits in a progress call that only this thread can deliver.
    const bool onReceiverThread = QThread::currentThread() == Receiver->thread();
    while (!WaitFor(10))
        if (onReceiverThread) QCoreApplication::sendPostedEvents(Receiver.get(), QEvent::MetaCall);
    Thread.join();
    // Deleting the receiver drops an end that has not been delivered yet.
}

bool TWindowThread::WaitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(EndLock);
    return EndSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return Ended; });
}

void TWindowThread::CallBlocking(const std::function<void()>& call) {
    QMetaObject::invokeMethod(Receiver.get(), call, Qt::BlockingQueuedConnection);
}

void TWindowThread::Run(const std::function<void()>& work, const std::function<void()>& done) noexcept {
    try {
        work();
    } catch (...) {
        // The end is reported all the same, so the page leaves its running state.
    }
    try {
        QMetaObject::invokeMethod(Receiver.get(), done, Qt::QueuedConnection);
    } catch (...) {
        // Out of memory: nothing can be reported; the window's wait still sees the end below.
    }
    {
        std::lock_guard<std::mutex> lock(EndLock);
        Ended = true;
    }
    EndSignal.notify_all();
}

} // namespace qf
