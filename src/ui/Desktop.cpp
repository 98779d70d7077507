// The desktop's file manager and default applications, reached through D-Bus and Qt's desktop services.
#include "ui/Desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUrl>

namespace qf {

QUrl FileUrlOf(const std::string& Path) {
    // Paths are bytes on Linux: every byte outside the unreserved characters is percent-encoded as it is,
    // so a name that is not UTF-8 reaches the file manager unchanged instead of as a replacement mark.
    QByteArray bytes = QByteArray::fromStdString(Path);
    if (!bytes.startsWith('/')) bytes.prepend(QFile::encodeName(QDir::currentPath()) + '/');
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

namespace {

class TDefaultDesktop : public IDesktop {
public:
    void ShowInFolder(const std::string& path) override {
        if (path.empty()) return;
        const QUrl file = FileUrlOf(path);
        const size_t slash = path.find_last_of('/');
        const QUrl folder =
            FileUrlOf(slash == std::string::npos ? QFile::encodeName(QDir::currentPath()).toStdString()
                      : slash == 0               ? std::string("/")
                                                 : path.substr(0, slash));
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
        QDesktopServices::openUrl(FileUrlOf(path));
    }
};

} // namespace

std::shared_ptr<IDesktop> MakeDefaultDesktop() {
    return std::make_shared<TDefaultDesktop>();
}

} // namespace qf
