// What a deletion on the Duplicates or the Similars page did, counted file by file, and the status text that
// tells it with the reason each kept-back file stayed.
#pragma once

#include <cstdint>
#include <string>

#include "extract/FileCompare.h"

namespace qf {

class TDeletionTally {
public:
    // SameFileText tells, on its page, why a file whose other copy is the file itself stays.
    explicit TDeletionTally(const std::string& SameFileText) : SameFileText(SameFileText) {}

    void Count(TDuplicateDeletion Result);
    int32_t Deleted() const { return DeletedCount; }
    int32_t Errors() const { return ErrorCount; }
    // "%d file(s) deleted." when every file went. Otherwise the count of deleted files and errors, followed
    // by each reason and its count; "(file in use?)" is said only of errors that have no reason of their own.
    std::string Status() const;

private:
    const std::string& SameFileText;
    int32_t DeletedCount = 0;
    int32_t ErrorCount = 0;
    int32_t Differs = 0;
    int32_t NoCopy = 0;
    int32_t SameFile = 0;
    int32_t KeptGone = 0;
};

} // namespace qf
