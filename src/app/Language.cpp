// Choosing the interface language and loading its catalogues.
#include "app/Language.h"

#include <QCoreApplication>
#include <QTranslator>

#include <filesystem>

#include "config/Config.h"
#include "config/TextFormat.h"
#include "platform/Platform.h"
#include "ui/Catalogue.h"

namespace qf {

namespace {

// Qt's file names carry the territory in upper case: "pt_br" looks for qtbase_pt_BR.qm.
QString QtLocaleName(const std::string& code) {
    std::string name = code;
    size_t sep = name.find_first_of("_-");
    if (sep != std::string::npos) {
        name[sep] = '_';
        for (size_t i = sep + 1; i < name.size(); ++i)
            if (name[i] >= 'a' && name[i] <= 'z') name[i] = static_cast<char>(name[i] - 'a' + 'A');
    }
    return QString::fromStdString(name);
}

// The dialog buttons and other texts of Qt itself, from the folder in which our catalogue was found and
// from nowhere else: Qt's own installed translation would give a window left in English German buttons.
bool InstallQtTranslation(const std::string& code, const std::string& catalogueFolder) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || catalogueFolder.empty()) return false;
    auto* translator = new QTranslator(app);
    const QString file = QStringLiteral("qtbase_") + QtLocaleName(code);
    if (translator->load(file, QString::fromStdString(catalogueFolder)) &&
        QCoreApplication::installTranslator(translator))
        return true;
    QCoreApplication::removeTranslator(translator);
    delete translator;
    return false;
}

} // namespace

std::string ReadIniLanguage(const std::string& iniPath) {
    TIniDocument ini;
    ini.Load(iniPath);
    return LowerAscii(TrimControl(ReadIniStr(ini, "General", "Language", "", 15)));
}

std::string GetSystemLanguage() {
    std::string code = LowerAscii(UserLocaleLanguage());
    return code.size() > 2 ? code.substr(0, 2) : code;
}

std::string FindLanguageIni(const std::string& exeFolder) {
    std::string local = exeFolder + IniFileName;
    if (FileExists(local)) return local;
    std::string appData = PluginAppDataFolder();
    if (appData.empty()) return {};
    std::string alternative = appData + IniFileName;
    return FileExists(alternative) ? alternative : std::string();
}

std::string ChooseLanguage(const std::string& exeFolder) {
    std::string ini = FindLanguageIni(exeFolder);
    std::string code = ini.empty() ? std::string() : ReadIniLanguage(ini);
    if (code.empty()) code = GetSystemLanguage();
    return code;
}

TLanguageChoice InitLanguageFrom(const std::string& exeFolder) {
    TLanguageChoice r;
    r.Code = ChooseLanguage(exeFolder);
    if (r.Code.empty() || r.Code == "en") return r;
    std::string file = FindCatalogue(exeFolder + "locale", r.Code, CatalogueBaseName);
    if (!file.empty()) {
        TCatalogue catalogue;
        if (catalogue.LoadFile(file)) {
            r.Catalogue = file;
            r.Translated = ApplyCatalogue(catalogue);
        }
    }
    // Only with the window's own texts translated, so dialogs never speak another language than the window.
    if (!r.Catalogue.empty())
        r.QtTranslation =
            InstallQtTranslation(r.Code, std::filesystem::path(r.Catalogue).parent_path().string());
    return r;
}

void InitLanguage() {
    InitLanguageFrom(ExeFolder());
}

} // namespace qf
