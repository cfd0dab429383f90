#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace vellomar::platform {

// The TLS configuration of a client that trusts the system's certificate authorities, and
// `extraAuthorities` besides. Without extras it is the default configuration untouched: Qt then
// looks up the system's authorities as each server needs them, and setting or adding any list of
// authorities, even an empty one, would switch that lookup off and trust the list alone.
inline QSslConfiguration tlsTrustingSystemAnd(const QList<QSslCertificate>& extraAuthorities)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!extraAuthorities.isEmpty())
        tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + extraAuthorities);
    return tls;
}

} // namespace vellomar::platform
