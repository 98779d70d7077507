// The desktop seam of the running program, without a session bus: the containing folder and documents are
// handed to the desktop's URL handling, which the test takes over.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDesktopServices>
#include <QObject>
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

} // namespace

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
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(catcher.Urls, (std::vector<std::string>{"file:///media/My Clips",
                                                      "file:///home/u/.config/TC_Quillfin/Quillfin.ini"}));
}

#include "DesktopTest.moc"
