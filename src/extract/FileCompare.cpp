// Byte-for-byte comparison of two files in chunks.
#include "extract/FileCompare.h"

#include <cstring>
#include <memory>

#include "platform/Platform.h"

namespace qf {

TCompareResult CompareFileContents(const std::string& PathA, const std::string& PathB,
                                   const TCompareProgress& KeepGoing) {
    const TFileStat a = StatFile(PathA);
    const TFileStat b = StatFile(PathB);
    if (!a.IsRegular || !b.IsRegular) return TCompareResult::Unreadable;
    if (a.Size != b.Size) return TCompareResult::Different;

    TReadOnlyFile fileA;
    TReadOnlyFile fileB;
    if (!fileA.Open(PathA) || !fileB.Open(PathB)) return TCompareResult::Unreadable;
    auto bufA = std::make_unique<char[]>(CompareChunkSize);
    auto bufB = std::make_unique<char[]>(CompareChunkSize);
    int64_t done = 0;
    // Up to the end of both files, not just the size seen before: a file that grew or shrank meanwhile
    // shows up as a difference instead of a match of its first part.
    for (;;) {
        const size_t gotA = fileA.Read(bufA.get(), CompareChunkSize);
        const size_t gotB = fileB.Read(bufB.get(), CompareChunkSize);
        if (gotA != gotB) return TCompareResult::Different;
        if (gotA == 0) return done == a.Size ? TCompareResult::Equal : TCompareResult::Unreadable;
        if (std::memcmp(bufA.get(), bufB.get(), gotA) != 0) return TCompareResult::Different;
        done += static_cast<int64_t>(gotA);
        if (KeepGoing && !KeepGoing(done)) return TCompareResult::Cancelled;
    }
}

} // namespace qf
