#include "platform/linux/desktop/XdgAutostartEntry.h"

#include "platform/BuildConfig.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace vellomar::platform {

namespace {

// The program as the first word of an Exec line: quoted when it holds anything but plain path
// characters, with the characters that stay special inside quotes escaped.
QString execArgument(const QString& programPath)
{
    static const QString plain =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-");
    const bool needsQuotes =
        std::any_of(programPath.begin(), programPath.end(), [](QChar c) { return !plain.contains(c); });
    QString argument = programPath;
    if (needsQuotes) {
        argument.clear();
        for (const QChar c : programPath) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                argument += u'\\';
            argument += c;
        }
        argument = u'"' + argument + u'"';
    }
    // A percent sign starts a field code; a backslash is escaped once more as a string value.
    return argument.replace(u'%', QStringLiteral("%%")).replace(u'\\', QStringLiteral("\\\\"));
}

// The value of `key` in the [Desktop Entry] group, or nothing.
std::optional<QString> desktopEntryValue(const QByteArray& contents, const QString& key)
{
    bool inDesktopEntry = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            inDesktopEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inDesktopEntry || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

} // namespace

QString XdgAutostartEntry::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

XdgAutostartEntry::XdgAutostartEntry(QString folder, QString appId, QString programPath)
    : m_folder(std::move(folder)), m_appId(std::move(appId)), m_programPath(std::move(programPath))
{
}

QString XdgAutostartEntry::entryPath() const
{
    return m_folder + u'/' + m_appId + QStringLiteral(".desktop");
}

QByteArray XdgAutostartEntry::entryContents(const QString& programPath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Vellomar\n"
                          "Comment=Laptop alarm\n"
                          "Exec=%1\n"
                          "Icon=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(programPath), QString::fromLatin1(build::appId))
        .toUtf8();
}

LoginItemStatus XdgAutostartEntry::status() const
{
    QFile entry(entryPath());
    if (!entry.open(QIODevice::ReadOnly))
        return LoginItemStatus::notRegistered;
    // An entry is a few lines; anything larger is not ours.
    const QByteArray contents = entry.read(64 * 1024);
    const auto exec = desktopEntryValue(contents, QStringLiteral("Exec"));
    const auto hidden = desktopEntryValue(contents, QStringLiteral("Hidden"));
    const bool startsThisProgram = exec && *exec == execArgument(m_programPath);
    const bool isHidden = hidden && hidden->compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
    return startsThisProgram && !isHidden ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

std::optional<QString> XdgAutostartEntry::registerProgram()
{
    if (!QDir().mkpath(m_folder))
        return QStringLiteral("cannot create the folder %1").arg(m_folder);
    // Written beside the entry and renamed over it, so a reader never sees half an entry and a
    // link at the entry's place is replaced, not written through.
    QTemporaryFile draft(m_folder + QStringLiteral("/.XXXXXX.desktop"));
    if (!draft.open())
        return draft.errorString();
    const QByteArray contents = entryContents(m_programPath);
    if (draft.write(contents) != contents.size() || !draft.flush() || ::fsync(draft.handle()) != 0)
        return draft.errorString();
    if (::rename(QFile::encodeName(draft.fileName()).constData(),
                 QFile::encodeName(entryPath()).constData()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    draft.setAutoRemove(false);
    return std::nullopt;
}

std::optional<QString> XdgAutostartEntry::unregisterProgram()
{
    if (::unlink(QFile::encodeName(entryPath()).constData()) != 0 && errno != ENOENT)
        return QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}

} // namespace vellomar::platform
