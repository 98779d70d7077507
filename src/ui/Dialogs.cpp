// Message boxes and folder choosers of the window, and their unattended stand-in.
#include "ui/Dialogs.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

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
    const QByteArray line =
        QStringLiteral("%1 [%2]: %3 -> %4\n")
            .arg(caption, QString::fromLatin1(kind), DialogText(text), QString::fromLatin1(answer))
            .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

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

bool TQtDialogs::ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder,
                              QString& folder) {
    QString chosen = QFileDialog::getExistingDirectory(parent, title, startFolder);
    if (chosen.isEmpty()) return false;
    folder = chosen;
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

std::shared_ptr<IToolDialogs> MakeDefaultDialogs() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return std::make_shared<TUnattendedDialogs>();
    return std::make_shared<TQtDialogs>();
}

} // namespace qf
