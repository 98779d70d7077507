// A mount that only a child process of the test sees, in a mount namespace of its own: a bind mount of a
// folder or an overlay over it, so that one file is reached under two paths as users' setups reach it.
#pragma once

#include <string>

#include <sys/types.h>

namespace qf::test {

// The test reaches the mount through the child's root ("/proc/<child>/root" + the mount point); it is gone
// with the child, which the destructor ends. Needs root; Why() tells when it could not be made.
class TPrivateMount {
public:
    TPrivateMount(const TPrivateMount&) = delete;
    TPrivateMount& operator=(const TPrivateMount&) = delete;
    ~TPrivateMount();

    // Folder mounted again at Target (made when missing).
    static constexpr struct TBind {
    } Bind{};
    TPrivateMount(TBind, const std::string& folder, const std::string& target);
    // An overlay whose lower folder is Lower, with its upper, work and mount folders made in Base.
    static constexpr struct TOverlay {
    } Overlay{};
    TPrivateMount(TOverlay, const std::string& lower, const std::string& base);

    bool Mounted() const { return !RootPath.empty(); }
    // The mount point as the test reaches it.
    const std::string& Root() const { return RootPath; }
    const std::string& Why() const { return Reason; }

private:
    void Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
               const std::string& options);

    pid_t Child = -1;
    int Hold[2] = {-1, -1};
    std::string RootPath;
    std::string Reason;
};

} // namespace qf::test
