// The scan thread of the window: runs one folder scan off the UI thread and reports its progress and its end
// into the Rescan page.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "config/Types.h"
#include "scan/ScanCore.h"
#include "ui/ToolMain.h"
#include "ui/WindowThread.h"

namespace qf {

class TRescanThread : public TWindowThread {
public:
    // Starts the scan at once. Settings is the configuration as it stood when the scan was asked for.
    TRescanThread(TMainForm* Form, int32_t Mode, std::atomic<bool>* Abort, TDynStringW Folders,
                  TScanSettings Settings, TScanExtractorFactory CreateExtractors = CreateScanExtractors);
    // Waits for the scan's end. Until then its progress calls are still delivered, so a scan that waits for
    // the UI thread cannot hold this wait up for ever; a completion that arrives afterwards is dropped.
    ~TRescanThread() override;

    TMainForm* const Form;
    const int32_t Mode;
    std::atomic<bool>* const Abort;
    const TDynStringW Folders;

private:
    void Execute();
    // On the UI thread, while the scan waits for it.
    void SyncProgress();
    // On the UI thread, queued after the scan has ended.
    void SyncDone();

    // Written by the scan; read on the UI thread only inside SyncProgress (the scan waits meanwhile) and in
    // SyncDone (the scan has finished with them).
    int32_t Saved = 0;
    TScanResult Result;
    int32_t Current = 0;
    int32_t Total = 0;
    std::string CurrentText;

    const TScanSettings Settings;
    const TScanExtractorFactory CreateExtractors;
};

} // namespace qf
