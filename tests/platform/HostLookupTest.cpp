#include "platform/linux/http/HostLookup.h"
#include "support/SilentNameServers.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using vellomar::platform::HostLookup;
using vellomar::test::SilentNameServers;

namespace {

// The threads of this process, lookup threads left behind included.
int threadsOfThisProcess()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

TEST(HostLookupTest, onlyNamesNeedALookup)
{
    for (const char* host : {"127.0.0.1", "::1", "localhost", "LocalHost", "cloud.localhost"})
        EXPECT_FALSE(HostLookup::needsLookup(host)) << host;
    for (const char* host : {"dav.example", "localhost.example", "push.vellomar.test"})
        EXPECT_TRUE(HostLookup::needsLookup(host)) << host;
}

// Name servers that never answer: lookups that last minutes. Four run at once and the rest wait;
// those that nobody waits for any more are let go, never waited for, also when the lookup goes.
TEST(HostLookupTest, aBoundedFewLookupsRunAndThoseLetGoAreNeverWaitedFor)
{
    if (QString unavailable; !SilentNameServers::runsHere(unavailable)) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    const SilentNameServers nameServers;
    ASSERT_TRUE(nameServers.isRunning());
    auto lookup = std::make_unique<HostLookup>();

    // A name from /etc/hosts, asked for twice at once: one lookup answers both.
    int answered = 0;
    for (int caller = 0; caller < 2; ++caller) {
        lookup->lookUp("localhost", [&answered](const HostLookup::Found& found) {
            EXPECT_TRUE(found.addresses.contains("127.0.0.1") || found.addresses.contains("::1"));
            ++answered;
        });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lookup->threadsRunning() == 0; }, 10000));

    const int threadsBefore = threadsOfThisProcess();
    std::vector<HostLookup::Ticket> tickets;
    int silentAnswers = 0;
    for (int name = 0; name < 6; ++name)
        tickets.push_back(lookup->lookUp(QString("push%1.vellomar.test").arg(name),
                                         [&silentAnswers](const HostLookup::Found&) { ++silentAnswers; }));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return nameServers.queriesReceived() >= HostLookup::mostThreads; }, 10000));
    EXPECT_EQ(lookup->threadsRunning(), HostLookup::mostThreads);
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore + HostLookup::mostThreads);

    for (const HostLookup::Ticket ticket : tickets)
        lookup->forget(ticket);
    lookup.reset();
    // Gone at once, its threads still in the system's resolver.
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore + HostLookup::mostThreads);
    QTest::qWait(100);
    EXPECT_EQ(silentAnswers, 0);
}

} // namespace
