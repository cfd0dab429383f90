#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <optional>

namespace vellomar::platform {

// The proxy for each exchange, from the usual variables read exactly as libcurl 7.88.1 reads
// them: `http_proxy` for http (never its upper-case form, which a web server's CGI may set from a
// request), `https_proxy` or `HTTPS_PROXY` for https, else `all_proxy` or `ALL_PROXY`, a variable
// set empty counting as unset; none for the hosts that `no_proxy` (or `NO_PROXY`) names. We
// choose, not libcurl, so that we know which names a connection needs looked up. Where we differ
// on purpose: a server on this machine's loopback is always reached directly, so that no proxy
// sees what is sent to it, such as the password that plain http carries there.
class ProxyEnvironment {
public:
    struct Proxy {
        QByteArray url; // as the variable holds it, for libcurl
        // The proxy's own host and port, which may need looking up; no host when libcurl will
        // not take the variable either, and fails before looking anything up.
        QString host;
        int port = 0;
        // Whether libcurl looks the server's name up itself to hand the proxy its address:
        // SOCKS4 and SOCKS5 without "a" or "h", which pass the name on.
        bool needsServerAddress = false;
    };

    static ProxyEnvironment ofThisProcess();
    explicit ProxyEnvironment(const QProcessEnvironment& environment);

    // The proxy for `url`; none for a server on loopback, one that `no_proxy` names, or when no
    // variable names a proxy.
    std::optional<Proxy> proxyFor(const QUrl& url) const;

private:
    bool isExempt(const QUrl& url) const;

    // Empty: unset.
    QByteArray m_http;
    QByteArray m_https;
    QByteArray m_all;
    QByteArray m_noProxy;
    QByteArrayList m_noProxyEntries;
};

} // namespace vellomar::platform
