// The MediaInfo extractor with the real libmediainfo on generated clips, and with a stand-in library for
// value texts, failures and pass counts the real one cannot be made to show.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "extract/ExtractFfprobe.h"
#include "extract/ExtractMediaInfo.h"
#include "extract/ExtractTestSupport.h"
#include "platform/Platform.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

using namespace qf;
using namespace qf::test;

namespace {

const char* const RealLibrary = "libmediainfo.so.0";

// Turns every field switch of the global Config on or off at once; the fixture's TConfigGuard puts
// the earlier switches back when the test ends.
void SetAllFields(bool on) {
    Config.Fields.fill(on);
}

// The controls of the stand-in library, reached through a handle of our own.
class TFake {
public:
    TFake() : Lib(::dlopen(QF_FAKE_MEDIAINFO, RTLD_NOW | RTLD_LOCAL)) { Reset(); }
    ~TFake() {
        if (Lib) ::dlclose(Lib);
    }
    // Clears the log and the counts, and switches the failing MediaInfo_New off again.
    void Reset() { Call<void (*)()>("FakeMediaInfo_Reset")(); }
    void FailNew(bool fail) { Call<void (*)(int)>("FakeMediaInfo_FailNew")(fail ? 1 : 0); }
    // How often "new", "close", "delete" or a successful "open" happened since the last reset.
    int Count(const char* what) { return Call<int (*)(const char*)>("FakeMediaInfo_Count")(what); }
    std::string Log() { return Call<const char* (*)()>("FakeMediaInfo_Log")(); }
    // The lines of the log that start with the prefix.
    std::vector<std::string> Lines(const std::string& prefix) {
        std::vector<std::string> out;
        const std::string log = Log();
        // Splits on newlines. For the log "option ParseSpeed=0\nget G.Format #0 1 0\n" and the
        // prefix "get ", only the second line is kept. After a trailing newline pos equals the
        // size, so no empty last line is produced.
        size_t pos = 0;
        while (pos < log.size()) {
            const size_t end = log.find('\n', pos);
            const std::string line = log.substr(pos, end - pos);
            // rfind from position 0 matches only at the start, which makes this a starts-with
            // test.
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
            pos = end == std::string::npos ? log.size() : end + 1;
        }
        return out;
    }
    bool Ok() const { return Lib != nullptr; }

private:
    template <typename F> F Call(const char* name) { return reinterpret_cast<F>(::dlsym(Lib, name)); }
    void* Lib;
};

// The address sanitizer's runtime keeps a library mapped after its last dlclose, so unloading can only be
// seen in a normal build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnloadVisible = false;
#else
constexpr bool UnloadVisible = true;
#endif

bool LibraryLoaded(const char* path) {
    // RTLD_NOLOAD returns a handle only if the library is already mapped and never loads it. The
    // handle adds a reference, so it is closed right away to leave the count as it was.
    void* h = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
}

// Counts the passes and the speed of each, and can remove the file before the second one.
class TCountingExtractor : public TMediaInfoExtractor {
public:
    using TMediaInfoExtractor::TMediaInfoExtractor;
    // The speed text of every pass in order, "0" for the fast parse and "1" for the deep one.
    std::vector<std::string> Speeds;
    bool DeleteBeforeSecondPass = false;

protected:
    // The speed is recorded before the base pass runs, so a pass that then fails is still counted.
    // The file is removed when the second pass begins, which makes the library's second open fail.
    bool ExtractPass(const std::string& fileName, const std::string& speedValue, TVideoMeta& meta) override {
        Speeds.push_back(speedValue);
        if (DeleteBeforeSecondPass && Speeds.size() == 2) DeleteFileNow(fileName);
        return TMediaInfoExtractor::ExtractPass(fileName, speedValue, meta);
    }
};

class MediaInfo : public ::testing::Test {
protected:
    // Every test starts with all switches on and the fast parse, so each case changes only what it
    // tests.
    void SetUp() override {
        EnsureUtf8CharacterLocale();
        SetAllFields(true);
        Config.ParseSpeed = psFast;
    }
    std::string FakeFile(const std::string& name, const std::string& lines) {
        return Dir.Write(name, "FAKEMEDIA\n" + lines);
    }
    // Made before SetUp runs, so it saves the configuration as it was before the fixture changed
    // it.
    TConfigGuard Guard;
    TTempDir Dir;
};

class RealMediaInfo : public MediaInfo {
protected:
    // The clips are generated once; if that failed there is nothing to extract, and the fatal
    // asserts stop the test body from running.
    void SetUp() override {
        MediaInfo::SetUp();
        ASSERT_EQ(MediaClipsError(), "");
        ASSERT_FALSE(MediaClips().empty());
    }
};

// What each generated clip must yield. Empty texts and zero counts stand for a stream the clip
// doesn't have, and a zero resolution means the library reports none for that codec.
struct TRealExpect {
    TClipKind Kind;
    const char* Container;
    const char* VCodec;
    const char* ACodec;
    const char* AudioFormat;
    int32_t Channels;
    int32_t Resolution;
};

} // namespace

// Only leading decimal digits count: a sign, a leading space or a letter yields 0, the fraction in
// "12345.678" is dropped, "2 / 6" stops at the space, and the largest int64 still parses exactly.
TEST(MediaInfoTexts, ParseLeadingInt64) {
    const struct {
        const char* Text;
        int64_t Value;
    } cases[] = {
        {"12345", 12345},
        {"12345.678", 12345},
        {"2000.000000", 2000},
        {"", 0},
        {"-5", 0},
        {" 7", 0},
        {"+7", 0},
        {"abc", 0},
        {"2 / 6", 2},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseLeadingInt64(c.Text), c.Value);
    }
}

TEST(MediaInfoTexts, WideConversionsAtTheLibraryEdge) {
    const std::string text = "a ü € 日本 😀";
    const std::wstring wide = Utf8ToWide(text);
    EXPECT_EQ(wide, L"a \u00FC \u20AC \u65E5\u672C \U0001F600");
    EXPECT_EQ(WideToUtf8(wide.c_str()), text);
    // A null wide text gives an empty string rather than being read.
    EXPECT_EQ(WideToUtf8(nullptr), "");
    // Broken sequences become replacement characters instead of being dropped or read past.
    EXPECT_EQ(Utf8ToWide("a\xC3"), L"a\uFFFD");
    EXPECT_EQ(Utf8ToWide("\xE2\x82"), L"\uFFFD\uFFFD");
    EXPECT_EQ(Utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");           // overlong
    EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), L"\uFFFD\uFFFD\uFFFD"); // surrogate
    // A lone surrogate and a value above the Unicode range each become one replacement character,
    // while the valid 'x' after them is kept.
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'x', 0};
    EXPECT_EQ(WideToUtf8(bad), "\xEF\xBF\xBD\xEF\xBF\xBDx");
}

TEST_F(RealMediaInfo, EveryClipAgainstWhatItWasMadeWith) {
    const TRealExpect expects[] = {
        {TClipKind::Mp4, "MPEG-4", "AVC", "AAC", "AAC LC", 2, 0},
        {TClipKind::Mkv, "Matroska", "AVC", "Vorbis", "Vorbis", 1, 0},
        {TClipKind::Webm, "WebM", "VP8", "Opus", "Opus", 1, 16},
        {TClipKind::Avi, "AVI", "MPEG-4 Visual", "MPEG Audio", "MPEG Audio", 1, 0},
        {TClipKind::Mp3, "MPEG Audio", "", "MPEG Audio", "MPEG Audio", 1, 0},
        {TClipKind::Flac, "FLAC", "", "FLAC", "FLAC", 1, 16},
        {TClipKind::Wav, "Wave", "", "PCM", "PCM", 1, 16},
        {TClipKind::M4a, "MPEG-4", "", "AAC", "AAC LC", 2, 0},
        {TClipKind::SilentMp4, "MPEG-4", "AVC", "", "", 0, 0},
    };
    TMediaInfoExtractor mi(RealLibrary);
    ASSERT_TRUE(mi.IsAvailable());
    for (const auto& e : expects) {
        const TClip& clip = Clip(e.Kind);
        SCOPED_TRACE(clip.Path);
        // Taken before the extraction, so ScannedAt must be stamped during it and not come from a
        // stale value.
        const uint64_t before = GetTickCount64();
        TVideoMeta m;
        ASSERT_TRUE(mi.Extract(clip.Path, m));
        EXPECT_TRUE(m.Valid);
        EXPECT_EQ(m.Path, clip.Path);
        EXPECT_EQ(m.Size, StatFile(clip.Path).Size);
        EXPECT_EQ(m.MTime, StatFile(clip.Path).MTime);
        EXPECT_GE(m.ScannedAt, static_cast<int64_t>(before));
        // The duration must be within 60 ms of the length the clip was generated with.
        EXPECT_NEAR(static_cast<double>(m.DurationMs), clip.Options.Seconds * 1000, 60);
        EXPECT_EQ(m.Container, e.Container);
        EXPECT_EQ(m.VCodec, e.VCodec);
        EXPECT_EQ(m.ACodec, e.ACodec);
        EXPECT_EQ(m.AudioFormat, e.AudioFormat);
        EXPECT_GT(m.OverallBitrateKbps, 0);
        // Whether the clip has video or audio follows from the codecs it was made with; the values
        // of a missing stream must stay 0.
        const bool video = !clip.VideoCodec.empty(), audio = !clip.AudioCodec.empty();
        EXPECT_EQ(m.Width, video ? clip.Options.Width : 0);
        EXPECT_EQ(m.Height, video ? clip.Options.Height : 0);
        EXPECT_EQ(m.Dar, clip.Dar);
        EXPECT_DOUBLE_EQ(m.VideoFps, video ? clip.Options.Fps : 0);
        EXPECT_NEAR(static_cast<double>(m.VideoFrameCount),
                    video ? clip.Options.Fps * clip.Options.Seconds : 0, 1);
        EXPECT_EQ(m.AudioStreamCount, audio ? 1 : 0);
        EXPECT_EQ(m.AudioSamplingRate, clip.SampleRate);
        EXPECT_EQ(m.AudioChannels, e.Channels);
        EXPECT_EQ(m.AudioResolution, e.Resolution);
        // Hash and the image fields belong to other extractors and must stay at their zero values.
        EXPECT_EQ(m.Hash, 0);
        EXPECT_EQ(m.ImgWidth, 0);
        EXPECT_EQ(m.ImgOrientation, "");
    }
    TVideoMeta m;
    ASSERT_TRUE(mi.Extract(Clip(TClipKind::Mp3).Path, m));
    EXPECT_EQ(m.Title, "Fixture Title");
    EXPECT_EQ(m.Artist, "Fixture Artist");
    EXPECT_EQ(m.Performer, "Fixture Artist");
    EXPECT_EQ(m.Album, "Fixture Album");
    EXPECT_EQ(m.TrackNumber, "3");
    EXPECT_EQ(m.RecordedDate, "2019");
    EXPECT_EQ(m.AudioBrMode, "CBR");
    EXPECT_EQ(m.ABitrateKbps, 128);
    ASSERT_TRUE(mi.Extract(Clip(TClipKind::Wav).Path, m));
    EXPECT_EQ(m.AudioFmtEndianness, "Little");
    EXPECT_EQ(m.AudioFmtSign, "Signed");
    // 22050 samples per second times 16 bits on one channel is 352800 bit/s, which truncates to
    // 352 kbit/s.
    EXPECT_EQ(m.ABitrateKbps, 352); // 22050 Hz * 16 bit
    ASSERT_TRUE(mi.Extract(Clip(TClipKind::Mp4).Path, m));
    EXPECT_EQ(m.Title, "Clip Title");
    EXPECT_GT(m.VBitrateKbps, 0);
}

TEST_F(RealMediaInfo, AgreesWithFfprobeWhereBothReport) {
    TMediaInfoExtractor mi(RealLibrary);
    TFfprobeExtractor probe("/usr/bin/ffprobe");
    int compared = 0;
    for (const TClip& clip : MediaClips()) {
        SCOPED_TRACE(clip.Path);
        TVideoMeta a, b;
        ASSERT_TRUE(mi.Extract(clip.Path, a));
        ASSERT_TRUE(probe.Extract(clip.Path, b));
        EXPECT_EQ(a.Size, b.Size);
        EXPECT_EQ(a.MTime, b.MTime);
        EXPECT_NEAR(static_cast<double>(a.DurationMs), static_cast<double>(b.DurationMs), 50);
        EXPECT_EQ(a.Width, b.Width);
        EXPECT_EQ(a.Height, b.Height);
        EXPECT_EQ(a.Dar, b.Dar);
        // Rates are compared only where both tools report one, within 10% of the larger. For
        // example 120 against 128 is allowed, since it is within 12.8. Each comparison is counted.
        const auto close = [&](int32_t x, int32_t y) {
            if (x > 0 && y > 0) {
                EXPECT_NEAR(x, y, 0.1 * std::max(x, y));
                ++compared;
            }
        };
        close(a.VBitrateKbps, b.VBitrateKbps);
        close(a.ABitrateKbps, b.ABitrateKbps);
        if (a.AudioResolution > 0 && b.AudioResolution > 0) {
            EXPECT_EQ(a.AudioResolution, b.AudioResolution);
        }
    }
    // More than three comparisons must have run, so the test can't pass because no clip had both
    // rates.
    EXPECT_GT(compared, 3);
}

TEST_F(RealMediaInfo, ParseSpeedDecidesTheDepth) {
    // WebM carries no video bit rate in its headers; only the deep parse measures one.
    const std::string webm = Clip(TClipKind::Webm).Path;
    const struct {
        TParseSpeed Speed;
        std::vector<std::string> Passes;
        bool Rate;
    } cases[] = {
        {psFast, {"0"}, false},
        {psAccurate, {"1"}, true},
        {psSmart, {"0", "1"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Speed));
        Config.ParseSpeed = c.Speed;
        // A new extractor for each case, because the parse speed is read when the extractor is
        // made.
        TCountingExtractor mi(RealLibrary);
        TVideoMeta m;
        ASSERT_TRUE(mi.Extract(webm, m));
        EXPECT_EQ(mi.Speeds, c.Passes);
        EXPECT_EQ(m.VBitrateKbps > 0, c.Rate);
    }
    // Smart mode on a file that has both rates at once: one pass.
    Config.ParseSpeed = psSmart;
    TCountingExtractor mi(RealLibrary);
    TVideoMeta m;
    ASSERT_TRUE(mi.Extract(Clip(TClipKind::Mp4).Path, m));
    EXPECT_EQ(mi.Speeds, std::vector<std::string>{"0"});
}

TEST_F(RealMediaInfo, SecondPassThatCannotOpenKeepsTheFirst) {
    Config.ParseSpeed = psSmart;
    // A copy, because the second pass deletes the file and the shared clip must survive.
    const std::string copy = Dir.File("gone.webm");
    ASSERT_TRUE(CopyFileTo(Clip(TClipKind::Webm).Path, copy));
    TCountingExtractor mi(RealLibrary);
    mi.DeleteBeforeSecondPass = true;
    TVideoMeta m;
    ASSERT_TRUE(mi.Extract(copy, m));
    EXPECT_EQ(mi.Speeds.size(), 2u);
    // The first pass's width stays and its zero video rate is not replaced, since the deep pass
    // never opened the file.
    EXPECT_EQ(m.Width, 160);
    EXPECT_EQ(m.VBitrateKbps, 0);
    EXPECT_GT(m.Size, 0);
}

TEST_F(RealMediaInfo, SettingsAreTakenWhenTheExtractorIsMade) {
    Config.ParseSpeed = psFast;
    TCountingExtractor mi(RealLibrary);
    // Changed after construction; the extractor must still run the fast parse with all switches
    // on.
    Config.Fields.fill(false);
    Config.ParseSpeed = psSmart;
    TVideoMeta m;
    ASSERT_TRUE(mi.Extract(Clip(TClipKind::Webm).Path, m));
    EXPECT_EQ(mi.Speeds, std::vector<std::string>{"0"});
    EXPECT_EQ(m.Width, 160);
    EXPECT_EQ(m.Container, "WebM");
}

TEST_F(RealMediaInfo, EverySwitchOff) {
    // With every switch off, only the path, the file's size and time, and the scan time are
    // filled.
    SetAllFields(false);
    TMediaInfoExtractor mi(RealLibrary);
    for (const TClip& clip : MediaClips()) {
        SCOPED_TRACE(clip.Path);
        TVideoMeta m;
        ASSERT_TRUE(mi.Extract(clip.Path, m));
        EXPECT_TRUE(m.Valid);
        EXPECT_EQ(m.Path, clip.Path);
        EXPECT_GT(m.Size, 0);
        EXPECT_GT(m.MTime, 0);
        EXPECT_GT(m.ScannedAt, 0);
        EXPECT_EQ(m.DurationMs, 0);
        EXPECT_EQ(m.OverallBitrateKbps, 0);
        EXPECT_EQ(m.VBitrateKbps, 0);
        EXPECT_EQ(m.ABitrateKbps, 0);
        EXPECT_EQ(m.Container, "");
        EXPECT_EQ(m.Width, 0);
        EXPECT_EQ(m.ACodec, "");
        EXPECT_EQ(m.Dar, "");
        EXPECT_EQ(m.VideoFps, 0);
        EXPECT_EQ(m.AudioChannels, 0);
    }
}

TEST_F(RealMediaInfo, WhatTheLibraryOpensAndWhatItNeverSees) {
    TMediaInfoExtractor mi(RealLibrary);
    TVideoMeta m;
    // The library opens any readable file; a text file then holds little more than its format guess.
    ASSERT_TRUE(mi.Extract(Dir.Write("notes.mp4", "just some text\n"), m));
    EXPECT_EQ(m.Width, 0);
    EXPECT_EQ(m.DurationMs, 0);
    // A file that doesn't exist fails instead of giving an empty record.
    EXPECT_FALSE(mi.Extract(Dir.File("missing.mp4"), m));
    // A folder named like a clip and a FIFO never reach the library.
    ASSERT_TRUE(ForceDirectories(Dir.File("folder.mp4")));
    ASSERT_TRUE(CopyFileTo(Clip(TClipKind::Mp4).Path, Dir.File("folder.mp4/inner.mp4")));
    EXPECT_FALSE(mi.Extract(Dir.File("folder.mp4"), m));
    // Opening a FIFO for reading with no writer would block, so it must be turned away before any
    // read.
    ASSERT_EQ(::mkfifo(Dir.File("pipe.mp4").c_str(), 0600), 0);
    EXPECT_FALSE(mi.Extract(Dir.File("pipe.mp4"), m));
}

TEST_F(RealMediaInfo, AwkwardFileNames) {
    TMediaInfoExtractor mi(RealLibrary);
    TCwdGuard cwd(Dir.Path());
    for (const char* name : AwkwardNames) {
        SCOPED_TRACE(name);
        // CopyFileTo creates parent folders, which the name with a slash needs.
        ASSERT_TRUE(CopyFileTo(Clip(TClipKind::Mp4).Path, Dir.File(name)));
        TVideoMeta m;
        ASSERT_TRUE(mi.Extract(Dir.File(name), m));
        EXPECT_EQ(m.Width, 160);
        EXPECT_EQ(m.Path, Dir.File(name));
        ASSERT_TRUE(mi.Extract(name, m));
        EXPECT_EQ(m.Width, 160);
    }
}

TEST_F(RealMediaInfo, ExtractorsOnSeveralThreads) {
    const TClip& clip = Clip(TClipKind::Mkv);
    TMediaInfoExtractor reference(RealLibrary);
    TVideoMeta expected;
    ASSERT_TRUE(reference.Extract(clip.Path, expected));
    // One counter per thread, so no thread writes another's element; they are read only after
    // every join.
    std::vector<int> ok(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            TMediaInfoExtractor mi(RealLibrary); // each thread its own, as the scan workers do
            for (int i = 0; i < 10; ++i) {
                TVideoMeta m;
                // A result counts only when it matches the single-threaded reference, so data
                // mixed between threads would show up as a shortfall.
                if (mi.Extract(clip.Path, m) && m.VBitrateKbps == expected.VBitrateKbps && m.Width == 160 &&
                    m.Container == expected.Container)
                    ++ok[t];
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(ok[t], 10) << t;
}

TEST_F(MediaInfo, LibraryLoading) {
    // A second guard on top of the fixture's, since IniPath changes as well.
    TConfigGuard config;
    // Points the INI folder at the temporary folder, which holds no library.
    Config.IniPath = Dir.File("Quillfin.ini");
    // The default in its INI form: the INI folder holds no library, so the system's one is found.
    EXPECT_TRUE(TMediaInfoExtractor(Dir.File(RealLibrary)).IsAvailable());
    EXPECT_TRUE(TMediaInfoExtractor(RealLibrary).IsAvailable());
    // An explicit folder stays what it is.
    EXPECT_FALSE(TMediaInfoExtractor(std::string("/nonexistent-folder/") + RealLibrary).IsAvailable());
    // A name in that folder that doesn't exist there, and which is not the real library's name, is
    // not replaced by a system search.
    EXPECT_FALSE(TMediaInfoExtractor(Dir.File("MediaInfo.dll")).IsAvailable());
    // An empty path loads nothing.
    EXPECT_FALSE(TMediaInfoExtractor("").IsAvailable());
    // Not a library at all.
    TMediaInfoExtractor junk(Dir.Write("libjunk.so", "not an ELF file"));
    EXPECT_FALSE(junk.IsAvailable());
    TVideoMeta m;
    // Without a library, Extract fails at once instead of reporting an empty record.
    EXPECT_FALSE(junk.Extract(Dir.Write("clip.mp4", "x"), m));
}

TEST_F(MediaInfo, LibraryWithoutAllSixEntryPointsIsUnloaded) {
    // No other test may still hold the five-entry build, or the unload check below could not be
    // trusted.
    ASSERT_FALSE(LibraryLoaded(QF_FAKE_MEDIAINFO_FIVE));
    {
        TMediaInfoExtractor five(QF_FAKE_MEDIAINFO_FIVE);
        EXPECT_FALSE(five.IsAvailable());
        if (UnloadVisible) {
            EXPECT_FALSE(LibraryLoaded(QF_FAKE_MEDIAINFO_FIVE));
        }
        TVideoMeta m;
        EXPECT_FALSE(five.Extract(FakeFile("a.mp4", "G.Format=X\n"), m));
    }
    // Held through the interface, as the scan threads hold it: the last reference unloads the library.
    auto six = std::make_unique<TMediaInfoExtractor>(QF_FAKE_MEDIAINFO);
    ASSERT_TRUE(six->IsAvailable());
    std::shared_ptr<IMetaExtractor> first(std::move(six));
    std::shared_ptr<IMetaExtractor> second = first;
    EXPECT_TRUE(LibraryLoaded(QF_FAKE_MEDIAINFO));
    first.reset();
    // The copy in second still owns the extractor, so the library must stay mapped.
    EXPECT_TRUE(LibraryLoaded(QF_FAKE_MEDIAINFO));
    second.reset();
    if (UnloadVisible) {
        EXPECT_FALSE(LibraryLoaded(QF_FAKE_MEDIAINFO));
    }
}

TEST_F(MediaInfo, ValueConversions) {
    TFake fake;
    ASSERT_TRUE(fake.Ok());
    // Each value text is chosen to push one conversion: a fraction, a value under 1 kbit/s, a
    // count above 32 bits, an empty text, a negative number, a non-number and a channel list.
    const std::string file = FakeFile("values.mkv", "G.Duration=12345.678\n"
                                                    "G.Format=Matroska\n"
                                                    "G.OverallBitRate=999\n"
                                                    "G.Title=Tïtle 日本\n"
                                                    "G.Track/Position=7/12\n"
                                                    "G.AudioCount=4294967298\n"
                                                    "V.BitRate_Nominal=\n"
                                                    "V.BitRate=128000\n"
                                                    "V.Width=1920\n"
                                                    "V.Height=1080\n"
                                                    "V.DisplayAspectRatio/String=\n"
                                                    "V.FrameRate=29.970\n"
                                                    "V.FrameCount=5000000000\n"
                                                    "V.Rotation=abc\n"
                                                    "A.BitRate_Nominal=0\n"
                                                    "A.BitRate=900\n"
                                                    "A.SamplingRate=-48000\n"
                                                    "A.Channel(s)=2 / 6\n"
                                                    "A.BitDepth=24\n"
                                                    "A.Language=de\n");
    TMediaInfoExtractor mi(QF_FAKE_MEDIAINFO);
    TVideoMeta m;
    // A value set beforehand shows that Extract starts from a cleared record.
    m.ImgWidth = 99;
    ASSERT_TRUE(mi.Extract(file, m));
    EXPECT_EQ(m.DurationMs, 12345);
    EXPECT_EQ(m.Container, "Matroska");
    // 999 bit/s divided by 1000 truncates to 0 kbit/s.
    EXPECT_EQ(m.OverallBitrateKbps, 0); // 999 bit/s
    EXPECT_EQ(m.Title, "Tïtle 日本");
    EXPECT_EQ(m.TrackNumber, "7/12");
    // 4294967298 is 2^32 + 2, so its low 32 bits hold 2.
    EXPECT_EQ(m.AudioStreamCount, 2); // low 32 bits
    EXPECT_EQ(m.VBitrateKbps, 128);   // nominal empty: the measured rate
    EXPECT_EQ(m.Width, 1920);
    // 1920 by 1080 reduces to 16:9 when the library gives no text.
    EXPECT_EQ(m.Dar, "16:9"); // no text from the library: the ratio table
    EXPECT_DOUBLE_EQ(m.VideoFps, 29.97);
    EXPECT_EQ(m.VideoFrameCount, 5000000000LL);
    EXPECT_EQ(m.VideoRotation, 0);
    // A nominal rate of 0 gives way to the measured rate, and 900 bit/s truncates to 0 kbit/s.
    EXPECT_EQ(m.ABitrateKbps, 0); // nominal 0, measured 900 bit/s
    // The leading minus makes ParseLeadingInt64 return 0.
    EXPECT_EQ(m.AudioSamplingRate, 0);
    // Of "2 / 6" only the leading number is read.
    EXPECT_EQ(m.AudioChannels, 2);
    EXPECT_EQ(m.AudioResolution, 24);
    EXPECT_EQ(m.AudioLangCode, "de");
    EXPECT_EQ(m.VCodec, "");
    EXPECT_EQ(m.AudioFmtMode, "");
    EXPECT_EQ(m.ImgWidth, 0); // cleared
    // Every handle that was made was closed and deleted again.
    EXPECT_EQ(fake.Count("new"), 1);
    EXPECT_EQ(fake.Count("close"), 1);
    EXPECT_EQ(fake.Count("delete"), 1);
}

TEST_F(MediaInfo, QueriesFollowTheSwitchesInTheirOrder) {
    TFake fake;
    // Only the nominal video rate is present; the nominal audio rate is missing, which is why
    // A.BitRate does appear below.
    const std::string file = FakeFile("q.mp4", "V.BitRate_Nominal=1000\n");
    TMediaInfoExtractor all(QF_FAKE_MEDIAINFO);
    TVideoMeta m;
    ASSERT_TRUE(all.Extract(file, m));
    const std::vector<std::string> expected = {
        "get G.Duration #0 1 0",
        "get G.Format #0 1 0",
        "get G.OverallBitRate #0 1 0",
        "get G.Album #0 1 0",
        "get G.Title #0 1 0",
        "get G.Performer #0 1 0",
        "get G.Artist #0 1 0",
        "get G.Track/Position #0 1 0",
        "get G.Recorded_Date #0 1 0",
        "get G.AudioCount #0 1 0",
        "get V.BitRate_Nominal #0 1 0", // present: the measured rate is not asked for
        "get V.Width #0 1 0",
        "get V.Height #0 1 0",
        "get V.Format/String #0 1 0",
        "get V.DisplayAspectRatio/String #0 1 0",
        "get V.FrameRate #0 1 0",
        "get V.FrameCount #0 1 0",
        "get V.Rotation #0 1 0",
        "get A.BitRate_Nominal #0 1 0",
        "get A.BitRate #0 1 0",
        "get A.Format #0 1 0",
        "get A.Format/String #0 1 0",
        "get A.BitRate_Mode #0 1 0",
        "get A.SamplingRate #0 1 0",
        "get A.Channel(s) #0 1 0",
        "get A.Format_Settings_Endianness #0 1 0",
        "get A.Format_Settings_Sign #0 1 0",
        "get A.Language #0 1 0",
        "get A.BitDepth #0 1 0",
        "get A.Format_Settings_Mode #0 1 0",
    };
    EXPECT_EQ(fake.Lines("get "), expected);
    // The fast parse sets the speed option once, before the single open.
    EXPECT_EQ(fake.Lines("option "), std::vector<std::string>{"option ParseSpeed=0"});
    EXPECT_EQ(fake.Lines("open "), std::vector<std::string>{"open " + file});

    // The default switches of a new INI file: only those values are asked for.
    fake.Reset();
    SetAllFields(false);
    // These thirteen switches lead to fourteen queries in all.
    for (int i : {0, 1, 2, 3, 8, 9, 10, 11, 12, 16, 18, 19, 20})
        Config.Fields[i] = true;
    TMediaInfoExtractor defaults(QF_FAKE_MEDIAINFO);
    ASSERT_TRUE(defaults.Extract(file, m));
    EXPECT_EQ(fake.Lines("get ").size(), 14u);
    // The aspect ratio without the size switches: only a text the library gives can be stored.
    SetAllFields(false);
    // Only the aspect ratio switch: width and height are not queried, so no ratio can be worked
    // out from them.
    Config.Fields[2] = true;
    TMediaInfoExtractor dar(QF_FAKE_MEDIAINFO);
    const std::string sized = FakeFile("s.mp4", "V.Width=1920\nV.Height=1080\n");
    ASSERT_TRUE(dar.Extract(sized, m));
    EXPECT_EQ(m.Dar, "");
    ASSERT_TRUE(dar.Extract(FakeFile("t.mp4", "V.DisplayAspectRatio/String=2.40:1\n"), m));
    EXPECT_EQ(m.Dar, "2.40:1");
}

TEST_F(MediaInfo, SmartModeSecondPass) {
    TFake fake;
    Config.ParseSpeed = psSmart;
    const struct {
        const char* Name;
        bool VideoSwitch, AudioSwitch;
        const char* Lines;
        std::vector<std::string> Speeds;
        int32_t VKbps, AKbps;
    } cases[] = {
        {"both present", true, true, "V.BitRate=2000000\nA.BitRate=128000\n", {"0"}, 2000, 128},
        {"video below 1 kbit/s",
         true,
         true,
         "V.BitRate=900\nV.BitRate@1=5000\nA.BitRate=128000\n",
         {"0", "1"},
         5,
         128},
        {"audio missing, video off", false, true, "V.BitRate=0\nA.BitRate@1=64000\n", {"0", "1"}, 0, 64},
        {"video missing, video off", false, true, "A.BitRate=64000\nV.BitRate@1=5000\n", {"0"}, 0, 64},
        {"both switches off", false, false, "", {"0"}, 0, 0},
        {"deep pass finds nothing either", true, false, "V.BitRate=0\n", {"0", "1"}, 0, 0},
        {"deep pass cannot open",
         true,
         true,
         "V.BitRate=0\nA.BitRate=96000\nG.Format=First\nopen@1=0\n",
         {"0", "1"},
         0,
         96},
    };
    // Gives each case its own file name.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetAllFields(true);
        // Switch 9 is the video bit rate and switch 18 the audio bit rate, as the case fields name
        // them.
        Config.Fields[9] = c.VideoSwitch;
        Config.Fields[18] = c.AudioSwitch;
        TCountingExtractor mi(QF_FAKE_MEDIAINFO);
        TVideoMeta m;
        ASSERT_TRUE(mi.Extract(FakeFile("smart" + std::to_string(n++) + ".mkv", c.Lines), m));
        EXPECT_EQ(mi.Speeds, c.Speeds);
        EXPECT_EQ(m.VBitrateKbps, c.VKbps);
        EXPECT_EQ(m.ABitrateKbps, c.AKbps);
    }
    // The pass that failed to open left the first pass's values in place.
    fake.Reset();
    SetAllFields(true);
    TMediaInfoExtractor mi(QF_FAKE_MEDIAINFO);
    TVideoMeta m;
    // open@1=0 makes the deep pass fail to open, so the container from the fast pass must survive.
    ASSERT_TRUE(mi.Extract(FakeFile("keep.mkv", "V.BitRate=0\nG.Format=First\nopen@1=0\n"), m));
    EXPECT_EQ(m.Container, "First");
    EXPECT_EQ(fake.Lines("option "),
              (std::vector<std::string>{"option ParseSpeed=0", "option ParseSpeed=1"}));
    // One handle per pass, and both are deleted, even the one whose open failed.
    EXPECT_EQ(fake.Count("new"), 2);
    EXPECT_EQ(fake.Count("delete"), 2);
}

TEST_F(MediaInfo, AccurateSpeedIsOnePassWithTheDeepParse) {
    TFake fake;
    Config.ParseSpeed = psAccurate;
    TCountingExtractor mi(QF_FAKE_MEDIAINFO);
    TVideoMeta m;
    // At the accurate speed the single pass is the deep one, so the @1 line answers: 3000 bit/s
    // gives 3.
    ASSERT_TRUE(mi.Extract(FakeFile("acc.mkv", "V.BitRate=0\nV.BitRate@1=3000\n"), m));
    EXPECT_EQ(mi.Speeds, std::vector<std::string>{"1"});
    EXPECT_EQ(m.VBitrateKbps, 3);
}

TEST_F(MediaInfo, FailuresLeaveNoHandleBehind) {
    TFake fake;
    TMediaInfoExtractor mi(QF_FAKE_MEDIAINFO);
    TVideoMeta m;
    // Without the FAKEMEDIA line the open fails, yet the handle is still closed and deleted.
    EXPECT_FALSE(mi.Extract(Dir.Write("plain.mp4", "not for the stand-in"), m));
    EXPECT_EQ(fake.Count("new"), 1);
    EXPECT_EQ(fake.Count("close"), 1);
    EXPECT_EQ(fake.Count("delete"), 1);
    fake.FailNew(true);
    // A null handle makes Extract fail, and since a failing New is not counted, the count stays 1.
    EXPECT_FALSE(mi.Extract(FakeFile("n.mp4", "G.Format=X\n"), m));
    fake.FailNew(false);
    EXPECT_EQ(fake.Count("new"), 1);
    // A non-Latin name reaches the library as the same characters.
    fake.Reset();
    const std::string name = FakeFile("ünï 日本 -x.mp4", "G.Format=X\n");
    ASSERT_TRUE(mi.Extract(name, m));
    EXPECT_EQ(fake.Lines("open "), std::vector<std::string>{"open " + name});
}
