/*
 * Writes a screen configuration for the offscreen platform to a temporary file for this process
 * and points QT_QPA_PLATFORM at it, replacing any earlier setting.
 */
#include "support/LockScreenParts.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <unistd.h>

namespace vellomar::test {

void useOffscreenScreens(const QByteArray& configuration)
{
    // The pid in the name keeps test processes running at once from sharing a file.
    const QString path = QDir::temp().filePath(QStringLiteral("vellomar-screens-%1.json").arg(getpid()));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(configuration);
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit().constData(), 1);
}

} // namespace vellomar::test
