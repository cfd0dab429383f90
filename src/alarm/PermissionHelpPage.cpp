#include "alarm/PermissionHelpPage.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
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
    return resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
}

PermissionHelpPage::PermissionHelpPage(QString folder) : m_folder(std::move(folder)) {}

QString PermissionHelpPage::install() const
{
    const QByteArray page = contents();
    if (page.isEmpty() || !QDir().mkpath(m_folder))
        return {};
    const QString path = QDir(m_folder).filePath(QStringLiteral("permissions.html"));
    QFile installed(path);
    if (installed.open(QIODevice::ReadOnly) && installed.readAll() == page)
        return path;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size() || !file.commit())
        return {};
    return path;
}

} // namespace vellomar
