// Message boxes and folder choosers of the window, and their unattended stand-in.
#include "ui/Dialogs.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeDatabase>

#include <cstdio>
#include <string>

#include "config/TextFormat.h"

namespace qf {

namespace {

QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return QMessageBox::Warning;
    case mtError:
        return QMessageBox::Critical;
    case mtInformation:
        return QMessageBox::Information;
    case mtConfirmation:
        return QMessageBox::Question;
    case mtCustom:
        break;
    }
    return QMessageBox::NoIcon;
}

void Report(const char* kind, const QString& caption, const QString& text, const char* answer) {
    // The texts may hold file names with control characters, which a terminal must show, not obey.
    const std::string line = EscapeControlChars(QStringLiteral("%1 [%2]: %3 -> %4")
                                                    .arg(caption, QString::fromLatin1(kind), DialogText(text),
                                                         QString::fromLatin1(answer))
                                                    .toStdString(),
                                                true) +
                             "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Icons and type names of the files a chooser lists, taken from their names alone. Qt's own provider reads
// the first bytes of every file whose name says too little (the databases' ".db", "-wal" and "-shm" among
// them), and on POSIX closing that descriptor drops every lock the process holds on the file: SQLite's
// locks on the cache shared with the plugin would be gone, and the plugin's next connection would take the
// WAL away while this process still writes to it.
class TNameOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;

    QIcon icon(const QFileInfo& info) const override {
        if (!info.isFile()) return QFileIconProvider::icon(info);
        const QMimeType mime = MimeByName(info);
        QIcon themed = QIcon::fromTheme(mime.iconName());
        if (themed.isNull()) themed = QIcon::fromTheme(mime.genericIconName());
        return themed.isNull() ? icon(File) : themed;
    }

    QString type(const QFileInfo& info) const override {
        if (!info.isFile()) return QFileIconProvider::type(info);
        const QMimeType mime = MimeByName(info);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeType MimeByName(const QFileInfo& info) const {
        return Mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }

    QMimeDatabase Mimes;
};

} // namespace

const char* MsgDlgTypeName(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return "Warning";
    case mtError:
        return "Error";
    case mtInformation:
        return "Information";
    case mtConfirmation:
        return "Confirmation";
    case mtCustom:
        break;
    }
    return "Message";
}

QString DialogText(const QString& text) {
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

bool TQtDialogs::AskYesNo(QWidget* parent, TMsgDlgType type, const QString& text, const QString& caption,
                          bool unattendedAnswer) {
    QMessageBox box(IconOf(type), caption, DialogText(text), QMessageBox::Yes | QMessageBox::No, parent);
    // A question whose Yes deletes or clears must never be answered by a stray Enter.
    box.setDefaultButton(unattendedAnswer ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TQtDialogs::Tell(QWidget* parent, TMsgDlgType type, const QString& text, const QString& caption) {
    QMessageBox box(IconOf(type), caption, DialogText(text), QMessageBox::Ok, parent);
    box.exec();
}

bool TQtDialogs::RunChooser(QFileDialog& dialog, QString& chosen) {
    if (OnChooserReady) OnChooserReady(dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    chosen = dialog.selectedFiles().value(0);
    return !chosen.isEmpty();
}

bool TQtDialogs::ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder,
                              QString& folder) {
    // Declared first, so it outlives the chooser's model.
    TNameOnlyIconProvider icons;
    QFileDialog dialog(parent, title, startFolder);
    // A native chooser of the platform would list the folder with readers of its own, in this process too.
    // The listing the chooser started reaches the provider only once its loop runs.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    dialog.setIconProvider(&icons);
    dialog.setFileMode(QFileDialog::Directory);
    QString chosen;
    if (!RunChooser(dialog, chosen)) return false;
    folder = chosen;
    return true;
}

bool TQtDialogs::ChooseFile(QWidget* parent, TFileChooserKind kind, const QString& title,
                            const QString& filter, QString& file) {
    TNameOnlyIconProvider icons;
    // The preset file is selected only after the provider is in place: selecting a name looks it up at once.
    const QFileInfo preset(file);
    const bool presetIsFolder = !file.isEmpty() && preset.isDir();
    QFileDialog dialog(parent, title,
                       file.isEmpty()   ? QString()
                       : presetIsFolder ? preset.absoluteFilePath()
                                        : preset.absolutePath(),
                       filter);
    // Choosing the existing database is the usual case, not one to warn about; nothing is written here.
    dialog.setOptions(kind == fcOpen ? QFileDialog::DontUseNativeDialog
                                     : QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog.setIconProvider(&icons);
    dialog.setAcceptMode(kind == fcOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(kind == fcOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!file.isEmpty() && !presetIsFolder) dialog.selectFile(preset.fileName());
    QString chosen;
    if (!RunChooser(dialog, chosen)) return false;
    file = chosen;
    return true;
}

bool TUnattendedDialogs::AskYesNo(QWidget*, TMsgDlgType type, const QString& text, const QString& caption,
                                  bool unattendedAnswer) {
    Report(MsgDlgTypeName(type), caption, text, unattendedAnswer ? "Yes" : "No");
    return unattendedAnswer;
}

void TUnattendedDialogs::Tell(QWidget*, TMsgDlgType type, const QString& text, const QString& caption) {
    Report(MsgDlgTypeName(type), caption, text, "OK");
}

bool TUnattendedDialogs::ChooseFolder(QWidget*, const QString& title, const QString&, QString&) {
    Report("Folder", QGuiApplication::applicationName(), title, "Cancel");
    return false;
}

bool TUnattendedDialogs::ChooseFile(QWidget*, TFileChooserKind, const QString& title, const QString&,
                                    QString&) {
    Report("File", QGuiApplication::applicationName(), title, "Cancel");
    return false;
}

QString QtFileFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QStringList patterns;
        if (i + 1 < parts.size())
            for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                const QString pattern = p.trimmed();
                if (!pattern.isEmpty())
                    patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
            }
        if (patterns.isEmpty()) patterns << QStringLiteral("*");
        if (parts[i].trimmed().isEmpty() && i + 1 >= parts.size()) continue;
        entries << QStringLiteral("%1 (%2)").arg(parts[i].trimmed(), patterns.join(QLatin1Char(' ')));
    }
    return entries.join(QStringLiteral(";;"));
}

std::shared_ptr<IToolDialogs> MakeDefaultDialogs() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return std::make_shared<TUnattendedDialogs>();
    return std::make_shared<TQtDialogs>();
}

} // namespace qf
