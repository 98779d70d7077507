// Fuzz target: the INI reader and its read-modify-write round trip. The input is an INI file followed by the
// section, key and value of a write and the section and key of a second entry that the write must not touch.
#include "FuzzTarget.h"
#include "config/Ini.h"

using namespace qf;
using namespace qf::fuzz;

namespace {

bool HasEdgeBlankOrQuotes(std::string_view v) {
    if (v.empty()) return false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(v.front()) || blank(v.back())) return true;
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

} // namespace

QF_FUZZ_TARGET(ini) {
    TTail tail(data, size);
    const std::string section(tail.Take(16)), key(tail.Take(16)), value(tail.Take(40));
    const std::string otherSection(tail.Take(16)), otherKey(tail.Take(16));
    const std::string_view text = tail.Rest();

    TIniDocument doc;
    doc.Parse(text);
    // Lines the tool does not own stay byte for byte: an untouched document is the file it came from.
    QF_FUZZ_CHECK(doc.Text() == text);

    std::string otherBefore;
    const bool hadOther = doc.Read(otherSection, otherKey, otherBefore);
    if (doc.Write(section, key, value)) {
        std::string got;
        QF_FUZZ_CHECK(doc.Read(section, key, got));
        if (!HasEdgeBlankOrQuotes(value)) QF_FUZZ_CHECK(got == value);
        // The file written is read back the same way by the next start.
        TIniDocument again;
        again.Parse(doc.Text());
        std::string gotAgain;
        QF_FUZZ_CHECK(again.Read(section, key, gotAgain) && gotAgain == got);
        QF_FUZZ_CHECK(again.Text() == doc.Text());
        if (!SameAscii(section, otherSection) || !SameAscii(key, otherKey)) {
            std::string otherAfter;
            QF_FUZZ_CHECK(doc.Read(otherSection, otherKey, otherAfter) == hadOther);
            QF_FUZZ_CHECK(!hadOther || otherAfter == otherBefore);
        }
    } else {
        QF_FUZZ_CHECK(doc.Text() == text);
    }

    doc.EraseSection(section);
    std::string gone;
    QF_FUZZ_CHECK(!doc.Read(section, key, gone));
    return 0;
}
