// Helpers of the scan tests.
#include "ScanTestSupport.h"

#include <filesystem>
#include <thread>

#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "db/Sqlite3.h"
#include "scan/ExtractHelper.h"
#include "support/MediaFixtures.h"

namespace qf::test {

namespace {

// Wraps a real extractor, logs each call as "kind:path" in the shared log, and counts live and
// created wrappers, so tests can see which reader got which file and whether every wrapper was
// destroyed.
class TCountingExtractor : public IMetaExtractor {
public:
    TCountingExtractor(std::unique_ptr<IMetaExtractor> inner, std::string kind, TExtractLog& log)
        : Inner(std::move(inner)), Kind(std::move(kind)), Log(log) {
        // The counters are atomic, since workers create and destroy wrappers on their own threads.
        ++Log.Live;
        ++Log.Created;
    }
    ~TCountingExtractor() override { --Log.Live; }

    bool Extract(const std::string& fileName, TVideoMeta& meta) override {
        int number;
        {
            std::lock_guard<std::mutex> lock(Log.Lock);
            Log.Calls.push_back(Kind + ":" + fileName);
            // The call's 1-based place in the log is taken under the lock, so concurrent workers
            // get distinct numbers.
            number = static_cast<int>(Log.Calls.size());
        }
        // The hook runs outside the lock, so it can block without stopping other workers from
        // logging.
        if (Log.BeforeExtract) Log.BeforeExtract(number);
        return Inner->Extract(fileName, meta);
    }
    bool IsAvailable() override { return Inner->IsAvailable(); }

private:
    std::unique_ptr<IMetaExtractor> Inner;
    std::string Kind;
    TExtractLog& Log;
};

} // namespace

std::vector<std::string> TExtractLog::Snapshot() {
    std::lock_guard<std::mutex> lock(Lock);
    // The copy is made under the lock, so a caller gets a consistent list while workers still
    // append.
    return Calls;
}

std::vector<std::string> TExtractLog::Paths() {
    std::vector<std::string> paths;
    for (const std::string& call : Snapshot())
        paths.push_back(call.substr(call.find(':') + 1));
    return paths;
}

TScanExtractorFactory CountingFactory(TExtractLog& log) {
    // The lambda keeps a reference to log, which must outlive every scan that uses the factory.
    return [&log](const TScanSettings& settings) {
        TScanExtractors real = CreateScanExtractors(settings);
        TScanExtractors counted;
        counted.Media = std::make_unique<TCountingExtractor>(std::move(real.Media), "media", log);
        counted.Image = std::make_unique<TCountingExtractor>(std::move(real.Image), "image", log);
        // Where the extractors note why a file was given up.
        counted.Helper = std::move(real.Helper);
        return counted;
    };
}

TScanProgressEvent TProgressLog::Event() {
    return [this](int32_t current, int32_t total, const std::string& text) {
        // The entry is stored before OnCall runs, so the hook sees the call it was given.
        Calls.push_back({current, total, text});
        if (OnCall) OnCall(Calls.back());
    };
}

void TScanTest::SetUp() {
    // The global configuration is saved and replaced by defaults, so the scan must take everything
    // from its settings; TearDown puts it back.
    SavedConfig = Config;
    // The scan must not need Config: everything it reads comes with its settings.
    Config = TPluginConfig{};
    LoadSqlite3();
    SetExtractHelperProgram(QF_EXTRACT_HELPER);
    Media = Dir.File("media");
    std::filesystem::create_directories(Media);
    NewCache("cache.db");
}

void TScanTest::TearDown() {
    // The cache is closed before the saved configuration returns.
    DbFinalize();
    Config = SavedConfig;
}

TScanSettings TScanTest::Settings(int32_t threads) const {
    TScanSettings s;
    s.VideoExtensions = DefaultVideoExtensions;
    s.AudioExtensions = DefaultAudioExtensions;
    s.ImageExtensions = DefaultImageExtensions;
    // Keys by path unless a test sets another strategy.
    s.KeyStrategy = ksPath;
    s.Backend = beMediaInfo;
    s.BackendPath = DefaultBackendPath;
    s.RescanFolders = {Media};
    s.ScanThreads = threads;
    // Each field is on or off as its FieldKeys entry defaults.
    for (size_t i = 0; i < FieldKeys.size(); ++i)
        s.Fields[i] = FieldKeys[i].Default;
    s.ParseSpeed = psFast;
    s.IniPath = Dir.File("Quillfin.ini");
    return s;
}

void TScanTest::NewCache(const std::string& name) {
    // Any open cache is closed before a new file is opened; the ASSERT ends only this helper, not
    // the test.
    DbFinalize();
    CachePath = Dir.File(name);
    ASSERT_TRUE(DbInit(CachePath));
}

TRows TScanTest::Rows(bool withScannedAt) const {
    // The listed columns are left out of each row: id always, and scanned_at unless it is asked
    // for.
    return ReadCacheRows(CachePath, withScannedAt ? std::vector<std::string>{"id"}
                                                  : std::vector<std::string>{"id", "scanned_at"});
}

std::vector<std::string> TScanTest::PathsById() const {
    TSqliteDb db;
    EXPECT_EQ(db.Open(CachePath, SQLITE_OPEN_READONLY), SQLITE_OK);
    // Waits up to 5000 ms while the cache is locked, instead of failing at once.
    db.BusyTimeout(5000);
    TSqliteStmt s;
    EXPECT_EQ(s.Prepare(db, "SELECT path FROM files ORDER BY id;"), SQLITE_OK);
    std::vector<std::string> paths;
    while (s.Step() == SQLITE_ROW)
        paths.push_back(s.ColumnText(0));
    return paths;
}

std::vector<std::string> TScanTest::WritePngs(const std::string& folder, int count) const {
    return WriteDistinctPngs(Media + "/" + folder, count);
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
    // Parent folders are made first. The copy replaces an existing file and reports failure by
    // returning false, without throwing.
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
}

} // namespace qf::test
