/*
 * Tests ProxyEnvironment, which picks a proxy variable for a server URL and parses the chosen
 * proxy. It is checked against tables of expected results and against the curl tool run on the
 * same environments. routeCases gives, for each environment and URL, the variable whose proxy
 * applies. proxyCases gives, for one https_proxy value, the expected host and port, and whether
 * the server's name must be looked up locally. runCurl turns curl's verbose output into a CurlRun.
 * The curl tests run in an isolated child with its own network, where HangingUpProxies listens so
 * curl gets far enough to show its choices.
 */
#include "platform/linux/http/ProxyEnvironment.h"
#include "support/IsolatedTestRun.h"
#include "support/Printers.h"

#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using vellomar::platform::ProxyEnvironment;
using vellomar::test::IsolatedTestRun;

namespace {

// The environment holds only the given variables and inherits nothing from this process.
QProcessEnvironment environmentOf(const std::map<QString, QString>& variables)
{
    QProcessEnvironment environment;
    for (const auto& [name, value] : variables)
        environment.insert(name, value);
    return environment;
}

// A server URL in some environment, and the variable whose proxy libcurl takes for it.
struct RouteCase {
    std::string name;
    std::map<QString, QString> variables;
    QString url;
    QString via; // empty: straight to the server
};

std::vector<RouteCase> routeCases()
{
    // Each proxy on a port of its own, where nothing listens.
    const QString https = "http://127.0.0.1:3001", httpsUpper = "127.0.0.1:3002",
                  http = "http://127.0.0.1:3003", httpUpper = "127.0.0.1:3004",
                  all = "socks5h://127.0.0.1:3005", allUpper = "127.0.0.1:3006";
    // These cases pin down the order: lower case before upper case, an empty value treated as
    // unset, HTTP_PROXY never read while ALL_PROXY is, and a proxy still chosen when its scheme is
    // refused later.
    std::vector<RouteCase> cases = {
        {"https_proxy for https, before all_proxy",
         {{"https_proxy", https}, {"all_proxy", all}},
         "https://dav.example/",
         "https_proxy"},
        {"the lower case first",
         {{"https_proxy", https}, {"HTTPS_PROXY", httpsUpper}},
         "https://dav.example/",
         "https_proxy"},
        {"HTTPS_PROXY",
         {{"HTTPS_PROXY", httpsUpper}, {"all_proxy", all}},
         "https://dav.example/",
         "HTTPS_PROXY"},
        {"https_proxy set empty is unset",
         {{"https_proxy", ""}, {"HTTPS_PROXY", httpsUpper}},
         "https://dav.example/",
         "HTTPS_PROXY"},
        {"https_proxy set empty, all_proxy",
         {{"https_proxy", ""}, {"all_proxy", all}},
         "https://dav.example/",
         "all_proxy"},
        {"all_proxy set empty, ALL_PROXY",
         {{"all_proxy", ""}, {"ALL_PROXY", allUpper}},
         "https://dav.example/",
         "ALL_PROXY"},
        {"http_proxy for http",
         {{"http_proxy", http}, {"https_proxy", https}},
         "http://dav.example/",
         "http_proxy"},
        {"https_proxy not for http", {{"https_proxy", https}}, "http://dav.example/", ""},
        {"never HTTP_PROXY", {{"HTTP_PROXY", httpUpper}}, "http://dav.example/", ""},
        {"ALL_PROXY in place of HTTP_PROXY",
         {{"HTTP_PROXY", httpUpper}, {"ALL_PROXY", allUpper}},
         "http://dav.example/",
         "ALL_PROXY"},
        {"none set", {}, "https://dav.example/", ""},
        {"a SOCKS proxy", {{"https_proxy", "socks://127.0.0.1:3007"}}, "https://dav.example/", "https_proxy"},
        {"a proxy libcurl then refuses",
         {{"https_proxy", "ftp://127.0.0.1:3008"}},
         "https://dav.example/",
         "https_proxy"},
        {"no_proxy set empty is unset",
         {{"https_proxy", https}, {"no_proxy", ""}, {"NO_PROXY", "dav.example"}},
         "https://dav.example/",
         ""},
        {"no_proxy before NO_PROXY",
         {{"https_proxy", https}, {"no_proxy", "other.test"}, {"NO_PROXY", "dav.example"}},
         "https://dav.example/",
         "https_proxy"},
    };

    // Each no_proxy case becomes a route case with both https_proxy and http_proxy set, so a
    // non-exempt URL expects the proxy matching its scheme.
    const struct {
        const char* name;
        QString noProxy;
        QString url;
        bool exempt;
    } noProxyCases[] = {
        {"the name itself", "dav.example", "https://dav.example/", true},
        {"a domain above it, case aside", "EXAMPLE", "https://DAV.Example/", true},
        {"a leading and a trailing dot aside", ".example.", "https://dav.example/", true},
        {"two leading dots", "..example", "https://dav.example/", false},
        {"two trailing dots", "example..", "https://dav.example/", false},
        {"a server named with a trailing dot", "dav.example", "http://dav.example./", true},
        {"only whole labels", "example", "https://davexample/", false},
        {"no part of a label", "ple", "https://dav.example/", false},
        {"* alone", "*", "https://dav.example/", true},
        {"* in a list", "other.test,*", "https://dav.example/", false},
        {"* after a space", " *", "https://dav.example/", false},
        {"no wildcard in a name", "*.example", "https://dav.example/", false},
        {"commas and spaces", "other.test , ,dav.example", "https://dav.example/", true},
        {"spaces alone", "other.test dav.example", "https://dav.example/", true},
        {"a tab", "other.test\tdav.example", "https://dav.example/", true},
        {"no other separator", "other.test;dav.example", "https://dav.example/", false},
        {"no port", "dav.example:443", "https://dav.example/", false},
        {"an IPv4 address", "10.1.2.3", "https://10.1.2.3/", true},
        {"an IPv4 range", "10.0.0.0/8", "https://10.1.2.3/", true},
        {"outside the range", "10.1.2.0/24", "https://10.1.3.3/", false},
        {"a prefix length of 0 is the address alone", "10.0.0.0/0", "https://10.1.2.3/", false},
        {"a prefix length past 32", "10.0.0.0/33", "https://10.1.2.3/", false},
        {"no short form of a range", "10", "https://10.1.2.3/", false},
        {"no name match for an address", "2.3", "https://10.1.2.3/", false},
        {"no leading zero", "010.1.2.3", "https://10.1.2.3/", false},
        {"a server address in short form", "10.0.0.1", "http://10.1/", true},
        {"an address with a trailing dot is a name", "10.1.2.3", "https://10.1.2.3./", true},
        {"an IPv6 address as text, case aside", "FD00::1", "https://[fd00::1]/", true},
        {"no IPv6 range", "fd00::/8", "https://[fd00::1]/", false},
        {"no brackets", "[fd00::1]", "https://[fd00::1]/", false},
        {"an IPv6 address without its zone", "fd00::1", "https://[fd00::1%25eth0]/", true},
        {"an IPv6 address matched as a name", "2.3", "https://[::ffff:10.1.2.3]/", true},
        {"an international name in ASCII", "xn--bcher-kva.example", "https://bücher.example/", true},
        {"not as written", "bücher.example", "https://bücher.example/", false},
        // Not loopback: plain http with a password would otherwise be let through to it.
        {"a name that ends in localhost", "", "http://xlocalhost/", false},
    };
    for (const auto& c : noProxyCases) {
        // For example, "outside the range" is not exempt and its URL is https, so it expects
        // https_proxy. "the name itself" is exempt and expects no variable.
        const QString via = c.exempt ? "" : c.url.startsWith("https:") ? "https_proxy" : "http_proxy";
        cases.push_back({std::string("no_proxy: ") + c.name,
                         {{"https_proxy", https}, {"http_proxy", http}, {"no_proxy", c.noProxy}},
                         c.url,
                         via});
    }
    return cases;
}

TEST(ProxyEnvironmentTest, eachServerIsReachedAsLibcurlWouldReachIt)
{
    for (const RouteCase& c : routeCases()) {
        SCOPED_TRACE(c.name);
        const QProcessEnvironment environment = environmentOf(c.variables);
        const auto proxy = ProxyEnvironment(environment).proxyFor(QUrl(c.url));
        // value of an empty name is an empty string, so a case with no via expects no proxy.
        EXPECT_EQ(proxy ? QString::fromLocal8Bit(proxy->url) : QString(), environment.value(c.via));
    }
}

// A choice of our own: libcurl would take the proxy for each of these.
TEST(ProxyEnvironmentTest, aServerOnLoopbackIsNeverProxied)
{
    // Every scheme has a proxy here, so a missing proxy can only come from the loopback rule.
    const ProxyEnvironment proxies(environmentOf({{"https_proxy", "http://proxy:3128"},
                                                  {"http_proxy", "http://proxy:3128"},
                                                  {"all_proxy", "socks5://proxy"}}));
    // localhost in mixed case, a name under localhost, an address in 127/8, its short form 127.1,
    // and the IPv6 loopback.
    for (const char* url : {"http://localhost/", "https://LocalHost:8443/", "http://cloud.localhost/",
                            "http://127.0.0.5:8080/", "http://127.1/", "http://[::1]/"})
        EXPECT_FALSE(proxies.proxyFor(QUrl(url))) << url;
}

// A proxy variable, and where libcurl connects for it: the proxy's host and port, and whether it
// looks the server's name up itself to hand the proxy its address.
struct ProxyCase {
    QString variable;
    QString host; // empty: libcurl refuses the variable, and connects nowhere
    int port;
    bool needsServerAddress;
};

// Without a port, the parse expects 1080, or 443 for https. The SOCKS forms socks, socks4 and
// socks5 need the server's address, while socks4a, socks5h and HTTP proxies pass the name on. An
// empty host marks a value that is still kept as the url but that libcurl refuses.
const ProxyCase proxyCases[] = {
    {"socks://127.0.0.1:3128", "127.0.0.1", 3128, true},
    {"socks4://127.0.0.1:3128", "127.0.0.1", 3128, true},
    {"socks4a://127.0.0.1:3128", "127.0.0.1", 3128, false},
    {"socks5://127.0.0.1:3128", "127.0.0.1", 3128, true},
    {"socks5h://127.0.0.1:3128", "127.0.0.1", 3128, false},
    {"SOCKS5://127.0.0.1:3128", "127.0.0.1", 3128, true},
    {"Socks4A://127.0.0.1:3128", "127.0.0.1", 3128, false},
    {"http://127.0.0.1:3128", "127.0.0.1", 3128, false},
    {"https://127.0.0.1:3128", "127.0.0.1", 3128, false},
    {"127.0.0.1:3128", "127.0.0.1", 3128, false},
    {"http://user:secret@[::1]:3128/", "::1", 3128, false},
    {"http:/127.0.0.1:3128", "127.0.0.1", 3128, false},
    {"socks://127.0.0.1", "127.0.0.1", 1080, true},
    {"socks5h://127.0.0.1", "127.0.0.1", 1080, false},
    {"HTTP://127.0.0.1", "127.0.0.1", 1080, false},
    {"127.0.0.1", "127.0.0.1", 1080, false},
    {"http://127.0.0.1:/", "127.0.0.1", 1080, false},
    {"https://127.0.0.1", "127.0.0.1", 443, false},
    {"ftp://127.0.0.1:3128", "", 0, false},
    {"ftp.lan:3128", "", 0, false}, // taken for ftp by its name
    {" 127.0.0.1:3128", "", 0, false},
    {"http://127.0.0.1:99999", "", 0, false},
    {"http://:3128", "", 0, false},
};

TEST(ProxyEnvironmentTest, theProxysHostPortAndWhetherItNeedsTheServersAddress)
{
    for (const ProxyCase& c : proxyCases) {
        SCOPED_TRACE(c.variable.toStdString());
        const auto proxy = ProxyEnvironment(environmentOf({{"https_proxy", c.variable}}))
                               .proxyFor(QUrl("https://dav.example/"));
        // Even a refused value yields a proxy, and its empty host tells the caller that there is
        // nowhere to connect.
        ASSERT_TRUE(proxy);
        EXPECT_EQ(QString::fromLocal8Bit(proxy->url), c.variable);
        EXPECT_EQ(proxy->host, c.host);
        EXPECT_EQ(proxy->port, c.port);
        EXPECT_EQ(proxy->needsServerAddress, c.needsServerAddress);
    }
}

// What the curl tool did for a server URL in an environment of exactly the given variables.
struct CurlRun {
    QString output;
    QString proxyVariable; // the variable whose proxy it took; empty: none
    QString triedHost;     // where it first tried to connect; empty: nowhere
    int triedPort = 0;
    bool lookedUpServer = false;
};

CurlRun runCurl(const QProcessEnvironment& environment, const QUrl& url)
{
    // A leading -q keeps curl from reading a .curlrc, so only this environment and these arguments
    // count. --verbose produces the lines parsed below, and --max-time bounds each run.
    QStringList arguments{"-q", "--silent", "--verbose", "--max-time", "10"};
    // The server's name is found without a name server.
    if (QHostAddress(url.host()).isNull())
        arguments << "--resolve"
                  << QString("%1:%2:127.0.0.1")
                         .arg(url.host(QUrl::FullyEncoded))
                         .arg(url.port(url.scheme() == "https" ? 443 : 80));
    // The URL goes last in encoded form, so an international name reaches curl in its ASCII form.
    arguments << QString::fromLatin1(url.toEncoded());
    QProcess curl;
    curl.setProcessEnvironment(environment);
    curl.setProcessChannelMode(QProcess::MergedChannels);
    curl.start(QStandardPaths::findExecutable("curl"), arguments);
    // Events are handled meanwhile, for the proxies that the test listens as.
    EXPECT_TRUE(QTest::qWaitFor([&curl] { return curl.state() == QProcess::NotRunning; }, 30000));

    CurlRun run;
    run.output = QString::fromUtf8(curl.readAll());
    // curl's verbose output names each proxy variable it reads. no_proxy lines are skipped, and
    // the last other variable wins.
    static const QRegularExpression uses(QStringLiteral("Uses proxy env variable (\\S+) == '"));
    for (auto match = uses.globalMatch(run.output); match.hasNext();) {
        const QString variable = match.next().captured(1);
        if (variable.compare("no_proxy", Qt::CaseInsensitive) != 0)
            run.proxyVariable = variable;
    }
    // Only the first Trying line counts, because it is the first connect attempt. Brackets around
    // an IPv6 address are left out, so ::1 compares equal to the table.
    static const QRegularExpression trying(QStringLiteral("Trying \\[?([^\\]\\s]+?)\\]?:(\\d+)\\.\\.\\."));
    if (const auto match = trying.match(run.output); match.hasMatch()) {
        run.triedHost = match.captured(1);
        run.triedPort = match.captured(2).toInt();
    }
    // The cache message appears only when curl resolves the server's name itself, and the
    // --resolve entry makes that lookup succeed without a name server.
    run.lookedUpServer = run.output.contains(QString("Hostname %1 was found in DNS cache").arg(url.host()));
    return run;
}

// Runs the test in a child with a network of its own, where the curl tool reaches nothing but
// what the test starts. Answers whether this is that child; outside it, the child's outcome is
// the test's, or `skipped` says why the test cannot run here.
bool curlRunsHere(std::string& skipped)
{
    if (QStandardPaths::findExecutable("curl").isEmpty()) {
        skipped = "the curl tool is not installed (scripts/deps test installs it)";
        return false;
    }
    QString unavailable;
    // An empty unavailable together with false means this is the parent, whose outcome comes from
    // the child. A filled one says why isolation is not possible.
    const bool here = IsolatedTestRun::runsHere(unavailable, {.ownNetwork = true});
    skipped = unavailable.toStdString();
    return here;
}

// The route of each case is libcurl's on this machine: nothing listens, so the curl tool tries
// the proxy it chose, or the server, and gives up at once.
TEST(ProxyEnvironmentTest, theCurlToolTakesTheSameRoutes)
{
    // With nothing to report, the parent returns without checks, because the child's run decides
    // the test.
    if (std::string skipped; !curlRunsHere(skipped)) {
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
        return;
    }
    for (const RouteCase& c : routeCases()) {
        SCOPED_TRACE(c.name);
        const CurlRun curl = runCurl(environmentOf(c.variables), QUrl(c.url));
        // Either phrase shows that curl got as far as choosing a route, so checking the variable
        // below means something.
        ASSERT_TRUE(curl.output.contains(QRegularExpression("Trying |Unsupported proxy")))
            << curl.output.toStdString();
        EXPECT_EQ(curl.proxyVariable, c.via) << curl.output.toStdString();
    }
}

// Proxies that take each connection, answer a SOCKS5 greeting, and hang up on what comes next:
// far enough for libcurl to show whether it looks the server's name up itself.
class HangingUpProxies {
public:
    explicit HangingUpProxies(std::initializer_list<quint16> ports)
    {
        for (const quint16 port : ports) {
            auto& server = *m_servers.emplace_back(std::make_unique<QTcpServer>());
            // listen is tried on every port, and the && keeps m_listening false once any of them
            // has failed.
            m_listening = server.listen(QHostAddress::Any, port) && m_listening;
            // The reference points at the object owned by the unique_ptr, which stays in place
            // when the vector grows. With the server as context, the handler goes away together
            // with the server.
            QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
                while (QTcpSocket* socket = server.nextPendingConnection()) {
                    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                     [socket, greeted = false]() mutable {
                                         const QByteArray received = socket->readAll();
                                         if (!greeted && received.startsWith('\x05')) {
                                             greeted = true;
                                             socket->write(QByteArray("\x05\x00", 2));
                                         } else {
                                             socket->abort();
                                         }
                                     });
                }
            });
        }
    }

    bool isListening() const { return m_listening; }

private:
    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    bool m_listening = true;
};

TEST(ProxyEnvironmentTest, theCurlToolConnectsWhereTheProxySays)
{
    if (std::string skipped; !curlRunsHere(skipped)) {
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
        return;
    }
    // 443, 1080 and 3128 are all the ports in proxyCases, so every accepted value finds a
    // listener.
    const HangingUpProxies proxies({443, 1080, 3128});
    ASSERT_TRUE(proxies.isListening());
    for (const ProxyCase& c : proxyCases) {
        SCOPED_TRACE(c.variable.toStdString());
        const CurlRun curl =
            runCurl(environmentOf({{"https_proxy", c.variable}}), QUrl("https://dav.example/"));
        EXPECT_EQ(curl.proxyVariable, "https_proxy");
        EXPECT_EQ(curl.triedHost, c.host) << curl.output.toStdString();
        EXPECT_EQ(curl.triedPort, c.port);
        // This holds only because the proxy answers the greeting, which lets curl reach the point
        // where it resolves the name or hands it on.
        EXPECT_EQ(curl.lookedUpServer, c.needsServerAddress) << curl.output.toStdString();
    }
}

} // namespace
