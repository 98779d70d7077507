// Reading gettext catalogues and putting their translations into the texts module.
#include "ui/Catalogue.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "config/TextFormat.h"
#include "ui/Strings.h"

namespace qf {

namespace {

// substr clamps to the view's length, so a line shorter than the prefix simply compares unequal
// and nothing throws.
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Only spaces and tabs count as blanks; a trailing '\r' stays, which is why the line reader strips
// it before trimming.
std::string_view TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

// The -1 for a non-hex character is what ends the \x digit loop below.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One quoted .po string with its C escapes; nothing when it is unterminated, has an unknown escape or is
// followed by anything but blanks.
std::optional<std::string> PoString(std::string_view s) {
    // The string must open with a quote after leading blanks; its content runs to the first
    // unescaped quote.
    s = TrimBlanks(s);
    if (s.empty() || s[0] != '"') return std::nullopt;
    std::string out;
    size_t i = 1;
    for (;;) {
        if (i >= s.size()) return std::nullopt;
        char c = s[i++];
        if (c == '"') break;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= s.size()) return std::nullopt;
        char e = s[i++];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case '\'':
            out += '\'';
            break;
        case '?':
            out += '?';
            break;
        case 'x': {
            int v = 0, digits = 0;
            // At most two hex digits are taken, so "\x414" gives the byte 0x41 followed by a
            // literal '4'; "\x" with no digit fails.
            while (i < s.size() && HexValue(s[i]) >= 0 && digits < 2) {
                v = v * 16 + HexValue(s[i++]);
                ++digits;
            }
            if (digits == 0) return std::nullopt;
            out += static_cast<char>(v);
            break;
        }
        default:
            // Up to three octal digits, as in C: "\101" is 65, while "\777" is 511 and is rejected
            // by the check below.
            if (e >= '0' && e <= '7') {
                int v = e - '0', digits = 1;
                while (i < s.size() && s[i] >= '0' && s[i] <= '7' && digits < 3) {
                    v = v * 8 + (s[i++] - '0');
                    ++digits;
                }
                if (v > 0xFF) return std::nullopt;
                out += static_cast<char>(v);
                break;
            }
            return std::nullopt;
        }
    }
    // Text after the closing quote, e.g. "ab" x, makes the whole string unreadable rather than
    // silently dropped.
    if (!TrimBlanks(s.substr(i)).empty()) return std::nullopt;
    return out;
}

// Everything gathered for one entry between flushes; Bad marks it so it is thrown away whole.
struct TPoEntry {
    std::vector<std::string> Keys;
    std::string Context, Id, Str;
    bool HasContext = false, HasId = false, HasStr = false, Fuzzy = false, Bad = false;
    std::string* Field = nullptr; // where continuation lines go; null after a field that is not kept
    bool InField = false;         // continuation lines are allowed
};

// Callers must have checked that at + 4 fits in b; each byte is widened before shifting, so the
// top byte does not go through a signed char.
uint32_t ReadU32(std::string_view b, size_t at, bool bigEndian) {
    auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + k])); };
    return bigEndian ? (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3)
                     : byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
}

// The entry of the folder whose name matches without regard to ASCII case; the exact name first.
std::optional<std::filesystem::path> ChildNoCase(const std::filesystem::path& folder, const std::string& name,
                                                 bool wantFolder) {
    std::error_code ec;
    auto fits = [&](const std::filesystem::path& p) {
        return wantFolder ? std::filesystem::is_directory(p, ec) : std::filesystem::is_regular_file(p, ec);
    };
    // The exact name is tried first so the usual case needs no folder listing; a listing error
    // ends the search with nothing.
    if (fits(folder / name)) return folder / name;
    std::string lower = LowerAscii(name);
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (LowerAscii(it->path().filename().string()) == lower && fits(it->path())) return it->path();
    return std::nullopt;
}

} // namespace

// emplace keeps the first translation for a key or text, so a later duplicate never overrides an
// earlier one; keys are matched without ASCII case, English texts exactly.
void TCatalogue::Add(std::string_view key, std::string_view english, std::string_view translation) {
    if (!key.empty()) ByKey.emplace(LowerAscii(key), std::string(translation));
    if (!english.empty()) ByText.emplace(std::string(english), std::string(translation));
}

// Returns true only when Size() grew, so a file whose entries were all duplicates or unusable
// counts as a failure.
bool TCatalogue::ParsePo(std::string_view text) {
    size_t before = Size();
    TPoEntry e;
    auto flush = [&]() {
        // Untranslated (empty msgstr) and fuzzy entries are skipped, as are translations that are
        // not UTF-8 or that hold a NUL produced by an escape such as "\0".
        bool usable = !e.Bad && e.HasId && e.HasStr && !e.Id.empty() && !e.Str.empty() && !e.Fuzzy &&
                      IsValidUtf8(e.Str) && e.Str.find('\0') == std::string::npos;
        if (usable) {
            // Besides the English text, the context and every "#:" reference each become a lookup
            // key for the same translation.
            if (!e.Context.empty()) Add(e.Context, {}, e.Str);
            for (const std::string& k : e.Keys)
                Add(k, {}, e.Str);
            Add({}, e.Id, e.Str);
        }
        e = TPoEntry{};
    };
    // A keyword line starts a field; an unreadable string damages the entry.
    auto start = [&](std::string* field, std::string_view rest) {
        // A null field (a plural line) is still parsed, so a broken string damages the entry, but
        // its text and continuations are dropped.
        std::optional<std::string> s = PoString(rest);
        e.InField = s.has_value();
        e.Field = s ? field : nullptr;
        if (!s)
            e.Bad = true;
        else if (field)
            *field = *s;
    };

    size_t pos = 0;
    // "<=" lets a last line without a newline be read; a trailing newline just yields one more
    // empty line, which flushes.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view t = TrimBlanks(line);
        bool anyField = e.HasContext || e.HasId || e.HasStr || e.Bad;

        if (t.empty()) {
            flush();
        } else if (t[0] == '#') {
            // Comments come before an entry's fields, so one after them starts the next entry.
            if (anyField) flush();
            e.InField = false;
            // Any "#," flag line mentioning fuzzy marks the entry, whatever other flags share it.
            if (StartsWith(t, "#,") && t.find("fuzzy") != std::string_view::npos) e.Fuzzy = true;
            // References are split on blanks: "#: a.cpp:12 b.cpp:3" gives the keys "a.cpp:12" and
            // "b.cpp:3".
            if (StartsWith(t, "#:")) {
                std::string_view refs = t.substr(2);
                size_t i = 0;
                while (i < refs.size()) {
                    while (i < refs.size() && (refs[i] == ' ' || refs[i] == '\t'))
                        ++i;
                    size_t j = i;
                    while (j < refs.size() && refs[j] != ' ' && refs[j] != '\t')
                        ++j;
                    if (j > i) e.Keys.emplace_back(refs.substr(i, j - i));
                    i = j;
                }
            }
        } else if (StartsWith(t, "msgctxt")) {
            if (anyField) flush();
            e.HasContext = true;
            start(&e.Context, t.substr(7));
        } else if (StartsWith(t, "msgid_plural")) {
            // Reached only because this test comes before the msgid one, whose keyword is a prefix
            // of msgid_plural.
            start(nullptr, t.substr(12));
        } else if (StartsWith(t, "msgid")) {
            // A msgctxt before msgid does not flush, so context and id stay in one entry; a second
            // msgid starts a new one.
            if (e.HasId || e.HasStr || e.Bad) flush();
            e.HasId = true;
            start(&e.Id, t.substr(5));
        } else if (StartsWith(t, "msgstr[0]")) {
            // Only the first plural form is kept as the translation; the other forms go through
            // the branch below and are discarded.
            e.HasStr = true;
            start(&e.Str, t.substr(9));
        } else if (StartsWith(t, "msgstr[")) {
            size_t close = t.find(']');
            if (close == std::string_view::npos) e.Bad = true;
            start(nullptr, close == std::string_view::npos ? std::string_view() : t.substr(close + 1));
        } else if (StartsWith(t, "msgstr")) {
            e.HasStr = true;
            start(&e.Str, t.substr(6));
        } else if (t[0] == '"' && e.InField) {
            std::optional<std::string> s = PoString(t);
            if (!s)
                e.Bad = true;
            else if (e.Field)
                *e.Field += *s;
        } else {
            e.Bad = true;
            e.InField = false;
        }
    }
    flush();
    return Size() > before;
}

bool TCatalogue::ParseMo(std::string_view b) {
    // The header needs 20 bytes: magic, revision, count and the offsets of the two string tables.
    if (b.size() < 20) return false;
    bool bigEndian;
    // The magic number read in either byte order decides how every later number is read.
    if (ReadU32(b, 0, false) == 0x950412deU)
        bigEndian = false;
    else if (ReadU32(b, 0, true) == 0x950412deU)
        bigEndian = true;
    else
        return false;
    uint32_t revision = ReadU32(b, 4, bigEndian);
    // Only major revisions 0 and 1 are accepted; the minor half in the low 16 bits is ignored.
    if ((revision >> 16) > 1) return false;
    uint64_t count = ReadU32(b, 8, bigEndian);
    uint64_t originals = ReadU32(b, 12, bigEndian);
    uint64_t translations = ReadU32(b, 16, bigEndian);
    // Done in 64 bits so count * 8 cannot wrap; this also makes every ReadU32 on the tables stay
    // inside b.
    if (originals + count * 8 > b.size() || translations + count * 8 > b.size()) return false;

    auto text = [&](uint64_t table, uint64_t i) -> std::optional<std::string_view> {
        uint64_t len = ReadU32(b, static_cast<size_t>(table + i * 8), bigEndian);
        uint64_t off = ReadU32(b, static_cast<size_t>(table + i * 8 + 4), bigEndian);
        // A string pointing outside the file skips that one entry, not the whole catalogue.
        if (off + len > b.size()) return std::nullopt;
        return b.substr(static_cast<size_t>(off), static_cast<size_t>(len));
    };
    size_t before = Size();
    for (uint64_t i = 0; i < count; ++i) {
        std::optional<std::string_view> orig = text(originals, i), trans = text(translations, i);
        if (!orig || !trans) continue;
        // "context EOT msgid", and plural forms separated by NUL: the first form counts.
        std::string_view id = orig->substr(0, orig->find('\0'));
        std::string_view context;
        size_t eot = id.find('\x04');
        if (eot != std::string_view::npos) {
            context = id.substr(0, eot);
            id = id.substr(eot + 1);
        }
        std::string_view str = trans->substr(0, trans->find('\0'));
        // The empty msgid of the catalogue header is skipped here, like any empty or non-UTF-8
        // translation.
        if (id.empty() || str.empty() || !IsValidUtf8(str)) continue;
        Add(context, id, str);
    }
    return Size() > before;
}

bool TCatalogue::LoadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    // The extension decides the format without regard to case; anything that is not .mo is parsed
    // as .po.
    std::string ext = LowerAscii(std::filesystem::path(path).extension().string());
    return ext == ".mo" ? ParseMo(ss.str()) : ParsePo(ss.str());
}

// A match by key wins over a match by English text; null when neither is found.
const std::string* TCatalogue::Find(std::string_view key, std::string_view english) const {
    if (!key.empty()) {
        auto k = ByKey.find(LowerAscii(key));
        if (k != ByKey.end()) return &k->second;
    }
    if (!english.empty()) {
        auto t = ByText.find(std::string(english));
        if (t != ByText.end()) return &t->second;
    }
    return nullptr;
}

// Search order: code folder then base.code file for .po, then the same two for .mo, so a .po is
// preferred wherever it is; empty when none exists.
std::string FindCatalogue(const std::string& localeFolder, const std::string& code,
                          const std::string& baseName) {
    if (localeFolder.empty() || code.empty()) return {};
    std::filesystem::path folder(localeFolder);
    for (const char* ext : {".po", ".mo"}) {
        if (auto sub = ChildNoCase(folder, code, true))
            if (auto file = ChildNoCase(*sub, baseName + ext, false)) return file->string();
        if (auto file = ChildNoCase(folder, baseName + "." + code + ext, false)) return file->string();
    }
    return {};
}

// Each resource string is looked up by "ustrings." plus its name, then by its English text; found
// ones are overwritten in place and counted.
size_t ApplyCatalogue(const TCatalogue& catalogue) {
    size_t replaced = 0;
    for (const TResourceString& s : ResourceStrings) {
        const std::string* t = catalogue.Find(std::string("ustrings.") + s.Name, s.English);
        if (t) {
            *s.Value = *t;
            ++replaced;
        }
    }
    return replaced;
}

} // namespace qf
