// Scans (with the extraction helpers) and fingerprint builds (with the real ffmpeg) of the window, cancelled
// or ended by closing the window at seeded random moments over the run's real length: no child process and
// no temporary file may be left, and every row stored before the end is there, intact, in a sound database.
// QF_PROCESS_SEED=<n> replays the one run a failure names.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "ScanProbe.h"
#include "UiTestUtil.h"
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "db/Sqlite3.h"
#include "platform/Platform.h"
#include "similar/SimilarDb.h"
#include "support/EnvGuard.h"
#include "support/FingerprintFixtures.h"
#include "support/MediaFixtures.h"
#include "support/TestHelpers.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int Deadline = 60000;
// The whole run that the moments are taken from is let end by itself; only a run that hangs is cut.
constexpr int FullRunLimitMs = 600000;
constexpr int Runs = 50;

// The seeds to run: every one, or the one QF_PROCESS_SEED names.
std::vector<uint32_t> Seeds() {
    if (const char* one = std::getenv("QF_PROCESS_SEED")) return {static_cast<uint32_t>(std::atoi(one))};
    std::vector<uint32_t> seeds;
    for (uint32_t s = 1; s <= Runs; ++s)
        seeds.push_back(s);
    return seeds;
}

// One run's end: whether the window is closed (else the run is cancelled) and after how long.
struct TMoment {
    bool Close = false;
    int DelayMs = 0;
};
// Moments up to a little past the whole run's length, so some runs end by themselves first.
TMoment MomentOf(uint32_t seed, qint64 fullRunMs) {
    std::mt19937 rng(seed);
    TMoment m;
    m.Close = rng() % 2 == 1;
    m.DelayMs = static_cast<int>(std::uniform_int_distribution<qint64>(0, fullRunMs * 6 / 5 + 1)(rng));
    return m;
}

// The rows of a query, each as its columns joined by a separator no value here holds; a blob as its size and
// a hash of its bytes, so that a difference prints short.
std::multiset<std::string> QueryRows(const std::string& dbFile, const std::string& sql) {
    std::multiset<std::string> rows;
    TSqliteDb db;
    if (db.Open(dbFile, SQLITE_OPEN_READONLY) != SQLITE_OK) return {"<cannot open>"};
    TSqliteStmt s;
    if (s.Prepare(db, sql) != SQLITE_OK) return {"<cannot prepare>"};
    while (s.Step() == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(s.Handle()); ++c) {
            if (c > 0) row += '|';
            if (sqlite3_column_type(s.Handle(), c) == SQLITE_BLOB) {
                const std::string_view bytes(static_cast<const char*>(sqlite3_column_blob(s.Handle(), c)),
                                             sqlite3_column_bytes(s.Handle(), c));
                row += "blob:" + std::to_string(bytes.size()) + ":" +
                       std::to_string(std::hash<std::string_view>()(bytes));
            } else {
                row += s.ColumnText(c);
            }
        }
        rows.insert(row);
    }
    return rows;
}

std::string Integrity(const std::string& dbFile) {
    const std::multiset<std::string> rows = QueryRows(dbFile, "PRAGMA integrity_check");
    return rows.size() == 1 ? *rows.begin() : "<" + std::to_string(rows.size()) + " lines>";
}

// The count of a "... %d files processed." text; -1 when the text is another.
int ProcessedCount(const std::string& text, const char* prefix) {
    std::smatch m;
    if (!std::regex_match(text, m, std::regex(std::string(prefix) + " (\\d+) files processed\\."))) return -1;
    return std::stoi(m[1]);
}

// The count of a build's end text, finished or cancelled (of total files); -1 when the text is another.
int BuildCount(const std::string& text, size_t total) {
    std::smatch m;
    if (!std::regex_match(text, m,
                          std::regex("Fingerprint build cancelled: (\\d+) of (\\d+) files processed\\.")))
        return ProcessedCount(text, "Fingerprints built:");
    return std::stoul(m[2].str()) == total ? std::stoi(m[1]) : -1;
}

std::vector<std::string> FilesBelow(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        files.push_back(it->path().string());
    return files;
}

class ProcessCancel : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        // The shared clips live in a temporary folder of their own, made before ours is in place.
        if (MediaClips().empty()) GTEST_SKIP() << MediaClipsError();
        Tmp = std::make_unique<TEnvGuard>("TMPDIR", TmpDir.Path().c_str());
        Media = Dir.File("media");
        ForceDirectories(Media);
    }

    bool Running() const {
        return Form && (Form->RescanThread != nullptr || Form->FingerprintThread != nullptr);
    }

    // Starts a run with the button, ends it at the moment (or lets it end), and waits for its end; the text
    // the run ended with.
    std::string RunUntil(QPushButton* start, QPushButton* cancel, const TMoment& moment, QLabel* status) {
        TMainForm* form = Form.data();
        QTest::mouseClick(start, Qt::LeftButton);
        QElapsedTimer clock;
        clock.start();
        while (Running() && clock.elapsed() < moment.DelayMs)
            QTest::qWait(std::min<qint64>(5, moment.DelayMs - clock.elapsed()));
        std::string text;
        if (moment.Close) {
            TWatchdog watchdog(60s, "closing the window during a run");
            EXPECT_TRUE(form->close());
            EXPECT_FALSE(Running());
            text = (status ? status->text() : form->StatusText()).toStdString();
            ProcessDeferredDeletes();
            EXPECT_TRUE(Form.isNull());
        } else {
            if (Running()) QTest::mouseClick(cancel, Qt::LeftButton);
            EXPECT_TRUE(WaitUntil(
                [this] {
                    QCoreApplication::processEvents();
                    return !Running();
                },
                std::chrono::milliseconds(Deadline)));
            text = (status ? status->text() : form->StatusText()).toStdString();
            EXPECT_TRUE(form->close());
            ProcessDeferredDeletes();
        }
        DbFinalize();
        SimDbClose();
        return text;
    }

    // Nothing of the run is left: no child process, no temporary file.
    void ExpectNothingLeft() {
        EXPECT_TRUE(WaitUntil([] { return ChildProcesses().empty(); }, 30s)) << ChildProcesses().size();
        EXPECT_EQ(FilesBelow(TmpDir.Path()), std::vector<std::string>{});
    }

    // Each seeded run: the database removed, then Run opens a window, starts the run and ends it at the
    // moment, giving the text the run ended with. Nothing may be left afterwards and the database must be
    // sound; Check looks at the rows and tells whether the run ended partway (some rows stored, not all).
    void ForEachSeededRun(qint64 fullMs, const std::string& dbFile,
                          const std::function<std::string(const TMoment&)>& run,
                          const std::function<bool(const TMoment&, const std::string&)>& check) {
        int partway = 0;
        for (uint32_t seed : Seeds()) {
            const TMoment moment = MomentOf(seed, fullMs);
            SCOPED_TRACE("seed " + std::to_string(seed) + " (QF_PROCESS_SEED=" + std::to_string(seed) +
                         "): " + (moment.Close ? "close" : "cancel") + " after " +
                         std::to_string(moment.DelayMs) + " ms of " + std::to_string(fullMs));
            RemoveDb(dbFile);
            const std::string text = run(moment);
            ExpectNothingLeft();
            EXPECT_EQ(Integrity(dbFile), "ok");
            partway += check(moment, text);
            if (HasFailure()) break;
        }
        // The moments met the runs while they went, not only before or after them.
        if (Seeds().size() == Runs) {
            EXPECT_GT(partway, 0);
        }
    }

    static void RemoveDb(const std::string& file) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(file + suffix);
    }

    TTempDir TmpDir;
    std::unique_ptr<TEnvGuard> Tmp;
    std::string Media;
};

TEST_F(ProcessCancel, AScanEndedAtAnyMomentKeepsEveryStoredRowAndLeavesNoHelper) {
    for (TClipKind kind : {TClipKind::Mp4, TClipKind::Mkv, TClipKind::Mp3, TClipKind::Wav})
        fs::copy_file(Clip(kind).Path, Media + "/clip." + Clip(kind).Extension);
    for (int i = 0; i < 3; ++i) {
        TJpegOptions jpeg;
        jpeg.Seed = i;
        const std::string photo = Dir.Write("media/photo" + std::to_string(i) + ".jpg", MakeJpeg(jpeg));
        ASSERT_TRUE(WriteExif(photo, CameraExif()));
    }
    WriteDistinctPngs(Media, 12);
    const auto open = [&] {
        WriteIni("ScanThreads=2\n[RescanFolders]\n1=" + Media + "\n");
        TMainForm* form = Open();
        form->show();
        form->PageControl->setCurrentWidget(form->TabRescan);
        return form;
    };
    // Every file is read and these are its rows; the time of the scan is the one value that differs.
    const auto rowsByPath = [&] {
        std::map<std::string, TRow> byPath;
        for (auto& [path, row] : ReadCacheRows(DbFile(), {"scanned_at", "id"}))
            byPath[path] = row;
        return byPath;
    };
    TMainForm* form = open();
    QElapsedTimer clock;
    clock.start();
    const std::string fullText =
        RunUntil(form->BtnScanDirs, form->BtnAbort, {false, FullRunLimitMs}, nullptr);
    const qint64 fullMs = clock.elapsed();
    const auto reference = rowsByPath();
    ASSERT_EQ(reference.size(), 19u) << fullText;
    ASSERT_EQ(ProcessedCount(fullText, "Rescan complete:"), 19);

    ForEachSeededRun(
        fullMs, DbFile(),
        [&](const TMoment& moment) {
            TMainForm* form = open();
            return RunUntil(form->BtnScanDirs, form->BtnAbort, moment, nullptr);
        },
        [&](const TMoment&, const std::string& text) {
            const auto rows = rowsByPath();
            for (const auto& [path, row] : rows) {
                EXPECT_EQ(reference.count(path), 1u) << path;
                if (reference.count(path)) {
                    EXPECT_EQ(row, reference.at(path)) << path;
                }
            }
            // The count the window reported is what is stored; an end before the first file says no count.
            const int reported = ProcessedCount(text, "Rescan complete:");
            if (reported >= 0 || !rows.empty()) {
                EXPECT_EQ(reported, static_cast<int>(rows.size())) << text;
            }
            return !rows.empty() && rows.size() < reference.size();
        });
}

TEST_F(ProcessCancel, AFingerprintBuildEndedAtAnyMomentKeepsEveryStoredRowAndLeavesNoFfmpeg) {
    ForceDirectories(Dir.File("bin"));
    WriteFfmpegStandIn(Dir.File("bin/ffmpeg"), Dir.File("runs"), RealFfmpegBody());
    // Short clips and pictures, made by ffmpeg; each with the duration and size the cache holds.
    struct TMedia {
        const char* Name;
        const char* Source;
        int64_t DurationMs;
        int32_t Width, Height;
    };
    const std::vector<TMedia> media = {
        {"clip0.mp4", "testsrc2=size=160x90:rate=10:duration=2", 2000, 160, 90},
        {"clip1.mp4", "mandelbrot=size=160x90:rate=10,trim=duration=2", 2000, 160, 90},
        {"clip2.mp4", "smptebars=size=160x90:rate=10:duration=1", 1000, 160, 90},
        {"clip3.mkv", "testsrc=size=120x90:rate=10:duration=2", 2000, 120, 90},
        {"picture0.png", "mandelbrot=size=160x120", 0, 160, 120},
        {"picture1.png", "smptehdbars=size=160x120", 0, 160, 120},
        {"picture2.jpg", "testsrc2=size=120x160", 0, 120, 160},
        {"picture3.png", "rgbtestsrc=size=160x120", 0, 160, 120},
    };
    for (const TMedia& m : media)
        ASSERT_TRUE(
            MakeLavfiMedia(m.Source, m.DurationMs ? "-c:v mpeg4" : "-frames:v 1", Media + "/" + m.Name))
            << m.Name;
    const std::string simDb = Dir.File("db/similar.db");
    const auto open = [&] {
        WriteIni("Backend=ffprobe\nBackendPath=" + Dir.File("bin/ffprobe") + "\n[Similar]\nEnabled=1\n");
        TMainForm* form = Open();
        form->show();
        form->PageControl->setCurrentWidget(form->TabSimilars);
        for (const TMedia& m : media)
            CacheMediaFile(Media + "/" + m.Name, m.DurationMs, m.Width, m.Height, m.DurationMs == 0);
        return form;
    };
    // A file's fingerprint rows and its thumbnail, by path; without the row id, which follows the order the
    // workers stored in.
    const auto rowsOf = [&] {
        std::map<std::string, std::multiset<std::string>> byPath;
        for (const std::string& row : QueryRows(
                 simDb,
                 "SELECT path, is_image, thumb_mode, hash_index, pos_pct, phash, gray_w, gray_h, gray_blob, "
                 "cell_size, gray_size, duration_ms, width, height FROM fingerprints"))
            byPath[row.substr(0, row.find('|'))].insert(row);
        for (const std::string& row : QueryRows(simDb, "SELECT path, thumb_jpeg FROM thumbnails"))
            byPath[row.substr(0, row.find('|'))].insert(row);
        return byPath;
    };

    TMainForm* form = open();
    QElapsedTimer clock;
    clock.start();
    const std::string fullText =
        RunUntil(form->BtnBuildFp, form->BtnBuildFp, {false, FullRunLimitMs}, form->LblSimStatus);
    const qint64 fullMs = clock.elapsed();
    const auto reference = rowsOf();
    ASSERT_EQ(reference.size(), media.size()) << fullText;
    ASSERT_EQ(ProcessedCount(fullText, "Fingerprints built:"), static_cast<int>(media.size()));

    ForEachSeededRun(
        fullMs, simDb,
        [&](const TMoment& moment) {
            TMainForm* form = open();
            return RunUntil(form->BtnBuildFp, form->BtnBuildFp, moment, form->LblSimStatus);
        },
        [&](const TMoment& moment, const std::string& text) {
            const auto rows = rowsOf();
            for (const auto& [path, fileRows] : rows) {
                EXPECT_EQ(reference.count(path), 1u) << path;
                if (reference.count(path)) {
                    EXPECT_EQ(fileRows, reference.at(path)) << path;
                }
            }
            // A file cut short by the cancel counts as processed too, so the count may pass the files stored.
            if (!moment.Close || !rows.empty()) {
                EXPECT_GE(BuildCount(text, media.size()), static_cast<int>(rows.size())) << text;
            }
            return !rows.empty() && rows.size() < reference.size();
        });
}

} // namespace
