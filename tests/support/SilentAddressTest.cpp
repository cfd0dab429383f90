#include "support/SilentAddress.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using vellomar::test::SilentAddress;

namespace {

// Starts connecting to 127.0.0.1:`port` and answers how the attempt stands after `waitMs`: 0 while
// it is still under way, else the connection's error (0 once connected is told apart by `done`).
int connectAndWait(quint16 port, int waitMs, bool& done)
{
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd waiting{client, POLLOUT, 0};
    done = ::poll(&waiting, 1, waitMs) == 1;
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &length);
    ::close(client);
    return error;
}

// The client hears nothing: its connection neither completes nor fails, where a port with nothing
// behind it refuses at once.
TEST(SilentAddressTest, aConnectionThereNeitherCompletesNorFailsWhileAPortWithNothingBehindItRefuses)
{
    const SilentAddress silent(QStringLiteral("127.0.0.1"), 0);
    ASSERT_TRUE(silent.isSilent());
    bool done = true;
    EXPECT_EQ(connectAndWait(silent.port(), 3000, done), 0);
    EXPECT_FALSE(done);

    // A port taken and never listened on.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(connectAndWait(ntohs(address.sin_port), 3000, done), ECONNREFUSED);
    EXPECT_TRUE(done);
    ::close(bound);
}

} // namespace
