/*
 * Finds the application data folder under a base folder and moves a legacy folder into its place.
 */
#include "alarm/AppDataDirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vellomar {

QString resolveAppDataDirectory(const QString& base)
{
    const QString target = QDir(base).filePath(QStringLiteral("Vellomar"));
    const QString legacy = QDir(base).filePath(QStringLiteral("Quorbel"));
    // The move happens only when the target is absent and the legacy folder exists. When both
    // exist, the target wins and the legacy folder is left as it is.
    if (!QFileInfo::exists(target) && QFileInfo::exists(legacy))
        QDir().rename(legacy, target); // a failed move is ignored: the target is used all the same
    return target;
}

QString appDataDirectory()
{
    // Computed on the first call. An empty writable location falls back to the temporary folder.
    static const QString directory = [] {
        QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty())
            base = QDir::tempPath();
        return resolveAppDataDirectory(base);
    }();
    return directory;
}

} // namespace vellomar
