// test-main: gui
#include "platform/linux/fileviewer/DBusFileViewer.h"
#include "support/Printers.h"
#include "support/TestServers.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QSignalSpy>
#include <gtest/gtest.h>

using vellomar::platform::DBusFileViewer;

namespace {

// A file manager that only remembers what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
public slots:
    // The second argument is ignored; only the list of URIs is emitted, so the test can check
    // exactly what arrived over the bus.
    void ShowItems(const QStringList& uris, const QString&) { emit shown(uris); }
signals:
    void shown(const QStringList& uris);
};

// Receives what QDesktopServices would open.
class UrlOpener : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { emit opened(url); }
signals:
    void opened(const QUrl& url);
};

// Each test gets its own private bus daemon, and "file" URLs are routed to a local object, so the
// fallback path can be observed without launching any desktop application.
class DBusFileViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        // While this handler is set, QDesktopServices::openUrl on a file URL calls opener.open
        // instead of the desktop.
        QDesktopServices::setUrlHandler("file", &opener, "open");
    }
    void TearDown() override
    {
        // The handler is removed and both named connections are dropped so the next test's
        // connectToBus creates fresh connections rather than getting back ones bound to this
        // test's daemon.
        QDesktopServices::unsetUrlHandler("file");
        QDBusConnection::disconnectFromBus("client");
        QDBusConnection::disconnectFromBus("service");
    }

    // Separate connection names give the viewer and the fake service distinct bus connections, so
    // the viewer's call really crosses the bus.
    QDBusConnection connect(const QString& name) const
    {
        return QDBusConnection::connectToBus(bus.address(), name);
    }

    vellomar::test::TestDbusDaemon bus;
    UrlOpener opener;
    QSignalSpy opened{&opener, &UrlOpener::opened};
    const QUrl folder = QUrl::fromLocalFile(
        "/home/owner/.local/share/Vellomar/Evidence/0F6C2E0A-1B2C-4D5E-8F90-AB12CD34EF56");
};

TEST_F(DBusFileViewerTest, asksTheFileManagerToShowTheItems)
{
    QDBusConnection service = connect("service");
    FakeFileManager fileManager;
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &fileManager,
                                       QDBusConnection::ExportAllSlots));
    // Owning the well-known name is what lets the viewer's call reach the fake; the second test
    // leaves it unowned.
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    QSignalSpy shown(&fileManager, &FakeFileManager::shown);

    DBusFileViewer viewer(connect("client"));
    viewer.revealItems({folder});
    // The call arrives asynchronously, so the wait spins the event loop until the fake emits or
    // ten seconds pass.
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(shown.at(0).at(0).toStringList(), QStringList{folder.toString()});
}

TEST_F(DBusFileViewerTest, opensTheParentFolderWhenNoFileManagerAnswers)
{
    DBusFileViewer viewer(connect("client"));
    viewer.revealItems({folder});
    ASSERT_TRUE(opened.wait(10000));
    // With no owner of the file manager name on this bus, the viewer opens the folder's parent
    // directory instead, that is, the same path with its last component removed.
    EXPECT_EQ(opened.at(0).at(0).toUrl(), QUrl::fromLocalFile("/home/owner/.local/share/Vellomar/Evidence"));
}

} // namespace

#include "DBusFileViewerTest.moc"
