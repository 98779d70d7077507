// The desktop's file manager and default applications, reached through D-Bus and Qt's desktop services.
#include "ui/Desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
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
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            QDesktopServices::openUrl(folder);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
        // The window never waits for the answer: a file manager that the bus has to start first may take
        // seconds. Without one (or when it refuses) the folder is opened through the desktop instead.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), QCoreApplication::instance());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [folder](QDBusPendingCallWatcher* done) {
                             if (done->isError()) QDesktopServices::openUrl(folder);
                             done->deleteLater();
                         });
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
