// The shared parts of the fuzz targets: the target table, input parts and the in-memory file.
#include "FuzzTarget.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qf::fuzz {

namespace {

// A function-local static is built on first use, so registrations made from other files' static
// initializers find the table ready, whatever order those initializers run in.
std::vector<TFuzzTarget>& Table() {
    static std::vector<TFuzzTarget> table;
    return table;
}

// Closed only by the end of the process: every input of a run reuses it.
struct TMemFile {
    int Fd = -1;
    std::string Path;
    TMemFile() {
        // MFD_CLOEXEC keeps the descriptor out of programs started by exec. Failure aborts,
        // because without the file no input could be handed on.
        Fd = ::memfd_create("qf-fuzz", MFD_CLOEXEC);
        if (Fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        // Readers that only take a file name can open the memfd through this /proc path.
        Path = "/proc/self/fd/" + std::to_string(Fd);
    }
    ~TMemFile() { ::close(Fd); }
};

} // namespace

bool RegisterTarget(const char* name, TFuzzFn fn) {
    Table().push_back({name, fn});
    return true;
}

const std::vector<TFuzzTarget>& Targets() {
    return Table();
}

// The last byte is the length modulo maxLen + 1, and the bytes just before it are the part. For
// example, with Size 10, last byte 7 and maxLen 4, len is 7 % 5 = 2, Size drops to 9 and then 7,
// and bytes 7..8 are returned. When len exceeds what is left, the whole remainder is returned and
// nothing stays.
std::string_view TTail::Take(size_t maxLen) {
    if (Size == 0) return {};
    const size_t len = static_cast<uint8_t>(Data[--Size]) % (maxLen + 1);
    if (len > Size) {
        std::string_view all(Data, Size);
        Size = 0;
        return all;
    }
    Size -= len;
    return {Data + Size, len};
}

uint8_t TTail::Byte() {
    return Size == 0 ? 0 : static_cast<uint8_t>(Data[--Size]);
}

const std::string& AsFile(std::string_view bytes) {
    static TMemFile file;
    // Truncating first keeps a shorter input from carrying the tail of a longer earlier one.
    // pwrite at offset 0 leaves the file offset alone, and a short write counts as failure.
    if (::ftruncate(file.Fd, 0) != 0 || (!bytes.empty() && ::pwrite(file.Fd, bytes.data(), bytes.size(), 0) !=
                                                               static_cast<ssize_t>(bytes.size()))) {
        std::perror("memfd write");
        std::abort();
    }
    return file.Path;
}

bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Only A to Z are folded, so bytes outside ASCII must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

} // namespace qf::fuzz
