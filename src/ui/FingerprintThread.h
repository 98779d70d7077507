// The fingerprint thread of the window: builds fingerprints or compares them off the UI thread and reports
// its progress into the Similars and Rescan pages and its end to the Similars page.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "config/Types.h"
#include "similar/FingerprintRun.h"
#include "ui/ToolMain.h"
#include "ui/WindowThread.h"

namespace qf {

class TFingerprintThread : public TWindowThread {
public:
    // Starts the run at once: mode FpModeBuild for the cached files of Folders (every cached file when it is
    // empty), FpModeCompare for every stored fingerprint. Settings is the configuration as it stood when the
    // run was asked for.
    TFingerprintThread(TMainForm* Form, int32_t Mode, std::atomic<bool>* Abort, TDynStringW Folders,
                       TFpRunSettings Settings, TFpRunHooks Hooks = {});
    // Waits for the run's end; an end that arrives afterwards is dropped.
    ~TFingerprintThread() override;

    TMainForm* const Form;
    const int32_t Mode;
    std::atomic<bool>* const Abort;
    const TDynStringW Folders;

private:
    void Execute();
    // On the UI thread, while the run waits for it.
    void SyncProgress();
    // On the UI thread, queued after the run has ended.
    void SyncDone();

    // Written by the run; read on the UI thread only inside SyncProgress (the run waits meanwhile) and in
    // SyncDone (the run has finished with them).
    int32_t Count = 0;
    int32_t Done = 0;
    int32_t Total = 0;
    TSimilarPairArr Pairs;
    std::string ProgressText;
    TFpBuildOutcome Outcome;

    const TFpRunSettings Settings;
    const TFpRunHooks Hooks;
};

} // namespace qf
