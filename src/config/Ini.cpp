// INI files with private-profile semantics: parsing, editing in place and whole-file replacement.
#include "config/Ini.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "config/TextFormat.h"
#include "platform/Platform.h"

namespace qf {

namespace {

// Parse strips this mark and records it in Bom, and Text writes it back only then, so a saved file
// keeps or lacks the mark exactly as it was loaded.
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case is folded for ASCII letters only; bytes from 0x80 up must match exactly, so the UTF-8 forms
// of an upper- and a lower-case accented letter give different names.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool HasControlChars(std::string_view s) {
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) return true;
    }
    return false;
}

bool HasLineBreakOrNul(std::string_view s) {
    // The explicit length 3 is needed to include the NUL; a plain literal would end at it and
    // search for the two line breaks only.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Names are matched as text, so they must be text; values are kept as the bytes they are, because folder
// names on Linux are bytes and an old disk's Latin-1 name must survive a load and a save unchanged.
bool IsReadableName(std::string_view name) {
    return IsValidUtf8(name) && !HasControlChars(name);
}

} // namespace

std::string_view IniValueAsRead(std::string_view value) {
    // The blanks go before the quote test, so "a b" with blanks around it gives a b; only one pair
    // goes, so ""a"" gives "a", while "a' and a lone " keep their quotes.
    value = TrimBlanks(value);
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return value;
}

void TIniDocument::Classify(TLine& line) {
    // Every derived field is reset first because Write classifies an edited line a second time.
    // The tests run blank, comment, section, key, so a line starting with "[" is a header even
    // when it holds "=".
    line.Readable = line.Raw.find('\0') == std::string::npos;
    line.Name.clear();
    line.Value.clear();
    line.ValueStart = 0;
    std::string_view t = TrimBlanks(line.Raw);
    if (t.empty()) {
        line.Kind = lkBlank;
    } else if (t[0] == ';') {
        line.Kind = lkComment;
    } else if (t[0] == '[') {
        // A damaged header still ends the section above it; it starts one that nothing can match, so its
        // keys are not taken for keys of the previous section.
        line.Kind = lkSection;
        // The name is the text between "[" and the first "]", and anything after it is ignored, so
        // "[Main] x" names Main.
        size_t close = t.find(']');
        if (close == std::string_view::npos)
            line.Readable = false;
        else
            line.Name = TrimBlanks(t.substr(1, close - 1));
        line.Readable = line.Readable && IsReadableName(line.Name);
    } else {
        // The first "=" splits the line, so a value may hold "=" and a key cannot: "a=b=c" is key
        // a with value b=c.
        size_t eq = line.Raw.find('=');
        if (eq == std::string::npos) {
            line.Kind = lkOther;
        } else {
            line.Kind = lkKey;
            line.Name = TrimBlanks(std::string_view(line.Raw).substr(0, eq));
            line.Readable = line.Readable && IsReadableName(line.Name);
            size_t v = eq + 1;
            while (v < line.Raw.size() && IsBlank(line.Raw[v]))
                ++v;
            // ValueStart lies after the blanks but before any quote, so Write swaps only the value
            // and keeps the key and its spacing as written: "Key  =  old" becomes "Key  =  new".
            line.ValueStart = v;
            line.Value = IniValueAsRead(std::string_view(line.Raw).substr(v));
        }
    }
}

TIniDocument::TLoadResult TIniDocument::Load(const std::string& path) {
    Lines.clear();
    Bom = false;
    Unreadable = false;
    LastError = 0;
    TFileStat st = StatFile(path);
    if (!st.Exists) return lrMissing;
    std::ifstream in;
    errno = 0;
    if (st.IsRegular) in.open(path, std::ios::binary);
    std::ostringstream ss;
    if (in.is_open()) ss << in.rdbuf();
    if (!in.is_open() || in.bad()) {
        Unreadable = true;
        // A directory gives EISDIR, another non-regular file EINVAL, otherwise the errno of the
        // open or read, and EIO when that is 0, so this path never leaves LastError at 0.
        LastError = st.IsDirectory ? EISDIR : !st.IsRegular ? EINVAL : errno != 0 ? errno : EIO;
        return lrUnreadable;
    }
    Parse(ss.str());
    return lrLoaded;
}

void TIniDocument::Parse(std::string_view bytes) {
    Lines.clear();
    Unreadable = false;
    LastError = 0;
    Bom = bytes.substr(0, Utf8Bom.size()) == Utf8Bom;
    if (Bom) bytes.remove_prefix(Utf8Bom.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", pos);
        TLine line;
        if (end == std::string_view::npos) {
            line.Raw = bytes.substr(pos);
            pos = bytes.size();
        } else {
            line.Raw = bytes.substr(pos, end - pos);
            // "\r\n" is one ending only when the "\n" follows directly, so "a\r\nb" gives two
            // lines, not three. Each line keeps its own ending, which lets Text rebuild the bytes
            // exactly.
            size_t eolLen = bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1;
            line.Eol = bytes.substr(end, eolLen);
            pos = end + eolLen;
        }
        Classify(line);
        Lines.push_back(std::move(line));
    }
}

std::string TIniDocument::LineEnd() const {
    // The first line ending in the file sets the style of every new line.
    for (const TLine& l : Lines)
        if (!l.Eol.empty()) return l.Eol;
    return "\n";
}

bool TIniDocument::InSection(const TLine& header, std::string_view section) const {
    return header.Readable && SameName(header.Name, section);
}

bool TIniDocument::Read(std::string_view section, std::string_view key, std::string& value) const {
    bool inSection = false;
    // The first match wins: a later duplicate key, even in a second section of that name, is never
    // returned.
    for (const TLine& l : Lines) {
        if (l.Kind == lkSection)
            inSection = InSection(l, section);
        else if (inSection && l.Kind == lkKey && l.Readable && SameName(l.Name, key)) {
            value = l.Value;
            return true;
        }
    }
    return false;
}

bool TIniDocument::Write(std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || key.empty() || HasLineBreakOrNul(section) || HasLineBreakOrNul(key) ||
        HasLineBreakOrNul(value))
        return false;
    TLine line;
    line.Raw = std::string(key) + "=" + std::string(value);
    // Both lines are classified as a load would classify them, and any change refuses the write:
    // key "a " trims to "a", key "k=v" leaves "k", section "s]x" leaves "s".
    Classify(line);
    TLine header;
    header.Raw = "[" + std::string(section) + "]";
    Classify(header);
    // What would not read back as written is not written at all.
    if (line.Kind != lkKey || !line.Readable || !SameName(line.Name, key) || header.Kind != lkSection ||
        !header.Readable || !SameName(header.Name, section))
        return false;

    // The key is looked for in every section of the name; a new key goes into the first of them.
    constexpr size_t none = static_cast<size_t>(-1);
    size_t firstSection = none;
    // insertAfter starts at the header of the first matching section and moves to each of its
    // non-blank lines, so blank lines before the next section stay below the new key.
    size_t insertAfter = none;
    bool inSection = false;
    bool inFirst = false;
    for (size_t i = 0; i < Lines.size(); ++i) {
        TLine& l = Lines[i];
        if (l.Kind == lkSection) {
            inSection = InSection(l, section);
            inFirst = inSection && firstSection == none;
            if (inFirst) firstSection = insertAfter = i;
        } else if (inSection) {
            if (l.Kind == lkKey && l.Readable && SameName(l.Name, key)) {
                l.Raw = l.Raw.substr(0, l.ValueStart) + std::string(value);
                Classify(l);
                return true;
            }
            if (inFirst && l.Kind != lkBlank) insertAfter = i;
        }
    }

    line.Eol = LineEnd();
    if (insertAfter != none) {
        // The line to insert after may be the file's last one without an ending; it gets one, or
        // the new line would join it on disk.
        if (Lines[insertAfter].Eol.empty()) Lines[insertAfter].Eol = line.Eol;
        Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(insertAfter) + 1, std::move(line));
        return true;
    }
    if (!Lines.empty() && Lines.back().Eol.empty()) Lines.back().Eol = line.Eol;
    header.Eol = line.Eol;
    Lines.push_back(std::move(header));
    Lines.push_back(std::move(line));
    return true;
}

void TIniDocument::EraseSection(std::string_view section) {
    std::vector<TLine> kept;
    kept.reserve(Lines.size());
    bool erasing = false;
    for (TLine& l : Lines) {
        // Lines before the first header are never erased; erasing stops at the next header of
        // another name, an unreadable one included.
        if (l.Kind == lkSection) erasing = InSection(l, section);
        if (!erasing) kept.push_back(std::move(l));
    }
    Lines = std::move(kept);
}

std::string TIniDocument::Text() const {
    std::string out;
    if (Bom) out += Utf8Bom;
    for (const TLine& l : Lines) {
        out += l.Raw;
        out += l.Eol;
    }
    return out;
}

bool TIniDocument::Save(const std::string& path) const {
    if (Unreadable) return false; // LastError still tells why the file could not be read
    // LastError is mutable so this const method can record a failure; clearing it first keeps an
    // earlier error from lingering after a success.
    LastError = 0;
    if (ReplaceFileContents(path, Text())) return true;
    LastError = errno != 0 ? errno : EIO;
    return false;
}

} // namespace qf
