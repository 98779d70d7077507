// What the scan tests of the window share: extractors that log and can hold a scan at a chosen file, a
// watchdog that turns a hang into a failure, the process's threads and the stored rows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scan/ScanCore.h"
#include "support/TestHelpers.h"

namespace qf::test {

// The real extractors of the scan's settings, wrapped: every Extract is logged, and the calls from number
// HoldFrom on (1-based, counted over all threads) wait inside Extract until Release() or until the abort
// flag is set; then they read and return as usual.
class TScanProbe {
public:
    TScanExtractorFactory Factory();

    void HoldFrom(int call) { HoldFromCall = call; }
    void WatchAbort(const std::atomic<bool>* abort) { Abort = abort; }
    void Release();
    // Forgets the calls and holds nothing, for the next scan.
    void Reset();

    // The paths handed to Extract, in call order.
    std::vector<std::string> Calls();
    int Held() const { return HeldNow.load(); }
    // Extractor pairs alive now.
    int Live() const { return LivePairs.load(); }

private:
    friend class TProbeExtractor;
    void Extracting(const std::string& path);

    std::mutex Lock;
    std::condition_variable Wake;
    std::vector<std::string> Log;
    std::atomic<int> HoldFromCall{INT_MAX};
    std::atomic<bool> Released{false};
    std::atomic<const std::atomic<bool>*> Abort{nullptr};
    std::atomic<int> HeldNow{0};
    std::atomic<int> LivePairs{0};
};

// Ends the test program with a message when it is not disarmed (destroyed) in time: a hang would otherwise
// hold the whole test run.
class TWatchdog {
public:
    TWatchdog(std::chrono::seconds limit, std::string what);
    ~TWatchdog();
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

private:
    std::mutex Lock;
    std::condition_variable Disarm;
    bool Disarmed = false;
    std::thread Thread;
};

} // namespace qf::test
