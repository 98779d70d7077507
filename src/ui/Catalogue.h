// Translation catalogues in the gettext formats (.po text, compiled .mo) that replace the tool's English
// texts at start.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qf {

// The translations of one catalogue, found by a text's key or by its English text.
//
// A .po entry is known by its key from its context line (msgctxt "ustrings.rsbtnrefresh") and from its
// reference comments (#: ustrings.rsbtnrefresh), and by its English msgid. A .mo entry is known by its
// English text, and by its context when it has one. Entries without a translation, marked fuzzy, with
// invalid UTF-8, or damaged (an unterminated string, an unknown escape, offsets past the end of the file)
// are left out one by one; a .mo file with a wrong magic number or a truncated table is left out whole.
class TCatalogue {
public:
    // Adds the entries of a .po text; false when it holds no usable entry.
    bool ParsePo(std::string_view text);
    // Adds the entries of a .mo file, either byte order; false when it is no catalogue or holds no usable
    // entry.
    bool ParseMo(std::string_view bytes);
    // Reads a .po or .mo file by its extension; false when it cannot be read or holds nothing usable.
    bool LoadFile(const std::string& path);

    // The translation: by key first (without regard to ASCII case), else by English text; null when none.
    const std::string* Find(std::string_view key, std::string_view english) const;

    size_t Size() const { return ByKey.size() + ByText.size(); }

private:
    void Add(std::string_view key, std::string_view english, std::string_view translation);

    std::unordered_map<std::string, std::string> ByKey;
    std::unordered_map<std::string, std::string> ByText;
};

// The catalogue of a language code in the locale folder: <code>/<base>.po, then <base>.<code>.po, then the
// same two with .mo. Folder and file names match without regard to ASCII case (pt_br finds pt_BR). Empty
// when there is none.
std::string FindCatalogue(const std::string& localeFolder, const std::string& code,
                          const std::string& baseName);

// Replaces every text of the texts module that the catalogue translates ("ustrings." + its name, or its
// English text); the number of texts replaced.
size_t ApplyCatalogue(const TCatalogue& catalogue);

} // namespace qf
