/*
 * Makes an IPv4 listening socket with a zero backlog and fills its one queue slot with a
 * connection that is never accepted; the destructor closes both. Any failure leaves the filler
 * unset, which isSilent() reports.
 */
#include "support/SilentAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellomar::test {

SilentAddress::SilentAddress(const QString& address, quint16 port)
{
    sockaddr_in listening{};
    listening.sin_family = AF_INET;
    listening.sin_port = htons(port);
    socklen_t length = sizeof listening;
    // Text that is not an IPv4 address leaves nothing open.
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &listening.sin_addr) != 1)
        return;
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // A backlog of none still queues one connection; the next SYN finds the queue full.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&listening), length) != 0 ||
        ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&listening), &length) != 0)
        return;
    // Read back from getsockname, so port 0 reports the one chosen.
    m_port = ntohs(listening.sin_port);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The filler's connect completes into the queue without an accept; if it fails, the socket is
    // closed.
    if (filler >= 0 && ::connect(filler, reinterpret_cast<sockaddr*>(&listening), length) == 0)
        m_filler = filler;
    else if (filler >= 0)
        ::close(filler);
}

SilentAddress::~SilentAddress()
{
    if (m_filler >= 0)
        ::close(m_filler);
    if (m_listener >= 0)
        ::close(m_listener);
}

} // namespace vellomar::test
