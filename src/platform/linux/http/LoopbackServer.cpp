/*
 * Recognises a loopback server from its text alone, with no lookup: a localhost name in any case,
 * or a literal loopback address.
 */
#include "platform/linux/http/LoopbackServer.h"

#include <QHostAddress>

namespace vellomar::platform {

bool isLocalhostName(const QString& host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive);
}

bool isLoopbackServer(const QUrl& url)
{
    return isLocalhostName(url.host()) || QHostAddress(url.host()).isLoopback();
}

} // namespace vellomar::platform
