// The plugin's INI file, read and written with the rules of the Windows private-profile functions, so the
// plugin and the tool see the same values and every line the tool does not own stays as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qf {

// The lines of one INI file in memory: loaded once, read and edited, written back as a whole.
//
// Reading: section and key names match without regard to ASCII case; in "key = value" the key and the value
// lose the blanks and tabs around them, and a value in a matching pair of single or double quotes loses the
// quotes; lines starting with ";" are comments. The first matching key wins. A value is taken byte for byte,
// whatever its encoding. Lines that cannot be read (no "=", a key before any section, a NUL byte, a name
// that is not UTF-8 or holds control characters) count as absent and are kept unchanged.
//
// Writing: an existing key is rewritten in place; a new key goes after the last non-blank line of its
// section; a new section goes at the end of the file. The file keeps its UTF-8 byte-order mark and its
// line-end style (a new file gets "\n").
class TIniDocument {
public:
    enum TLoadResult { lrMissing, lrLoaded, lrUnreadable };

    // Replaces the document with the file's lines. A missing file gives an empty document that Save creates;
    // a file that exists but cannot be read gives an empty document that Save refuses to write, so the file
    // is never replaced by one that lacks its lines.
    TLoadResult Load(const std::string& path);
    // Replaces the document with the given file contents.
    void Parse(std::string_view bytes);

    // True and the value when the key is present (an empty value included).
    bool Read(std::string_view section, std::string_view key, std::string& value) const;

    // False, and nothing changed, when the entry would not read back as written: a line break or NUL byte
    // (it would end the line and start another), a name that is empty, not UTF-8 or holds a control
    // character, a key with "=" or blanks around it, a section name with "]". Any other value bytes are
    // written as they are.
    bool Write(std::string_view section, std::string_view key, std::string_view value);

    // Removes every section of that name: its header and every line up to the next section.
    void EraseSection(std::string_view section);

    // The file's bytes as they would be written.
    std::string Text() const;

    // Writes the whole file through a temporary file and a rename. False when the write failed (the old file
    // then stays as it was) or when the document came from a file that could not be read.
    bool Save(const std::string& path) const;

    // The system's error number (errno) of the last Load that found the file unreadable or of the last
    // Save that failed; 0 when there was none. A save that fails is told to the user with its reason.
    int Error() const { return LastError; }

private:
    enum TLineKind { lkBlank, lkComment, lkSection, lkKey, lkOther };
    struct TLine {
        std::string Raw; // without the line end
        std::string Eol; // "\r\n", "\n", "\r" or "" for a last line without one
        TLineKind Kind = lkOther;
        bool Readable = false; // names and values of unreadable lines never match
        std::string Name;      // section or key name
        std::string Value;     // key value
        size_t ValueStart = 0; // where the value begins in Raw (after "=" and blanks)
    };

    static void Classify(TLine& line);
    std::string LineEnd() const;
    bool InSection(const TLine& header, std::string_view section) const;

    std::vector<TLine> Lines;
    bool Bom = false;
    bool Unreadable = false;
    mutable int LastError = 0;
};

// A value as a read gives it back after it was written: without blanks and tabs at its ends, and without a
// matching pair of quotes around it.
std::string_view IniValueAsRead(std::string_view value);

} // namespace qf
