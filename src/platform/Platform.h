// Every operating-system call of the program goes through this header, so another platform needs only
// another implementation of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// ---- folders and environment ----

// Folder of the running executable's real path, with a trailing "/".
std::string ExeFolder();

// Where the plugin's per-user files live: $APPDATA when set and not empty, else $XDG_CONFIG_HOME, else
// $HOME/.config, and without HOME the .config folder in the user's home from the user database. No trailing
// "/"; empty when none of them is known. The caller appends "/TC_Quillfin".
std::string AppDataFolder();

// The home folder of the user the program runs as, from the user database; empty when it has none.
std::string UserHomeFolder();

// Value of an environment variable; empty when unset.
std::string GetEnv(const std::string& name);

// The user's temporary folder with a trailing "/".
std::string TempFolder();

// The language of the first set of LC_ALL, LC_MESSAGES, LANG, lower-cased and without territory, codeset
// or modifier ("de_DE.UTF-8" gives "de"); empty for "C", "POSIX" or nothing set.
std::string UserLocaleLanguage();

// Makes sure the C library's character type is UTF-8: takes the user's locale from the environment and
// falls back to C.UTF-8 for LC_CTYPE when that locale's codeset is not UTF-8. Call once at start.
void EnsureUtf8CharacterLocale();

// Gives standard input, output and error that were closed when the process started /dev/null, so no pipe
// or file the process opens later takes their numbers and receives what is meant for them. Call first.
void OpenStandardFiles();

// ---- files ----

// 100 ns units since 1601-01-01 UTC, the unit of the cache's mtime column.
int64_t UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds);

struct TFileStat {
    bool Exists = false;
    bool IsDirectory = false;
    bool IsRegular = false; // not a folder, FIFO, socket or device
    int64_t Size = 0;
    int64_t MTime = 0;   // FILETIME
    int64_t MTimeNs = 0; // nanoseconds since 1970-01-01 UTC, as fine as the file system keeps it
    int64_t CTime = 0;   // FILETIME of the entry's last change (contents, attributes or name)
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int Error = 0; // errno when the entry cannot be reached
};

// stat() of the path (links followed). Exists is false when the entry cannot be reached; Error tells why.
TFileStat StatFile(const std::string& path);

// The entry exists; a folder counts as present.
bool FileExists(const std::string& path);

// Creates the folder and its missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path);

// The first regular file of that name in the folders of $PATH; empty when there is none. Empty entries of
// $PATH (the current folder) are passed over: the current folder is never the place of a program meant to
// run.
std::string FindProgramOnPath(const std::string& name);

// Permanent deletion (no trash).
bool DeleteFileNow(const std::string& path);

// Creates an empty file that did not exist, readable and writable by its owner only; a link at the path is
// never followed. False when anything exists there or the file cannot be made.
bool CreateFileExclusive(const std::string& path);

// A new folder with a name of its own (Prefix + six random characters) inside Parent, open to its owner
// only (mode 0700), with a trailing "/"; empty when it cannot be made.
std::string MakePrivateFolder(const std::string& parent, const std::string& prefix);

// The path as seen from the current folder, made absolute: "." and ".." steps and doubled or trailing
// separators are taken out by the text alone (links are not resolved, the entry need not exist). The current
// folder is named as $PWD names it when that is the same folder (the shell's name, links kept), else as the
// system does. An empty or absolute path comes back unchanged, and so does any path while the current folder
// cannot be read.
std::string AbsoluteFromCurrentFolder(const std::string& path);

// A symbolic link at linkPath that leads to target; a relative target is taken from the current folder.
// False when anything exists at linkPath or the link cannot be made.
bool MakeLinkTo(const std::string& target, const std::string& linkPath);
// The names of the folders directly in Parent whose names start with Prefix and that belong to the user the
// program runs as; links are not followed, so a link to a folder is none.
std::vector<std::string> OwnFoldersIn(const std::string& parent, const std::string& prefix);

// Removes the folder with everything in it; links inside are removed, never followed.
void RemoveFolderTree(const std::string& path);

// A writable folder: a file can be created in it.
bool IsFolderWritable(const std::string& folder);

// The file system holding the path is local and not removable: not NFS, SMB/CIFS, FUSE, 9P or other
// network file systems, and not on a block device whose sysfs "removable" flag is 1.
bool IsFixedLocalDrive(const std::string& path);

// ---- time, threads ----

// Milliseconds since the system started.
uint64_t GetTickCount64();
// Its low 32 bits.
uint32_t GetTickCount();

// At least 1.
unsigned ProcessorCount();

// A small number that tells the calling thread apart from the other threads of the process.
uint32_t CurrentThreadId();

// ---- dynamic libraries ----

class TDynLib {
public:
    TDynLib() = default;
    ~TDynLib();
    TDynLib(const TDynLib&) = delete;
    TDynLib& operator=(const TDynLib&) = delete;
    TDynLib(TDynLib&& other) noexcept;
    TDynLib& operator=(TDynLib&& other) noexcept;

    // dlopen with immediate binding. A name without "/" is looked up by the system's library search.
    bool Load(const std::string& path);
    void* Symbol(const char* name) const;
    void Unload();
    bool Loaded() const { return Handle != nullptr; }

private:
    void* Handle = nullptr;
};

// ---- talking to a child process ----

// The descriptor on which a child started with StartWithChannel finds its end of the channel.
constexpr int ChildChannelFd = 3;

// One end of a connected stream socket between two processes. Writing to a process that has gone fails
// instead of raising SIGPIPE. Close-on-exec.
class TChannel {
public:
    TChannel() = default;
    // Takes the descriptor over.
    explicit TChannel(int fd) : Fd(fd) {}
    ~TChannel();
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;
    TChannel(TChannel&& other) noexcept;
    TChannel& operator=(TChannel&& other) noexcept;

    // Writes every byte, waiting as long as the other side does not read; false when it has gone.
    bool SendAll(const std::string& bytes);

    enum class TReceive {
        Data,    // bytes were appended
        Timeout, // nothing arrived within the wait
        Closed,  // the other side has gone (or the channel is not open)
    };
    // Waits at most waitMs (UINT32_MAX: for ever) and appends what has arrived.
    TReceive Receive(std::string& into, uint32_t waitMs);

    void Close();
    bool IsOpen() const { return Fd >= 0; }

private:
    int Fd = -1;
};

// ---- child processes ----

// Bounds a child gets from the system before its program starts.
struct TChildBounds {
    // The system kills the child when the thread that started it ends, so a tool that is killed leaves no
    // child behind.
    bool DieWithParent = false;
    // The memory the child may allocate (its heap and anonymous mappings, not the files it maps); an
    // allocation past it fails. 0: no bound. Not under AddressSanitizer, like LimitAddressSpace.
    uint64_t MemoryBytes = 0;
};

// One child program started from an argument vector (no shell, no quoting): stdin from /dev/null, stderr to
// /dev/null, stdout to a pipe when asked for, else /dev/null. Every descriptor the process makes is
// close-on-exec, so children started at the same time by other threads never hold each other's pipes.
// The destructor kills a child that still runs and reaps it, so no zombie is ever left.
class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts Args[0] (looked up on PATH when it holds no "/"). False when the program cannot be started;
    // StartError then tells why (an errno).
    bool Start(const std::vector<std::string>& args, bool captureStdout, const TChildBounds& bounds = {});
    // Starts Args[0] like Start, stdout to /dev/null, with one end of a new channel as the child's descriptor
    // ChildChannelFd; the other end goes to Channel.
    bool StartWithChannel(const std::vector<std::string>& args, TChannel& channel);

    // Reads stdout until the child closes it. False when the deadline (milliseconds from now) passes first
    // or the abort flag is set; what arrived so far stays in Output. Needs captureStdout.
    bool ReadAllStdout(std::string& output, uint32_t timeoutMs, const std::atomic<bool>* abort = nullptr);

    // Waits at most timeoutMs for the child to end; true when it has ended (and was reaped).
    bool WaitFor(uint32_t timeoutMs);

    // SIGKILL; the child is reaped by a later WaitFor or by the destructor.
    void Kill();

    bool Running() const { return Pid > 0 && !Exited; }
    bool HasExited() const { return Exited; }
    // Exit code of a child that ended by itself; -1 when it was killed by a signal or has not ended.
    int ExitCode() const { return Code; }
    int ProcessId() const { return Pid; }
    int StartError() const { return Error; }

private:
    // ChannelFd >= 0 becomes the child's ChildChannelFd.
    bool Spawn(const std::vector<std::string>& args, bool captureStdout, int channelFd);
    // Start with bounds: they must be set in the child between fork and exec, which posix_spawn cannot do.
    bool ForkExec(const std::vector<std::string>& args, bool captureStdout, const TChildBounds& bounds);
    void CloseStdout();
    // Takes over a started child (pid > 0) and the read end of its stdout pipe (-1: none); with no child the
    // pipe is closed and false returned.
    bool Adopt(int pid, int stdoutFd);
    bool Reap(bool block);

    int Pid = -1;
    int StdoutFd = -1;
    bool Exited = false;
    int Code = -1;
    int Error = 0;
};

// ---- the process itself ----

int CurrentProcessId();

// The process exists, whoever it belongs to (an ended one that was not yet reaped counts as existing).
bool ProcessExists(int pid);

// Resident memory of a process in bytes that no file backs (what it allocated); -1 when it cannot be read.
int64_t ProcessOwnResidentBytes(int pid);

// Has the system kill the calling process when the thread that started it ends; false when the parent
// (ParentPid) is already gone, so the caller can end at once.
bool DieWithParent(int parentPid);

// Caps the memory the calling process allocates (heap and private writable mappings), so an allocation past
// it fails; files it maps read-only do not count, however large. A tighter bound it inherited is kept. Not
// under AddressSanitizer, whose shadow memory is larger than any bound; false then, or when the system
// refuses.
bool LimitDataMemory(uint64_t bytes);

// ---- numbers of the user's locale, whole-file replacement ----

// The decimal separator of the user's numeric locale as the environment names it (LC_ALL, else LC_NUMERIC,
// else LANG), whatever locale the C library currently uses; "." when that locale names none or is not
// installed.
std::string UserDecimalSeparator();

// Replaces the whole file at once: the bytes go into a new file in the same folder, which is flushed to disk
// and renamed over the path, so a crash or a failed write never leaves half a file and the old file stays
// as it was. A symbolic link is followed (the link stays a link); an existing file keeps its permissions and
// its owner. False when the file could not be written, also when an existing file is not writable for the
// user (it is then left untouched); no temporary file is left behind, and errno tells why.
bool ReplaceFileContents(const std::string& path, const std::string& bytes);

// The system's text for an error number (errno), as its messages say it.
std::string SystemErrorText(int code);

// ---- the databases' files ----

// SQLite's locks on a database and its "-shm" file are POSIX record locks, which belong to the process and
// the file, not to a descriptor: closing any other descriptor of the file in this process drops them all,
// and another program's connection (the plugin's) may then delete the WAL that is still in use. Owner's
// database file (Path; empty: none any more), its "-wal", "-shm" and "-journal" files and every other name
// of them are never opened by TReadOnlyFile while they are guarded.
void GuardDatabaseFile(const std::string& owner, const std::string& path);
// The entry of this device and inode is a guarded database file or one of its companions.
bool IsGuardedDatabaseFile(uint64_t device, uint64_t inode);

// ---- reading files ----

// A regular file opened for reading only, with the hint that it is read from the start onwards. Folders,
// FIFOs and devices are refused without waiting, so a reader can never block on a named pipe, and so are
// the guarded database files. Small reads come from a buffer: header walks read a few bytes at a time, and
// one system call per marker made a large file of markers take seconds.
class TReadOnlyFile {
public:
    TReadOnlyFile() = default;
    ~TReadOnlyFile();
    TReadOnlyFile(const TReadOnlyFile&) = delete;
    TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;
    TReadOnlyFile(TReadOnlyFile&& other) noexcept;
    TReadOnlyFile& operator=(TReadOnlyFile&& other) noexcept;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return Fd >= 0; }
    // A name of the open file that any library can open again, whatever bytes its real name holds: the
    // descriptor's entry under /proc/self/fd. Empty when the file is not open.
    std::string DescriptorPath() const;
    // fstat() of the open file: what it is now, whatever name it has meanwhile. Exists is false when closed.
    TFileStat Stat() const;

    // Reads up to count bytes at the current position and returns how many arrived: fewer only at the end of
    // the file or on a read error.
    size_t Read(void* buffer, size_t count);
    // Sets the position from the start of the file. A position past the end is allowed; reads there deliver
    // nothing.
    bool Seek(int64_t offset);
    // Moves the position forward (or back) from where it is.
    bool Skip(int64_t delta);

    // The errno of the calling thread's last Open that could not reach or open its file; 0 when that Open
    // succeeded or refused the file for what it is (not a regular file, a guarded database file), and after
    // ClearOpenError. Tells whether a reader that failed could not open its file, and why.
    static int LastOpenError();
    static void ClearOpenError();

private:
    static constexpr size_t BufferSize = 64 * 1024;
    // The file position the next read delivers.
    int64_t Position() const { return FdPos - static_cast<int64_t>(BufEnd - BufNext); }
    void DropBuffer();

    int Fd = -1;
    std::unique_ptr<char[]> Buf;
    size_t BufNext = 0; // next byte of the buffer to deliver
    size_t BufEnd = 0;  // bytes in the buffer
    int64_t FdPos = 0;  // where the descriptor stands: just after the buffer's bytes
};

// ---- a file set aside before its deletion ----

// The start of the hidden name a file has in its own folder while the tool checks whether it may delete it:
// then the process id, ".", a number, "-" and the file's own name (a long name loses its start).
inline constexpr const char* SetAsideNamePrefix = ".quillfin-deleting-";

// The file name (without its folder) is such a hidden name; Name then receives the name the file had (its
// end, when it was long).
bool IsSetAsideName(std::string_view fileName, std::string& name);

// A regular file moved to a hidden name within its own folder (see SetAsideNamePrefix), open for reading.
// Meanwhile no other path reaches it by its old name, so another name that still opens is a file of its own
// or a view that shows the file's own times (the move has just renewed its change time). The destructor
// puts the file back unless it was removed or put back before. The moves are renames within one folder: a
// crash in between leaves the file whole under the hidden name.
class TSetAsideFile {
public:
    TSetAsideFile() = default;
    ~TSetAsideFile();
    TSetAsideFile(const TSetAsideFile&) = delete;
    TSetAsideFile& operator=(const TSetAsideFile&) = delete;

    // Opens the file at Path and moves it aside; a link at Path is moved itself, the file it names is
    // opened. False, with nothing moved, when Path names no regular file, the folder refuses the rename, or
    // the name changed between the open and the move.
    bool MoveAside(const std::string& path);
    // What was moved, open for reading from its start.
    TReadOnlyFile& File() { return Opened; }
    // Before the move and now.
    const TFileStat& StatBefore() const { return Before; }
    const std::string& HiddenPath() const { return Hidden; }
    // The file's old name again, unless something has appeared there meanwhile (then it stays under its
    // hidden name and false is returned).
    bool PutBack();
    // Deletes the file permanently, provided its hidden name still names the file that was opened.
    bool Remove();

private:
    TReadOnlyFile Opened;
    TFileStat Before;
    std::string Original;
    std::string Hidden; // empty when nothing is set aside
};

// An advisory lock on a folder, held while the object lives, that only this program's runs take: another
// run's lock is waited for up to TimeoutMs, after which the caller goes on without it (Held() false), as it
// does when the folder cannot be opened. Nothing else in the folder is opened or changed.
class TFolderLock {
public:
    explicit TFolderLock(const std::string& folder, uint32_t timeoutMs = 10'000);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    bool Held() const { return Fd >= 0; }

private:
    int Fd = -1;
};

} // namespace qf
