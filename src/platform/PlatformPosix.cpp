// POSIX (Linux) implementation of the platform layer.
#include "platform/Platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qf {

namespace {

std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

std::string ExeFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    return WithSlash(exe.parent_path().string());
}

std::string GetEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::string(v) : std::string();
}

std::string UserHomeFolder() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return found && found->pw_dir ? std::string(found->pw_dir) : std::string();
}

std::string AppDataFolder() {
    std::string v = GetEnv("APPDATA");
    if (!v.empty()) return v;
    v = GetEnv("XDG_CONFIG_HOME");
    if (!v.empty()) return v;
    v = GetEnv("HOME");
    // A service or a cron job may run without HOME; the user's home then comes from the user database, so
    // the files never land in "/.config".
    if (v.empty()) v = UserHomeFolder();
    return v.empty() ? std::string() : v + "/.config";
}

std::string TempFolder() {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    if (ec) return "/tmp/";
    return WithSlash(p.string());
}

std::string UserLocaleLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string v = GetEnv(name);
        if (v.empty()) continue;
        if (v == "C" || v == "POSIX" || v.rfind("C.", 0) == 0) return {};
        auto end = v.find_first_of("_.@");
        return LowerAscii(v.substr(0, end));
    }
    return {};
}

void OpenStandardFiles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is the one just found closed.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

void EnsureUtf8CharacterLocale() {
    if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C");
    const char* codeset = nl_langinfo(CODESET);
    std::string cs = codeset ? LowerAscii(codeset) : std::string();
    if (cs != "utf-8" && cs != "utf8") std::setlocale(LC_CTYPE, "C.UTF-8");
    // Numbers that leave the program are formatted without the C library's locale, but keep printf-style
    // calls in libraries predictable too.
    std::setlocale(LC_NUMERIC, "C");
}

int64_t UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds) {
    constexpr int64_t epochDiff = 11644473600LL; // seconds from 1601-01-01 to 1970-01-01
    return (seconds + epochDiff) * 10000000LL + nanoseconds / 100;
}

namespace {

TFileStat FromStat(const struct stat& st) {
    TFileStat r;
    r.Exists = true;
    r.IsDirectory = S_ISDIR(st.st_mode);
    r.IsRegular = S_ISREG(st.st_mode);
    r.Size = static_cast<int64_t>(st.st_size);
    r.MTime = UnixTimeToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    r.MTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    r.CTime = UnixTimeToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    r.Device = st.st_dev;
    r.Inode = st.st_ino;
    return r;
}

} // namespace

TFileStat StatFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        TFileStat none;
        none.Error = path.empty() ? ENOENT : errno;
        return none;
    }
    return FromStat(st);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

std::string FindProgramOnPath(const std::string& name) {
    const std::string path = GetEnv("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(start, colon - start);
        if (!dir.empty()) {
            if (dir.back() != '/') dir += '/';
            if (StatFile(dir + name).IsRegular) return dir + name;
        }
        start = colon + 1;
    }
    return {};
}

bool DeleteFileNow(const std::string& path) {
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool CreateFileExclusive(const std::string& path) {
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string MakePrivateFolder(const std::string& parent, const std::string& prefix) {
    std::string pattern = WithSlash(parent) + prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    return pattern + "/";
}

std::string AbsoluteFromCurrentFolder(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec || cwd.empty()) return path;
    // The folder as the shell names it, through the links the user went through (a home folder behind a
    // link): the file manager shows the same path. The system's name of it only when the shell's is stale.
    const std::string shellCwd = GetEnv("PWD");
    struct stat here {};
    struct stat shell {};
    if (!shellCwd.empty() && shellCwd[0] == '/' && ::stat(".", &here) == 0 &&
        ::stat(shellCwd.c_str(), &shell) == 0 && here.st_dev == shell.st_dev && here.st_ino == shell.st_ino)
        cwd = shellCwd;
    std::string absolute = (cwd / path).lexically_normal().native();
    // "media/" and "media" are one folder; only the root keeps its separator.
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    return absolute;
}

bool MakeLinkTo(const std::string& target, const std::string& linkPath) {
    if (target.empty() || linkPath.empty()) return false;
    std::string absolute = target;
    if (absolute[0] != '/') {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec) return false;
        absolute = WithSlash(cwd.string()) + target;
    }
    return ::symlink(absolute.c_str(), linkPath.c_str()) == 0;
}

std::vector<std::string> OwnFoldersIn(const std::string& parent, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        names.push_back(name);
    }
    return names;
}

void RemoveFolderTree(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

bool IsFolderWritable(const std::string& folder) {
    std::string probe = WithSlash(folder) + ".qf_write_probe_" + std::to_string(::getpid());
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

namespace {

bool IsNetworkFsMagic(long magic) {
    switch (static_cast<unsigned long>(magic)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFE534D42UL: // SMB2
    case 0xFF534D42UL: // CIFS
    case 0x65735546UL: // FUSE
    case 0x01021997UL: // 9P
    case 0x73757245UL: // Coda
    case 0x564CUL:     // NCP
    case 0x5346414FUL: // AFS
    case 0x6B414653UL: // kAFS
    case 0x47504653UL: // GPFS
    case 0x00C36400UL: // Ceph
    case 0x013111A8UL: // IBRIX
    case 0x0BD00BD0UL: // Lustre
        return true;
    default:
        return false;
    }
}

bool ReadSysFlag(const std::filesystem::path& file) {
    std::ifstream in(file);
    int v = 0;
    return (in >> v) && v == 1;
}

} // namespace

bool IsFixedLocalDrive(const std::string& path) {
    struct statfs sfs {};
    if (::statfs(path.c_str(), &sfs) != 0) return false;
    if (IsNetworkFsMagic(static_cast<long>(sfs.f_type))) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // A partition's sysfs folder has no "removable" of its own; its disk is the parent folder.
    std::error_code ec;
    std::filesystem::path dev = std::filesystem::canonical(
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)), ec);
    if (ec) return true; // no block device (tmpfs, overlay, btrfs subvolume): local memory or disk
    for (int i = 0; i < 2 && !dev.empty(); ++i, dev = dev.parent_path()) {
        if (std::filesystem::exists(dev / "removable", ec)) return !ReadSysFlag(dev / "removable");
    }
    return true;
}

uint64_t GetTickCount64() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t GetTickCount() {
    return static_cast<uint32_t>(GetTickCount64() & 0xFFFFFFFFu);
}

unsigned ProcessorCount() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

// ---- TDynLib ----

TDynLib::~TDynLib() {
    Unload();
}

TDynLib::TDynLib(TDynLib&& other) noexcept : Handle(other.Handle) {
    other.Handle = nullptr;
}

TDynLib& TDynLib::operator=(TDynLib&& other) noexcept {
    if (this != &other) {
        Unload();
        Handle = other.Handle;
        other.Handle = nullptr;
    }
    return *this;
}

bool TDynLib::Load(const std::string& path) {
    Unload();
    if (path.empty()) return false;
    Handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return Handle != nullptr;
}

void* TDynLib::Symbol(const char* name) const {
    return Handle ? ::dlsym(Handle, name) : nullptr;
}

void TDynLib::Unload() {
    if (Handle) ::dlclose(Handle);
    Handle = nullptr;
}

// ---- TChildProcess ----

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct TSpawnActions {
    posix_spawn_file_actions_t Actions;
    bool Ok;
    TSpawnActions() { Ok = posix_spawn_file_actions_init(&Actions) == 0; }
    ~TSpawnActions() {
        if (Ok) posix_spawn_file_actions_destroy(&Actions);
    }
};

} // namespace

TChildProcess::~TChildProcess() {
    if (Running()) {
        Kill();
        Reap(true);
    }
    CloseStdout();
}

void TChildProcess::CloseStdout() {
    if (StdoutFd >= 0) ::close(StdoutFd);
    StdoutFd = -1;
}

bool TChildProcess::Start(const std::vector<std::string>& args, bool captureStdout,
                          const TChildBounds& bounds) {
    if (bounds.DieWithParent || bounds.MemoryBytes > 0) return ForkExec(args, captureStdout, bounds);
    return Spawn(args, captureStdout, -1);
}

bool TChildProcess::ForkExec(const std::vector<std::string>& args, bool captureStdout,
                             const TChildBounds& bounds) {
    if (Pid > 0 || args.empty() || args[0].empty()) return false;
    // Everything the child needs is made here: between fork and exec it may only make system calls, since
    // another thread may hold the allocator's lock at the moment of the fork.
    std::vector<std::string> candidates;
    if (args[0].find('/') != std::string::npos) {
        candidates.push_back(args[0]);
    } else {
        // As posix_spawnp looks a program up; an empty entry is the current folder.
        const char* pathEnv = std::getenv("PATH");
        const std::string path = pathEnv ? pathEnv : "/bin:/usr/bin";
        size_t start = 0;
        for (;;) {
            const size_t colon = path.find(':', start);
            std::string dir =
                path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            candidates.push_back(dir.empty() ? args[0] : dir + "/" + args[0]);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int outFds[2] = {-1, -1};
    Error = 0;
    if (captureStdout && ::pipe2(outFds, O_CLOEXEC) != 0) {
        Error = errno;
        return false;
    }
    // The child writes its errno here when the program cannot be started; a successful exec closes it.
    int errFds[2] = {-1, -1};
    if (::pipe2(errFds, O_CLOEXEC) != 0) {
        Error = errno;
        if (captureStdout) {
            ::close(outFds[0]);
            ::close(outFds[1]);
        }
        return false;
    }
    const int writeOut = captureStdout ? outFds[1] : -1;
    const pid_t parent = ::getpid();
    const rlim_t memory = static_cast<rlim_t>(bounds.MemoryBytes);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory of an instrumented child would pass any bound.
    const bool limitMemory = false;
#else
    const bool limitMemory = memory > 0;
#endif
    // No signal handler of the tool may run in the child before its program starts.
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid < 0) Error = errno;
    if (pid == 0) {
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction sa {};
            if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN) {
                sa.sa_handler = SIG_DFL;
                sa.sa_flags = 0;
                ::sigaction(sig, &sa, nullptr);
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        int err = 0;
        // The parent may have ended before the request took hold; the child then has another parent and
        // must not start at all.
        if (bounds.DieWithParent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent))
            err = ECHILD;
        // Only ever lowered: a tool that runs under a tighter bound of its own passes that on.
        rlimit limit{};
        if (err == 0 && limitMemory && ::getrlimit(RLIMIT_DATA, &limit) == 0) {
            limit.rlim_cur = std::min(limit.rlim_cur, memory);
            limit.rlim_max = std::min(limit.rlim_max, memory);
            if (::setrlimit(RLIMIT_DATA, &limit) != 0) err = errno;
        }
        if (err == 0) {
            const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(writeOut >= 0 ? writeOut : devNull, 1) < 0 ||
                ::dup2(devNull, 2) < 0)
                err = errno;
        }
        if (err == 0) {
            err = ENOENT;
            for (const std::string& c : candidates) {
                ::execve(c.c_str(), argv.data(), environ);
                // Like the shell: a program found but not executable is told rather than a later miss.
                if (errno == EACCES)
                    err = EACCES;
                else if (errno != ENOENT && errno != ENOTDIR) {
                    err = errno;
                    break;
                }
            }
        }
        (void)!::write(errFds[1], &err, sizeof err);
        ::_exit(127);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(errFds[1]);
    if (captureStdout) ::close(outFds[1]);
    bool ok = pid > 0;
    if (ok) {
        int childErr = 0;
        ssize_t n;
        do {
            n = ::read(errFds[0], &childErr, sizeof childErr);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            ok = false;
            Error = childErr;
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ::close(errFds[0]);
    return Adopt(ok ? pid : -1, outFds[0]);
}

bool TChildProcess::Adopt(int pid, int stdoutFd) {
    if (pid <= 0) {
        if (stdoutFd >= 0) ::close(stdoutFd);
        return false;
    }
    StdoutFd = stdoutFd;
    Pid = pid;
    Exited = false;
    Code = -1;
    return true;
}

bool TChildProcess::Spawn(const std::vector<std::string>& args, bool captureStdout, int channelFd) {
    if (Pid > 0 || args.empty() || args[0].empty()) return false;
    Error = 0;
    int pipeFds[2] = {-1, -1};
    if (captureStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        Error = errno;
        return false;
    }

    TSpawnActions fa;
    bool ok = fa.Ok;
    ok = ok && posix_spawn_file_actions_addopen(&fa.Actions, 0, "/dev/null", O_RDONLY, 0) == 0;
    if (captureStdout)
        ok = ok && posix_spawn_file_actions_adddup2(&fa.Actions, pipeFds[1], 1) == 0;
    else
        ok = ok && posix_spawn_file_actions_addopen(&fa.Actions, 1, "/dev/null", O_WRONLY, 0) == 0;
    ok = ok && posix_spawn_file_actions_addopen(&fa.Actions, 2, "/dev/null", O_WRONLY, 0) == 0;
    if (channelFd >= 0)
        ok = ok && posix_spawn_file_actions_adddup2(&fa.Actions, channelFd, ChildChannelFd) == 0;

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (ok) {
        // glibc's posix_spawn reports a failed exec as its result, so a missing program fails here.
        int rc = args[0].find('/') == std::string::npos
                     ? posix_spawnp(&pid, argv[0], &fa.Actions, nullptr, argv.data(), environ)
                     : posix_spawn(&pid, argv[0], &fa.Actions, nullptr, argv.data(), environ);
        ok = rc == 0 && pid > 0;
        if (!ok) Error = rc != 0 ? rc : ECHILD;
    } else {
        Error = ENOMEM; // the file actions could not be set up
    }
    if (captureStdout) ::close(pipeFds[1]);
    return Adopt(ok ? pid : -1, pipeFds[0]);
}

bool TChildProcess::ReadAllStdout(std::string& output, uint32_t timeoutMs, const std::atomic<bool>* abort) {
    if (StdoutFd < 0) return false;
    const int64_t deadline = NowMs() + timeoutMs;
    char buf[4096];
    for (;;) {
        if (abort && abort->load()) return false;
        int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd pfd{StdoutFd, POLLIN, 0};
        // Wake at least every 200 ms so the abort flag is seen.
        int rc = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, 200)));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (rc == 0) continue;
        ssize_t n = ::read(StdoutFd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            CloseStdout();
            return true;
        }
        if (n == 0) {
            CloseStdout();
            return true;
        }
        output.append(buf, static_cast<size_t>(n));
    }
}

bool TChildProcess::Reap(bool block) {
    if (Pid <= 0) return false;
    if (Exited) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(Pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    Exited = true;
    if (r == Pid && WIFEXITED(status))
        Code = WEXITSTATUS(status);
    else
        Code = -1;
    return true;
}

bool TChildProcess::WaitFor(uint32_t timeoutMs) {
    if (Pid <= 0) return false;
    if (Reap(false)) return true;
    const int64_t deadline = NowMs() + timeoutMs;
    // A pidfd tells the end of the child without polling; without one, poll waitpid in short steps.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
    for (;;) {
        int64_t left = deadline - NowMs();
        if (left <= 0) break;
        if (pidfd >= 0) {
            pollfd pfd{pidfd, POLLIN, 0};
            int rc = ::poll(&pfd, 1, static_cast<int>(left));
            if (rc < 0 && errno != EINTR) break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 5)));
        }
        if (Reap(false)) break;
    }
    if (pidfd >= 0) ::close(pidfd);
    return Reap(false);
}

void TChildProcess::Kill() {
    if (Running()) ::kill(Pid, SIGKILL);
}

// ---- TChannel ----

TChannel::~TChannel() {
    Close();
}

TChannel::TChannel(TChannel&& other) noexcept : Fd(other.Fd) {
    other.Fd = -1;
}

TChannel& TChannel::operator=(TChannel&& other) noexcept {
    if (this != &other) {
        Close();
        Fd = other.Fd;
        other.Fd = -1;
    }
    return *this;
}

void TChannel::Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
}

bool TChannel::SendAll(const std::string& bytes) {
    if (Fd < 0) return false;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(Fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

TChannel::TReceive TChannel::Receive(std::string& into, uint32_t waitMs) {
    if (Fd < 0) return TReceive::Closed;
    const int64_t deadline = NowMs() + waitMs;
    for (;;) {
        pollfd pfd{Fd, POLLIN, 0};
        int timeout = -1;
        if (waitMs != UINT32_MAX) timeout = static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
        const int rc = ::poll(&pfd, 1, timeout);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return TReceive::Closed;
        }
        if (rc == 0) return TReceive::Timeout;
        char buf[65536];
        const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return TReceive::Closed;
        }
        if (n == 0) return TReceive::Closed;
        into.append(buf, static_cast<size_t>(n));
        return TReceive::Data;
    }
}

bool TChildProcess::StartWithChannel(const std::vector<std::string>& args, TChannel& channel) {
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        Error = errno;
        return false;
    }
    // dup2 clears close-on-exec on the copy, so only the child's own end reaches the program.
    const bool ok = Spawn(args, false, pair[1]);
    ::close(pair[1]);
    if (!ok) {
        ::close(pair[0]);
        return false;
    }
    channel = TChannel(pair[0]);
    return true;
}

// ---- the process itself ----

int CurrentProcessId() {
    return static_cast<int>(::getpid());
}

bool ProcessExists(int pid) {
    if (pid <= 0) return false;
    // Permission denied still means someone runs under that number.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int64_t ProcessOwnResidentBytes(int pid) {
    if (pid <= 0) return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[128];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return -1;
    buf[n] = 0;
    // Pages of files the process has mapped and touched are shared and the system may drop them any time:
    // they are not the process's own.
    unsigned long long size = 0, resident = 0, shared = 0;
    if (std::sscanf(buf, "%llu %llu %llu", &size, &resident, &shared) != 3) return -1;
    const unsigned long long own = resident > shared ? resident - shared : 0;
    return static_cast<int64_t>(own) * ::sysconf(_SC_PAGESIZE);
}

bool DieWithParent(int parentPid) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    // The parent may have ended before the request took hold; then we are some other process's child now.
    return ::getppid() == parentPid;
}

bool LimitDataMemory(uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return false;
#else
    // Only ever lowered: a tool that runs under a tighter bound of its own passes that on.
    rlimit limit{};
    if (::getrlimit(RLIMIT_DATA, &limit) != 0) return false;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, bytes);
    limit.rlim_max = std::min<rlim_t>(limit.rlim_max, bytes);
    return ::setrlimit(RLIMIT_DATA, &limit) == 0;
#endif
}

// ---- numbers of the user's locale, whole-file replacement ----

std::string UserDecimalSeparator() {
    // newlocale with "" reads the environment the way setlocale does, without touching the global locale.
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (!loc) return ".";
    const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
    std::string sep = radix && *radix ? radix : ".";
    ::freelocale(loc);
    return sep;
}

bool ReplaceFileContents(const std::string& path, const std::string& bytes) {
    // The caller tells the user why a save failed: errno keeps the reason of the step that failed.
    auto fail = [](int code) {
        errno = code;
        return false;
    };
    if (path.empty()) return fail(ENOENT);
    std::string target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return false; // a dangling link: where the file should go is unclear
        target = real;
        ::free(real);
    }
    struct stat old {};
    bool hadOld = ::stat(target.c_str(), &old) == 0;
    if (hadOld && !S_ISREG(old.st_mode)) return fail(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    // The rename needs only the folder's permission; a file its user may not write (mode 0444) must stay
    // as it is all the same, as a read-only file does on every system.
    if (hadOld && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;

    // Created with O_EXCL and mode 0666 so that the umask applies to a new file as to any other.
    static std::atomic<unsigned> counter{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tmp = target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    int error = 0;
    auto step = [&](bool ok) {
        if (!ok && error == 0) error = errno != 0 ? errno : EIO;
        return ok;
    };
    bool ok = true;
    if (hadOld) {
        ok = step(::fchmod(fd, old.st_mode & 07777) == 0);
        // A file of another owner (edited by root) stays theirs where the system allows it.
        if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
            (void)!::fchown(fd, old.st_uid, old.st_gid);
    }
    size_t done = 0;
    while (ok && done < bytes.size()) {
        errno = 0;
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = step(false);
        else
            done += static_cast<size_t>(n);
    }
    ok = ok && step(::fsync(fd) == 0);
    ok = step(::close(fd) == 0) && ok;
    ok = ok && step(::rename(tmp.c_str(), target.c_str()) == 0);
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(error);
    }
    // Make the rename itself durable.
    std::string folder = target.substr(0, target.find_last_of('/') + 1);
    int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

std::string SystemErrorText(int code) {
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return text ? std::string(text) : "error " + std::to_string(code);
}

// ---- the databases' files ----

namespace {

// The names of one guarded database's files at its path: the database first, then its companions.
using TGuardedNames = std::array<std::string, 4>;

std::mutex GuardedLock;
std::map<std::string, std::string> GuardedDatabases; // owner -> database file
// Built again on every change and only handed out under the lock, so that the stat calls of one open do not
// hold up the scan's other readers.
std::shared_ptr<const std::vector<TGuardedNames>> GuardedFiles; // null: none yet

} // namespace

void GuardDatabaseFile(const std::string& owner, const std::string& path) {
    std::lock_guard<std::mutex> lock(GuardedLock);
    if (path.empty())
        GuardedDatabases.erase(owner);
    else
        GuardedDatabases[owner] = path;
    auto files = std::make_shared<std::vector<TGuardedNames>>();
    for (const auto& [name, file] : GuardedDatabases)
        files->push_back({file, file + "-wal", file + "-shm", file + "-journal"});
    GuardedFiles = std::move(files);
}

bool IsGuardedDatabaseFile(uint64_t device, uint64_t inode) {
    std::shared_ptr<const std::vector<TGuardedNames>> files;
    {
        std::lock_guard<std::mutex> lock(GuardedLock);
        files = GuardedFiles;
    }
    if (!files) return false;
    for (const TGuardedNames& names : *files) {
        // The companions lie beside the database; a database on another device has none here.
        struct stat st {};
        if (::stat(names[0].c_str(), &st) != 0 || st.st_dev != device) continue;
        if (st.st_ino == inode) return true;
        for (size_t k = 1; k < names.size(); ++k)
            if (::stat(names[k].c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) return true;
    }
    return false;
}

// ---- TReadOnlyFile ----

TReadOnlyFile::~TReadOnlyFile() {
    Close();
}

TReadOnlyFile::TReadOnlyFile(TReadOnlyFile&& other) noexcept
    : Fd(other.Fd), Buf(std::move(other.Buf)), BufNext(other.BufNext), BufEnd(other.BufEnd),
      FdPos(other.FdPos) {
    other.Fd = -1;
    other.DropBuffer();
}

TReadOnlyFile& TReadOnlyFile::operator=(TReadOnlyFile&& other) noexcept {
    if (this != &other) {
        Close();
        Fd = other.Fd;
        Buf = std::move(other.Buf);
        BufNext = other.BufNext;
        BufEnd = other.BufEnd;
        FdPos = other.FdPos;
        other.Fd = -1;
        other.DropBuffer();
    }
    return *this;
}

void TReadOnlyFile::DropBuffer() {
    BufNext = BufEnd = 0;
    FdPos = 0;
}

namespace {

thread_local int OpenError = 0;

} // namespace

int TReadOnlyFile::LastOpenError() {
    return OpenError;
}

void TReadOnlyFile::ClearOpenError() {
    OpenError = 0;
}

bool TReadOnlyFile::Open(const std::string& path) {
    Close();
    OpenError = 0;
    struct stat st {};
    // The stat keeps FIFOs from being opened at all; the non-blocking open and fstat cover an entry that
    // changed in between.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        OpenError = path.empty() ? ENOENT : errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) return false;
    // Opening would not hurt, but the close that follows would drop SQLite's locks on the file.
    if (IsGuardedDatabaseFile(st.st_dev, st.st_ino)) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        OpenError = errno;
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Fd = fd;
    DropBuffer();
    return true;
}

std::string TReadOnlyFile::DescriptorPath() const {
    return Fd >= 0 ? "/proc/self/fd/" + std::to_string(Fd) : std::string();
}

TFileStat TReadOnlyFile::Stat() const {
    struct stat st {};
    if (Fd < 0 || ::fstat(Fd, &st) != 0) return {};
    return FromStat(st);
}

void TReadOnlyFile::Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
    DropBuffer();
}

namespace {

// Reads until count bytes arrived or the file ends; retried when a signal interrupts.
size_t ReadFully(int fd, char* p, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

} // namespace

size_t TReadOnlyFile::Read(void* buffer, size_t count) {
    if (Fd < 0) return 0;
    auto* p = static_cast<char*>(buffer);
    size_t done = std::min(count, BufEnd - BufNext);
    if (done > 0) std::memcpy(p, Buf.get() + BufNext, done);
    BufNext += done;
    if (done == count) return done;
    // The buffer is used up here.
    if (count - done >= BufferSize) {
        const size_t n = ReadFully(Fd, p + done, count - done);
        FdPos += static_cast<int64_t>(n);
        return done + n;
    }
    if (!Buf) Buf = std::make_unique<char[]>(BufferSize);
    BufNext = 0;
    BufEnd = ReadFully(Fd, Buf.get(), BufferSize);
    FdPos += static_cast<int64_t>(BufEnd);
    const size_t more = std::min(count - done, BufEnd);
    std::memcpy(p + done, Buf.get(), more);
    BufNext = more;
    return done + more;
}

bool TReadOnlyFile::Seek(int64_t offset) {
    if (Fd < 0 || offset < 0) return false;
    // Within the bytes already buffered, only the buffer's cursor moves.
    const int64_t bufStart = FdPos - static_cast<int64_t>(BufEnd);
    if (offset >= bufStart && offset <= FdPos) {
        BufNext = static_cast<size_t>(offset - bufStart);
        return true;
    }
    if (::lseek(Fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    BufNext = BufEnd = 0;
    FdPos = offset;
    return true;
}

bool TReadOnlyFile::Skip(int64_t delta) {
    if (Fd < 0) return false;
    const int64_t from = Position();
    if (delta > 0 && from > INT64_MAX - delta) return false;
    return Seek(from + delta);
}

// ---- TSetAsideFile ----

bool IsSetAsideName(std::string_view fileName, std::string& name) {
    // The prefix, the process id, ".", a number, "-" and the name.
    if (!fileName.starts_with(SetAsideNamePrefix)) return false;
    const std::string_view prefix = SetAsideNamePrefix;
    size_t at = prefix.size();
    const auto digits = [&] {
        const size_t start = at;
        while (at < fileName.size() && fileName[at] >= '0' && fileName[at] <= '9')
            ++at;
        return at > start;
    };
    if (!digits() || at >= fileName.size() || fileName[at++] != '.') return false;
    if (!digits() || at >= fileName.size() || fileName[at++] != '-' || at >= fileName.size()) return false;
    name = fileName.substr(at);
    return true;
}

namespace {

// Renames without replacing what stands at the target. File systems without that rename flag get the plain
// rename after a look at the target: the names involved are the tool's own hidden ones or the file's old
// name, which nothing else is expected to take in that moment.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool SameInode(const TFileStat& a, const TFileStat& b) {
    return a.Exists && b.Exists && a.Device == b.Device && a.Inode == b.Inode;
}

} // namespace

TSetAsideFile::~TSetAsideFile() {
    PutBack();
}

bool TSetAsideFile::MoveAside(const std::string& path) {
    PutBack();
    if (!Hidden.empty()) return false; // the last one could not go back; it stays in this object's care
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !Opened.Open(path)) return false;
    Before = Opened.Stat();
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string hidden =
            SetAsideNamePrefix + std::to_string(::getpid()) + "." + std::to_string(counter++) + "-";
        // A long name loses its start, so the hidden name still fits and keeps the extension.
        const size_t room = NAME_MAX > hidden.size() ? NAME_MAX - hidden.size() : 0;
        hidden = folder + hidden + (name.size() > room ? name.substr(name.size() - room) : name);
        if (RenameNoReplace(path, hidden)) {
            Original = path;
            Hidden = hidden;
            // What moved must be what was opened (a link at the path: the file it names).
            if (SameInode(StatFile(hidden), Before)) return true;
            PutBack();
            break;
        }
        if (errno != EEXIST) break;
    }
    Opened.Close();
    return false;
}

bool TSetAsideFile::PutBack() {
    if (Hidden.empty()) return true;
    if (!RenameNoReplace(Hidden, Original)) return false;
    Hidden.clear();
    Opened.Close();
    return true;
}

bool TSetAsideFile::Remove() {
    if (Hidden.empty() || !SameInode(StatFile(Hidden), Before) || ::unlink(Hidden.c_str()) != 0) return false;
    Hidden.clear();
    Opened.Close();
    return true;
}

TFolderLock::TFolderLock(const std::string& folder, uint32_t timeoutMs) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // A run holds the lock for a moment only; one that hangs while holding it must not hang the others.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            Fd = fd;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
}

TFolderLock::~TFolderLock() {
    // Closing the only descriptor of the lock ends it.
    if (Fd >= 0) ::close(Fd);
}

} // namespace qf
