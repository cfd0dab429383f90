/*
 * Checks in an isolated child that a lookup sent to the silent servers stays pending, while
 * numeric hosts and localhost still resolve at once.
 */
#include "support/SilentNameServers.h"

#include <QTest>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include <netdb.h>

using vellomar::test::SilentNameServers;
using namespace std::chrono_literals;

namespace {

// getaddrinfo()'s result for `host`, on a thread of its own that nobody waits to end.
std::future<int> lookUp(const std::string& host)
{
    std::promise<int> result;
    std::future<int> future = result.get_future();
    // Detached, since the silent lookup never returns and joining its thread would hang the test.
    std::thread([host, result = std::move(result)]() mutable {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int error = ::getaddrinfo(host.c_str(), "443", &hints, &found);
        if (error == 0)
            ::freeaddrinfo(found);
        result.set_value(error);
    }).detach();
    return future;
}

TEST(SilentNameServersTest, aLookupGoesOutAndNeverReturnsWhileNamesThatNeedNoServerResolveAtOnce)
{
    // False with an empty reason in the parent: the child ran the test, so there is nothing left
    // to do here.
    if (QString unavailable; !SilentNameServers::runsHere(unavailable)) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    const SilentNameServers servers;
    ASSERT_TRUE(servers.isRunning());
    const std::future<int> silent = lookUp("push.vellomar.test");
    // A query reaching a server shows the lookup went out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return servers.queriesReceived() > 0; }, 5000));
    EXPECT_EQ(silent.wait_for(300ms), std::future_status::timeout);

    for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
        SCOPED_TRACE(host);
        std::future<int> resolved = lookUp(host);
        ASSERT_EQ(resolved.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(resolved.get(), 0);
    }
    // Still pending after the other lookups finished, so they did not free it.
    EXPECT_EQ(silent.wait_for(0s), std::future_status::timeout);
}

} // namespace
