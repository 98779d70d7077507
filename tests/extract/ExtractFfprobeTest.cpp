// The ffprobe extractor with the real ffprobe on generated clips, its program lookup, the time limit on a
// child that never finishes, and file names that must reach ffprobe unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "extract/ExtractFfprobe.h"
#include "extract/ExtractTestSupport.h"
#include "platform/Platform.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

using namespace qf;
using namespace qf::test;

namespace {

const char* const Ffprobe = "/usr/bin/ffprobe";

class FfprobeExtractor : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureUtf8CharacterLocale();
        ASSERT_EQ(MediaClipsError(), "");
        ASSERT_FALSE(MediaClips().empty());
    }
    // A shell script standing in for ffprobe.
    std::string FakeProgram(const std::string& name, const std::string& body) {
        const std::string path = Dir.Write(name, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    TTempDir Dir;
};

struct TProbeExpect {
    TClipKind Kind;
    const char* Container;
    bool VideoRate; // the container carries a per-stream video bit rate
    bool AudioRate;
    int32_t AudioBits;
};

} // namespace

TEST_F(FfprobeExtractor, EveryClipAgainstWhatItWasMadeWith) {
    const TProbeExpect expects[] = {
        {TClipKind::Mp4, "mov", true, true, 0},         {TClipKind::Mkv, "matroska", false, false, 0},
        {TClipKind::Webm, "matroska", false, false, 0}, {TClipKind::Avi, "avi", false, true, 0},
        {TClipKind::Mp3, "mp3", false, true, 0},        {TClipKind::Flac, "flac", false, false, 0},
        {TClipKind::Wav, "wav", false, true, 16},       {TClipKind::M4a, "mov", false, true, 0},
        {TClipKind::SilentMp4, "mov", true, false, 0},
    };
    TFfprobeExtractor probe(Ffprobe);
    ASSERT_TRUE(probe.IsAvailable());
    for (const auto& e : expects) {
        const TClip& clip = Clip(e.Kind);
        SCOPED_TRACE(clip.Path);
        const uint64_t before = GetTickCount64();
        TVideoMeta m;
        ASSERT_TRUE(probe.Extract(clip.Path, m));
        EXPECT_TRUE(m.Valid);
        EXPECT_EQ(m.Path, clip.Path);
        const TFileStat st = StatFile(clip.Path);
        EXPECT_EQ(m.Size, st.Size);
        EXPECT_EQ(m.MTime, st.MTime);
        EXPECT_GE(m.ScannedAt, static_cast<int64_t>(before));
        EXPECT_NEAR(static_cast<double>(m.DurationMs), clip.Options.Seconds * 1000, 60);
        EXPECT_EQ(m.Container, e.Container);
        EXPECT_EQ(m.VCodec, clip.VideoCodec);
        EXPECT_EQ(m.ACodec, clip.AudioCodec);
        const bool video = !clip.VideoCodec.empty();
        EXPECT_EQ(m.Width, video ? clip.Options.Width : 0);
        EXPECT_EQ(m.Height, video ? clip.Options.Height : 0);
        EXPECT_EQ(m.Dar, clip.Dar);
        EXPECT_EQ(m.VBitrateKbps > 0, e.VideoRate);
        EXPECT_EQ(m.ABitrateKbps > 0, e.AudioRate);
        EXPECT_EQ(m.AudioResolution, e.AudioBits);
        // Values this backend never fills.
        EXPECT_EQ(m.OverallBitrateKbps, 0);
        EXPECT_EQ(m.AudioSamplingRate, 0);
        EXPECT_EQ(m.Title, "");
        EXPECT_EQ(m.ImgWidth, 0);
        EXPECT_EQ(m.Hash, 0);
    }
    TVideoMeta m;
    ASSERT_TRUE(probe.Extract(Clip(TClipKind::Mp3).Path, m));
    EXPECT_EQ(m.ABitrateKbps, 128);
    EXPECT_EQ(m.RecordedDate, "2019"); // no creation time: the date tag
    ASSERT_TRUE(probe.Extract(Clip(TClipKind::Mp4).Path, m));
    EXPECT_EQ(m.RecordedDate, "2021-03-04T05:06:07.000000Z");
}

TEST_F(FfprobeExtractor, FilesFfprobeCannotRead) {
    TFfprobeExtractor probe(Ffprobe);
    TVideoMeta m;
    EXPECT_FALSE(probe.Extract(Dir.Write("notes.mp4", "just some text\n"), m));
    EXPECT_FALSE(probe.Extract(Dir.Write("empty.mp4", ""), m));
    EXPECT_FALSE(probe.Extract(Dir.File("missing.mp4"), m));
    // A program that is not there: the child cannot start.
    TFfprobeExtractor missing(Dir.File("no-such-ffprobe"));
    EXPECT_FALSE(missing.IsAvailable());
    EXPECT_FALSE(missing.Extract(Clip(TClipKind::Mp4).Path, m));
    // A program that writes nothing.
    TFfprobeExtractor silent(FakeProgram("silent.sh", "exit 0\n"));
    EXPECT_TRUE(silent.IsAvailable());
    EXPECT_FALSE(silent.Extract(Clip(TClipKind::Mp4).Path, m));
}

TEST_F(FfprobeExtractor, ProgramLookup) {
    TConfigGuard config;
    Config.IniPath = Dir.File("Quillfin.ini");
    // A bare name is found on PATH.
    TFfprobeExtractor bare("ffprobe");
    EXPECT_TRUE(bare.IsAvailable());
    EXPECT_EQ(StatFile(bare.ProgramPath()).Inode, StatFile(Ffprobe).Inode);
    // The INI loader's form of a bare name: INI folder + name. Nothing there: PATH.
    TFfprobeExtractor beside(Dir.File("ffprobe"));
    EXPECT_TRUE(beside.IsAvailable());
    EXPECT_EQ(StatFile(beside.ProgramPath()).Inode, StatFile(Ffprobe).Inode);
    // A program beside the INI file wins.
    const std::string own = FakeProgram("ffprobe", "exit 0\n");
    TFfprobeExtractor local(Dir.File("ffprobe"));
    EXPECT_EQ(local.ProgramPath(), own);
    // Another folder is taken as it is, found or not.
    TFfprobeExtractor elsewhere("/nonexistent-folder/ffprobe");
    EXPECT_FALSE(elsewhere.IsAvailable());
    EXPECT_EQ(elsewhere.ProgramPath(), "/nonexistent-folder/ffprobe");
    TFfprobeExtractor unknown("no-such-program-qf");
    EXPECT_FALSE(unknown.IsAvailable());
    TFfprobeExtractor folder(Dir.Path());
    EXPECT_FALSE(folder.IsAvailable());
}

TEST_F(FfprobeExtractor, ChildThatNeverFinishesIsKilledAndReaped) {
    const std::string pidFile = Dir.File("pid");
    // Writes part of an answer, then keeps its output open for ten minutes, far longer than the limit.
    const std::string program =
        FakeProgram("hang.sh", "echo '{\"format\": {\"duration\": \"1.0\"' ; echo $$ > '" + pidFile +
                                   "' ; exec sleep 600\n");
    TFfprobeExtractor probe(program, 1000);
    const auto start = std::chrono::steady_clock::now();
    TVideoMeta m;
    EXPECT_FALSE(probe.Extract(Clip(TClipKind::Mp4).Path, m));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    const int pid = std::atoi(ReadWholeFile(pidFile).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ProcessGone(pid));
    // A program that ends within the limit is read as usual.
    std::string output;
    TFfprobeExtractor quick(FakeProgram("quick.sh", "echo '{\"format\": {\"duration\": \"2.5\"}}'\n"), 60000);
    EXPECT_TRUE(quick.RunFfprobe(Clip(TClipKind::Mp4).Path, output));
    ASSERT_TRUE(quick.Extract(Clip(TClipKind::Mp4).Path, m));
    EXPECT_EQ(m.DurationMs, 2500);
}

TEST_F(FfprobeExtractor, ArgumentsReachTheProgramUnchanged) {
    // A stand-in that writes its arguments, one per line, as the value of a JSON key.
    const std::string argsFile = Dir.File("args");
    const std::string program =
        FakeProgram("args.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile +
                                   "'\necho '{\"format\": {\"duration\": \"1\"}}'\n");
    TFfprobeExtractor probe(program);
    const std::string clip = Dir.Write("sub dir/a \"b\" 'c' $(d).mp4", "x");
    TVideoMeta m;
    ASSERT_TRUE(probe.Extract(clip, m));
    EXPECT_EQ(ReadWholeFile(argsFile),
              "-v\nquiet\n-print_format\njson\n-show_streams\n-show_format\n" + clip + "\n");
    // A relative name is kept from being read as an option or a protocol.
    TCwdGuard cwd(Dir.Path());
    Dir.Write("-show_data.mp4", "x");
    ASSERT_TRUE(probe.Extract("-show_data.mp4", m));
    EXPECT_EQ(ReadWholeFile(argsFile),
              "-v\nquiet\n-print_format\njson\n-show_streams\n-show_format\n./-show_data.mp4\n");
}

TEST_F(FfprobeExtractor, AwkwardFileNames) {
    TFfprobeExtractor probe(Ffprobe);
    TCwdGuard cwd(Dir.Path());
    for (const char* name : AwkwardNames) {
        SCOPED_TRACE(name);
        const std::string absolute = Dir.File(name);
        ASSERT_TRUE(CopyFileTo(Clip(TClipKind::Mp4).Path, absolute));
        TVideoMeta m;
        ASSERT_TRUE(probe.Extract(absolute, m));
        EXPECT_EQ(m.Width, 160);
        EXPECT_EQ(m.Path, absolute);
        ASSERT_TRUE(probe.Extract(name, m)); // relative to the current folder
        EXPECT_EQ(m.Width, 160);
        EXPECT_EQ(m.Path, name);
    }
    EXPECT_FALSE(FileExists(Dir.File("pwned")));
    EXPECT_FALSE(FileExists(Dir.File("pwned2")));
}
