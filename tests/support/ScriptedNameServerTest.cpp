#include "support/Printers.h"
#include "support/ScriptedNameServer.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include <netdb.h>
#include <resolv.h>

using vellomar::test::ScriptedNameServer;
using namespace std::chrono_literals;

namespace {

using Found = ScriptedNameServer::Found;

// lookUp()'s answer, on a thread of its own that nobody waits to end; the queries go over TCP when
// `overTcp`.
std::future<Found> lookUp(const std::string& host, int family, bool overTcp = false)
{
    std::promise<Found> result;
    std::future<Found> future = result.get_future();
    std::thread([host, family, overTcp, result = std::move(result)]() mutable {
        if (overTcp) {
            // The resolver's state is the thread's own.
            res_init();
            _res.options |= RES_USEVC;
        }
        result.set_value(ScriptedNameServer::lookUp(QString::fromStdString(host), family));
    }).detach();
    return future;
}

Found lookUpNow(const std::string& host, int family, bool overTcp = false)
{
    std::future<Found> found = lookUp(host, family, overTcp);
    return found.wait_for(10s) == std::future_status::ready ? found.get() : Found{EAI_AGAIN, {}};
}

// The order given is the order a client is handed the addresses in, over either protocol: a
// test that lists dead addresses before a live one relies on it.
TEST(ScriptedNameServerTest, aNameIsAnsweredWithItsAddressesInTheOrderGivenAndAnUnknownOneIsNotFound)
{
    if (QString unavailable; !ScriptedNameServer::runsHere(unavailable)) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    const ScriptedNameServer server({
        {"dav.vellomar.test", {{"127.0.0.21", "127.0.0.22", "127.0.0.1"}}},
        {"both.vellomar.test", {{"127.0.0.1", "::1"}}},
    });
    ASSERT_TRUE(server.isRunning());

    const struct {
        const char* host;
        int family;
        bool overTcp;
        Found expected;
    } cases[] = {
        {"dav.vellomar.test", AF_INET, false, {0, {"127.0.0.21", "127.0.0.22", "127.0.0.1"}}},
        {"DAV.vellomar.test", AF_UNSPEC, true, {0, {"127.0.0.21", "127.0.0.22", "127.0.0.1"}}},
        // IPv6 first, as the system's precedences have it.
        {"both.vellomar.test", AF_UNSPEC, false, {0, {"::1", "127.0.0.1"}}},
        {"both.vellomar.test", AF_INET6, true, {0, {"::1"}}},
        {"elsewhere.vellomar.test", AF_UNSPEC, false, {EAI_NONAME, {}}},
    };
    for (const auto& [host, family, overTcp, expected] : cases) {
        SCOPED_TRACE(std::string(host) + (overTcp ? " over TCP" : " over UDP"));
        const Found found = lookUpNow(host, family, overTcp);
        EXPECT_EQ(found.error, expected.error) << gai_strerror(found.error);
        EXPECT_EQ(found.addresses, expected.addresses);
    }
    // An A query, then an A and an AAAA query; names are told apart without regard to case.
    EXPECT_EQ(server.queries("dav.vellomar.test"), 3);
    EXPECT_GT(server.queries("elsewhere.vellomar.test"), 0);
}

TEST(ScriptedNameServerTest, anAnswerComesAfterItsDelayOrNever)
{
    if (QString unavailable; !ScriptedNameServer::runsHere(unavailable)) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    constexpr auto delay = 300ms;
    const ScriptedNameServer server({
        {"slow.vellomar.test", {{"127.0.0.1"}, delay}},
        {"silent.vellomar.test", {{"127.0.0.1"}, std::nullopt}},
    });
    ASSERT_TRUE(server.isRunning());

    std::future<Found> silent = lookUp("silent.vellomar.test", AF_INET);
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    const Found slow = lookUpNow("slow.vellomar.test", AF_INET);
    EXPECT_GE(sinceAsked.elapsed(), delay.count());
    EXPECT_EQ(slow.addresses, QStringList{"127.0.0.1"});
    EXPECT_EQ(server.queries("slow.vellomar.test"), 1);

    EXPECT_EQ(silent.wait_for(1s), std::future_status::timeout);
    EXPECT_EQ(server.queries("silent.vellomar.test"), 1);
}

} // namespace
