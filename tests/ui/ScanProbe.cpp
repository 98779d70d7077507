// Logging and holding extractors, the watchdog, threads and rows for the window's scan tests.
#include "ScanProbe.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "db/Sqlite3.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

namespace qf::test {

// Reports each path to the probe before extracting, so the call can be logged and held there, then
// passes it unchanged to the real extractor; IsAvailable also comes from the real one.
class TProbeExtractor : public IMetaExtractor {
public:
    TProbeExtractor(TScanProbe& probe, std::unique_ptr<IMetaExtractor> real)
        : Probe(probe), Real(std::move(real)) {}
    bool Extract(const std::string& fileName, TVideoMeta& meta) override {
        Probe.Extracting(fileName);
        return Real->Extract(fileName, meta);
    }
    bool IsAvailable() override { return Real->IsAvailable(); }

private:
    TScanProbe& Probe;
    std::unique_ptr<IMetaExtractor> Real;
};

namespace {

// Counts a pair of extractors from its making to the release of both.
class TPairCount : public IMetaExtractor {
public:
    TPairCount(std::atomic<int>& live, std::unique_ptr<IMetaExtractor> inner)
        : Live(live), Inner(std::move(inner)) {
        ++Live;
    }
    ~TPairCount() override { --Live; }
    bool Extract(const std::string& fileName, TVideoMeta& meta) override {
        return Inner->Extract(fileName, meta);
    }
    bool IsAvailable() override { return Inner->IsAvailable(); }

private:
    std::atomic<int>& Live;
    std::unique_ptr<IMetaExtractor> Inner;
};

} // namespace

TScanExtractorFactory TScanProbe::Factory() {
    return [this](const TScanSettings& settings) {
        TScanExtractors real = CreateScanExtractors(settings);
        TScanExtractors wrapped;
        // The media extractor is wrapped twice. The outer TPairCount raises LivePairs from its
        // making until it is destroyed, so Live() is zero only once the scan has released its
        // media extractors. The image extractor is logged and held but not counted.
        wrapped.Media = std::make_unique<TPairCount>(
            LivePairs, std::make_unique<TProbeExtractor>(*this, std::move(real.Media)));
        wrapped.Image = std::make_unique<TProbeExtractor>(*this, std::move(real.Image));
        // Where the extractors note why a file was given up.
        wrapped.Helper = std::move(real.Helper);
        return wrapped;
    };
}

void TScanProbe::Extracting(const std::string& path) {
    std::unique_lock<std::mutex> lock(Lock);
    Log.push_back(path);
    // Log.size() is this call's 1-based number over all threads. With HoldFrom(7), calls 1 to 6
    // return at once and the seventh and every later call wait.
    if (static_cast<int>(Log.size()) < HoldFromCall.load()) return;
    ++HeldNow;
    // wait_for gives up Lock while it sleeps, so calls on other threads can still log and be held
    // alongside. The 60-second deadline ends a hold that nothing releases.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The abort flag has no signal of its own: it is polled.
    while (!Released.load() && !(Abort.load() && Abort.load()->load()) &&
           std::chrono::steady_clock::now() < deadline)
        Wake.wait_for(lock, std::chrono::milliseconds(2));
    // HeldNow counts the calls waiting at this moment; tests poll Held() to know that every worker
    // has reached its hold.
    --HeldNow;
}

void TScanProbe::Release() {
    {
        std::lock_guard<std::mutex> lock(Lock);
        // Setting the flag under Lock means a holder that has just tested Released and is about to
        // wait cannot miss the notify that follows.
        Released = true;
    }
    Wake.notify_all();
}

void TScanProbe::Reset() {
    std::lock_guard<std::mutex> lock(Lock);
    Log.clear();
    Released = false;
    // INT_MAX puts the hold out of reach of any call count. HeldNow, Abort and LivePairs are left
    // as they are.
    HoldFromCall = INT_MAX;
}

std::vector<std::string> TScanProbe::Calls() {
    std::lock_guard<std::mutex> lock(Lock);
    return Log;
}

TWatchdog::TWatchdog(std::chrono::seconds limit, std::string what) {
    Thread = std::thread([this, limit, what = std::move(what)] {
        std::unique_lock<std::mutex> lock(Lock);
        // With a predicate, wait_for returns false only if the limit passes while Disarmed is
        // still false. Abort then ends the whole test program after printing which step hung.
        if (!Disarm.wait_for(lock, limit, [this] { return Disarmed; })) {
            std::fprintf(stderr, "Hung: %s\n", what.c_str());
            std::fflush(stderr);
            std::abort();
        }
    });
}

// Disarms under the lock, wakes the thread and joins it. The thread's lambda uses this, so it must
// end before the members go.
TWatchdog::~TWatchdog() {
    {
        std::lock_guard<std::mutex> lock(Lock);
        Disarmed = true;
    }
    Disarm.notify_all();
    Thread.join();
}

} // namespace qf::test
