#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QString>
#include <QVariantList>
#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorotask.h>

namespace vellomar::platform {

// Calls `method` of a system service and answers its reply, or the error message the bus made
// when nothing answered within `timeoutMs`.
inline QCoro::Task<QDBusMessage> callMethod(QDBusConnection bus, QString service, QString path, QString interface,
                                            QString method, QVariantList arguments, int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    co_return co_await bus.asyncCall(message, timeoutMs);
}

} // namespace vellomar::platform
