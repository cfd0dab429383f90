#pragma once

#include <QString>
#include <QUrl>

namespace vellomar::platform {

// `localhost` and the names below it, which libcurl answers with the loopback addresses itself,
// never asking a name server.
bool isLocalhostName(const QString& host);

// Whether `url` names a server on this machine's loopback: by a localhost name or a loopback
// address. What is sent there never leaves the machine, so plain http may carry a password to
// it, and no proxy is put in between.
bool isLoopbackServer(const QUrl& url);

} // namespace vellomar::platform
