/*
 * Copies the help page from the application's resources into a cache folder for the browser,
 * writing only when the stored file's bytes differ.
 */
#include "alarm/PermissionHelpPage.h"

#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace vellomar {

QString PermissionHelpPage::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Vellomar/help");
}

QByteArray PermissionHelpPage::contents()
{
    QFile resource(QStringLiteral(":/vellomar/help/permissions.html"));
    // A resource that cannot be opened gives an empty array, which install treats as no page.
    return resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
}

PermissionHelpPage::PermissionHelpPage(QString folder) : m_folder(std::move(folder)) {}

QString PermissionHelpPage::install() const
{
    const QByteArray page = contents();
    if (page.isEmpty() || platform::SafeFile::createOwnedFolder(m_folder))
        return {};
    const QString path = QDir(m_folder).filePath(QStringLiteral("permissions.html"));
    // When the stored bytes equal the shipped ones, the path is answered without writing.
    if (platform::SafeFile::read(path, page.size()).bytes == page)
        return path;
    if (platform::SafeFile::write(path, page))
        return {};
    return path;
}

} // namespace vellomar
