// The status text of a deletion on the Duplicates and the Similars page.
#include "ui/DeletionStatus.h"

#include "config/TextFormat.h"
#include "ui/Strings.h"

namespace qf {

// A deletion counts only as deleted; any other result is an error, and each known reason adds one
// to its own counter through the bool comparison, so a result with no listed reason raises the
// error count alone.
void TDeletionTally::Count(TDuplicateDeletion Result) {
    if (Result == TDuplicateDeletion::Deleted) {
        ++DeletedCount;
        return;
    }
    ++ErrorCount;
    Differs += Result == TDuplicateDeletion::Different;
    NoCopy += Result == TDuplicateDeletion::NoKeptCopy;
    SameFile += Result == TDuplicateDeletion::SameFile;
    KeptGone += Result == TDuplicateDeletion::KeptGone;
}

std::string TDeletionTally::Status() const {
    if (ErrorCount == 0) return Format(rsstatusdeleted, DeletedCount);
    // Errors without a known reason: for example 5 errors, 2 that differ and 1 whose kept copy is
    // gone leave 2 plain.
    const int32_t plain = ErrorCount - Differs - NoCopy - SameFile - KeptGone;
    if (plain == ErrorCount) return Format(rsstatusdeletederr, DeletedCount, ErrorCount);
    std::string text = Format(rsstatusdeletederrwhy, DeletedCount, ErrorCount);
    // Reasons with a zero count stay out of the text.
    const auto add = [&text](const std::string& reason, int32_t count) {
        if (count > 0) text += " " + Format(reason, count);
    };
    add(rsstatusnotdeleteddiffers, Differs);
    add(rsstatusnotdeletedkeptgone, KeptGone);
    add(rsstatusnotdeletednocopy, NoCopy);
    add(SameFileText, SameFile);
    add(rsstatusnotdeletedother, plain);
    return text;
}

} // namespace qf
