#include "platform/linux/http/ProxyEnvironment.h"

#include <gtest/gtest.h>

#include <map>

using vellomar::platform::ProxyEnvironment;

namespace {

QProcessEnvironment environmentOf(const std::map<QString, QString>& variables)
{
    QProcessEnvironment environment;
    for (const auto& [name, value] : variables)
        environment.insert(name, value);
    return environment;
}

TEST(ProxyEnvironmentTest, eachSchemeTakesItsVariablesAsLibcurlReadsThem)
{
    const struct {
        const char* name;
        std::map<QString, QString> variables;
        QString url;
        QByteArray proxy; // empty: none
    } cases[] = {
        {"https",
         {{"https_proxy", "http://a:3128"}, {"all_proxy", "http://all:1"}},
         "https://dav.example/",
         "http://a:3128"},
        {"upper-case https", {{"HTTPS_PROXY", "http://b:3128"}}, "https://dav.example/", "http://b:3128"},
        {"http", {{"http_proxy", "c:8080"}}, "http://dav.example/", "c:8080"},
        {"never upper-case http", {{"HTTP_PROXY", "http://cgi:1"}}, "http://dav.example/", ""},
        {"all as a fallback", {{"ALL_PROXY", "socks5h://d"}}, "https://dav.example/", "socks5h://d"},
        {"set empty names none",
         {{"https_proxy", ""}, {"all_proxy", "http://all:1"}},
         "https://dav.example/",
         ""},
        {"none set", {}, "https://dav.example/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto proxy = ProxyEnvironment(environmentOf(c.variables)).proxyFor(QUrl(c.url));
        EXPECT_EQ(proxy ? proxy->url : QByteArray(), c.proxy);
    }
}

TEST(ProxyEnvironmentTest, noProxyAndLoopbackGoStraightToTheServer)
{
    const struct {
        const char* name;
        QString noProxy;
        QString url;
        bool proxied;
    } cases[] = {
        {"the name itself", "dav.example", "https://dav.example/", false},
        {"a name below, case aside", "example", "https://DAV.Example/", false},
        {"a leading and a trailing dot", ".example.", "https://dav.example/", false},
        {"only whole labels", "example", "https://davexample/", true},
        {"a list", "other.test, dav.example", "https://dav.example/", false},
        {"an address range", "10.0.0.0/8", "https://10.1.2.3/", false},
        {"outside the range", "10.0.0.0/8", "https://11.1.2.3/", true},
        {"an address", "192.0.2.7", "https://192.0.2.7/", false},
        {"an IPv6 range", "2001:db8::/32", "https://[2001:db8::1]/", false},
        {"everything", "*", "https://dav.example/", false},
        {"localhost whatever no_proxy says", "", "https://localhost/", false},
        {"a localhost name", "", "https://cloud.localhost/", false},
        {"a loopback address", "", "http://127.0.0.5:8080/", false},
        {"the IPv6 loopback", "", "http://[::1]/", false},
        {"anything else", "", "https://dav.example/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyEnvironment proxies(environmentOf({{"https_proxy", "http://proxy:3128"},
                                                      {"http_proxy", "http://proxy:3128"},
                                                      {"no_proxy", c.noProxy}}));
        EXPECT_EQ(proxies.proxyFor(QUrl(c.url)).has_value(), c.proxied);
    }
}

// The proxy's own name is looked up as libcurl would reach it.
TEST(ProxyEnvironmentTest, theProxysHostPortAndWhetherItNeedsTheServersAddress)
{
    const struct {
        QString variable;
        QString host;
        int port;
        bool needsServerAddress;
    } cases[] = {
        {"proxy.lan:3128", "proxy.lan", 3128, false},
        {"http://proxy.lan", "proxy.lan", 1080, false},
        {"https://proxy.lan", "proxy.lan", 443, false},
        {"http://user:secret@[2001:db8::2]:8080", "2001:db8::2", 8080, false},
        {"socks5://proxy.lan", "proxy.lan", 1080, true},
        {"socks4://proxy.lan:9050", "proxy.lan", 9050, true},
        {"socks5h://proxy.lan", "proxy.lan", 1080, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable.toStdString());
        const auto proxy = ProxyEnvironment(environmentOf({{"https_proxy", c.variable}}))
                               .proxyFor(QUrl("https://dav.example/"));
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->host, c.host);
        EXPECT_EQ(proxy->port, c.port);
        EXPECT_EQ(proxy->needsServerAddress, c.needsServerAddress);
    }
}

} // namespace
