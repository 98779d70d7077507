// What the scan tests share: a fresh cache in a temporary folder, scan settings with the defaults of a new
// INI file, extractors that log their calls, a progress recorder and a look at the stored rows from outside.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "config/Config.h"
#include "scan/ScanCore.h"
#include "support/TempDir.h"
#include "support/TestHelpers.h"

namespace qf::test {

// A stored row: column name -> value as text ("NULL" for NULL); scanned_at and id left out unless asked.

// The helpers' time limit where a file hangs on purpose: short enough to wait out, long enough for every
// other file, a helper's start included, to beat it on a busy machine and in the slower sanitizer build.
constexpr uint32_t HangLimitMs = 10'000;

// Every Extract call of the extractors that CountingFactory makes, and how many of them are alive.
struct TExtractLog {
    std::mutex Lock;
    std::vector<std::string> Calls; // "media:" or "image:" + path, in call order
    std::atomic<int> Live{0};
    std::atomic<int> Created{0};
    // Runs in the calling thread before each Extract, with the 1-based number of the call.
    std::function<void(int)> BeforeExtract;

    std::vector<std::string> Snapshot();
    // The paths handed to any extractor.
    std::vector<std::string> Paths();
};

// The real extractors of the settings, each wrapped so that it logs into Log.
TScanExtractorFactory CountingFactory(TExtractLog& log);

// Progress calls in order; called on the thread that runs the scan only.
struct TProgressLog {
    struct TCall {
        int32_t Current;
        int32_t Total;
        std::string Text;
        bool operator==(const TCall&) const = default;
    };
    std::vector<TCall> Calls;
    std::function<void(const TCall&)> OnCall; // may throw, to fail the scan from inside

    TScanProgressEvent Event();
};

class TScanTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Settings of a new INI file (default extension lists, MediaInfo from the system, default fields) with
    // the given thread count and the media folder as the only scan folder.
    TScanSettings Settings(int32_t threads) const;

    // A new, empty cache file; the old one stays on disk but is no longer used.
    void NewCache(const std::string& name);
    std::string CacheFile() const { return CachePath; }

    // Every row; without scanned_at unless asked for.
    TRows Rows(bool withScannedAt = false) const;
    // The stored paths in the order of their ids.
    std::vector<std::string> PathsById() const;

    // Count small PNG files media/<folder>/img<i>.png with distinct content; their paths.
    std::vector<std::string> WritePngs(const std::string& folder, int count) const;

    TTempDir Dir;
    std::string Media; // Dir/media, created empty
    std::string CachePath;
    TPluginConfig SavedConfig;
    std::atomic<bool> Abort{false};
};

bool CopyFile(const std::string& from, const std::string& to);

} // namespace qf::test
