// The scan thread of the window: runs one folder scan off the UI thread and reports its progress and its end
// into the Rescan page.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/Types.h"
#include "scan/ScanCore.h"
#include "ui/ToolMain.h"

namespace qf {

class TRescanThread : public TToolThread {
public:
    // Starts the scan at once. Settings is the configuration as it stood when the scan was asked for.
    TRescanThread(TMainForm* Form, int32_t Mode, std::atomic<bool>* Abort, TDynStringW Folders,
                  TScanSettings Settings, TScanExtractorFactory CreateExtractors = CreateScanExtractors);
    // Waits for the scan's end. Until then its progress calls are still delivered, so a scan that waits for
    // the UI thread cannot hold this wait up for ever; a completion that arrives afterwards is dropped.
    ~TRescanThread() override;
    TRescanThread(const TRescanThread&) = delete;
    TRescanThread& operator=(const TRescanThread&) = delete;

    bool WaitFor(uint32_t TimeoutMs) override;

    TMainForm* const Form;
    const int32_t Mode;
    std::atomic<bool>* const Abort;
    const TDynStringW Folders;

private:
    void Execute() noexcept;
    // On the UI thread, while the scan waits for it.
    void SyncProgress();
    // On the UI thread, queued after the scan has ended.
    void SyncDone();

    // Written by the scan; read on the UI thread only inside SyncProgress (the scan waits meanwhile) and in
    // SyncDone (the scan has finished with them).
    int32_t Saved = 0;
    int32_t Current = 0;
    int32_t Total = 0;
    std::string CurrentText;

    const TScanSettings Settings;
    const TScanExtractorFactory CreateExtractors;
    // Lives on the UI thread and receives only this thread's calls, so the wait in the destructor can deliver
    // exactly those.
    std::unique_ptr<QObject> Receiver;
    bool Freeing = false;
    std::mutex EndLock;
    std::condition_variable EndSignal;
    bool Ended = false;
    std::thread Thread; // last: everything the scan reads exists before it starts
};

} // namespace qf
