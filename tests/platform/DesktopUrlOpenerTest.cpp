// test-main: gui
#include "platform/linux/desktop/DesktopUrlOpener.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using vellomar::platform::DesktopUrlOpener;

namespace {

// Stands in for the desktop: takes every address QDesktopServices would hand it.
class DesktopHandler : public QObject {
    Q_OBJECT
public:
    // For this object's lifetime, every "file" and "https" URL handed to QDesktopServices lands in
    // open; the destructor removes both handlers so other tests reach the real desktop again.
    DesktopHandler()
    {
        for (const char* scheme : {"file", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~DesktopHandler() override
    {
        for (const char* scheme : {"file", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    QList<QUrl> opened;

public slots:
    // URLs are appended in call order, so a test can compare the whole list against what it
    // opened.
    void open(const QUrl& url) { opened << url; }
};

// Returns an empty string when the file cannot be opened, so the content checks fail instead of
// aborting.
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(DesktopUrlOpenerTest, aLocalPageAtASectionIsOpenedThroughAForwardingPage)
{
    QTemporaryDir folder;
    DesktopHandler desktop;
    // Forwarding pages are written under the "forward" subfolder of the temporary directory, which
    // is removed with it.
    DesktopUrlOpener opener(folder.filePath("forward"));
    const QUrl section = QUrl::fromLocalFile(folder.filePath("help & more/permissions.html"))
                             .resolved(QUrl(QStringLiteral("#Privacy_Camera")));

    EXPECT_TRUE(opener.openUrl(section));

    ASSERT_EQ(desktop.opened.size(), 1);
    const QUrl forwarding = desktop.opened.front();
    ASSERT_TRUE(forwarding.isLocalFile());
    // The desktop is given a fragment-free local page; the section survives only inside that page.
    EXPECT_FALSE(forwarding.hasFragment());
    const QString page = readFile(forwarding.toLocalFile());
    // The expected target is the percent-encoded URL, then HTML-escaped: "help & more" becomes
    // "help%20&%20more" and then "help%20&amp;%20more".
    const QString target = QString::fromLatin1(section.toEncoded()).toHtmlEscaped();
    // The page must carry a zero-delay refresh to the full target including "#Privacy_Camera".
    EXPECT_TRUE(page.contains("content=\"0; url=" + target + "\"")) << page.toStdString();
    EXPECT_TRUE(target.endsWith("permissions.html#Privacy_Camera"));
    EXPECT_TRUE(target.contains("help%20&amp;%20more")) << target.toStdString();
}

// Neither a remote address with a fragment nor a local file without one is rewritten.
TEST(DesktopUrlOpenerTest, otherAddressesGoToTheDesktopUnchanged)
{
    QTemporaryDir folder;
    DesktopHandler desktop;
    DesktopUrlOpener opener(folder.filePath("forward"));
    const QList<QUrl> addresses{QUrl(QStringLiteral("https://example.org/page#part")),
                                QUrl::fromLocalFile(folder.filePath("page.html"))};
    for (const QUrl& address : addresses)
        opener.openUrl(address);
    EXPECT_EQ(desktop.opened, addresses);
    // No forwarding page was needed, so the forward folder must not have been created.
    EXPECT_FALSE(QDir(folder.filePath("forward")).exists());
}

} // namespace

#include "DesktopUrlOpenerTest.moc"
