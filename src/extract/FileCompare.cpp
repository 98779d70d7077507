// Byte-for-byte comparison of two files in chunks, and the deletion of a duplicate that it confirms.
#include "extract/FileCompare.h"

#include <algorithm>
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
// set aside for the caller to put back. Kept paths that went with the move are the file itself.
TDuplicateDeletion CheckAndRemove(TSetAsideFile& aside, const std::vector<std::string>& Kept,
                                  const std::vector<bool>& wentWithIt, const TCompareProgress& KeepGoing) {
    bool anyDifferent = false;
    bool anyUnreadable = false;
    bool anyItself = false;
    // A kept file compared equal, then was written, replaced, renamed or removed (another window deleting it
    // against this file, say): the bytes did not differ, the copy just is not there to keep.
    bool anyGone = false;
    for (size_t i = 0; i < Kept.size(); ++i) {
        if (wentWithIt[i]) continue;
        const std::string& other = Kept[i];
        TReadOnlyFile copy;
        if (!copy.Open(other)) {
            anyUnreadable = anyUnreadable || FileExists(other);
            continue;
        }
        // Both as they are when the comparison starts; the kept file is read through this descriptor, so
        // whatever takes its name meanwhile is never what was compared.
        const TFileStat copyBefore = copy.Stat();
        const TFileStat selfBefore = aside.File().Stat();
        if (IsTheFileItself(copyBefore, selfBefore, aside.StatBefore())) {
            anyItself = true;
            continue;
        }
        const TCompareResult r = CompareOpenFiles(aside.File(), copy, KeepGoing);
        if (r == TCompareResult::Cancelled) return TDuplicateDeletion::Cancelled;
        if (r == TCompareResult::Unreadable) anyUnreadable = true;
        if (r != TCompareResult::Equal) {
            anyDifferent = anyDifferent || r == TCompareResult::Different;
            continue;
        }
        // Neither file may have changed, and the kept name must still reach the very file compared.
        if (!Unchanged(aside.File().Stat(), selfBefore)) {
            anyUnreadable = true; // written to while it was checked: in use
            continue;
        }
        const TFileStat atPath = StatFile(other);
        if (!Unchanged(copy.Stat(), copyBefore) || !Unchanged(atPath, copyBefore)) {
            anyGone = true;
            continue;
        }
        return aside.Remove() ? TDuplicateDeletion::Deleted : TDuplicateDeletion::Failed;
    }
    // The reason closest to a deletion is the one the user can act on.
    if (anyGone) return TDuplicateDeletion::KeptGone;
    if (anyDifferent) return TDuplicateDeletion::Different;
    if (anyItself) return TDuplicateDeletion::SameFile;
    return anyUnreadable ? TDuplicateDeletion::Failed : TDuplicateDeletion::NoKeptCopy;
}

// Sets the file at Path aside and runs Check on it, which removes it or leaves it; whatever stays gets its
// name back. With no other files to check against, the file goes at once. Check learns which of the Others
// went with the move: there just before it and gone right after, they reached the file only through the
// name it had (a link to it, a linked or bind-mounted folder of it), unless something else took them at that
// moment; so once the file has its name back, such a path that reaches it again tells that the file stayed
// because it is its own other copy.
template <typename TCheck>
TDuplicateDeletion DeleteAfterCheck(const std::string& Path, const std::vector<std::string>& Others,
                                    std::string* LeftAt, TCheck&& Check) {
    if (Others.empty()) return DeleteFileNow(Path) ? TDuplicateDeletion::Deleted : TDuplicateDeletion::Failed;
    std::vector<bool> wentWithIt(Others.size(), false);
    for (size_t i = 0; i < Others.size(); ++i)
        wentWithIt[i] = FileExists(Others[i]);
    TSetAsideFile aside;
    if (!aside.MoveAside(Path)) return TDuplicateDeletion::Failed;
    bool anyWent = false;
    for (size_t i = 0; i < Others.size(); ++i) {
        wentWithIt[i] = wentWithIt[i] && !FileExists(Others[i]);
        anyWent = anyWent || wentWithIt[i];
    }
    TDuplicateDeletion result = Check(aside, wentWithIt);
    // Whatever stays must get its name back; a file left under its hidden name is the caller's to tell about.
    if (!aside.PutBack()) {
        if (LeftAt) *LeftAt = aside.HiddenPath();
        return TDuplicateDeletion::LeftAside;
    }
    if (anyWent && (result == TDuplicateDeletion::NoKeptCopy || result == TDuplicateDeletion::Failed)) {
        const TFileStat back = StatFile(Path);
        for (size_t i = 0; i < Others.size(); ++i)
            if (wentWithIt[i] && IsOneFile(StatFile(Others[i]), back)) result = TDuplicateDeletion::SameFile;
    }
    return result;
}

} // namespace

TDuplicateDeletion DeleteConfirmedDuplicate(const std::string& Path, const std::vector<std::string>& Kept,
                                            const TCompareProgress& KeepGoing, std::string* LeftAt) {
    return DeleteAfterCheck(Path, Kept, LeftAt,
                            [&](TSetAsideFile& aside, const std::vector<bool>& wentWithIt) {
                                return CheckAndRemove(aside, Kept, wentWithIt, KeepGoing);
                            });
}

TDuplicateDeletion DeleteSimilarFile(const std::string& Path, const std::vector<std::string>& Partners,
                                     std::string* LeftAt) {
    return DeleteAfterCheck(
        Path, Partners, LeftAt, [&](TSetAsideFile& aside, const std::vector<bool>& wentWithIt) {
            // A partner that went with the move stays a reason to keep the file even when something else took
            // it at that moment: it may be another window deleting it, and then neither file of the pair
            // would stay.
            if (std::find(wentWithIt.begin(), wentWithIt.end(), true) != wentWithIt.end())
                return TDuplicateDeletion::Failed;
            const TFileStat self = aside.File().Stat();
            for (const std::string& partner : Partners) {
                const TFileStat now = StatFile(partner);
                if (now.Exists && IsTheFileItself(now, self, aside.StatBefore()))
                    return TDuplicateDeletion::SameFile;
            }
            return aside.Remove() ? TDuplicateDeletion::Deleted : TDuplicateDeletion::Failed;
        });
}

bool IsOneFile(const TFileStat& A, const TFileStat& B) {
    if (!A.Exists || !B.Exists) return false;
    if (A.Device == B.Device) return A.Inode == B.Inode;
    // A view on another device passes the file's own times through; on one device two inodes are two files,
    // however alike their times.
    return A.Size == B.Size && A.MTime == B.MTime && A.CTime == B.CTime;
}

} // namespace qf
