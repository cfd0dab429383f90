#pragma once

#include <QString>

namespace vellomar::test {

// An address and port where a connection is neither taken nor refused: nothing comes back, and a
// client's connect() goes on retrying until it gives up. A listening socket whose queue (room for
// one) holds a connection it never accepts: Linux drops every further SYN without a word. On
// loopback, or in a network of the test's own.
class SilentAddress {
public:
    // On `port` 0, a free port is chosen.
    SilentAddress(const QString& address, quint16 port);
    ~SilentAddress();
    SilentAddress(const SilentAddress&) = delete;
    SilentAddress& operator=(const SilentAddress&) = delete;

    // Whether it listens with its queue full.
    bool isSilent() const { return m_filler >= 0; }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

} // namespace vellomar::test
