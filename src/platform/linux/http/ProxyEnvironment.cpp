#include "platform/linux/http/ProxyEnvironment.h"

#include "platform/linux/http/LoopbackServer.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace vellomar::platform {

namespace {

// The first of the variables that is set; one set empty names no proxy, as in libcurl.
std::optional<QByteArray> firstSet(const QProcessEnvironment& environment,
                                   std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (environment.contains(QString::fromLatin1(name)))
            return environment.value(QString::fromLatin1(name)).trimmed().toUtf8();
    }
    return std::nullopt;
}

// The proxy's host and port as libcurl takes them from the variable: no scheme means http, and
// a port left out is 1080, or 443 for an https proxy.
ProxyEnvironment::Proxy parsed(const QByteArray& value)
{
    const QUrl url = QUrl(QString::fromUtf8(value.contains("://") ? value : "http://" + value));
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 1080;
    return ProxyEnvironment::Proxy{value, url.isValid() ? url.host() : QString(), url.port(defaultPort),
                                   scheme == QLatin1String("socks4") || scheme == QLatin1String("socks5")};
}

// One entry of `no_proxy`: an address or range ("10.0.0.0/8") matches an address in it; a name
// matches itself and the names below it, a leading or trailing dot aside.
bool matches(const QString& host, QString entry)
{
    if (const QHostAddress address(host); !address.isNull()) {
        const QPair<QHostAddress, int> range = QHostAddress::parseSubnet(entry);
        if (!range.first.isNull())
            return address.isInSubnet(range);
        return QHostAddress(entry) == address;
    }
    if (entry.endsWith(QLatin1Char('.')))
        entry.chop(1);
    if (entry.startsWith(QLatin1Char('.')))
        entry.remove(0, 1);
    if (entry.isEmpty())
        return false;
    return host.compare(entry, Qt::CaseInsensitive) == 0 ||
           host.endsWith(QLatin1Char('.') + entry, Qt::CaseInsensitive);
}

} // namespace

ProxyEnvironment ProxyEnvironment::ofThisProcess()
{
    return ProxyEnvironment(QProcessEnvironment::systemEnvironment());
}

ProxyEnvironment::ProxyEnvironment(const QProcessEnvironment& environment)
    : m_http(firstSet(environment, {"http_proxy"})),
      m_https(firstSet(environment, {"https_proxy", "HTTPS_PROXY"})),
      m_all(firstSet(environment, {"all_proxy", "ALL_PROXY"})),
      m_noProxy(firstSet(environment, {"no_proxy", "NO_PROXY"}).value_or(QByteArray()))
{
}

std::optional<ProxyEnvironment::Proxy> ProxyEnvironment::proxyFor(const QUrl& url) const
{
    if (isLoopbackServer(url))
        return std::nullopt;
    const auto& byScheme = url.scheme() == QLatin1String("https") ? m_https : m_http;
    const QByteArray chosen = byScheme.value_or(m_all.value_or(QByteArray()));
    if (chosen.isEmpty() || isExempt(url.host()))
        return std::nullopt;
    return parsed(chosen);
}

bool ProxyEnvironment::isExempt(const QString& host) const
{
    if (m_noProxy == "*")
        return true;
    QString name = host;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList entries = QString::fromUtf8(m_noProxy).split(separators, Qt::SkipEmptyParts);
    return std::any_of(entries.begin(), entries.end(),
                       [&name](const QString& entry) { return matches(name, entry); });
}

} // namespace vellomar::platform
