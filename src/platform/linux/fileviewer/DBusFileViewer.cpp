/*
 * Asks the file manager over D-Bus to show the given items and, when the call fails, opens each
 * item's folder instead. The work runs in a coroutine started by revealItems, which does not wait
 * for the file manager's answer.
 */
#include "platform/linux/fileviewer/DBusFileViewer.h"

#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorotask.h>

namespace vellomar::platform {

namespace {

// Taken by value, so bus and items live in the coroutine frame after revealItems returns.
QCoro::Task<> showItems(QDBusConnection bus, QList<QUrl> items)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    QStringList uris;
    for (const QUrl& item : items)
        uris << item.toString(QUrl::FullyEncoded);
    call << uris << QString(); // no startup-notification id
    const QDBusMessage reply = co_await bus.asyncCall(call);
    // Any reply that is not an error means the file manager took the items.
    if (reply.type() != QDBusMessage::ErrorMessage)
        co_return;

    QList<QUrl> folders;
    for (const QUrl& item : items) {
        // Each folder is opened once, however many of its items were given.
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(item.toLocalFile()).absolutePath());
        if (!folders.contains(folder))
            folders << folder;
    }
    for (const QUrl& folder : folders)
        QDesktopServices::openUrl(folder);
}

} // namespace

DBusFileViewer::DBusFileViewer(QDBusConnection bus) : m_bus(std::move(bus)) {}

void DBusFileViewer::revealItems(const QList<QUrl>& items)
{
    // An empty list sends no call.
    if (!items.isEmpty())
        showItems(m_bus, items);
}

} // namespace vellomar::platform
