// The part every worker thread of the window shares: its progress calls wait until the UI thread has run
// them, its end is queued to the UI thread, and freeing it waits for its end without a dead-lock.
#pragma once

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ui/ToolMain.h"

namespace qf {

class TWindowThread : public TToolThread {
public:
    ~TWindowThread() override;
    TWindowThread(const TWindowThread&) = delete;
    TWindowThread& operator=(const TWindowThread&) = delete;

    bool WaitFor(uint32_t TimeoutMs) override;

protected:
    // On the UI thread, which then receives the thread's calls.
    TWindowThread();
    // Runs Work on a new thread, then queues Done to the UI thread; call last in the derived constructor,
    // once everything the work reads exists. Nothing either throws passes beyond them.
    void Start(std::function<void()> Work, std::function<void()> Done);
    // Waits for the end. Until then the thread's progress calls are still delivered, so a thread that waits
    // for the UI thread cannot hold this wait up for ever; a Done that arrives afterwards is dropped. Call
    // first in the derived destructor, before the members the work uses go.
    void Stop();
    // From the thread: runs Call on the UI thread and waits for it.
    void CallBlocking(const std::function<void()>& Call);
    // Set while the object is being freed; its Done then leaves the window alone.
    bool Freeing = false;

private:
    void Run(const std::function<void()>& Work, const std::function<void()>& Done) noexcept;

    // Lives on the UI thread and receives only this thread's calls, so the wait in Stop can deliver exactly
    // those.
    std::unique_ptr<QObject> Receiver;
    std::mutex EndLock;
    std::condition_variable EndSignal;
    bool Ended = false;
    std::thread Thread;
};

} // namespace qf
