#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <optional>

namespace vellomar::platform {

// The proxy for each exchange, from the usual variables read as libcurl reads them:
// `http_proxy` for http (never its upper-case form, which a web server's CGI may set from a
// request), `https_proxy` or `HTTPS_PROXY` for https, else `all_proxy` or `ALL_PROXY`; none for
// the hosts that `no_proxy` (or `NO_PROXY`) names, by name, domain or address range, or for all
// with "*". The choice is ours alone, so that we know which names a connection needs looked up.
// A server on this machine's loopback is always reached directly: no proxy sees what is sent
// to it, such as the password that plain http carries there.
class ProxyEnvironment {
public:
    struct Proxy {
        QByteArray url; // as the variable holds it, for libcurl
        // The proxy's own host and port, which may need looking up; no host when libcurl will
        // not make sense of the variable either.
        QString host;
        int port = 0;
        // SOCKS4 and SOCKS5 without "h" are given the server's address, not its name.
        bool needsServerAddress = false;
    };

    static ProxyEnvironment ofThisProcess();
    explicit ProxyEnvironment(const QProcessEnvironment& environment);

    // The proxy for `url`; none for a server on loopback, one that `no_proxy` names, or when no
    // variable names a proxy.
    std::optional<Proxy> proxyFor(const QUrl& url) const;

private:
    bool isExempt(const QString& host) const;

    std::optional<QByteArray> m_http;
    std::optional<QByteArray> m_https;
    std::optional<QByteArray> m_all;
    QByteArray m_noProxy;
};

} // namespace vellomar::platform
