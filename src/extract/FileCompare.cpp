// Byte-for-byte comparison of two files in chunks, and the deletion of a duplicate that it confirms.
#include "extract/FileCompare.h"

#include <cstring>
#include <memory>

namespace qf {

namespace {

// The same entry in the same state: nothing was written, renamed over or touched in between.
bool Unchanged(const TFileStat& now, const TFileStat& then) {
    return now.Exists && then.Exists && now.Device == then.Device && now.Inode == then.Inode &&
           now.Size == then.Size && now.MTime == then.MTime && now.CTime == then.CTime;
}

// Another name of the file that was set aside. An overlay or union mount or a FUSE pool gives it another
// device (and maybe inode) number but shows its own size and times, and the move aside has just given it a
// new change time, which no other file shares. A view whose attributes are cached may still show the times
// before the move; file times are only as fine as the system's clock tick, so there the inode number must
// match too, or a copy made in the same tick as the file would count as the file itself.
bool IsTheFileItself(const TFileStat& other, const TFileStat& now, const TFileStat& before) {
    const auto sameTimes = [&other](const TFileStat& s) {
        return other.Size == s.Size && other.MTime == s.MTime && other.CTime == s.CTime;
    };
    return (other.Inode == now.Inode && (other.Device == now.Device || sameTimes(before))) || sameTimes(now);
}

} // namespace

TCompareResult CompareOpenFiles(TReadOnlyFile& A, TReadOnlyFile& B, const TCompareProgress& KeepGoing) {
    const TFileStat a = A.Stat();
    const TFileStat b = B.Stat();
    if (!a.IsRegular || !b.IsRegular || !A.Seek(0) || !B.Seek(0)) return TCompareResult::Unreadable;
    if (a.Size != b.Size) return TCompareResult::Different;

    auto bufA = std::make_unique<char[]>(CompareChunkSize);
    auto bufB = std::make_unique<char[]>(CompareChunkSize);
    int64_t done = 0;
    // Up to the end of both files, not just the size seen before: a file that grew or shrank meanwhile
    // shows up as a difference instead of a match of its first part.
    for (;;) {
        const size_t gotA = A.Read(bufA.get(), CompareChunkSize);
        const size_t gotB = B.Read(bufB.get(), CompareChunkSize);
        if (gotA != gotB) return TCompareResult::Different;
        if (gotA == 0) return done == a.Size ? TCompareResult::Equal : TCompareResult::Unreadable;
        if (std::memcmp(bufA.get(), bufB.get(), gotA) != 0) return TCompareResult::Different;
        done += static_cast<int64_t>(gotA);
        if (KeepGoing && !KeepGoing(done)) return TCompareResult::Cancelled;
    }
}

TCompareResult CompareFileContents(const std::string& PathA, const std::string& PathB,
                                   const TCompareProgress& KeepGoing) {
    TReadOnlyFile fileA;
    TReadOnlyFile fileB;
    if (!fileA.Open(PathA) || !fileB.Open(PathB)) return TCompareResult::Unreadable;
    return CompareOpenFiles(fileA, fileB, KeepGoing);
}

namespace {

// The check of a file set aside, and its deletion when a kept file confirms it; a file that stays is left
// set aside for the caller to put back.
TDuplicateDeletion CheckAndRemove(TSetAsideFile& aside, const std::vector<std::string>& Kept,
                                  const TCompareProgress& KeepGoing) {
    bool anyDifferent = false;
    bool anyUnreadable = false;
    for (const std::string& other : Kept) {
        TReadOnlyFile copy;
        if (!copy.Open(other)) {
            anyUnreadable = anyUnreadable || FileExists(other);
            continue;
        }
        // Both as they are when the comparison starts; the kept file is read through this descriptor, so
        // whatever takes its name meanwhile is never what was compared.
        const TFileStat copyBefore = copy.Stat();
        const TFileStat selfBefore = aside.File().Stat();
        if (IsTheFileItself(copyBefore, selfBefore, aside.StatBefore())) continue;
        const TCompareResult r = CompareOpenFiles(aside.File(), copy, KeepGoing);
        if (r == TCompareResult::Cancelled) return TDuplicateDeletion::Cancelled;
        if (r == TCompareResult::Unreadable) anyUnreadable = true;
        if (r != TCompareResult::Equal) {
            anyDifferent = anyDifferent || r == TCompareResult::Different;
            continue;
        }
        // The kept name must still reach the very file compared, and neither file may have changed.
        const TFileStat atPath = StatFile(other);
        if (!atPath.Exists) continue; // gone meanwhile
        if (!Unchanged(copy.Stat(), copyBefore) || !Unchanged(atPath, copyBefore) ||
            !Unchanged(aside.File().Stat(), selfBefore)) {
            anyDifferent = true;
            continue;
        }
        return aside.Remove() ? TDuplicateDeletion::Deleted : TDuplicateDeletion::Failed;
    }
    if (anyDifferent) return TDuplicateDeletion::Different;
    return anyUnreadable ? TDuplicateDeletion::Failed : TDuplicateDeletion::NoKeptCopy;
}

} // namespace

TDuplicateDeletion DeleteConfirmedDuplicate(const std::string& Path, const std::vector<std::string>& Kept,
                                            const TCompareProgress& KeepGoing, std::string* LeftAt) {
    if (Kept.empty()) return DeleteFileNow(Path) ? TDuplicateDeletion::Deleted : TDuplicateDeletion::Failed;
    TSetAsideFile aside;
    const TDuplicateDeletion result =
        aside.MoveAside(Path) ? CheckAndRemove(aside, Kept, KeepGoing) : TDuplicateDeletion::Failed;
    // Whatever stays must get its name back; a file left under its hidden name is the caller's to tell about.
    if (aside.PutBack()) return result;
    if (LeftAt) *LeftAt = aside.HiddenPath();
    return TDuplicateDeletion::LeftAside;
}

} // namespace qf
