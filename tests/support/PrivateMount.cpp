// Mounts that only a child process of the test sees.
#include "support/PrivateMount.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Platform.h"

namespace qf::test {

// The mount point is made first because a bind mount needs an existing target; the options are
// empty, so the child passes no mount data.
TPrivateMount::TPrivateMount(TBind, const std::string& folder, const std::string& target) {
    ForceDirectories(target);
    Mount(folder, target, nullptr, MS_BIND, "");
}

TPrivateMount::TPrivateMount(TOverlay, const std::string& lower, const std::string& base) {
    // The overlay's upper and work folders and its mount point all live under base, so the test's
    // temporary folder holds every change the overlay makes.
    for (const char* sub : {"/upper", "/work", "/mnt"})
        ForceDirectories(base + sub);
    Mount("overlay", base + "/mnt", "overlay", 0,
          "lowerdir=" + lower + ",upperdir=" + base + "/upper,workdir=" + base + "/work");
}

void TPrivateMount::Mount(const std::string& source, const std::string& target, const char* type,
                          unsigned long flags, const std::string& options) {
    // Without root the namespace and the mount both fail; the object then stays unmounted, with
    // Mounted() false and Why() giving the reason.
    if (::geteuid() != 0) {
        Reason = "not root";
        return;
    }
    int ready[2];
    // The ready pipe carries the child's one-byte verdict. The child keeps Hold[0] and blocks
    // reading it until the destructor closes Hold[1], so the mount lives exactly as long as this
    // object.
    if (::pipe(ready) != 0 || ::pipe(Hold) != 0) {
        Reason = "no pipe";
        return;
    }
    Child = ::fork();
    if (Child == 0) {
        // Only system calls here: the parent has threads.
        ::close(ready[0]);
        ::close(Hold[1]);
        // Making "/" recursively private in the new namespace keeps the following mount from
        // propagating back into the parent's mounts.
        char ok = ::unshare(CLONE_NEWNS) == 0 &&
                          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                          ::mount(source.c_str(), target.c_str(), type, flags,
                                  options.empty() ? nullptr : options.c_str()) == 0
                      ? '1'
                      : '0';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(Hold[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(Hold[0]);
    // The parent no longer owns the read end; the destructor only needs Hold[1].
    Hold[0] = -1;
    char ok = '0';
    // A failed fork, a child that exits before writing, and a '0' verdict are all reported as
    // refused. For child 4321 and target /tmp/a/mnt, RootPath becomes /proc/4321/root/tmp/a/mnt.
    if (Child < 0 || ::read(ready[0], &ok, 1) != 1 || ok != '1')
        Reason = "the mount was refused";
    else
        RootPath = "/proc/" + std::to_string(Child) + "/root" + target;
    ::close(ready[0]);
}

TPrivateMount::~TPrivateMount() {
    // Closing the write end gives the child's read end-of-file, so it exits; waitpid then reaps
    // it, and the mount goes with its namespace.
    if (Hold[1] >= 0) ::close(Hold[1]);
    if (Child > 0) ::waitpid(Child, nullptr, 0);
}

} // namespace qf::test
