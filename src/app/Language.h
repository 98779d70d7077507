// The interface language: chosen once at start from the INI file or the user's locale, before any window
// exists, and loaded from the translation catalogue beside the executable.
#pragma once

#include <cstddef>
#include <string>

namespace qf {

inline constexpr const char* CatalogueBaseName = "QuillfinTool";

// [General] Language of the file: at most 15 characters, blanks and control characters trimmed off both
// ends, ASCII letters lower-cased ("pt_BR" gives "pt_br"); "" when absent.
std::string ReadIniLanguage(const std::string& iniPath);

// The user locale's language, lower-cased and cut to two characters; "" when the locale names none.
std::string GetSystemLanguage();

// The INI file that decides the language: the one beside the executable, else the one in the plugin's
// AppData folder; "" when neither exists. ExeFolder ends with "/".
std::string FindLanguageIni(const std::string& exeFolder);

// The language code: from that INI file, else from the user's locale.
std::string ChooseLanguage(const std::string& exeFolder);

struct TLanguageChoice {
    std::string Code;
    std::string Catalogue; // the file loaded; "" when none
    size_t Translated = 0; // texts replaced
    bool QtTranslation = false;
};

// Chooses the language and, unless it is "" or "en", replaces the texts from the catalogue in
// ExeFolder + "locale" and, when that catalogue was loaded and an application object exists, installs Qt's
// own translation for the code from the catalogue's folder.
TLanguageChoice InitLanguageFrom(const std::string& exeFolder);

// The same for the running executable.
void InitLanguage();

} // namespace qf
