/*
 * Opens URLs with the desktop's handler, except that a local file URL with a fragment is first
 * written as an HTML page in the forwarding folder that redirects to the whole address, and that
 * page is opened instead. When no page can be written, the URL is opened as given.
 */
#include "platform/linux/desktop/DesktopUrlOpener.h"

#include "platform/SafeFile.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>

namespace vellomar::platform {

QString DesktopUrlOpener::defaultForwardingFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Vellomar/forward");
}

DesktopUrlOpener::DesktopUrlOpener(QString forwardingFolder) : m_forwardingFolder(std::move(forwardingFolder))
{
}

QString DesktopUrlOpener::writeForwardingPage(const QUrl& target) const
{
    // A true result from SafeFile is taken as failure here and at the write below, and either
    // answers an empty path.
    if (SafeFile::createOwnedFolder(m_forwardingFolder))
        return {};
    const QByteArray address = target.toEncoded();
    // One page per address, so opening two sections at once sends each to its own.
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(address, QCryptographicHash::Sha256).toHex().left(16));
    const QString path = QDir(m_forwardingFolder).filePath(name + QStringLiteral(".html"));
    // Escaping stops a quote or ampersand in the address from ending the attribute it is placed
    // in.
    const QString escaped = QString::fromLatin1(address).toHtmlEscaped();
    const QString page = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                                        "<meta http-equiv=\"refresh\" content=\"0; url=%1\"></head>\n"
                                        "<body><a href=\"%1\">%1</a></body></html>\n")
                             .arg(escaped);
    if (SafeFile::write(path, page.toUtf8()))
        return {};
    return path;
}

bool DesktopUrlOpener::openUrl(const QUrl& url)
{
    if (url.isLocalFile() && url.hasFragment()) {
        const QString forwarding = writeForwardingPage(url);
        // An empty path means no page was written, so the plain URL is opened below.
        if (!forwarding.isEmpty())
            return QDesktopServices::openUrl(QUrl::fromLocalFile(forwarding));
    }
    return QDesktopServices::openUrl(url);
}

} // namespace vellomar::platform
