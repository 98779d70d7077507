// Scans whose MediaInfo and Exiv2 files run in helper processes: a file that crashes, hangs, eats memory or
// is cut short costs only itself, a cancel ends every helper at once, names that are not UTF-8 are read by
// every backend, smart parses give the same rows on a pool as alone, and a cache locked by another
// connection loses no row.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "ScanTestSupport.h"
#include "db/Sqlite3.h"
#include "extract/ExtractFfprobe.h"
#include "scan/ExtractHelper.h"
#include "support/MediaFixtures.h"

using namespace qf;
using namespace qf::test;

namespace {

class ExtractHelpers : public TScanTest {
protected:
    void TearDown() override {
        // No helper outlives its scan, not even as a zombie.
        EXPECT_TRUE(WaitUntil([] { return ChildProcesses().empty(); }, std::chrono::seconds(30)))
            << ChildProcesses().size() << " child processes left";
        TScanTest::TearDown();
    }

    // Settings with the stand-in MediaInfo library.
    TScanSettings FakeSettings(int32_t threads) const {
        TScanSettings s = Settings(threads);
        s.BackendPath = QF_FAKE_MEDIAINFO;
        return s;
    }

    // A file that the stand-in library opens, with its "Kind.Parameter=value" lines.
    std::string Fake(const std::string& name, const std::string& lines) const {
        return Dir.Write("media/" + name, "FAKEMEDIA\n" + lines);
    }
};

TEST_F(ExtractHelpers, AFileThatCrashesHangsOrEatsMemoryCostsOnlyItself) {
    // The hanging file has a time limit to wait out, and each of the other files must beat that same limit.
    // The one that eats memory therefore gets its own scan with the default limit of a minute: on a busy
    // machine it may need seconds to reach its bound, and only the bound may give it up.
    struct TRun {
        const char* Name;
        std::vector<std::string> Faults;
        uint32_t TimeoutMs;
    };
    const TRun runs[] = {
        {"crash, bus and grow", {"crash", "bus", "grow"}, HelperDefaultTimeoutMs},
        {"hang", {"hang"}, HangLimitMs},
    };
    int n = 0;
    for (const TRun& run : runs) {
        for (int32_t threads : {1, 3}) {
            SCOPED_TRACE(std::string(run.Name) + ", " + std::to_string(threads) + " threads");
            NewCache("faults" + std::to_string(n++) + ".db");
            std::filesystem::remove_all(Media);
            std::set<std::string> good;
            for (int i = 0; i < 8; ++i)
                good.insert(Fake("good" + std::to_string(i) + ".mp4", "G.Format=Fake\nV.Width=64\n"));
            for (const std::string& fault : run.Faults)
                Fake(fault + ".mp4", "fault=" + fault + "\n");
            good.insert(Dir.Write("media/photo.jpg", MakeJpeg({})));

            TScanSettings s = FakeSettings(threads);
            s.HelperTimeoutMs = run.TimeoutMs;
            s.HelperMemoryBytes = 300 << 20;
            const TScanResult result = RunScan(s, ScanModeFolders, {}, Abort, nullptr);
            EXPECT_EQ(result.Total, static_cast<int32_t>(good.size() + run.Faults.size()));
            EXPECT_EQ(result.Saved, static_cast<int32_t>(good.size()));
            std::set<std::string> stored;
            for (const auto& [path, row] : Rows())
                stored.insert(path);
            EXPECT_EQ(stored, good);
            // Each file given up is named with its reason. A growing helper meets its bound as a failed
            // allocation or in the watch on its memory, whichever comes first: either is told as the bound.
            std::map<std::string, THelperFault> givenUp;
            for (const TGivenUpFile& file : result.GivenUp)
                givenUp[file.Path.substr(Media.size() + 1)] = file.Reason;
            EXPECT_EQ(givenUp.size(), run.Faults.size());
            for (const std::string& fault : run.Faults) {
                SCOPED_TRACE(fault);
                ASSERT_EQ(givenUp.count(fault + ".mp4"), 1u);
                const THelperFault reason = givenUp[fault + ".mp4"];
                if (fault == "hang")
                    EXPECT_EQ(reason, THelperFault::TimeLimit);
                else if (fault == "grow")
                    EXPECT_EQ(reason, THelperFault::MemoryBound);
                else
                    EXPECT_EQ(reason, THelperFault::Crashed);
            }
            EXPECT_TRUE(result.HelperNotStarted.empty());
        }
    }
}

TEST_F(ExtractHelpers, OneHelperServesManyFilesAndAFreshOneFollowsAFault) {
    const std::string jpeg = Dir.Write("media/a.jpg", MakeJpeg({.Width = 40, .Height = 30}));
    const std::string crash = Fake("crash.mp4", "fault=crash\n");
    THelperOptions options;
    options.MediaInfoPath = QF_FAKE_MEDIAINFO;
    TExtractHelper helper(options);
    TVideoMeta meta;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(helper.Extract(THelperJob::Image, jpeg, meta));
        EXPECT_EQ(meta.ImgWidth, 40);
        EXPECT_EQ(meta.Path, jpeg);
    }
    EXPECT_EQ(helper.Starts(), 1);
    const int first = helper.ProcessId();
    EXPECT_GT(first, 0);
    EXPECT_EQ(helper.MediaInfoState(), 1);

    EXPECT_FALSE(helper.Extract(THelperJob::Media, crash, meta));
    EXPECT_EQ(helper.ProcessId(), -1); // killed and reaped
    ASSERT_TRUE(helper.Extract(THelperJob::Image, jpeg, meta));
    EXPECT_EQ(helper.Starts(), 2);
    EXPECT_NE(helper.ProcessId(), first);

    // Killed from outside between two files: the next file goes to a fresh helper and is read.
    const int second = helper.ProcessId();
    ASSERT_EQ(::kill(second, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return ProcessEnded(second); }, std::chrono::seconds(30)));
    ASSERT_TRUE(helper.Extract(THelperJob::Image, jpeg, meta));
    EXPECT_EQ(meta.ImgWidth, 40);
    EXPECT_EQ(helper.Starts(), 3);
}

// The load asked for with the start is answered before the helper's first file, whichever job that is.
TEST_F(ExtractHelpers, TheLoadAskedAtTheStartIsAnsweredBeforeTheFirstFile) {
    const std::string jpeg = Dir.Write("media/a.jpg", MakeJpeg({.Width = 40, .Height = 30}));
    const std::string clip = Fake("a.mp4", "G.Format=Fake\nV.Width=64\n");
    THelperOptions options;
    options.MediaInfoPath = QF_FAKE_MEDIAINFO;
    options.LoadMediaInfoAtStart = true;
    for (size_t i = 0; i < FieldKeys.size(); ++i)
        options.Fields[i] = FieldKeys[i].Default;
    for (THelperJob first : {THelperJob::Image, THelperJob::Media, THelperJob::LoadMedia}) {
        SCOPED_TRACE(static_cast<int>(first));
        TExtractHelper helper(options);
        ASSERT_TRUE(helper.Launch());
        EXPECT_TRUE(WaitUntil([&] { return !helper.Loading(); }, std::chrono::seconds(20)));
        TVideoMeta meta;
        if (first == THelperJob::Image) {
            ASSERT_TRUE(helper.Extract(THelperJob::Image, jpeg, meta));
            EXPECT_EQ(meta.ImgWidth, 40);
        }
        if (first == THelperJob::LoadMedia) {
            EXPECT_EQ(helper.MediaInfoState(), 1);
        }
        ASSERT_TRUE(helper.Extract(THelperJob::Media, clip, meta));
        EXPECT_EQ(meta.Container, "Fake");
        EXPECT_EQ(meta.Width, 64);
        EXPECT_EQ(helper.MediaInfoState(), 1);
        EXPECT_EQ(helper.Starts(), 1);
    }
}

// The library is loaded before any file asked for it: when that goes wrong, the image in hand goes to a
// fresh helper, and MediaInfo's own files fail as they would have when asked.
TEST_F(ExtractHelpers, ALibraryThatFailsWhileLoadingCostsNoImage) {
    const std::string jpeg = Dir.Write("media/a.jpg", MakeJpeg({.Width = 40, .Height = 30}));
    struct TEnv {
        explicit TEnv(const char* fault) { ::setenv("QF_FAKE_MEDIAINFO_LOAD", fault, 1); }
        ~TEnv() { ::unsetenv("QF_FAKE_MEDIAINFO_LOAD"); }
    };
    for (const char* fault : {"crash", "hang"}) {
        SCOPED_TRACE(fault);
        const TEnv env(fault);
        THelperOptions options;
        options.MediaInfoPath = QF_FAKE_MEDIAINFO;
        options.LoadMediaInfoAtStart = true;
        options.TimeoutMs = HangLimitMs;
        TExtractHelper helper(options);
        TVideoMeta meta;
        ASSERT_TRUE(helper.Extract(THelperJob::Image, jpeg, meta));
        EXPECT_EQ(meta.ImgWidth, 40);
        EXPECT_EQ(helper.Starts(), 2);
        EXPECT_EQ(helper.MediaInfoState(), -1);
        ASSERT_TRUE(helper.Extract(THelperJob::Image, jpeg, meta));
    }
}

// Seen: a helper stopped (SIGSTOP) at its start lost the first media file without a word when its hello had
// gone out before the stop, and when it had not, the tries after it had no time left to say hello, so the
// helper counted as one that cannot be started. Either way the stopped helper is ended at the time limit and
// a fresh one reads every file.
TEST_F(ExtractHelpers, AHelperStoppedAtItsStartCostsNoFile) {
    std::set<std::string> clips;
    for (int i = 0; i < 3; ++i)
        clips.insert(Fake("clip" + std::to_string(i) + ".mp4", "G.Format=Fake\n"));
    const std::string hello = Dir.Write("hello", FrameBytes(EncodeHello({})));
    int n = 0;
    for (const bool helloFirst : {false, true}) {
        SCOPED_TRACE(helloFirst ? "after its hello" : "before its hello");
        NewCache("stopped" + std::to_string(n) + ".db");
        // Only the first start stops; the others are the helper itself.
        const std::string first = Dir.File("first" + std::to_string(n));
        const std::string script =
            Dir.Write("stopping" + std::to_string(n++) + ".sh",
                      "#!/bin/sh\nif mkdir '" + first + "' 2>/dev/null; then\n" +
                          (helloFirst ? "  cat '" + hello + "' >&3\n" : "") + "  kill -STOP $$\nfi\nexec '" +
                          QF_EXTRACT_HELPER + "' \"$@\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        TScanSettings s = FakeSettings(1);
        s.HelperProgram = script;
        s.HelperTimeoutMs = 10'000; // waited out once, for the stopped helper
        const TScanResult result = RunScan(s, ScanModeFolders, {}, Abort, nullptr);
        EXPECT_TRUE(std::filesystem::exists(first));
        EXPECT_EQ(result.Saved, 3);
        EXPECT_TRUE(result.GivenUp.empty());
        EXPECT_EQ(result.HelperNotStarted, "");
        std::set<std::string> stored;
        for (const auto& [path, row] : Rows())
            stored.insert(path);
        EXPECT_EQ(stored, clips);
    }
}

// A list without a file for a helper starts none; one with such a file starts one on every running path
// at once, and every file is read either way.
TEST_F(ExtractHelpers, HelpersStartOnlyForListsThatNeedThem) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Names;
        TBackend Backend;
        bool Starts;
    };
    const TCase cases[] = {
        {"PNG, BMP, GIF and WEBP", {"a.png", "b.bmp", "c.gif", "d.webp"}, beMediaInfo, false},
        {"a JPEG among them", {"a.png", "b.jpg"}, beMediaInfo, true},
        {"a TIFF among them", {"a.png", "b.tif"}, beMediaInfo, true},
        {"a clip for MediaInfo", {"a.png", "c.mp4"}, beMediaInfo, true},
        {"a clip for ffprobe", {"a.png", "c.mp4"}, beFfprobe, false},
    };
    int n = 0;
    for (const TCase& c : cases) {
        for (int32_t threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(threads) + " threads");
            NewCache("starts" + std::to_string(n++) + ".db");
            std::filesystem::remove_all(Media);
            for (const std::string& name : c.Names) {
                const std::string ext = name.substr(name.find('.') + 1);
                if (ext == "png") Dir.Write("media/" + name, MakePng({}));
                if (ext == "bmp") Dir.Write("media/" + name, MakeBmp({}));
                if (ext == "gif") Dir.Write("media/" + name, MakeGif({}));
                if (ext == "webp") Dir.Write("media/" + name, MakeWebp({}));
                if (ext == "jpg") Dir.Write("media/" + name, MakeJpeg({}));
                if (ext == "tif") Dir.Write("media/" + name, MakeTiff({}));
                if (ext == "mp4") Fake(name, "G.Format=Fake\n");
            }
            TScanSettings s = FakeSettings(threads);
            s.Backend = c.Backend;
            if (c.Backend == beFfprobe) s.BackendPath = TFfprobeExtractor("ffprobe").ProgramPath();
            std::atomic<int> made{0}, started{0};
            const TScanExtractorFactory factory = [&](const TScanSettings& settings) {
                TScanExtractors extractors = CreateScanExtractors(settings);
                ++made;
                if (extractors.Helper && extractors.Helper->Starts() > 0) ++started;
                return extractors;
            };
            const TScanResult result = RunScan(s, ScanModeFolders, {}, Abort, nullptr, factory);
            EXPECT_GT(made.load(), 0);
            EXPECT_EQ(started.load(), c.Starts ? made.load() : 0);
            // Whatever ffprobe makes of the stand-in clip, every image is stored.
            const auto images = static_cast<int32_t>(
                std::count_if(c.Names.begin(), c.Names.end(),
                              [](const std::string& name) { return !name.ends_with(".mp4"); }));
            if (c.Backend == beFfprobe) {
                EXPECT_GE(result.Saved, images);
            } else {
                EXPECT_EQ(result.Saved, static_cast<int32_t>(c.Names.size()));
            }
        }
    }
}

// The tool ends without a word to its helper (it crashed, or was killed) while the helper is stuck in a
// file and reads nothing more from it: the system ends the helper with the tool.
TEST_F(ExtractHelpers, AHelperDoesNotOutliveTheTool) {
    const std::string marker = Dir.File("hang.at");
    const std::string hang = Fake("hang.mp4", "fault=hang\nmarker=" + marker + "\n");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        // The stand-in tool: a thread of it has its helper read the hanging file; once the helper hangs,
        // the tool tells the helper's id and ends at once.
        THelperOptions options;
        options.MediaInfoPath = QF_FAKE_MEDIAINFO;
        auto* helper = new TExtractHelper(options);
        std::thread([helper, hang] {
            TVideoMeta meta;
            helper->Extract(THelperJob::Media, hang, meta);
        }).detach();
        const bool hanging = WaitUntil([&] { return FileExists(marker); }, std::chrono::seconds(20));
        const int pid = hanging ? helper->ProcessId() : -1;
        (void)!::write(fds[1], &pid, sizeof pid);
        ::_exit(0);
    }
    ::close(fds[1]);
    int helperPid = -1;
    ASSERT_EQ(::read(fds[0], &helperPid, sizeof helperPid), static_cast<ssize_t>(sizeof helperPid));
    ::close(fds[0]);
    ASSERT_GT(helperPid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(helperPid); }, std::chrono::seconds(30)));
}

// A helper is outside input: whatever it sends, the file fails and the helper is gone.
TEST_F(ExtractHelpers, AHelperThatAnswersGarbageIsKilled) {
    const std::string hello = FrameBytes(EncodeHello({}));
    struct TCase {
        const char* Name;
        std::string Sends;
    };
    const TCase cases[] = {
        {"a frame longer than any answer", hello + "\xFF\xFF\xFF\x7F"},
        {"a malformed answer", hello + FrameBytes("Z")},
        {"an answer cut short", hello + FrameBytes(EncodeAnswer({true, TVideoMeta{}})).substr(0, 20)},
        {"no hello", "garbage!"},
        {"a hello of another version", FrameBytes(EncodeHello({HelperProtocolVersion + 1}))},
        {"nothing at all", ""},
    };
    const std::string jpeg = Dir.Write("media/a.jpg", MakeJpeg({}));
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string bytes = Dir.Write("sends" + std::to_string(n), c.Sends);
        // The shell becomes the sleep, so killing the helper leaves nothing behind.
        const std::string script = Dir.Write("helper" + std::to_string(n++) + ".sh",
                                             "#!/bin/sh\ncat '" + bytes + "' >&3\nexec sleep 30\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        THelperOptions options;
        options.Program = script;
        options.TimeoutMs = 2000;
        TExtractHelper helper(options);
        TVideoMeta meta;
        EXPECT_FALSE(helper.Extract(THelperJob::Image, jpeg, meta));
        EXPECT_EQ(helper.ProcessId(), -1);
        EXPECT_TRUE(ChildProcesses().empty());
    }
}

TEST_F(ExtractHelpers, CancelEndsHangingHelpersAtOnce) {
    for (int i = 0; i < 30; ++i)
        Fake("good" + std::to_string(i) + ".mp4", "G.Format=Fake\n");
    std::vector<std::string> markers;
    for (int i = 0; i < 3; ++i) {
        markers.push_back(Dir.File("hang" + std::to_string(i) + ".at"));
        Fake("hang" + std::to_string(i) + ".mp4", "fault=hang\nmarker=" + markers.back() + "\n");
    }
    const TScanSettings s = FakeSettings(3); // the default time limit of a minute

    std::atomic<bool> done{false};
    TScanResult result;
    std::thread scan([&] {
        result = RunScan(s, ScanModeFolders, {}, Abort, nullptr);
        done = true;
    });
    // Every worker is stuck on a file of its own.
    const bool hanging = WaitUntil(
        [&] {
            return std::all_of(markers.begin(), markers.end(), [](const auto& m) { return FileExists(m); });
        },
        std::chrono::seconds(50));
    Abort = true;
    // Half the time limit: a scan that waited for its helpers would take the whole of it.
    const bool ended = WaitUntil([&] { return done.load(); }, std::chrono::seconds(30));
    if (!ended) Abort = true; // nothing more to do; the join below waits out the time limit
    scan.join();
    EXPECT_TRUE(hanging);
    EXPECT_TRUE(ended) << "the scan waited for its hanging helpers";
    // Everything read before the cancel is stored and counted.
    EXPECT_EQ(static_cast<int32_t>(Rows().size()), result.Saved);
    EXPECT_LE(result.Saved, 30);
}

// MediaInfo's parse speed is a setting of the whole process: on one process, a pool's parses would change
// each other's speed between setting it and opening the file.
TEST_F(ExtractHelpers, SmartParsesGiveTheSameRowsOnAPoolAsAlone) {
    for (int i = 0; i < 48; ++i)
        Fake("clip" + std::to_string(i) + ".mp4", "speed=process\nG.Format=Fake\nV.BitRate=206000\n"
                                                  "V.BitRate@1=280000\nA.BitRate@1=128000\n");
    TScanSettings s = FakeSettings(1);
    s.ParseSpeed = psSmart;
    ASSERT_EQ(RunScan(s, ScanModeFolders, {}, Abort, nullptr).Saved, 48);
    const TRows alone = Rows();
    for (const auto& [path, row] : alone) {
        EXPECT_EQ(row.at("vbitrate_kbps"), "280") << path;
        EXPECT_EQ(row.at("abitrate_kbps"), "128") << path;
    }
    NewCache("pool.db");
    s.ScanThreads = 8;
    ASSERT_EQ(RunScan(s, ScanModeFolders, {}, Abort, nullptr).Saved, 48);
    EXPECT_EQ(Rows(), alone);
}

TEST_F(ExtractHelpers, NamesThatAreNotUtf8AreReadByEveryBackend) {
    ASSERT_FALSE(MediaClips().empty()) << MediaClipsError();
    const std::string ffprobe = TFfprobeExtractor("ffprobe").ProgramPath();
    const std::string clip = Media + "/caf\xE9.mp4"; // Latin-1, as copied from an old disk
    ASSERT_TRUE(CopyFile(Clip(TClipKind::Mp4).Path, clip));
    const std::string fake = Fake("fake caf\xE9.avi", "G.Format=Fake\n");
    const std::string photo = Dir.Write("media/caf\xE9.jpg", MakeJpeg({.Width = 40, .Height = 30}));

    struct TCase {
        const char* Name;
        TBackend Backend;
        std::string Path;
        std::map<std::string, std::string> Containers; // path -> container
    };
    const TCase cases[] = {
        {"MediaInfo", beMediaInfo, DefaultBackendPath, {{clip, "MPEG-4"}, {photo, "NULL"}}},
        {"the stand-in library", beMediaInfo, QF_FAKE_MEDIAINFO, {{fake, "Fake"}, {photo, "NULL"}}},
        {"ffprobe", beFfprobe, ffprobe, {{clip, "mov"}, {photo, "NULL"}}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        NewCache("names" + std::to_string(n++) + ".db");
        TScanSettings s = Settings(1);
        s.Backend = c.Backend;
        s.BackendPath = c.Path;
        RunScan(s, ScanModeFolders, {}, Abort, nullptr);
        const TRows rows = Rows();
        for (const auto& [path, container] : c.Containers) {
            SCOPED_TRACE(path);
            ASSERT_EQ(rows.count(path), 1u);
            EXPECT_EQ(rows.at(path).at("container"), container);
        }
        EXPECT_EQ(rows.at(photo).at("img_width"), "40");
    }
}

// One changed byte in a WebM's Tracks element ID sends libmediainfo into an endless loop.
TEST_F(ExtractHelpers, ADamagedWebmDoesNotHoldTheScan) {
    ASSERT_FALSE(MediaClips().empty()) << MediaClipsError();
    std::string bytes = ReadWholeFile(Clip(TClipKind::Webm).Path);
    const size_t tracks = bytes.find("\x16\x54\xAE\x6B");
    ASSERT_NE(tracks, std::string::npos);
    bytes[tracks + 2] = '\xD4';
    const std::string damaged = Dir.Write("media/damaged.webm", bytes);
    const std::string damaged2 = Dir.Write("media/damaged2.webm", bytes);
    const std::string good = Media + "/good.webm";
    ASSERT_TRUE(CopyFile(Clip(TClipKind::Webm).Path, good));
    const std::string png = Dir.Write("media/a.png", MakePng({}));

    TScanSettings s = Settings(1);
    s.HelperTimeoutMs = HangLimitMs;
    const TScanResult result = RunScan(s, ScanModeFolders, {}, Abort, nullptr);
    EXPECT_EQ(result.Total, 4);
    const TRows rows = Rows();
    EXPECT_EQ(rows.count(good), 1u);
    EXPECT_EQ(rows.count(png), 1u);
    EXPECT_EQ(static_cast<int32_t>(rows.size()), result.Saved);
}

// Exiv2 maps a large TIFF into memory; a file cut short meanwhile kills its reader with SIGBUS.
TEST_F(ExtractHelpers, ATiffCutShortWhileReadCostsOnlyItself) {
    const std::string full = MakeTiff({.Width = 2400, .Height = 1600});
    ASSERT_GT(full.size(), 9u << 20); // past what is read into memory
    const std::string tiff = Dir.Write("media/big.tif", full);
    const std::string png = Dir.Write("media/a.png", MakePng({}));
    std::atomic<bool> stop{false};
    std::thread cutter([&] {
        // Rewritten in place, cut short and grown again, while the scans read it.
        while (!stop.load()) {
            std::filesystem::resize_file(tiff, 4096);
            std::ofstream(tiff, std::ios::binary | std::ios::in | std::ios::out)
                .write(full.data(), full.size());
        }
    });
    for (int run = 0; run < 20; ++run) {
        NewCache("cut" + std::to_string(run) + ".db");
        const TScanResult result = RunScan(Settings(1), ScanModeFolders, {}, Abort, nullptr);
        EXPECT_EQ(result.Total, 2);
        EXPECT_EQ(Rows().count(png), 1u);
    }
    stop = true;
    cutter.join();
}

// One worker's helper cannot be started (a process limit, say): after its tries that worker takes no more
// files, and the others read the ones it had taken.
TEST_F(ExtractHelpers, AWorkerWhoseHelperCannotStartLeavesItsFilesToTheOthers) {
    std::set<std::string> jpegs;
    for (int i = 0; i < 40; ++i)
        jpegs.insert(Dir.Write("media/p" + std::to_string(i) + ".jpg", MakeJpeg({.Seed = uint32_t(i)})));
    if (ScanWorkerCount(TDynStringW(jpegs.begin(), jpegs.end()), 3) < 3) GTEST_SKIP() << "no pool here";
    std::atomic<int> made{0};
    const TScanExtractorFactory oneWithoutHelper = [&](const TScanSettings& settings) {
        if (made++ > 0) return CreateScanExtractors(settings);
        TScanSettings s = settings;
        s.HelperProgram = Dir.File("no-such-helper");
        return CreateScanExtractors(s);
    };
    const TScanResult result = RunScan(Settings(3), ScanModeFolders, {}, Abort, nullptr, oneWithoutHelper);
    EXPECT_EQ(made.load(), 3);
    EXPECT_EQ(result.Saved, 40);
    EXPECT_TRUE(result.GivenUp.empty());
    EXPECT_EQ(result.HelperNotStarted, "");
    std::set<std::string> stored;
    for (const auto& [path, row] : Rows())
        stored.insert(path);
    EXPECT_EQ(stored, jpegs);
}

// Exiv2 maps the whole file: a large TIFF takes address space far past the helper's memory bound, but
// hardly any memory. Sparse, so it costs no disk.
TEST_F(ExtractHelpers, AThreeGigabyteTiffIsReadWithinTheMemoryBound) {
    const std::string tiff = Dir.Write("media/huge.tif", MakeTiff({.Width = 64, .Height = 48}));
    std::error_code ec;
    std::filesystem::resize_file(tiff, uint64_t{3} << 30, ec);
    if (ec) GTEST_SKIP() << "no sparse 3 GB file here: " << ec.message();
    TScanSettings s = Settings(1);
    ASSERT_EQ(s.HelperMemoryBytes, uint64_t{2} << 30);
    const TScanResult result = RunScan(s, ScanModeFolders, {}, Abort, nullptr);
    EXPECT_EQ(result.Saved, 1);
    EXPECT_TRUE(result.GivenUp.empty());
    const TRows rows = Rows();
    ASSERT_EQ(rows.count(tiff), 1u);
    EXPECT_EQ(rows.at(tiff).at("img_width"), "64");
    EXPECT_EQ(rows.at(tiff).at("img_height"), "48");
}

// Another process's writer holds the cache past the busy time-out twice over: the batches wait, the readers
// wait for room, and in the end every row is stored and counted.
TEST_F(ExtractHelpers, ACacheLockedForTwelveSecondsLosesNoRow) {
    const std::vector<std::string> pngs = WritePngs("many", 5000);
    TSqliteDb other;
    ASSERT_EQ(other.Open(CacheFile(), SQLITE_OPEN_READWRITE), SQLITE_OK);
    ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::seconds(12)); // the lock is the point, not a wait
        other.Exec("COMMIT;");
        released = true;
    });
    const TScanResult result = RunScan(Settings(4), ScanModeFolders, {}, Abort, nullptr);
    const bool endedAfterRelease = released.load();
    holder.join();
    EXPECT_TRUE(endedAfterRelease);
    EXPECT_EQ(result.Total, 5000);
    EXPECT_EQ(result.Saved, 5000);
    EXPECT_EQ(Rows().size(), 5000u);
}

} // namespace
