// Temporary names, command-line numbers and quoting, seek positions, and running a child program with a
// time-out and the cancel flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <locale>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/Platform.h"
#include "similar/ChildRun.h"
#include "similar/SimilarTestUtil.h"
#include "support/TempDir.h"

using namespace qf;
using qf::test::MsSince;

namespace {

// The shell child writes its own pid with echo $$ and then execs sleep, so the file holds the pid
// of the process to check; the trailing newline is cut before looking in /proc. An empty or
// missing file gives false, so a child that never started cannot count as gone.
bool ProcessGone(const std::string& pidFile) {
    const std::string pid = test::ReadWholeFile(pidFile);
    return !pid.empty() && !std::filesystem::exists("/proc/" + pid.substr(0, pid.find_first_of("\r\n")));
}

} // namespace

TEST(TempNames, FolderThreadAndTickInHex) {
    test::TTempDir dir;
    // TMPDIR points at the fresh folder, so the temporary folder is known and comes back with a
    // trailing slash.
    test::TEnvGuard tmp("TMPDIR", dir.Path());
    EXPECT_EQ(GetTempDirW(), dir.Path() + "/");
    const std::string name = MakeTempFileName(".ppm");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, std::regex("(.*/)qlfn_fp_([0-9A-F]{8})_([0-9A-F]{8})\\.ppm")));
    EXPECT_EQ(m[1].str(), dir.Path() + "/");
    char id[9];
    std::snprintf(id, sizeof id, "%08X", CurrentThreadId());
    EXPECT_EQ(m[2].str(), id);
    // Making the name creates no file.
    EXPECT_FALSE(std::filesystem::exists(name));

    // Another thread gets another name.
    std::string other;
    std::thread([&] { other = MakeTempFileName(".ppm"); }).join();
    // The part before the last underscore holds the folder, the prefix and the thread id in hex.
    // Comparing only that part leaves out the tick, so the two names must differ by thread alone.
    EXPECT_NE(other.substr(0, other.rfind('_')), name.substr(0, name.rfind('_')));
    // ".jpg" and ".ppm" are the same length, so the new name's last four characters are its
    // extension.
    EXPECT_EQ(MakeTempFileName(".jpg").substr(name.size() - 4), ".jpg");
}

TEST(FloatToStrDot, PointAndExactDecimalsWhateverTheLocale) {
    // A global locale with a decimal comma, as a German user's would be.
    struct TComma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The old global locale is kept so that the restore below undoes it. The EXPECTs in between
    // are not fatal, so the restore always runs.
    const std::locale old = std::locale::global(std::locale(std::locale::classic(), new TComma));
    std::ostringstream probe;
    probe << 0.25;
    // This proves that the comma locale is really in force; without it, the test could not show
    // that the output ignores the locale.
    EXPECT_EQ(probe.str(), "0,25");
    const struct {
        double Value;
        int Decimals;
        const char* Text;
    } cases[] = {{12.5, 3, "12.500"},         {0.25, 3, "0.250"}, {4.8, 3, "4.800"},
                 {9.6, 3, "9.600"},           {0, 3, "0.000"},    {1750 / 1000.0, 3, "1.750"},
                 {12345.678, 3, "12345.678"}, {2.5, 0, "2"},      {-1.25, 1, "-1.2"},
                 {1234567.0, 2, "1234567.00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(FloatToStrDot(c.Value, c.Decimals), c.Text);
    }
    std::locale::global(old);
}

TEST(QuoteArg, QuotesOnlyWithSpaceOrQuote) {
    // Quotes are added only for a space or a double quote. Inner quotes stay unescaped, so say"hi"
    // becomes "say"hi"". An empty argument stays empty.
    EXPECT_EQ(QuoteArg("/media/my clip.mp4"), "\"/media/my clip.mp4\"");
    EXPECT_EQ(QuoteArg("say\"hi\""), "\"say\"hi\"\"");
    EXPECT_EQ(QuoteArg("/media/clip.mp4"), "/media/clip.mp4");
    EXPECT_EQ(QuoteArg("-x'y"), "-x'y");
    EXPECT_EQ(QuoteArg(""), "");
}

TEST(PctToMs, PositionsStayAQuarterSecondBeforeTheEnd) {
    const struct {
        int32_t Pct;
        int64_t Duration, Ms;
    } cases[] = {
        {96, 10000, 9600}, {96, 1000, 750}, {48, 200, 0},    {48, 0, 0},
        {100, 0, 0},       {4, 2000, 80},   {12, 2000, 240}, {88, 2000, 1750},
        {30, 1001, 300},   {-5, 10000, 0},  {50, 999, 499},  {100, INT64_MAX, INT64_MAX - 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Pct) + "% of " + std::to_string(c.Duration));
        EXPECT_EQ(PctToMs(c.Pct, c.Duration), c.Ms);
    }
}

TEST(RunProcessWait, ExitCodeDecides) {
    // The nullptr passes no cancel flag, so only the exit code and the time limit decide.
    EXPECT_TRUE(RunProcessWait({"/bin/sh", "-c", "exit 0"}, 60000, nullptr));
    EXPECT_FALSE(RunProcessWait({"/bin/sh", "-c", "exit 3"}, 60000, nullptr));
    // Found on PATH like any program name.
    EXPECT_TRUE(RunProcessWait({"true"}, 60000, nullptr));
}

TEST(RunProcessWait, MissingProgramFailsAtOnce) {
    test::TTempDir dir;
    // Not executable for anyone, so not for root either.
    const std::string notExecutable = dir.Write("not-executable", "#!/bin/sh\nexit 0\n");
    const std::vector<std::vector<std::string>> cases = {
        {dir.File("no-such-ffmpeg")}, {"qf-no-such-program-anywhere"}, {notExecutable}, {""}, {}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        // Not a single 200 ms wait. A wait would make every try that slow; a busy machine only some of them.
        int64_t fastest = INT64_MAX;
        // The loop stops at the first try under 200 ms. Up to ten tries let a busy machine miss a
        // few.
        for (int attempt = 0; attempt < 10 && fastest >= 200; ++attempt) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(RunProcessWait(args, 10000, nullptr));
            fastest = std::min<int64_t>(fastest, MsSince(start));
        }
        EXPECT_LT(fastest, 200);
    }
}

TEST(RunProcessWait, HangingChildIsKilledAtTheTimeOut) {
    test::TTempDir dir;
    const std::string pidFile = dir.File("pid");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        RunProcessWait({"/bin/sh", "-c", "echo $$ > '" + pidFile + "'; exec sleep 60"}, 600, nullptr));
    EXPECT_GE(MsSince(start), 600);
    EXPECT_LT(MsSince(start), 30000);
    EXPECT_TRUE(ProcessGone(pidFile));
}

TEST(RunProcessWait, CancelKillsTheChild) {
    test::TTempDir dir;
    const std::string pidFile = dir.File("pid");
    std::atomic<bool> abort{false};
    // The result starts at true, so false can only come from RunProcessWait.
    std::atomic<bool> result{true};
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        result =
            RunProcessWait({"/bin/sh", "-c", "echo $$ > '" + pidFile + "'; exec sleep 60"}, 60000, &abort);
        finished = true;
    });
    // Waiting for the pid file makes sure the child is running before the cancel is raised.
    ASSERT_TRUE(test::WaitUntil([&] { return !test::ReadWholeFile(pidFile).empty(); }));
    EXPECT_FALSE(finished);
    const auto cancelled = std::chrono::steady_clock::now();
    abort = true;
    runner.join();
    EXPECT_FALSE(result);
    // One 200 ms step and the grace for the kill, far from the minute the child would run.
    EXPECT_LT(MsSince(cancelled), 30000);
    EXPECT_TRUE(ProcessGone(pidFile));
}

TEST(RunProcessWait, ArgumentsReachTheChildUnchanged) {
    test::TTempDir dir;
    const std::string out = dir.File("args");
    const std::string odd = "-i my \"clip\" $HOME `x` ;|&.mp4";
    ASSERT_TRUE(RunProcessWait(
        {"/bin/sh", "-c", "printf '%s\\n' \"$@\" > '" + out + "'", "sh", odd, "two words"}, 60000, nullptr));
    EXPECT_EQ(test::ReadWholeFile(out), odd + "\ntwo words\n");
}

TEST(RunProcessWait, TheChildMayAllocateItsMemoryBoundAndNoMore) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "children get no memory bound under AddressSanitizer";
#endif
    // 96 << 20 is 100,663,296 bytes, the bound passed as the fourth argument.
    constexpr uint64_t Bound = uint64_t{96} << 20;
    const std::string perl = FindProgramOnPath("perl");
    const std::string ffmpeg = FindProgramOnPath("ffmpeg");
    ASSERT_FALSE(perl.empty());
    ASSERT_FALSE(ffmpeg.empty());
    const auto allocate = [&](int mib, uint64_t bound) {
        return RunProcessWait({perl, "-e", "my $x = 'a' x (" + std::to_string(mib) + " << 20); exit 0"},
                              30000, nullptr, bound);
    };
    // Perl builds a string of mib MiB: 8 MiB fits under the bound and 200 MiB does not.
    // ChildMemoryBytes must leave room for 200 MiB.
    EXPECT_TRUE(allocate(8, Bound));
    EXPECT_FALSE(allocate(200, Bound));
    EXPECT_TRUE(allocate(200, ChildMemoryBytes));
    // ffmpeg maps several times the bound in libraries: what counts is what a child allocates, not what it
    // maps.
    EXPECT_TRUE(RunProcessWait({ffmpeg, "-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=s=64x64",
                                "-frames:v", "1", "-f", "null", "-"},
                               30000, nullptr, Bound));
}
