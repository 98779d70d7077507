// The desktop seam of the running program: with a session bus the file manager is asked over D-Bus (a
// private bus and a stand-in file manager here); without one the containing folder and documents are handed
// to the desktop's URL handling, which the test takes over.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <string>
#include <vector>

#include "support/EnvGuard.h"
#include "ui/Desktop.h"

using namespace qf;
using namespace qf::test;

namespace {

class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> Urls;
public slots:
    void Open(const QUrl& url) { Urls.push_back(url.toString().toStdString()); }
};

// Answers ShowItems as a file manager would and keeps what it was asked to show.
class TFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    std::vector<std::string> Shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) {
        for (const QString& u : uris)
            Shown.push_back(u.toStdString());
    }
};

} // namespace

// The URL sent to the file manager carries the name's bytes, whatever they are.
TEST(DefaultDesktop, AsksTheFileManagerOverTheBusWithTheNamesBytes) {
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(60000)) GTEST_SKIP() << "no dbus-daemon";
    QByteArray address;
    while (!address.contains('\n') && daemon.waitForReadyRead(60000))
        address += daemon.readAllStandardOutput();
    address = address.trimmed();
    ASSERT_FALSE(address.isEmpty());
    TEnvGuard bus("DBUS_SESSION_BUS_ADDRESS", address.constData());
    if (QDBusConnection::sessionBus().isConnected() == false) {
        daemon.kill();
        daemon.waitForFinished();
        GTEST_SKIP() << "this process reached another session bus before";
    }
    {
        QDBusConnection service = QDBusConnection::connectToBus(QString::fromLatin1(address), "qf-test-fm");
        TFileManager manager;
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        MakeDefaultDesktop()->ShowInFolder("/media/Caf\xe9 Clips/d\xe9j\xe0 vu.mkv");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.Shown.empty(); }, 30000));
        EXPECT_EQ(manager.Shown, std::vector<std::string>{"file:///media/Caf%E9%20Clips/d%E9j%E0%20vu.mkv"});
        service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }
    QDBusConnection::disconnectFromBus("qf-test-fm");
    daemon.kill();
    daemon.waitForFinished();
}

TEST(DefaultDesktop, WithoutABusOpensTheFolderAndTheDocumentThroughTheDesktop) {
    TEnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qf-test-bus");
    if (QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "a session bus was reached before";
    TUrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    const std::shared_ptr<IDesktop> desktop = MakeDefaultDesktop();
    desktop->ShowInFolder("/media/My Clips/a b.mkv");
    desktop->OpenDocument("/home/u/.config/TC_Quillfin/Quillfin.ini");
    desktop->ShowInFolder("");
    desktop->OpenDocument("");
    // Names that are not UTF-8 keep their bytes.
    desktop->ShowInFolder("/media/Caf\xe9 Clips/d\xe9j\xe0.mkv");
    desktop->OpenDocument("/media/Caf\xe9 Clips/d\xe9j\xe0.txt");
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(catcher.Urls, (std::vector<std::string>{
                                "file:///media/My Clips", "file:///home/u/.config/TC_Quillfin/Quillfin.ini",
                                "file:///media/Caf%E9 Clips", "file:///media/Caf%E9 Clips/d%E9j%E0.txt"}));
}

// The URL that the file manager is asked to show over D-Bus: every byte of the name as it is.
TEST(DefaultDesktop, FileUrlsCarryTheNamesBytes) {
    const struct {
        const char* Path;
        const char* Url;
    } cases[] = {
        {"/media/caf\xe9.png", "file:///media/caf%E9.png"},
        {"/media/caf\xc3\xa9.png", "file:///media/caf%C3%A9.png"},
        {"/m/a b#1?%.mkv", "file:///m/a%20b%231%3F%25.mkv"},
        {"/", "file:///"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        const QUrl url = FileUrlOf(c.Path);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.Url);
    }
}

#include "DesktopTest.moc"
