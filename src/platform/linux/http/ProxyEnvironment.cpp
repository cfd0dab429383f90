#include "platform/linux/http/ProxyEnvironment.h"

#include "platform/linux/http/LoopbackServer.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace vellomar::platform {

namespace {

// The value of the first of the variables that is set and not empty: libcurl takes an empty one
// as unset, and reads the next.
QByteArray firstNonEmpty(const QProcessEnvironment& environment, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const QByteArray value = environment.value(QString::fromLatin1(name)).toLocal8Bit();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

struct ProxyScheme {
    const char* name;
    int defaultPort;
    bool needsServerAddress;
};

// The schemes libcurl takes for a proxy, case aside; with any other the exchange fails.
constexpr ProxyScheme proxySchemes[] = {
    {"http", 1080, false},    {"https", 443, false},  {"socks", 1080, true},    {"socks4", 1080, true},
    {"socks4a", 1080, false}, {"socks5", 1080, true}, {"socks5h", 1080, false},
};

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part of a URL that libcurl parsed; empty when it has none.
QByteArray partOf(CURLU* url, CURLUPart part, unsigned int flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK)
        return {};
    const QByteArray value(text);
    curl_free(text);
    return value;
}

// The proxy as libcurl takes it from the variable, parsed by libcurl's own parser with the
// options it uses there: without a scheme it guesses one from the name (http, or one it refuses,
// such as ftp for "ftp.lan"), and a port left out is the scheme's default.
ProxyEnvironment::Proxy parsed(const QByteArray& value)
{
    ProxyEnvironment::Proxy proxy{value, {}, 0, false};
    const std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, value.constData(),
                             CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK)
        return proxy;
    const QByteArray schemeName = partOf(url.get(), CURLUPART_SCHEME).toLower();
    const auto scheme =
        std::find_if(std::begin(proxySchemes), std::end(proxySchemes),
                     [&schemeName](const ProxyScheme& known) { return schemeName == known.name; });
    if (scheme == std::end(proxySchemes))
        return proxy;
    QByteArray host = partOf(url.get(), CURLUPART_HOST, CURLU_URLDECODE);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    const QByteArray port = partOf(url.get(), CURLUPART_PORT);
    proxy.host = QString::fromUtf8(host);
    proxy.port = port.isEmpty() ? scheme->defaultPort : port.toInt();
    proxy.needsServerAddress = scheme->needsServerAddress;
    return proxy;
}

// The entries of `no_proxy`, between commas, spaces or tabs, in lower case.
QByteArrayList entriesOf(const QByteArray& noProxy)
{
    QByteArrayList entries;
    QByteArray entry;
    for (const char c : noProxy + ',') {
        if (c != ',' && c != ' ' && c != '\t')
            entry += c;
        else if (!entry.isEmpty())
            entries.append(std::exchange(entry, {}).toLower());
    }
    return entries;
}

std::optional<quint32> ipv4Address(const QByteArray& text)
{
    in_addr address{};
    if (::inet_pton(AF_INET, text.constData(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

// An entry of `no_proxy` for an IPv4 server: an address, or a range with the length of its
// prefix ("10.0.0.0/8"), where a length libcurl reads as 0 means the address alone.
bool inRange(quint32 address, QByteArray entry)
{
    long bits = 0;
    if (const qsizetype slash = entry.indexOf('/'); slash >= 0) {
        bits = std::strtol(entry.constData() + slash + 1, nullptr, 10);
        entry.truncate(slash);
    }
    const std::optional<quint32> network = ipv4Address(entry);
    if (!network || bits < 0 || bits > 32)
        return false;
    const quint32 mask = bits == 0 ? ~0U : ~0U << (32 - bits);
    return ((address ^ *network) & mask) == 0;
}

// An entry of `no_proxy` for a server named otherwise, an IPv6 address too (compared as text, as
// libcurl does): the name itself or a domain above it, one leading and one trailing dot aside.
bool namesMatch(const QByteArray& name, QByteArray entry)
{
    if (entry.endsWith('.'))
        entry.chop(1);
    if (entry.startsWith('.'))
        entry.remove(0, 1);
    if (entry.size() == name.size())
        return entry == name;
    return entry.size() < name.size() && name.at(name.size() - entry.size() - 1) == '.' &&
           name.endsWith(entry);
}

} // namespace

ProxyEnvironment ProxyEnvironment::ofThisProcess()
{
    return ProxyEnvironment(QProcessEnvironment::systemEnvironment());
}

ProxyEnvironment::ProxyEnvironment(const QProcessEnvironment& environment)
    : m_http(firstNonEmpty(environment, {"http_proxy"})),
      m_https(firstNonEmpty(environment, {"https_proxy", "HTTPS_PROXY"})),
      m_all(firstNonEmpty(environment, {"all_proxy", "ALL_PROXY"})),
      m_noProxy(firstNonEmpty(environment, {"no_proxy", "NO_PROXY"})), m_noProxyEntries(entriesOf(m_noProxy))
{
}

std::optional<ProxyEnvironment::Proxy> ProxyEnvironment::proxyFor(const QUrl& url) const
{
    if (isLoopbackServer(url) || isExempt(url))
        return std::nullopt;
    const QByteArray& byScheme = url.scheme() == QLatin1String("https") ? m_https : m_http;
    const QByteArray& chosen = byScheme.isEmpty() ? m_all : byScheme;
    if (chosen.isEmpty())
        return std::nullopt;
    return parsed(chosen);
}

// "*" alone exempts every server; otherwise each entry is matched against the server's host as
// libcurl is handed it: international names in ASCII, an IPv6 address without its zone.
bool ProxyEnvironment::isExempt(const QUrl& url) const
{
    if (m_noProxy == "*")
        return true;
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1().toLower();
    if (const qsizetype zone = host.indexOf('%'); zone >= 0)
        host.truncate(zone);
    const std::optional<quint32> address = ipv4Address(host);
    if (!address && host.endsWith('.'))
        host.chop(1);
    return std::any_of(m_noProxyEntries.begin(), m_noProxyEntries.end(), [&](const QByteArray& entry) {
        return address ? inRange(*address, entry) : namesMatch(host, entry);
    });
}

} // namespace vellomar::platform
