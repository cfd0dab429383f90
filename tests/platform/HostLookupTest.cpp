#include "platform/linux/http/HostLookup.h"
#include "support/ManualClock.h"
#include "support/SilentNameServers.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using vellomar::platform::HostLookup;
using vellomar::test::ManualClock;
using vellomar::test::SilentNameServers;

namespace {

// The figure the lookups of one client are held to.
constexpr int lookupThreads = 4;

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

bool writeHosts(const QByteArray& text)
{
    QFile hosts(QStringLiteral("/etc/hosts"));
    return hosts.open(QIODevice::WriteOnly | QIODevice::Truncate) && hosts.write(text) == text.size();
}

// In a network of its own, where a private /etc/hosts knows dav.vellomar.test and every other
// name goes to a name server that never answers, which the resolver gives up on after about a
// second: lookups that end, but never before the test has gone on.
#define RUN_AMONG_SLOW_NAME_SERVERS()                                                                        \
    if (QString unavailable; !SilentNameServers::runsHereBriefly(                                            \
            unavailable, "127.0.0.1 localhost\n127.0.0.1 dav.vellomar.test\n")) {                            \
        if (!unavailable.isEmpty())                                                                          \
            GTEST_SKIP() << unavailable.toStdString();                                                       \
        return;                                                                                              \
    }

struct Answers {
    int count = 0;
    HostLookup::Found last;
    HostLookup::Done counter()
    {
        return [this](const HostLookup::Found& found) {
            ++count;
            last = found;
        };
    }
};

TEST(HostLookupTest, onlyNamesNeedALookup)
{
    for (const char* host : {"127.0.0.1", "::1", "localhost", "LocalHost", "cloud.localhost"})
        EXPECT_FALSE(HostLookup::needsLookup(host)) << host;
    for (const char* host :
         {"dav.example", "localhost.example", "push.vellomar.test", "xlocalhost", "cloudlocalhost"})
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
    ManualClock clock;
    auto lookup = std::make_unique<HostLookup>(clock);

    const int threadsBefore = threadsOfThisProcess();
    std::vector<HostLookup::Ticket> tickets;
    Answers silent;
    for (int name = 0; name < 6; ++name)
        tickets.push_back(lookup->lookUp(QString("push%1.vellomar.test").arg(name), silent.counter()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return nameServers.queriesReceived() >= lookupThreads; }, 10000));
    EXPECT_EQ(lookup->threadsRunning(), lookupThreads);
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore + lookupThreads);

    for (const HostLookup::Ticket ticket : tickets)
        lookup->forget(ticket);
    // Asked for again once nobody waits: each joins the lookup still under way, and the two that
    // waited for a thread start none of their own.
    for (int name = 0; name < 6; ++name)
        tickets.push_back(lookup->lookUp(QString("push%1.vellomar.test").arg(name), silent.counter()));
    QTest::qWait(50);
    EXPECT_EQ(lookup->threadsRunning(), lookupThreads);
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore + lookupThreads);

    lookup.reset();
    // Gone at once, its threads still in the system's resolver.
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore + lookupThreads);
    QTest::qWait(100);
    EXPECT_EQ(silent.count, 0);
}

// Lookups that end: callers of one name share one lookup, whenever they ask while it runs, and a
// lookup that nobody wants by the time a thread is free never starts.
TEST(HostLookupTest, oneLookupAtATimeForEachNameAndNoneThatNobodyWants)
{
    RUN_AMONG_SLOW_NAME_SERVERS()
    const SilentNameServers nameServers;
    ASSERT_TRUE(nameServers.isRunning());
    ManualClock clock;
    HostLookup lookup(clock);

    Answers first, second, third;
    lookup.forget(lookup.lookUp("push0.vellomar.test", first.counter()));
    lookup.lookUp("push0.vellomar.test", second.counter());
    lookup.lookUp("push0.vellomar.test", third.counter());
    EXPECT_EQ(lookup.threadsRunning(), 1);
    for (int name = 1; name < lookupThreads; ++name)
        lookup.lookUp(QString("push%1.vellomar.test").arg(name), first.counter());
    EXPECT_EQ(lookup.threadsRunning(), lookupThreads);
    // Waits for a thread, and is forgotten before one is free.
    Answers unwanted;
    lookup.forget(lookup.lookUp("push9.vellomar.test", unwanted.counter()));

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return first.count == lookupThreads - 1 && second.count == 1; }, 20000));
    EXPECT_EQ(third.count, 1);
    EXPECT_TRUE(second.last.addresses.isEmpty());
    EXPECT_FALSE(second.last.error.isEmpty());
    // Every lookup has ended, and none took the threads they left.
    EXPECT_EQ(lookup.threadsRunning(), 0);
    QTest::qWait(50);
    EXPECT_EQ(unwanted.count, 0);
}

// What a lookup finds serves whoever asks for the name within a minute, when it came after its
// callers let it go as well; after that the name is looked up again. A name not found is asked
// for again at once.
TEST(HostLookupTest, whatALookupFindsIsKeptForAMinute)
{
    RUN_AMONG_SLOW_NAME_SERVERS()
    const SilentNameServers nameServers;
    ManualClock clock;
    HostLookup lookup(clock);

    Answers letGo;
    lookup.forget(lookup.lookUp("dav.vellomar.test", letGo.counter()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lookup.threadsRunning() == 0; }, 10000));
    QTest::qWait(20);
    ASSERT_TRUE(writeHosts("127.0.0.1 localhost\n127.0.0.9 dav.vellomar.test\n"));

    Answers kept;
    clock.advance(HostLookup::keptSeconds - 1);
    lookup.lookUp("dav.vellomar.test", kept.counter());
    EXPECT_EQ(lookup.threadsRunning(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept.count == 1; }, 10000));
    EXPECT_EQ(kept.last.addresses, QStringList{"127.0.0.1"});
    EXPECT_EQ(letGo.count, 0);

    Answers again;
    clock.advance(1);
    lookup.lookUp("dav.vellomar.test", again.counter());
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.count == 1; }, 10000));
    EXPECT_EQ(again.last.addresses, QStringList{"127.0.0.9"});

    Answers unknown;
    lookup.lookUp("push.vellomar.test", unknown.counter());
    ASSERT_TRUE(QTest::qWaitFor([&] { return unknown.count == 1; }, 20000));
    lookup.lookUp("push.vellomar.test", unknown.counter());
    EXPECT_EQ(lookup.threadsRunning(), 1);
}

// One caller that waits for a name twice, as an exchange whose proxy and server share a name
// does, and lets go of both once the first answer says the name is unknown.
TEST(HostLookupTest, aCallerMayForgetItsOtherTicketsWhenAnswered)
{
    RUN_AMONG_SLOW_NAME_SERVERS()
    const SilentNameServers nameServers;
    ManualClock clock;
    HostLookup lookup(clock);
    int answered = 0;
    HostLookup::Ticket tickets[2] = {};
    for (HostLookup::Ticket& ticket : tickets) {
        ticket = lookup.lookUp("dav.test", [&](const HostLookup::Found&) {
            ++answered;
            for (const HostLookup::Ticket mine : tickets)
                lookup.forget(mine);
        });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered > 0; }, 20000));
    QTest::qWait(20);
    EXPECT_EQ(answered, 1);
}

} // namespace
