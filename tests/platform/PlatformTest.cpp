// The platform layer on the real system: files, time, environment, libraries and child processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "support/TempDir.h"

using namespace qf;

namespace {

// Sets the variable, or unsets it when value is null, and restores the earlier value or its
// absence on destruction. An empty string stays set-but-empty, which differs from unset.
struct TEnvGuard {
    std::string Name;
    std::string Old;
    bool Had;
    TEnvGuard(const std::string& name, const char* value) : Name(name) {
        const char* o = std::getenv(name.c_str());
        Had = o != nullptr;
        if (Had) Old = o;
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~TEnvGuard() {
        if (Had)
            ::setenv(Name.c_str(), Old.c_str(), 1);
        else
            ::unsetenv(Name.c_str());
    }
};

// The steady clock is used so that wall-clock changes during a test cannot distort the measured
// wait.
int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

} // namespace

TEST(PlatformFiles, MTimeIsFileTimeOfTouchDate) {
    test::TTempDir dir;
    std::string f = dir.Write("a.bin", "12345");
    ASSERT_EQ(std::system(("touch -d '2020-01-02 03:04:05.5 UTC' '" + f + "'").c_str()), 0);
    // MTime counts 100 ns units since 1601, so the half second in the touch date appears as the
    // trailing 5000000 of the expected value.
    TFileStat st = StatFile(f);
    ASSERT_TRUE(st.Exists);
    EXPECT_TRUE(st.IsRegular);
    EXPECT_EQ(st.Size, 5);
    // 2020-01-02 03:04:05.5 UTC in 100 ns units since 1601-01-01.
    EXPECT_EQ(st.MTime, 132224078455000000LL);
    EXPECT_NE(st.Inode, 0u);
}

TEST(PlatformFiles, FoldersMissingEntriesAndSpecialFiles) {
    test::TTempDir dir;
    EXPECT_TRUE(FileExists(dir.Path()));
    EXPECT_TRUE(StatFile(dir.Path()).IsDirectory);
    EXPECT_FALSE(FileExists(dir.File("missing")));
    EXPECT_FALSE(StatFile(dir.File("missing")).Exists);
    // An empty path counts as nothing that exists.
    EXPECT_FALSE(FileExists(""));
    // A FIFO with a media-like name must be reported as existing while being neither a regular
    // file nor a folder.
    std::string fifo = dir.File("pipe.mp4");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TFileStat st = StatFile(fifo);
    EXPECT_TRUE(st.Exists);
    EXPECT_FALSE(st.IsRegular);
    EXPECT_FALSE(st.IsDirectory);

    // All three missing levels are created in one call.
    EXPECT_TRUE(ForceDirectories(dir.File("x/y/z")));
    EXPECT_TRUE(StatFile(dir.File("x/y/z")).IsDirectory);
    EXPECT_TRUE(IsFolderWritable(dir.Path()));
    std::string f = dir.Write("del.txt", "x");
    EXPECT_TRUE(DeleteFileNow(f));
    EXPECT_FALSE(FileExists(f));
    // Deleting a file that is already gone reports false.
    EXPECT_FALSE(DeleteFileNow(f));
}

TEST(PlatformFiles, ReadOnlyFolderIsNotWritable) {
    // Permission bits do not stop root, so a 0500 folder would still be writable.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
    test::TTempDir dir;
    ASSERT_TRUE(ForceDirectories(dir.File("ro")));
    ::chmod(dir.File("ro").c_str(), 0500);
    EXPECT_FALSE(IsFolderWritable(dir.File("ro")));
}

TEST(PlatformFiles, TempFolderIsLocalAndExeFolderIsReal) {
    // Both folders end in a slash, so a name can be appended directly.
    EXPECT_EQ(TempFolder().back(), '/');
    EXPECT_TRUE(StatFile(TempFolder()).IsDirectory);
    EXPECT_TRUE(IsFixedLocalDrive(TempFolder()));
    EXPECT_FALSE(IsFixedLocalDrive("/no/such/path"));
    std::string exe = ExeFolder();
    EXPECT_EQ(exe.back(), '/');
    // test_platform is expected beside the running binary, so ExeFolder must name the folder the
    // executable lies in.
    EXPECT_TRUE(FileExists(exe + "test_platform"));
}

// Order checked: a non-empty APPDATA, then a non-empty XDG_CONFIG_HOME, then HOME with "/.config"
// appended.
TEST(PlatformEnv, AppDataFolderOrder) {
    TEnvGuard home("HOME", "/home/someone");
    {
        TEnvGuard a("APPDATA", "/data/app");
        TEnvGuard x("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(AppDataFolder(), "/data/app");
    }
    {
        // An APPDATA that is set but empty falls through to XDG_CONFIG_HOME.
        TEnvGuard a("APPDATA", "");
        TEnvGuard x("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(AppDataFolder(), "/xdg");
    }
    {
        TEnvGuard a("APPDATA", nullptr);
        TEnvGuard x("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(AppDataFolder(), "/home/someone/.config");
    }
    {
        // Nothing in the environment: the user's home from the user database, never "/.config".
        TEnvGuard a("APPDATA", nullptr);
        // An empty XDG_CONFIG_HOME is passed over just as an unset one is.
        TEnvGuard x("XDG_CONFIG_HOME", "");
        TEnvGuard h("HOME", nullptr);
        const struct passwd* user = ::getpwuid(::geteuid());
        ASSERT_NE(user, nullptr);
        ASSERT_STRNE(user->pw_dir, "");
        EXPECT_EQ(UserHomeFolder(), user->pw_dir);
        EXPECT_EQ(AppDataFolder(), std::string(user->pw_dir) + "/.config");
    }
    TEnvGuard v("QF_TEST_VAR", "value");
    EXPECT_EQ(GetEnv("QF_TEST_VAR"), "value");
    // An unset variable reads as an empty string.
    EXPECT_EQ(GetEnv("QF_TEST_VAR_UNSET_"), "");
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG, and empty values are skipped. The language
// is lowercased and cut at "_", "." or "@", and C, POSIX and C.UTF-8 give no language. For
// example, "PT_br.UTF-8" gives "pt" and "sr@latin" gives "sr".
TEST(PlatformEnv, UserLocaleLanguage) {
    struct Case {
        const char* LcAll;
        const char* LcMessages;
        const char* Lang;
        const char* Expected;
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de"},
        {"fr_FR", nullptr, "de_DE.UTF-8", "fr"},
        {nullptr, "PT_br.UTF-8", "de_DE", "pt"},
        {"", nullptr, "fil_PH", "fil"},
        {nullptr, nullptr, "C", ""},
        {nullptr, nullptr, "POSIX", ""},
        {nullptr, nullptr, "C.UTF-8", ""},
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "sr@latin", "sr"},
    };
    for (const auto& c : cases) {
        // "-" marks an unset variable in the trace, so a failing case can be told from one with an
        // empty value.
        SCOPED_TRACE(std::string(c.LcAll ? c.LcAll : "-") + "/" + (c.LcMessages ? c.LcMessages : "-") + "/" +
                     (c.Lang ? c.Lang : "-"));
        TEnvGuard a("LC_ALL", c.LcAll);
        TEnvGuard m("LC_MESSAGES", c.LcMessages);
        TEnvGuard l("LANG", c.Lang);
        EXPECT_EQ(UserLocaleLanguage(), c.Expected);
    }
}

TEST(PlatformTime, TickCountersAdvanceTogether) {
    uint64_t t64 = GetTickCount64();
    const uint32_t t32 = GetTickCount();
    // Read after the 32-bit count, so that count must lie between t64 and after. The unsigned
    // subtraction keeps the check right even when the low half wraps between the reads.
    const uint64_t after = GetTickCount64();
    EXPECT_GT(t64, 0u);
    // The 32-bit count is the low half of the 64-bit one, read between the two.
    EXPECT_LE(t32 - static_cast<uint32_t>(t64), after - t64);
    // sleep_for sleeps at least the requested 20 ms, so the 64-bit count must have advanced by at
    // least that much.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(GetTickCount64() - t64, 20u);
    EXPECT_GE(ProcessorCount(), 1u);
    uint32_t other = 0;
    // The id is read on a second thread, which must differ from the calling thread's id.
    std::thread([&] { other = CurrentThreadId(); }).join();
    EXPECT_NE(other, CurrentThreadId());
}

TEST(PlatformTime, FileTimeEpoch) {
    // 116444736000000000 is the 11644473600 seconds from 1601 to 1970 in 100 ns units. In the
    // second check, 1 s adds 10000000 and 150 ns truncates to one unit, giving ...010000001.
    EXPECT_EQ(UnixTimeToFileTime(0, 0), 116444736000000000LL);
    EXPECT_EQ(UnixTimeToFileTime(1, 150), 116444736010000001LL);
}

TEST(PlatformLibrary, LoadsLibmAndResolvesSymbols) {
    TDynLib lib;
    // libm.so.6 is the glibc math library, so cos from it must give 1 at 0.
    ASSERT_TRUE(lib.Load("libm.so.6"));
    using CosFn = double (*)(double);
    auto cosFn = reinterpret_cast<CosFn>(lib.Symbol("cos"));
    ASSERT_NE(cosFn, nullptr);
    EXPECT_DOUBLE_EQ(cosFn(0.0), 1.0);
    EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
    // The move hands over the handle, leaving the source unloaded. After Unload, Symbol returns
    // null.
    TDynLib moved(std::move(lib));
    EXPECT_TRUE(moved.Loaded());
    EXPECT_FALSE(lib.Loaded());
    moved.Unload();
    EXPECT_FALSE(moved.Loaded());
    EXPECT_EQ(moved.Symbol("cos"), nullptr);
    TDynLib bad;
    EXPECT_FALSE(bad.Load("/no/such/libx.so"));
    EXPECT_FALSE(bad.Load(""));
}

TEST(PlatformChild, CapturesOutputAndExitCode) {
    TChildProcess p;
    // With true, stdout goes to a pipe that ReadAllStdout drains; both printf outputs arrive as
    // one string.
    ASSERT_TRUE(p.Start({"sh", "-c", "printf 'hello'; printf ' world'; exit 3"}, true));
    std::string out;
    EXPECT_TRUE(p.ReadAllStdout(out, 60000));
    EXPECT_EQ(out, "hello world");
    EXPECT_TRUE(p.WaitFor(60000));
    EXPECT_EQ(p.ExitCode(), 3);
    // Once the child is reaped by WaitFor, Running reports false.
    EXPECT_FALSE(p.Running());
}

TEST(PlatformChild, ArgumentsArePassedUnchangedWithoutAShell) {
    TChildProcess p;
    // Spaces, quotes, $HOME, a semicolon and a newline would each be altered by a shell. printf
    // must receive them as one unchanged argument.
    const std::string odd = "-a file with spaces, \"quotes\", $HOME; and\nnewline";
    ASSERT_TRUE(p.Start({"printf", "%s", odd}, true));
    std::string out;
    ASSERT_TRUE(p.ReadAllStdout(out, 60000));
    EXPECT_EQ(out, odd);
    EXPECT_TRUE(p.WaitFor(60000));
    EXPECT_EQ(p.ExitCode(), 0);
}

TEST(PlatformChild, LargeOutputIsReadWhole) {
    TChildProcess p;
    // A million bytes is many times a pipe's buffer, so the read must keep draining while the
    // child is still writing.
    ASSERT_TRUE(p.Start({"head", "-c", "1000000", "/dev/zero"}, true));
    std::string out;
    ASSERT_TRUE(p.ReadAllStdout(out, 60000));
    EXPECT_EQ(out.size(), 1000000u);
    EXPECT_TRUE(p.WaitFor(60000));
    EXPECT_EQ(p.ExitCode(), 0);
}

TEST(PlatformChild, MissingProgramFailsAtOnce) {
    TChildProcess p;
    // Failure shows in Start itself, for an absolute path, a name looked up on PATH and an empty
    // argument list.
    EXPECT_FALSE(p.Start({"/no/such/program"}, true));
    EXPECT_FALSE(p.Start({"no-such-program-on-path-qf"}, false));
    EXPECT_FALSE(p.Start({}, false));
    EXPECT_FALSE(p.Running());
}

TEST(PlatformChild, ReadTimesOutAndKillReaps) {
    auto start = std::chrono::steady_clock::now();
    TChildProcess p;
    // Sleeps far longer than any wait here: only the kill can end it within them.
    ASSERT_TRUE(p.Start({"sleep", "600"}, true));
    std::string out;
    // The read gives up at its 300 ms limit and returns false. The elapsed check confirms it
    // really waited.
    EXPECT_FALSE(p.ReadAllStdout(out, 300));
    EXPECT_GE(ElapsedMs(start), 290);
    EXPECT_FALSE(p.WaitFor(50));
    EXPECT_TRUE(p.Running());
    p.Kill();
    EXPECT_TRUE(p.WaitFor(60000));
    // A killed child reports -1, not its exit status.
    EXPECT_EQ(p.ExitCode(), -1);
}

TEST(PlatformChild, AbortFlagEndsTheRead) {
    // Atomic, because another thread sets it while the read is running.
    std::atomic<bool> abort{false};
    TChildProcess p;
    // The child and the read's own limit last ten minutes: a read that ends within one was ended by the flag.
    ASSERT_TRUE(p.Start({"sleep", "600"}, true));
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        abort = true;
    });
    auto start = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_FALSE(p.ReadAllStdout(out, 600000, &abort));
    setter.join();
    // 60 s is far below both the read's limit and the child's sleep, so only the flag can have
    // ended the read this soon.
    EXPECT_LT(ElapsedMs(start), 60000);
}

TEST(PlatformChild, DestructorKillsAndReapsARunningChild) {
    int pid = 0;
    {
        TChildProcess p;
        ASSERT_TRUE(p.Start({"sleep", "30"}, false));
        pid = p.ProcessId();
    }
    // Reaped: the pid no longer names a child of ours.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

TEST(PlatformChild, PipesAreNotInheritedByOtherChildren) {
    // A child started while another's pipe is open must not hold that pipe, or the first reader would
    // wait for the second child to end.
    TChildProcess first;
    ASSERT_TRUE(first.Start({"printf", "x"}, true));
    TChildProcess second;
    // It sleeps far past the read's limit, so a reader that waited for its end would time out.
    ASSERT_TRUE(second.Start({"sleep", "600"}, false));
    std::string out;
    // The read ends when printf exits only if the second child holds no copy of the first child's
    // write end.
    EXPECT_TRUE(first.ReadAllStdout(out, 60000));
    EXPECT_EQ(out, "x");
}

// A child started with bounds (fork and exec) is the same child as one without (posix_spawn).
TEST(PlatformChild, BoundedChildrenStartAsOthersDo) {
    // A 1 GiB memory bound, together with DieWithParent, sends Start down the bounded path.
    TChildBounds bounded;
    bounded.DieWithParent = true;
    bounded.MemoryBytes = uint64_t{1} << 30;
    // Both the plain and the bounded start run the same checks.
    for (const TChildBounds& bounds : {TChildBounds{}, bounded}) {
        SCOPED_TRACE(bounds.DieWithParent ? "bounded" : "plain");
        TChildProcess p;
        // Looked up on PATH; stdin empty, stderr nowhere, stdout to the pipe.
        ASSERT_TRUE(p.Start({"sh", "-c", "cat; printf '%s|' \"$1\"; echo lost >&2; exit 4", "sh", "a b"},
                            true, bounds));
        std::string out;
        EXPECT_TRUE(p.ReadAllStdout(out, 60000));
        // cat finds empty stdin and prints nothing, and the stderr line goes nowhere. "sh" fills
        // $0 and "a b" stays one $1, so only "a b|" reaches the pipe.
        EXPECT_EQ(out, "a b|");
        EXPECT_TRUE(p.WaitFor(60000));
        EXPECT_EQ(p.ExitCode(), 4);

        TChildProcess missing;
        EXPECT_FALSE(missing.Start({"/no/such/program"}, true, bounds));
        EXPECT_FALSE(missing.Start({"no-such-program-on-path-qf"}, false, bounds));
        // /dev/null exists but cannot be executed, so Start must still report failure.
        EXPECT_FALSE(missing.Start({"/dev/null"}, false, bounds));
        EXPECT_FALSE(missing.Running());
    }
    // Nothing of the failed starts is left to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// The helpers' memory watch counts what a process allocated, not the pages of a file it read through a
// mapping.
TEST(PlatformProcess, OwnResidentMemoryCountsAllocationsNotMappedFiles) {
    // 64 MiB, large against the 16 MiB and 4 MiB margins checked below.
    constexpr size_t Size = size_t{64} << 20;
    const long page = ::sysconf(_SC_PAGESIZE);
    test::TTempDir dir;
    const std::string path = dir.File("big.bin");
    {
        std::ofstream out(path, std::ios::binary);
        // The 64 MiB file is written in 1 MiB chunks, 64 of them.
        const std::string chunk(1 << 20, 'x');
        for (size_t i = 0; i < Size; i += chunk.size())
            out << chunk;
    }
    const int self = CurrentProcessId();
    const int64_t before = ProcessOwnResidentBytes(self);
    ASSERT_GT(before, 0);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A shared read-only file mapping; closing the descriptor afterwards leaves the mapping
    // usable.
    void* map = ::mmap(nullptr, Size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);
    unsigned sum = 0;
    // Reading one byte per page faults every page in, and volatile keeps the reads from being
    // dropped.
    for (size_t i = 0; i < Size; i += static_cast<size_t>(page))
        sum += static_cast<const volatile unsigned char*>(map)[i];
    // Each page contributes 'x' (120). With 4 KiB pages that is 16384 pages and a sum of 1966080.
    EXPECT_EQ(sum, 'x' * (Size / static_cast<size_t>(page)));
    const int64_t mapped = ProcessOwnResidentBytes(self);
    ::munmap(map, Size);
    // Although 64 MiB of file pages were resident, the own count must grow by less than 16 MiB.
    EXPECT_LT(mapped - before, int64_t{16} << 20);

    // Filling the vector with 1 touches every page, so all 64 MiB become resident anonymous
    // memory.
    std::vector<unsigned char> allocated(Size, 1);
    const int64_t after = ProcessOwnResidentBytes(self);
    // The allocation must show up, within 4 MiB, in the own resident count.
    EXPECT_GE(after - before, static_cast<int64_t>(Size) - (int64_t{4} << 20));
    EXPECT_EQ(allocated[Size / 2], 1);
    // A pid of -1 gives -1 instead of a count.
    EXPECT_EQ(ProcessOwnResidentBytes(-1), -1);
}

// A tool started with standard input, output and error closed still learns that a program could not be
// started, and still reads a child's output. Run in a child process, which closes them.
TEST(PlatformChild, StartsWorkInAProcessStartedWithoutStandardFiles) {
    // Forking lets the child close 0 to 2 while the test process keeps its own.
    const pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        for (int fd = 0; fd <= 2; ++fd)
            ::close(fd);
        // With 0 to 2 closed, the next descriptors opened would take those numbers. F_GETFD fails
        // on a closed descriptor, so each one must be open again.
        OpenStandardFiles();
        // Bits as in the failure message below, returned through _exit from the child.
        int code = 0;
        for (int fd = 0; fd <= 2; ++fd)
            if (::fcntl(fd, F_GETFD) < 0) code |= 1;
        TChildBounds bounded;
        bounded.DieWithParent = true;
        for (const TChildBounds& bounds : {TChildBounds{}, bounded}) {
            TChildProcess missing;
            if (missing.Start({"/no/such/program"}, true, bounds)) code |= 2;
            TChildProcess p;
            std::string out;
            if (!p.Start({"printf", "x"}, true, bounds) || !p.ReadAllStdout(out, 60000) || out != "x")
                code |= 4;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(WIFEXITED(status));
    // Each set bit of the status names one failed check.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a standard file stays closed, 2: a missing program started, "
                                         "4: no output read";
}

// The helper's own bound on its memory: a tighter one it inherits is kept, a looser one is lowered. Run in a
// child process, so the test's own limits stay as they are.
TEST(PlatformProcess, DataMemoryBoundOnlyLowersTheInheritedOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "no memory bound under AddressSanitizer";
#endif
    // 2 GiB, the bound applied in every case.
    constexpr rlim_t Bound = rlim_t{2} << 30;
    // Three cases. Unlimited soft and hard both drop to the bound. A tighter soft limit is kept
    // while an unlimited hard one drops. Both tighter limits are kept.
    struct TCase {
        rlim_t Soft, Hard;         // inherited
        rlim_t WantSoft, WantHard; // after the bound
    } cases[] = {
        {RLIM_INFINITY, RLIM_INFINITY, Bound, Bound},
        {Bound / 2, RLIM_INFINITY, Bound / 2, Bound},
        {Bound / 2, Bound / 2, Bound / 2, Bound / 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Soft) + " " + std::to_string(c.Hard));
        // Forking keeps setrlimit confined to the child.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit inherited{c.Soft, c.Hard};
            // Exit codes 3 and 4 mark setup failures, kept apart from 1 for a wrong result.
            if (::setrlimit(RLIMIT_DATA, &inherited) != 0) ::_exit(3);
            LimitDataMemory(Bound);
            rlimit now{};
            if (::getrlimit(RLIMIT_DATA, &now) != 0) ::_exit(4);
            ::_exit(now.rlim_cur == c.WantSoft && now.rlim_max == c.WantHard ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(PlatformProcess, ProcessesThatExistAndOwnFolders) {
    EXPECT_TRUE(ProcessExists(CurrentProcessId()));
    // Pid 1 exists on any running Linux system.
    EXPECT_TRUE(ProcessExists(1));
    // 0 and -1 name no single process and must give false.
    EXPECT_FALSE(ProcessExists(0));
    EXPECT_FALSE(ProcessExists(-1));
    int gone = 0;
    {
        TChildProcess p;
        ASSERT_TRUE(p.Start({"true"}, false));
        gone = p.ProcessId();
        // Waited for and reaped, so its pid no longer exists.
        ASSERT_TRUE(p.WaitFor(60000));
    }
    EXPECT_FALSE(ProcessExists(gone));

    test::TTempDir dir;
    ASSERT_TRUE(ForceDirectories(dir.File("qlfn_1_a")));
    ASSERT_TRUE(ForceDirectories(dir.File("qlfn_2_b")));
    ASSERT_TRUE(ForceDirectories(dir.File("other")));
    dir.Write("qlfn_file", "x");
    // A link to a matching folder is left out, as are the plain file and the folder without the
    // prefix.
    std::filesystem::create_directory_symlink(dir.File("qlfn_1_a"), dir.File("qlfn_link"));
    // Only bare names are returned, in no set order, hence the sort.
    std::vector<std::string> names = OwnFoldersIn(dir.Path(), "qlfn_");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"qlfn_1_a", "qlfn_2_b"}));
}

TEST(PlatformLocale, UserDecimalSeparatorFollowsTheEnvironment) {
    {
        TEnvGuard a("LC_ALL", "C");
        // The C locale uses ".".
        EXPECT_EQ(UserDecimalSeparator(), ".");
    }
    {
        TEnvGuard a("LC_ALL", nullptr);
        // A locale that cannot be found falls back to ".".
        TEnvGuard n("LC_NUMERIC", "xx_NOWHERE.UTF-8");
        EXPECT_EQ(UserDecimalSeparator(), ".");
    }
    // A German locale compiled into a folder of the test's own, when the system has the locale sources.
    test::TTempDir dir;
    TChildProcess localedef;
    // localedef compiles de_DE into the test's own folder, and LOCPATH below points the C library
    // there.
    if (!FileExists("/usr/share/i18n/locales/de_DE") ||
        !localedef.Start({"localedef", "-i", "de_DE", "-f", "UTF-8", dir.File("de_DE.UTF-8")}, false) ||
        !localedef.WaitFor(60000) || localedef.ExitCode() != 0)
        GTEST_SKIP() << "cannot compile a de_DE locale here";
    TEnvGuard path("LOCPATH", dir.Path().c_str());
    TEnvGuard a("LC_ALL", nullptr);
    TEnvGuard l("LANG", "en_US.UTF-8");
    // LC_NUMERIC overrides LANG, so the German "," is expected.
    TEnvGuard n("LC_NUMERIC", "de_DE.UTF-8");
    std::string before = std::setlocale(LC_NUMERIC, nullptr);
    EXPECT_EQ(UserDecimalSeparator(), ",");
    // The process's own numeric locale is left as it was before the call.
    EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), before);
    // LC_ALL overrides LC_NUMERIC.
    TEnvGuard all("LC_ALL", "C.UTF-8");
    EXPECT_EQ(UserDecimalSeparator(), ".");
}

TEST(PlatformFiles, PrivateFoldersAndExclusiveFiles) {
    test::TTempDir dir;
    // A parent with or without a trailing slash both work, and two folders with the same prefix
    // get different names.
    const std::string a = MakePrivateFolder(dir.Path(), "p_"), b = MakePrivateFolder(dir.Path() + "/", "p_");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    // The name starts with the parent, one slash and the prefix.
    EXPECT_EQ(a.substr(0, dir.Path().size() + 3), dir.Path() + "/p_");
    EXPECT_EQ(a.back(), '/');
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    // Mode exactly 0700 with no other bits set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A parent that does not exist gives an empty string.
    EXPECT_EQ(MakePrivateFolder(dir.File("missing"), "p_"), "");

    // A new file is made; whatever is at the path already stays as it is, a link and its target included.
    const std::string target = dir.Write("target", "theirs");
    ::symlink(target.c_str(), (a + "link").c_str());
    ::symlink((a + "nowhere").c_str(), (a + "dangling").c_str());
    // Write takes a name relative to dir, so the dir part and its slash are cut off a.
    dir.Write(a.substr(dir.Path().size() + 1) + "taken", "kept");
    EXPECT_TRUE(CreateFileExclusive(a + "new"));
    ASSERT_EQ(::stat((a + "new").c_str(), &st), 0);
    // No group or other permission bits are set.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(st.st_size, 0);
    // An existing file, a link and even a dangling link each refuse creation. The checks after
    // show nothing was written through them.
    for (const char* name : {"new", "link", "dangling", "taken"})
        EXPECT_FALSE(CreateFileExclusive(a + name)) << name;
    EXPECT_EQ(test::ReadWholeFile(target), "theirs");
    EXPECT_FALSE(FileExists(a + "nowhere"));
    EXPECT_EQ(test::ReadWholeFile(a + "taken"), "kept");

    // Removing the tree takes the links but not their targets, and leaves the sibling folder b.
    RemoveFolderTree(a);
    EXPECT_FALSE(FileExists(a));
    EXPECT_EQ(test::ReadWholeFile(target), "theirs");
    EXPECT_TRUE(FileExists(b));
}

TEST(PlatformFiles, AbsoluteFromCurrentFolderTakesTheCurrentFolderAndTheTextAlone) {
    test::TTempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    // With PWD unset, only the current folder as the system reports it counts.
    TEnvGuard noShell("PWD", nullptr);
    // The temporary folder may lie behind a link: the current folder is what the system reports for it.
    const std::string cwd = std::filesystem::current_path().native();
    const std::string parent = std::filesystem::path(cwd).parent_path().native();
    // Relative paths are resolved against the current folder by their text alone, dropping "." and
    // doubled or trailing slashes and applying "..". "~" is not expanded, and absolute or empty
    // paths come back unchanged.
    const struct {
        std::string Path;
        std::string Absolute;
    } cases[] = {
        {"media", cwd + "/media"},
        {"media/", cwd + "/media"},
        {"./media//sub/", cwd + "/media/sub"},
        {".", cwd},
        {"..", parent},
        {"../other/./x", parent + "/other/x"},
        // Names are bytes, whatever they look like; the entry need not exist.
        {"-reverse", cwd + "/-reverse"},
        {"Vid\xE9os", cwd + "/Vid\xE9os"},
        {"~/Videos", cwd + "/~/Videos"},
        // Absolute paths are the user's own text.
        {"/media/./a/", "/media/./a/"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(AbsoluteFromCurrentFolder(c.Path), c.Absolute);
    }
    // At the root, ".." stays at the root, so "../media" gives "/media".
    std::filesystem::current_path("/");
    EXPECT_EQ(AbsoluteFromCurrentFolder("."), "/");
    EXPECT_EQ(AbsoluteFromCurrentFolder("../media"), "/media");

    // A shell that went in through a link names the folder by the link, as the file manager does; a name
    // the shell kept from an earlier folder is not taken.
    std::filesystem::create_directory(cwd + "/real");
    // The current folder is reached through the link, so the system reports it as real.
    std::filesystem::create_directory_symlink(cwd + "/real", cwd + "/link");
    std::filesystem::current_path(cwd + "/link");
    {
        // PWD names the current folder by the link, so the link name is kept.
        TEnvGuard shell("PWD", (cwd + "/link").c_str());
        EXPECT_EQ(AbsoluteFromCurrentFolder("media"), cwd + "/link/media");
    }
    {
        // A PWD naming another folder is stale and ignored, so the real folder is used.
        TEnvGuard stale("PWD", cwd.c_str());
        EXPECT_EQ(AbsoluteFromCurrentFolder("media"), cwd + "/real/media");
    }
    {
        // A relative PWD is ignored as well.
        TEnvGuard relative("PWD", "link");
        EXPECT_EQ(AbsoluteFromCurrentFolder("media"), cwd + "/real/media");
    }
    // Restores the starting folder so later tests run where they began.
    std::filesystem::current_path(before);
}

TEST(PlatformFiles, AFolderLockIsWaitedForAndThenGoneWithout) {
    test::TTempDir dir;
    {
        const TFolderLock first(dir.Path());
        ASSERT_TRUE(first.Held());
        // Each lock opens the folder anew, so a second one waits even in the same process.
        const auto start = std::chrono::steady_clock::now();
        // Waits up to 100 ms for the lock and then gives up without it.
        const TFolderLock second(dir.Path(), 100);
        EXPECT_FALSE(second.Held());
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    }
    // With the first lock released, even a zero wait gets the lock.
    EXPECT_TRUE(TFolderLock(dir.Path(), 0).Held());
    // A missing folder cannot be locked.
    EXPECT_FALSE(TFolderLock(dir.File("missing"), 0).Held());
    // Nothing was made in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(PlatformFiles, ReplaceFileContents) {
    test::TTempDir dir;
    std::string path = dir.File("f.txt");
    // With umask 027, a new file gets 0666 with the 027 bits cleared, which is 0640.
    mode_t old = ::umask(027);
    bool created = ReplaceFileContents(path, "one");
    ::umask(old);
    ASSERT_TRUE(created);
    EXPECT_EQ(test::ReadWholeFile(path), "one");
    EXPECT_EQ(StatFile(path).Size, 3);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Empty contents truncate the file to zero bytes.
    ASSERT_TRUE(ReplaceFileContents(path, ""));
    EXPECT_EQ(StatFile(path).Size, 0);
    // Each failure leaves its reason in errno, so a save can tell the user why.
    struct TFailure {
        std::string Path;
        int Error;
    } failures[] = {{dir.Path(), EISDIR}, {path + "/below", ENOTDIR}, {"", ENOENT}};
    for (const TFailure& f : failures) {
        SCOPED_TRACE(f.Path);
        // errno is cleared so that a stale value cannot pass the check.
        errno = 0;
        EXPECT_FALSE(ReplaceFileContents(f.Path, "x"));
        EXPECT_EQ(errno, f.Error);
    }
    // The failed replace left the folder in place.
    EXPECT_TRUE(StatFile(dir.Path()).IsDirectory);
    EXPECT_EQ(SystemErrorText(ENOTDIR), std::strerror(ENOTDIR));
}

TEST(PlatformFiles, FindProgramOnPathSkipsEmptyEntriesAndFolders) {
    test::TTempDir dir;
    // A folder named like the program sits earlier on PATH and must be skipped.
    ASSERT_TRUE(ForceDirectories(dir.File("bin/tool"))); // a folder of the name does not count
    std::string prog = dir.Write("later/tool", "#!/bin/sh\n");
    std::string cwdProg = dir.Write("cwd/tool", "#!/bin/sh\n"); // reachable only as the current folder
    char oldCwd[4096];
    ASSERT_NE(::getcwd(oldCwd, sizeof oldCwd), nullptr);
    // The current folder holds a tool too, which empty PATH entries must not reach.
    ASSERT_EQ(::chdir(dir.File("cwd").c_str()), 0);
    {
        // Two leading empty entries, the bin folder holding only a folder, then later with a
        // trailing slash. The result must be exactly prog, with no doubled slash.
        TEnvGuard path("PATH", ("::" + dir.File("bin") + ":" + dir.File("later") + "/").c_str());
        EXPECT_EQ(FindProgramOnPath("tool"), prog);
        EXPECT_EQ(FindProgramOnPath("no-such-tool"), "");
    }
    {
        // An empty PATH finds nothing, not even in the current folder.
        TEnvGuard path("PATH", "");
        EXPECT_EQ(FindProgramOnPath("tool"), "");
    }
    // Restores the starting folder for the tests that follow.
    ASSERT_EQ(::chdir(oldCwd), 0);
}
