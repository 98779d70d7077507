// The desktop's file manager and default applications, reached through D-Bus and Qt's desktop services.
#include "ui/Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace qf {

namespace {

// Paths are bytes on Linux; Qt's own file-name decoding keeps a name that is not UTF-8 reachable.
QUrl FileUrl(const std::string& path) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path)));
}

class TDefaultDesktop : public IDesktop {
public:
    void ShowInFolder(const std::string& path) override {
        if (path.empty()) return;
        const QUrl file = FileUrl(path);
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.FileManager1"),
                QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
            call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
            // A file manager that is not running is started by the bus; a few seconds is enough for that and
            // the window never waits long for a bus that does not answer.
            const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
            if (reply.type() == QDBusMessage::ReplyMessage) return;
        }
        const QString folder = QFileInfo(file.toLocalFile()).absolutePath();
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }

    void OpenDocument(const std::string& path) override {
        if (path.empty()) return;
        QDesktopServices::openUrl(FileUrl(path));
    }
};

} // namespace

std::shared_ptr<IDesktop> MakeDefaultDesktop() {
    return std::make_shared<TDefaultDesktop>();
}

} // namespace qf
