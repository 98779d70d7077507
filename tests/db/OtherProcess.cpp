// Child processes of the cache tests.
#include "OtherProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/Sqlite3.h"

namespace qf::test {

namespace {

// Resetting to -1 makes a second call a no-op, so Finish and then the destructor never close the
// same descriptor twice.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

// Pid is still positive only when Finish was never called. The child is killed and reaped so that
// no process outlives the test holding the database lock.
TOtherWriter::~TOtherWriter() {
    if (Pid > 0) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
    }
    CloseFd(Command);
}

bool TOtherWriter::Start(const std::string& dbFile, const std::string& rowPath, int holdMs) {
    // A child that ended early must not take the tests down with it when told to commit.
    ::signal(SIGPIPE, SIG_IGN);
    // ready carries one byte from the child ('L' or 'E'). A byte on command, or its write end
    // closing, ends the child's wait.
    int ready[2], command[2];
    if (::pipe(ready) != 0) return false;
    if (::pipe(command) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    Pid = ::fork();
    if (Pid == 0) {
        ::close(ready[0]);
        ::close(command[1]);
        // Only what this child opens is used here; the parent's connections are left alone.
        TSqliteDb db;
        // Stays 'E' unless opening, the busy timeout and the insert all succeed.
        char state = 'E';
        if (db.Open(dbFile, SQLITE_OPEN_READWRITE) == SQLITE_OK && db.BusyTimeout(5000) == SQLITE_OK &&
            db.Exec("BEGIN EXCLUSIVE; INSERT INTO files(path) VALUES('" + rowPath + "');") == SQLITE_OK)
            state = 'L';
        (void)!::write(ready[1], &state, 1);
        // _exit skips the destructors and exit handlers that the forked copy of the test process
        // still holds.
        if (state != 'L') ::_exit(2);
        // poll returns on the parent's byte, on the parent closing its end, or after holdMs; a
        // negative holdMs waits with no limit. The commit then runs in each of these cases.
        pollfd p{command[0], POLLIN, 0};
        ::poll(&p, 1, holdMs);
        ::_exit(db.Exec("COMMIT;") == SQLITE_OK ? 0 : 3);
    }
    ::close(ready[1]);
    ::close(command[0]);
    Command = command[1];
    char state = 0;
    // read blocks until the child sends its byte. A child that died first closes its end, read
    // returns 0, and Start answers false. A failed fork (Pid -1) skips the read.
    const bool locked = Pid > 0 && ::read(ready[0], &state, 1) == 1 && state == 'L';
    ::close(ready[0]);
    return locked;
}

bool TOtherWriter::Finish() {
    if (Pid <= 0) return false;
    (void)!::write(Command, "c", 1);
    CloseFd(Command);
    int status = 0;
    const bool ended = ::waitpid(Pid, &status, 0) == Pid;
    Pid = -1;
    // True only for exit code 0, which the child gives when COMMIT succeeded.
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunInChild(const std::function<std::string()>& body, std::string& report) {
    report.clear();
    int out[2];
    if (::pipe(out) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const std::string text = body();
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    char buf[4096];
    ssize_t n;
    // Reading until EOF before waiting keeps a child whose report outgrows the pipe from blocking
    // on its write. EOF comes when the child exits; after a failed fork it comes at once, because
    // the write end is already closed.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace qf::test
